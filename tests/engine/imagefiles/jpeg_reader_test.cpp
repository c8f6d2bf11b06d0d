// The JPEG reader: planes equal an independent decode (djpeg), scaled
// decoding halves at most three times towards 512 pixels wide, refusals empty the object, JFIF and EXIF resolution,
// markers, EXIF errors that keep the pixels, cancelling, running out of memory with the file closed, values that
// exiftool wrote, and a fixed-seed mutation run that must neither crash nor leave a half-filled object.
#include "engine/imagefiles/image_io.h"
#include "engine/imagefiles/jpeg_reader.h"
#include "engine/runtime/allocator.h"
#include "tests/engine/imagefiles/image_test_files.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/support/alert_sinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <tuple>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using imagetest::canonMakerNote;
using imagetest::encodeJpeg;
using imagetest::JpegOptions;
using imagetest::Marker;
using imagetest::pattern;
using imagetest::TempFolder;
using imagetest::writeFile;
using tifftest::TiffBuilder;

// An EXIF block: Make, Model, resolution, and an Exif directory with an ISO.
std::vector<uint8_t> exifTiff(bool big, const std::string& make, uint32_t resolution, uint16_t iso) {
  TiffBuilder b(big, 0);
  const auto exif = b.ifd({b.rationals(33434, {{1, 250}}), b.shorts(34855, {iso})});
  const auto main =
      b.ifd({b.ascii(271, make), b.ascii(272, "Model Z"), b.rationals(282, {{resolution, 1}}),
             b.rationals(283, {{resolution, 1}}), b.shorts(296, {2}), TiffBuilder::pointer(34665, exif.offset)});
  b.setFirstIfd(main.offset);
  return b.data();
}

// Sends standard error to /dev/null while it lives.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      ::dup2(devNull, 2);
      ::close(devNull);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// The planes of a loaded image, interleaved like a PNM.
std::vector<uint8_t> interleaved(const ImageIO& image) {
  const int components = image.grey ? 1 : 3;
  std::vector<uint8_t> out(static_cast<size_t>(image.width * image.height) * components);
  for (int64_t i = 0; i < image.width * image.height; ++i) {
    for (int c = 0; c < components; ++c) out[i * components + c] = static_cast<const uint8_t*>(image.planes[c])[i];
  }
  return out;
}

void expectEmptyAfterJpeg(const ImageIO& image) {
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.planes[0], nullptr);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_EQ(image.markers.count, 0);
  EXPECT_EQ(image.exif.anyFound, 0);
  EXPECT_EQ(image.fileKind, ifkNone);
  EXPECT_EQ(image.fileInfoValid, 0);
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
}

// Our decode of each fixture equals djpeg's, at full size and (for wide
// fixtures) scaled with djpeg set up like the reader's scaled decoding.
TEST(JpegReader, PlanesEqualAnIndependentDecode) {
  if (!imagetest::haveTool("djpeg") || !imagetest::haveTool("cjpeg")) GTEST_SKIP() << "djpeg/cjpeg not installed";
  TempFolder dir;
  ASSERT_TRUE(dir.ok());

  struct Fixture {
    std::string name;
    std::string scale;  // djpeg options matching a downscaled read, empty for none
  };
  std::vector<Fixture> fixtures;

  // Made here with libjpeg's compressor: grey and colour, baseline and progressive.
  writeFile(dir.file("grey.jpg"), encodeJpeg(37, 21, 1, pattern(37, 21, 1)));
  writeFile(dir.file("colour.jpg"), encodeJpeg(45, 30, 3, pattern(45, 30, 3)));
  JpegOptions progressive;
  progressive.progressive = true;
  writeFile(dir.file("progressive.jpg"), encodeJpeg(50, 34, 3, pattern(50, 34, 3, 2), {}, progressive));
  fixtures.push_back({"grey.jpg", ""});
  fixtures.push_back({"colour.jpg", ""});
  fixtures.push_back({"progressive.jpg", ""});

  // Made by cjpeg from PNM files, one wide enough to be scaled to a quarter.
  imagetest::writePnm(dir.file("wide.ppm"), 1030, 40, 3, pattern(1030, 40, 3, 5));
  imagetest::writePnm(dir.file("small.pgm"), 64, 48, 1, pattern(64, 48, 1, 7));
  ASSERT_TRUE(imagetest::run("cjpeg -quality 85 -outfile " + dir.file("wide.jpg") + " " + dir.file("wide.ppm")));
  ASSERT_TRUE(imagetest::run("cjpeg -grayscale -outfile " + dir.file("small.jpg") + " " + dir.file("small.pgm")));
  fixtures.push_back({"wide.jpg", ""});
  fixtures.push_back({"wide.jpg", "-scale 1/4 -dct fast -nosmooth"});
  fixtures.push_back({"small.jpg", ""});

  // Made by ImageMagick (chroma subsampled).
  if (const std::string convert = imagetest::convertTool(); !convert.empty()) {
    ASSERT_TRUE(imagetest::run(convert + " -size 700x20 gradient:red-blue -quality 80 " + dir.file("magick.jpg")));
    fixtures.push_back({"magick.jpg", ""});
    fixtures.push_back({"magick.jpg", "-scale 1/2 -dct fast -nosmooth"});
  }

  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name + " " + f.scale);
    const std::string pnm = dir.file("decoded.pnm");
    ASSERT_TRUE(imagetest::run("djpeg -pnm " + f.scale + " -outfile " + pnm + " " + dir.file(f.name)));
    imagetest::Pnm expected;
    ASSERT_TRUE(imagetest::readPnm(pnm, expected));

    ImageIO image;
    const ImageLoadResult result = image.load(dir.file(f.name).c_str(), !f.scale.empty(), true);
    ASSERT_EQ(result.code, ilcSuccess);
    EXPECT_EQ(result.detail, 0);
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    EXPECT_EQ(image.grey, expected.components == 1);
    EXPECT_EQ(image.sampleType, stUInt8);
    EXPECT_EQ(image.fileKind, ifkJpeg);
    EXPECT_TRUE(image.hasBuffers);
    EXPECT_FALSE(image.pixelsDropped);
    EXPECT_TRUE(interleaved(image) == expected.samples);
  }
}

TEST(JpegReader, ScaledDecodingHalvesAtMostThreeTimesTo512Wide) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    int width;
    int scaledWidth;
    int halvings;
  };
  for (const Case c : {Case{3000, 375, 3}, Case{1025, 513, 1}, Case{1026, 257, 2}, Case{512, 512, 0},
                       Case{6000, 750, 3}, Case{2051, 513, 2}, Case{2052, 257, 3}}) {
    SCOPED_TRACE(c.width);
    const std::string path = dir.file("w.jpg");
    writeFile(path, encodeJpeg(c.width, 24, 1, pattern(c.width, 24, 1)));
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), true, true).code, ilcSuccess);
    EXPECT_EQ(image.width, c.scaledWidth);
    EXPECT_EQ(image.height, (24 + (1 << c.halvings) - 1) >> c.halvings);
    EXPECT_EQ(jpegDownscaleHalvings(c.width), c.halvings);

    // Without downscale, and for information, the file's size.
    ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
    EXPECT_EQ(image.width, c.width);
    ASSERT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, 24);
  }
}

TEST(JpegReader, InformationOnlyRecordsTheFormat) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("c.jpg");
  writeFile(path, encodeJpeg(40, 16, 3, pattern(40, 16, 3)));
  ImageIO image;
  ASSERT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 16);
  EXPECT_FALSE(image.grey);
  EXPECT_EQ(image.sampleType, stUInt8);
  EXPECT_EQ(image.bytesPerSample, 1);
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_TRUE(image.pixelsDropped);
  EXPECT_EQ(image.planes[0], nullptr);
  EXPECT_EQ(image.fieldLayout, flProgressive);
  EXPECT_EQ(image.fileKind, ifkJpeg);
}

// Everything the reader cannot read gives 3 and an empty object, in both modes.
TEST(JpegReader, RefusalsGiveCode3AndAnEmptyObject) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.push_back({"cmyk", encodeJpeg(16, 16, 4, pattern(16, 16, 4))});
  files.push_back({"empty", {}});
  files.push_back({"text", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}});
  std::vector<uint8_t> cut = encodeJpeg(16, 16, 3, pattern(16, 16, 3));
  cut.resize(40);  // inside the headers
  files.push_back({"cut", cut});
  // Frame sizes of more than 2^28 samples.
  for (const auto& [name, w, h] : {std::tuple<const char*, int, int>{"huge", 20000, 20000}, {"over", 16384, 16385}}) {
    std::vector<uint8_t> jpeg = encodeJpeg(16, 16, 1, pattern(16, 16, 1));
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
        jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
        jpeg[i + 6] = static_cast<uint8_t>(h);
        jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
        jpeg[i + 8] = static_cast<uint8_t>(w);
        break;
      }
    }
    files.push_back({name, jpeg});
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name + ".jpg");
    writeFile(path, bytes);
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, ilcJpegFailed);
    expectEmptyAfterJpeg(image);
    EXPECT_EQ(image.loadInfo(path.c_str(), true).code, ilcJpegFailed);
    expectEmptyAfterJpeg(image);
  }

  if (const std::string convert = imagetest::convertTool(); !convert.empty()) {
    const std::string path = dir.file("magick-cmyk.jpg");
    ASSERT_TRUE(imagetest::run(convert + " -size 24x24 xc:gray50 -colorspace CMYK " + path));
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, ilcJpegFailed);
    expectEmptyAfterJpeg(image);
  }
}

// Data that ends before the image is complete, as in damaged camera files,
// is read as libjpeg decodes it: what the data holds, the rest grey. Only a
// frame header that claims far more than the file could ever have held is
// refused. Other damage libjpeg only warns about, and a file that lacks
// nothing but its end-of-image marker, load as well; every such read keeps
// the count and the texts of libjpeg's warnings for its caller.
TEST(JpegReader, DataEndingBeforeTheImageIsCompleteIsReadUnlessFarTooShort) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  QuietStderr quiet;
  const std::vector<uint8_t> whole = encodeJpeg(96, 96, 3, pattern(96, 96, 3));
  std::vector<uint8_t> progressive;
  {
    imagetest::JpegOptions options;
    options.progressive = true;
    progressive = encodeJpeg(96, 96, 3, pattern(96, 96, 3), {}, options);
  }
  // Cut halfway through the last scan's data.
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
  ASSERT_GT(lastScan, 0u);
  const std::vector<uint8_t> cutInLastScan(progressive.begin(),
                                           progressive.begin() + long(lastScan + (progressive.size() - lastScan) / 2));
  // The frame header of the first fixture says 16384 x 16384 (the reader's
  // largest plane), over the data of 16 x 16 pixels.
  std::vector<uint8_t> claimsMore = encodeJpeg(16, 16, 1, pattern(16, 16, 1));
  for (size_t i = 0; i + 9 < claimsMore.size(); ++i) {
    if (claimsMore[i] == 0xFF && claimsMore[i + 1] == 0xC0) {
      claimsMore[i + 5] = claimsMore[i + 7] = 0x40;
      claimsMore[i + 6] = claimsMore[i + 8] = 0x00;
      break;
    }
  }
  std::vector<uint8_t> extraneous = whole;  // bytes between the start marker and the next
  extraneous.insert(extraneous.begin() + 2, {0x00, 0x11, 0x22});
  // A tenth of the scan's data overwritten in its middle (with no 0xFF: no marker).
  std::vector<uint8_t> scrambled = whole;
  size_t scan = 0;
  for (size_t i = 0; i + 3 < whole.size(); ++i)
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) scan = i + 2 + (size_t(whole[i + 2]) << 8 | whole[i + 3]);
  ASSERT_GT(scan, 0u);
  for (size_t i = 0; i < (whole.size() - scan) / 10; ++i)
    scrambled[scan + (whole.size() - scan) / 2 + i] = uint8_t(i * 37 % 255);

  const std::string wholePath = dir.file("whole.jpg");
  writeFile(wholePath, whole);
  ImageIO reference;
  ASSERT_EQ(reference.load(wholePath.c_str(), false, true).code, ilcSuccess);
  EXPECT_EQ(reference.jpegWarningCount, 0);
  EXPECT_STREQ(reference.jpegWarnings, "");
  const std::string progressivePath = dir.file("progressive.jpg");
  writeFile(progressivePath, progressive);
  ImageIO progressiveReference;
  ASSERT_EQ(progressiveReference.load(progressivePath.c_str(), false, true).code, ilcSuccess);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
    const ImageIO* like;  // the whole file's image
    int64_t sameRows;     // leading rows equal to it
    double meanDifference;  // mean difference of all samples at most
    const char* warning;    // among libjpeg's warnings the read keeps
    char where;             // raised in the header (h), the scans (d), or only the end marker missing (e)
  };
  const Case cases[] = {
      {"half", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)), ilcSuccess, &reference,
       16, 255.0, "Premature end of JPEG file", 'd'},
      {"progressive, cut in its last scan", cutInLastScan, ilcSuccess, &progressiveReference, 0, 3.0,
       "Premature end of JPEG file", 'd'},
      {"progressive, cut before its last scan",
       std::vector<uint8_t>(progressive.begin(), progressive.begin() + long(lastScan)), ilcSuccess,
       &progressiveReference, 0, 6.0, "Premature end of JPEG file", 'd'},
      {"claims more rows", claimsMore, ilcJpegFailed, nullptr, 0, 0.0, nullptr, 0},
      {"no end marker", std::vector<uint8_t>(whole.begin(), whole.end() - 2), ilcSuccess, &reference, 96, 0.0,
       "Premature end of JPEG file", 'e'},
      {"progressive, no end marker", std::vector<uint8_t>(progressive.begin(), progressive.end() - 2), ilcSuccess,
       &progressiveReference, 96, 0.0, "Premature end of JPEG file", 'e'},
      {"extraneous bytes", extraneous, ilcSuccess, nullptr, 0, 0.0,
       "Corrupt JPEG data: 3 extraneous bytes before marker 0xe0", 'h'},
      {"scrambled data", scrambled, ilcSuccess, nullptr, 0, 0.0, "Corrupt JPEG data", 'd'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("data.jpg");
    writeFile(path, c.bytes);
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, c.code);
    if (c.code == ilcSuccess) {
      ASSERT_EQ(image.width, 96);
      ASSERT_EQ(image.height, 96);
      EXPECT_TRUE(image.hasBuffers);
      EXPECT_GE(image.jpegWarningCount, 1);
      EXPECT_NE(std::string(image.jpegWarnings).find(c.warning), std::string::npos) << image.jpegWarnings;
      // Where libjpeg raised them: the header's warnings leave the pixels
      // whole, the scans' do not, the end of the file after whole scans is
      // only a missing end marker.
      EXPECT_EQ(image.jpegHeaderWarnings[0] != 0, c.where == 'h') << image.jpegHeaderWarnings;
      EXPECT_EQ(image.jpegDataWarnings[0] != 0, c.where == 'd') << image.jpegDataWarnings;
      EXPECT_EQ(image.jpegEndMarkerMissing, c.where == 'e');
      if (c.where == 'h') {
        EXPECT_STREQ(image.jpegHeaderWarnings, c.warning);
      }
      if (c.where == 'd') {
        EXPECT_NE(std::string(image.jpegDataWarnings).find(c.warning), std::string::npos);
      }
      if (c.like) {
        double sum = 0;
        for (int p = 0; p < 3; ++p) {
          const auto* got = static_cast<const uint8_t*>(image.planes[p]);
          const auto* want = static_cast<const uint8_t*>(c.like->planes[p]);
          EXPECT_EQ(std::memcmp(got, want, size_t(96 * c.sameRows)), 0) << "plane " << p;
          for (int64_t i = 0; i < 96 * 96; ++i) sum += std::abs(int(got[i]) - int(want[i]));
        }
        EXPECT_LE(sum / (3 * 96 * 96), c.meanDifference);
      }
    } else {
      expectEmptyAfterJpeg(image);
    }
    // The header alone is whole in every case.
    EXPECT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
  }

  // An error on which libjpeg stops leaves its words.
  std::vector<uint8_t> unknown = whole;
  unknown.insert(unknown.begin() + 2, {0xFF, 0x09});
  const std::string path = dir.file("unknown.jpg");
  writeFile(path, unknown);
  ImageIO image;
  EXPECT_EQ(image.load(path.c_str(), false, true).code, ilcJpegFailed);
  EXPECT_STREQ(image.jpegError, "Unsupported marker type 0x09");
  EXPECT_EQ(image.loadInfo(path.c_str(), true).code, ilcJpegFailed);
  EXPECT_STREQ(image.jpegError, "Unsupported marker type 0x09");
  EXPECT_EQ(image.load(wholePath.c_str(), false, true).code, ilcSuccess);
  EXPECT_STREQ(image.jpegError, "");
}

TEST(JpegReader, ResolutionFromJfifDensityUnlessExifHasBoth) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    JpegOptions options;
    bool withExif;
    float x, y;
  };
  const std::vector<Case> cases = {
      {"per cm", {true, 2, 300, 300}, false, 762.0f, 762.0f},
      {"per inch", {true, 1, 200, 100}, false, 200.0f, 100.0f},
      {"aspect only", {true, 0, 2, 1}, false, 72.0f, 72.0f},
      {"no JFIF", {false, 1, 300, 300}, false, 72.0f, 72.0f},
      {"EXIF wins", {true, 2, 300, 300}, true, 240.0f, 240.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Marker> markers;
    if (c.withExif) markers.push_back(imagetest::exifMarker(exifTiff(false, "Maker", 240, 200)));
    const std::string path = dir.file("r.jpg");
    writeFile(path, encodeJpeg(8, 8, 1, pattern(8, 8, 1), markers, c.options));
    ImageIO image;
    ASSERT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
    EXPECT_NEAR(image.xResolution, c.x, 1e-3);
    EXPECT_NEAR(image.yResolution, c.y, 1e-3);
  }

  if (const std::string convert = imagetest::convertTool(); !convert.empty()) {
    const std::string path = dir.file("magick.jpg");
    ASSERT_TRUE(imagetest::run(convert + " -size 8x8 xc:gray -density 300x300 -units PixelsPerCentimeter " + path));
    ImageIO image;
    ASSERT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
    EXPECT_NEAR(image.xResolution, 762.0f, 1e-3);
  }
}

TEST(JpegReader, KeepsTheFirst32MarkersInOrder) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::vector<Marker> markers;
  for (int i = 0; i < 40; ++i) {
    const int code = i % 3 == 0 ? JPEG_COM : JPEG_APP0 + 2 + i % 13;
    markers.push_back(imagetest::textMarker(code, "marker " + std::to_string(i)));
  }
  markers.push_back(imagetest::Marker{JPEG_APP0 + 4, std::vector<uint8_t>(65533, 0xAB)});  // the longest possible
  const std::string path = dir.file("m.jpg");
  writeFile(path, encodeJpeg(8, 8, 3, pattern(8, 8, 3), markers));

  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  // The encoder's own JFIF APP0 comes first, then ours.
  ASSERT_EQ(image.markers.count, 32);
  EXPECT_EQ(image.markers.entries[0].marker, 0xE0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.markers.entries[0].data), 4), "JFIF");
  for (int i = 0; i < 31; ++i) {
    const JpegMarkerSet::Entry& e = image.markers.entries[i + 1];
    const std::string text = "marker " + std::to_string(i);
    EXPECT_EQ(e.marker, markers[i].code);
    ASSERT_EQ(e.length, text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.length), text);
  }
  const JpegMarkerSet::Entry* com = image.markers.find(0xFE);
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(com, &image.markers.entries[1]);
  EXPECT_EQ(image.markers.find(0xE1), nullptr);

  // A marker of the full length is kept whole.
  writeFile(path, encodeJpeg(8, 8, 3, pattern(8, 8, 3), {markers.back()}));
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  const JpegMarkerSet::Entry* big = image.markers.find(0xE4);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->length, 65533u);
  EXPECT_EQ(big->data[65532], 0xAB);
}

TEST(JpegReader, OnlyTheFirstApp1MarkerIsExamined) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const Marker exif = imagetest::exifMarker(exifTiff(true, "Maker MM", 300, 400));
  const Marker xmp =
      imagetest::textMarker(JPEG_APP0 + 1, std::string("http://ns.example.org/xmp/1.0/") + '\0' + "<x/>");
  const std::string path = dir.file("x.jpg");

  writeFile(path, encodeJpeg(8, 8, 1, pattern(8, 8, 1), {exif, xmp}));
  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  EXPECT_STREQ(image.exif.make, "Maker MM");
  EXPECT_EQ(image.exif.iso, 400);
  EXPECT_EQ(image.exif.isoValid, 1);
  EXPECT_FLOAT_EQ(image.xResolution, 300.0f);

  writeFile(path, encodeJpeg(8, 8, 1, pattern(8, 8, 1), {xmp, exif}));
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  EXPECT_EQ(image.exif.anyFound, 0);
  EXPECT_STREQ(image.exif.make, "");
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
  const uint8_t* data = nullptr;
  uint32_t length = 1;
  EXPECT_FALSE(image.findExifMarker(&data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(JpegReader, DamagedExifKeepsThePixels) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::vector<uint8_t> truncated = exifTiff(false, "Cut short", 300, 100);
  truncated.resize(truncated.size() / 2);
  std::vector<uint8_t> badOffset = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0};
  const std::vector<std::vector<uint8_t>> blocks = {
      {}, {'M', 'M', 0, 42}, badOffset, truncated, std::vector<uint8_t>(300, 0xFF)};
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir.file("e.jpg");
    writeFile(path, encodeJpeg(12, 10, 3, pattern(12, 10, 3), {imagetest::exifMarker(blocks[i])}));
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
    EXPECT_TRUE(image.hasBuffers);
    EXPECT_EQ(image.width, 12);
    EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
  }
}

TEST(JpegReader, CancelKeepsTheFormatWithoutPixels) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("c.jpg");
  writeFile(path, encodeJpeg(30, 20, 3, pattern(30, 20, 3), {imagetest::exifMarker(exifTiff(false, "M", 72, 800))}));
  for (const bool pixels : {true, false}) {
    SCOPED_TRACE(pixels);
    ImageIO image;
    image.cancelRequested = 1;
    const ImageLoadResult result =
        pixels ? image.load(path.c_str(), false, false) : image.loadInfo(path.c_str(), false);
    EXPECT_EQ(result.code, ilcCancelled);
    EXPECT_EQ(image.width, 30);
    EXPECT_EQ(image.height, 20);
    EXPECT_FALSE(image.hasBuffers);
    EXPECT_TRUE(image.pixelsDropped);
    EXPECT_EQ(image.fileKind, ifkJpeg);
    EXPECT_EQ(image.exif.iso, 800);
    EXPECT_EQ(image.cancelRequested, 0);
    EXPECT_EQ(image.fileInfoValid, 0);

    // A cleared request reads the file.
    image.cancelRequested = 1;
    EXPECT_EQ((pixels ? image.load(path.c_str(), false, true) : image.loadInfo(path.c_str(), true)).code, ilcSuccess);
  }
}

// Entries of /proc/self/fd (the listing's own among them, in every count).
int jpegTestOpenDescriptors() {
  int count = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (::readdir(listing)) ++count;
    ::closedir(listing);
  }
  return count;
}

bool failEngineAllocations(int64_t, uint32_t code) { return code != 1; }

TEST(JpegReader, OutOfMemoryReachesTheCallerWithTheFileClosed) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("o.jpg");
  writeFile(path, encodeJpeg(8, 8, 3, pattern(8, 8, 3), {}));  // its JFIF marker is copied
  ImageIO image;
  vvtest::RecordingAlertSink alerts;  // nobody answers: the allocator gives up
  vvtest::ScopedAlertSink installAlerts(&alerts);
  vvtest::RecordingLog log;
  const int before = jpegTestOpenDescriptors();
  const AllocationFaultHook previous = setAllocationFaultHook(failEngineAllocations);
  EXPECT_THROW(image.load(path.c_str(), false, true), OutOfMemoryError);
  setAllocationFaultHook(previous);
  EXPECT_FALSE(alerts.texts.empty());
  EXPECT_EQ(jpegTestOpenDescriptors(), before);
}

// Values written by exiftool come back as exiftool itself reads them.
TEST(JpegReader, ReadsExifThatExiftoolWrote) {
  if (!imagetest::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("tool.jpg");
  writeFile(path, encodeJpeg(32, 24, 3, pattern(32, 24, 3)));
  ASSERT_TRUE(imagetest::run(
      "exiftool -q -overwrite_original -EXIF:Make='Test Camera Co' -EXIF:Model='TC-100 Mark II' "
      "-EXIF:Software='fw 1.02' -EXIF:Orientation#=6 -EXIF:XResolution=350 -EXIF:YResolution=350 "
      "-EXIF:ResolutionUnit=inches -EXIF:ExposureTime=0.004 -EXIF:ISO=1600 -EXIF:ExposureCompensation=-0.7 "
      "-EXIF:ApertureValue=5.6 -EXIF:ExposureProgram#=3 -EXIF:LightSource#=4 -EXIF:Flash#=9 "
      "-EXIF:MeteringMode#=5 -EXIF:Sharpness#=2 -EXIF:Contrast#=1 -EXIF:Saturation#=0 "
      "-EXIF:ExifImageWidth=32 -EXIF:ExifImageHeight=24 -EXIF:ExposureIndex=1500 " +
      path));

  // exiftool's own reading, numerically.
  const std::vector<std::string> lines = imagetest::outputLines(
      "exiftool -n -s -s -s -f -EXIF:Make -EXIF:ExposureTime -EXIF:ApertureValue -EXIF:ExposureCompensation " + path);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "-0.7");  // the negative bias is stored and read back by the tool

  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  const ExifInfo& e = image.exif;
  EXPECT_STREQ(e.make, lines[0].c_str());
  EXPECT_STREQ(e.model, "TC-100 Mark II");
  EXPECT_STREQ(e.software, "fw 1.02");
  EXPECT_EQ(e.orientation, 6);
  EXPECT_EQ(e.orientationValid, 1);
  EXPECT_FLOAT_EQ(e.xResolution, 350.0f);
  EXPECT_FLOAT_EQ(image.xResolution, 350.0f);
  EXPECT_NEAR(e.exposureTime, std::stod(lines[1]), 1e-7);
  EXPECT_EQ(e.exposureTimeValid, 1);
  EXPECT_EQ(e.iso, 1600);
  EXPECT_EQ(e.isoValid, 1);
  EXPECT_NEAR(e.fNumber, std::stod(lines[2]), 1e-4);  // the tool shows the aperture as an f-number
  EXPECT_EQ(e.fNumberValid, 1);
  EXPECT_EQ(e.exposureProgram, 3);
  EXPECT_EQ(e.lightSource, 4);
  EXPECT_EQ(e.flashFired, 1);
  EXPECT_EQ(e.meteringMode, 5);
  EXPECT_EQ(e.sharpness, 2);
  EXPECT_EQ(e.contrast, 1);
  EXPECT_EQ(e.saturationValid, 1);
  EXPECT_FLOAT_EQ(e.exposureIndex, 1500.0f);
  EXPECT_EQ(e.exposureIndexValid, 1);
  EXPECT_EQ(e.hasExifDirectory, 1);
  EXPECT_EQ(e.imageWidth, 32u);
  EXPECT_EQ(e.imageHeight, 24u);
}

// Fixed-seed mutations of JPEG files (headers, markers, the EXIF block,
// entropy data): every read ends in 0 with a whole image or in 3 with an
// empty object. The sanitizer build checks for bad memory use.
TEST(JpegReader, MutatedFilesNeverCrashOrHalfLoad) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());

  // Seeds: a colour baseline file with an EXIF block (maker note included)
  // and comments; a grey progressive one; one with restart markers.
  TiffBuilder b(false, 0);
  const uint32_t noteAt = b.size();
  const std::vector<uint8_t> note = canonMakerNote(b, noteAt, 19584);
  b.addBytes(note);
  const auto exif =
      b.ifd({b.rationals(33434, {{1, 60}}), b.shorts(34855, {65535}),
             TiffBuilder::raw(37500, 7, static_cast<uint32_t>(note.size()), noteAt), b.rationals(37377, {{6, 1}}, 10)});
  const auto main = b.ifd({b.ascii(271, "Canon"), b.ascii(272, "EOS"), b.rationals(282, {{180, 1}}),
                           b.rationals(283, {{180, 1}}), TiffBuilder::pointer(34665, exif.offset)});
  b.setFirstIfd(main.offset);
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(encodeJpeg(48, 32, 3, pattern(48, 32, 3),
                             {imagetest::exifMarker(b.data()), imagetest::textMarker(JPEG_COM, "comment")}));
  JpegOptions progressive;
  progressive.progressive = true;
  seeds.push_back(encodeJpeg(40, 24, 1, pattern(40, 24, 1), {imagetest::textMarker(JPEG_APP0 + 13, "x")}, progressive));
  {
    // Restart markers every row of blocks.
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 33;
    c.image_height = 17;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    const std::vector<uint8_t> pixels = pattern(33, 17, 3, 9);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPLE*>(pixels.data() + c.next_scanline * 33 * 3);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    seeds.emplace_back(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
  }

  // libjpeg reports corrupt data as warnings on standard error; keep them out of the log.
  QuietStderr quiet;

  std::mt19937 random(20240611u);
  constexpr int kInputs = 20000;
  const std::string path = dir.file("mutated.jpg");
  int loaded = 0;
  int refused = 0;
  ImageIO image;
  for (int i = 0; i < kInputs; ++i) {
    std::vector<uint8_t> bytes = seeds[i % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < edits; ++k) {
      const size_t at = random() % bytes.size();
      switch (random() % 8) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 2:
          bytes[at] = 0xFF;
          break;
        case 3:
          bytes[at] = random() % 2 ? 0x00 : 0x7F;
          break;
        case 4:
          bytes.resize(std::max<size_t>(at, 2));
          break;
        case 5:
          bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
          break;
        case 6:
          bytes.erase(bytes.begin() + static_cast<long>(at));
          break;
        default: {
          // A marker length field (or any 16-bit pair) to an extreme.
          if (at + 1 < bytes.size()) {
            bytes[at] = random() % 2 ? 0xFF : 0x00;
            bytes[at + 1] = static_cast<uint8_t>(random());
          }
          break;
        }
      }
      if (bytes.size() < 2) bytes.assign({0xFF, 0xD8});
    }
    writeFile(path, bytes);

    // The header first; large frames are read for information only, so the
    // run stays short (the size limits have their own test).
    const int32_t info = image.loadInfo(path.c_str(), true).code;
    ASSERT_TRUE(info == ilcSuccess || info == ilcJpegFailed) << "input " << i << " code " << info;
    const bool readPixels = info == ilcSuccess && image.width * image.height <= (1 << 20);
    const int32_t code = readPixels ? image.load(path.c_str(), i % 2 == 0, true).code : info;
    ASSERT_TRUE(code == ilcSuccess || code == ilcJpegFailed) << "input " << i << " code " << code;
    ASSERT_LE(image.markers.count, JpegMarkerSet::kMaxMarkers);
    for (int64_t m = 0; m < image.markers.count; ++m) {
      const JpegMarkerSet::Entry& e = image.markers.entries[m];
      ASSERT_LE(e.length, 65535u);
      ASSERT_EQ(e.data == nullptr, e.length == 0);
    }
    if (code == ilcSuccess) {
      ++loaded;
      ASSERT_GT(image.width, 0);
      ASSERT_GT(image.height, 0);
      ASSERT_LE(image.width * image.height, ImageIO::kMaxPlaneSamples);
      ASSERT_EQ(image.fileKind, ifkJpeg);
      if (readPixels) {
        ASSERT_TRUE(image.hasBuffers);
        // Touch every sample: a plane shorter than its size would show.
        unsigned sum = 0;
        for (int c = 0; c < (image.grey ? 1 : 3); ++c) {
          const uint8_t* p = static_cast<const uint8_t*>(image.planes[c]);
          for (int64_t s = 0; s < image.width * image.height; ++s) sum += p[s];
        }
        ASSERT_GE(sum, 0u);
      }
    } else {
      ++refused;
      ASSERT_FALSE(image.hasBuffers);
      ASSERT_EQ(image.width, 0);
      ASSERT_EQ(image.markers.count, 0);
      ASSERT_EQ(image.exif.anyFound, 0);
      ASSERT_EQ(image.fileKind, ifkNone);
    }
  }

  RecordProperty("loaded", loaded);
  RecordProperty("refused", refused);
  // Both outcomes occur in quantity, so the mutations reach past the headers.
  EXPECT_GT(loaded, kInputs / 10);
  EXPECT_GT(refused, kInputs / 10);
}

}  // namespace
