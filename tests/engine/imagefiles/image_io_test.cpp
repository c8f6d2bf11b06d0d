// The image file object: the choice of reader by extension and the early
// returns, what a load records, the temporary file, copying file
// information, and the EXIF block written by exifBlob, read back by
// ExifInfo::parseBlob.
#include "engine/imagefiles/image_io.h"
#include "engine/tiff/tiff.h"
#include "tests/engine/imagefiles/image_test_files.h"
#include "tests/engine/tiff/tiff_test_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

using imagetest::canonMakerNote;
using imagetest::encodeJpeg;
using imagetest::pattern;
using imagetest::TempFolder;
using imagetest::writeFile;
using tifftest::Entry;
using tifftest::TiffBuilder;

// The EXIF block of a camera: the first directory with Make, Model,
// Software, resolution and Orientation, an Exif directory with exposure
// fields, the given ISO entries and, for "Canon", a maker note whose camera
// settings say ISO 3200.
std::vector<uint8_t> cameraExif(bool big, const std::string& make, const std::vector<Entry>& isoEntries) {
  TiffBuilder b(big, 0);
  // The note has to know where it will lie: canonMakerNote stores the stream position noteAt + 18
  // for its 20 shorts (2 count bytes, a 12-byte entry, 4 bytes of next offset). Anything added to
  // the builder between this line and addBytes would make that position wrong.
  const uint32_t noteAt = b.size();
  const std::vector<uint8_t> note = canonMakerNote(b, noteAt, 16384 + 3200);
  // The note's bytes go in for every make, but only "Canon" gets the 37500 entry that refers to
  // them. With another make they are unreferenced data, so no ISO can come from them.
  b.addBytes(note);
  std::vector<Entry> exif = {b.rationals(33434, {{1, 125}}), b.shorts(34850, {2}),   b.shorts(37383, {5}),
                             b.shorts(37384, {1}),           b.shorts(37385, {16}),  b.rationals(37378, {{50, 10}}),
                             b.shorts(41992, {1}),           b.shorts(41993, {2}),   b.shorts(41994, {0}),
                             b.rationals(37122, {{1, 2}}),   b.shorts(40962, {640}), b.shorts(40963, {480})};
  // Type 7 counts bytes, so the count is the note's 58 (18 of directory, 40 of shorts). More than
  // 4 bytes do not fit in the entry, so its value field holds the position noteAt instead.
  if (make == "Canon") exif.push_back(TiffBuilder::raw(37500, 7, static_cast<uint32_t>(note.size()), noteAt));
  // These entries come from another builder, so they must be in the byte order of big and hold
  // their value within the entry itself, as a single SHORT or LONG does. A longer value would lie
  // in the other builder's data.
  exif.insert(exif.end(), isoEntries.begin(), isoEntries.end());
  // TIFF wants directory entries in ascending tag order; the list above is not in that order, and
  // the ISO entries were appended at its end.
  std::sort(exif.begin(), exif.end(), [](const Entry& l, const Entry& r) { return l.tag < r.tag; });
  // The Exif directory is written before the main one because pointer 34665 needs its offset. The
  // main directory therefore lies last in the data, and the header is set to it at the end.
  const auto exifIfd = b.ifd(exif);
  const auto main = b.ifd({b.ascii(271, make), b.ascii(272, "Camera 7D"), b.shorts(274, {8}),
                           b.rationals(282, {{300, 1}}), b.rationals(283, {{300, 1}}), b.shorts(296, {2}),
                           b.ascii(305, "Firmware 1.1"), TiffBuilder::pointer(34665, exifIfd.offset)});
  b.setFirstIfd(main.offset);
  return b.data();
}

// A 4 x 3 RGB TIFF, uncompressed, with camera fields, an Exif directory and
// a reduced image under SubIFDs.
std::vector<uint8_t> cameraTiff(bool big) {
  TiffBuilder b(big, 0);
  const uint32_t pixelsAt = b.size();
  // One strip of 4 x 3 x 3 = 36 bytes, the count that tag 279 gives below. The largest value is 35
  // * 7 = 245, so no sample wraps.
  for (int i = 0; i < 36; ++i) b.add8(static_cast<uint8_t>(i * 7));
  // The reduced image is 2 x 1 grey and borrows the first two bytes of the main strip as its
  // pixels. It is written first so that the main directory can point to it through tag 330.
  const auto reduced = b.ifd({b.shorts(254, {1}), b.shorts(256, {2}), b.shorts(257, {1}), b.shorts(258, {8}),
                              b.shorts(262, {1}), b.longs(273, {pixelsAt}), b.longs(279, {2})});
  const auto exif = b.ifd({b.rationals(33434, {{1, 30}}), b.shorts(34855, {250}), b.rationals(37378, {{4, 1}})});
  const auto main =
      b.ifd({b.shorts(256, {4}), b.shorts(257, {3}), b.shorts(258, {8, 8, 8}), b.shorts(259, {1}), b.shorts(262, {2}),
             b.ascii(271, "Scanner Works"), b.ascii(272, "SW-2"), b.longs(273, {pixelsAt}), b.shorts(277, {3}),
             b.longs(278, {3}), b.longs(279, {36}), b.rationals(282, {{150, 1}}), b.rationals(283, {{150, 1}}),
             b.shorts(296, {2}), TiffBuilder::pointer(330, reduced.offset), TiffBuilder::pointer(34665, exif.offset)});
  b.setFirstIfd(main.offset);
  return b.data();
}

// Values are compared even where their valid flag is 0, so both records must hold the same
// defaults there; a record to be parsed into is cleared first. Numbers are compared exactly,
// without tolerance, so a resolution or exposure time that was rounded on its way through a block
// would fail.
void expectSameExif(const ExifInfo& a, const ExifInfo& b) {
  EXPECT_EQ(a.anyFound, b.anyFound);
  EXPECT_STREQ(a.make, b.make);
  EXPECT_STREQ(a.model, b.model);
  EXPECT_STREQ(a.software, b.software);
  EXPECT_EQ(a.imageHeight, b.imageHeight);
  EXPECT_EQ(a.imageWidth, b.imageWidth);
  EXPECT_EQ(a.xResolution, b.xResolution);
  EXPECT_EQ(a.yResolution, b.yResolution);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.orientationValid, b.orientationValid);
  EXPECT_EQ(a.hasExifDirectory, b.hasExifDirectory);
  EXPECT_EQ(a.flashFired, b.flashFired);
  EXPECT_EQ(a.flashValid, b.flashValid);
  EXPECT_EQ(a.exposureTime, b.exposureTime);
  EXPECT_EQ(a.exposureTimeValid, b.exposureTimeValid);
  EXPECT_EQ(a.fNumber, b.fNumber);
  EXPECT_EQ(a.fNumberValid, b.fNumberValid);
  EXPECT_EQ(a.lightSource, b.lightSource);
  EXPECT_EQ(a.lightSourceValid, b.lightSourceValid);
  EXPECT_EQ(a.meteringMode, b.meteringMode);
  EXPECT_EQ(a.meteringModeValid, b.meteringModeValid);
  EXPECT_EQ(a.exposureProgram, b.exposureProgram);
  EXPECT_EQ(a.exposureProgramValid, b.exposureProgramValid);
  EXPECT_EQ(a.iso, b.iso);
  EXPECT_EQ(a.isoValid, b.isoValid);
  EXPECT_EQ(a.exposureIndex, b.exposureIndex);
  EXPECT_EQ(a.exposureIndexValid, b.exposureIndexValid);
  EXPECT_EQ(a.compression, b.compression);
  EXPECT_EQ(a.compressionValid, b.compressionValid);
  EXPECT_EQ(a.sharpness, b.sharpness);
  EXPECT_EQ(a.sharpnessValid, b.sharpnessValid);
  EXPECT_EQ(a.contrast, b.contrast);
  EXPECT_EQ(a.contrastValid, b.contrastValid);
  EXPECT_EQ(a.saturation, b.saturation);
  EXPECT_EQ(a.saturationValid, b.saturationValid);
  EXPECT_EQ(a.highIsoNoiseReduction, b.highIsoNoiseReduction);
  EXPECT_EQ(a.highIsoNoiseReductionValid, b.highIsoNoiseReductionValid);
}

// The times are not checked here, because they outlive both a failed load and freeBuffers; the
// tests that care compare them separately.
void expectEmpty(const ImageIO& image) {
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.fileKind, ifkNone);
  EXPECT_EQ(image.fileInfoValid, 0);
  EXPECT_EQ(image.keptDirectory, nullptr);
  EXPECT_EQ(image.markers.count, 0);
  EXPECT_EQ(image.exif.anyFound, 0);
}

class ImageIOTest : public ::testing::Test {
 protected:
  // The two images differ in width, 20 against 4, so a test can tell which one was read. A failed
  // assertion here keeps the test body from running without a folder.
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    jpeg = encodeJpeg(20, 10, 3, pattern(20, 10, 3), {imagetest::exifMarker(cameraExif(false, "Maker", {}))});
    tiff = cameraTiff(false);
  }
  // A name used twice in one test overwrites the earlier file. If writing fails, writeFile records
  // the failure but returns only from itself, so the path still comes back to the caller.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    return path;
  }

  TempFolder dir;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> tiff;
};

TEST_F(ImageIOTest, TheExtensionChoosesTheReader) {
  // Just the 8-byte signature and the start of the first chunk. Real PNG bytes get the same answer
  // as JPEG bytes under an unsupported name.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    int32_t code;
    int32_t kind;
  };
  // The last extension counts, in any letter case: "photo.jpg.txt" is refused and "photo.JpEg" is
  // read. The content does not redirect a file to the other reader, so TIFF bytes named .jpg fail
  // with the JPEG reader's code, and JPEG bytes named .tif with the TIFF reader's.
  const std::vector<Case> cases = {
      {"photo", &jpeg, ilcUnsupported, ifkNone},      {"photo.", &jpeg, ilcUnsupported, ifkNone},
      {"photo.bmp", &jpeg, ilcUnsupported, ifkNone},  {"photo.png", &png, ilcUnsupported, ifkNone},
      {"photo.gif", &jpeg, ilcUnsupported, ifkNone},  {"photo.jpg.txt", &jpeg, ilcUnsupported, ifkNone},
      {"photo.JPG", &jpeg, ilcSuccess, ifkJpeg},      {"photo.jpe", &jpeg, ilcSuccess, ifkJpeg},
      {"photo.JpEg", &jpeg, ilcSuccess, ifkJpeg},     {"photo.tif", &tiff, ilcSuccess, ifkTiff},
      {"photo.TiFf", &tiff, ilcSuccess, ifkTiff},     {"tiff-as.jpg", &tiff, ilcJpegFailed, ifkNone},
      {"jpeg-as.tif", &jpeg, ilcTiffFailed, ifkNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, *c.bytes);
    // Each case runs with and without pixels, on a new object each time, so nothing from the first
    // run can satisfy the second. Success must set the width in both modes, but buffers only in
    // the first.
    for (const bool pixels : {true, false}) {
      ImageIO image;
      const ImageLoadResult result =
          pixels ? image.load(path.c_str(), false, true) : image.loadInfo(path.c_str(), true);
      EXPECT_EQ(result.code, c.code);
      EXPECT_EQ(result.detail, 0);
      EXPECT_EQ(image.fileKind, c.kind);
      if (c.code == ilcSuccess) {
        EXPECT_EQ(image.fileInfoValid, 1);
        EXPECT_EQ(image.hasBuffers, pixels);
        EXPECT_EQ(image.width, c.kind == ifkJpeg ? 20 : 4);
      } else {
        expectEmpty(image);
      }
    }
  }
}

TEST_F(ImageIOTest, MissingAndUnreadableFilesReturnFirst) {
  ImageIO image;
  EXPECT_EQ(image.load(nullptr, false, true).code, ilcNoFile);
  EXPECT_EQ(image.loadInfo(dir.file("absent.jpg").c_str(), true).code, ilcNoFile);

  // The early returns leave a pending cancel request alone; an unsupported
  // kind goes through to the end, which clears it.
  image.cancelRequested = 1;
  // The last argument is false because true drops a pending request when the load begins, and then
  // the check on the next line would show nothing.
  EXPECT_EQ(image.load(dir.file("absent.jpg").c_str(), false, false).code, ilcNoFile);
  EXPECT_EQ(image.cancelRequested, 1);
  // The request is still pending here, yet the answer is unsupported and not cancelled: with no
  // reader chosen, nothing acts on the request.
  EXPECT_EQ(image.load(file("a.gif", jpeg).c_str(), false, false).code, ilcUnsupported);
  EXPECT_EQ(image.cancelRequested, 0);

  // A failing load empties what an earlier one loaded.
  ASSERT_EQ(image.load(file("ok.jpg", jpeg).c_str(), false, true).code, ilcSuccess);
  EXPECT_EQ(image.load(dir.file("absent.jpg").c_str(), false, true).code, ilcNoFile);
  expectEmpty(image);

  // Root can open a file whatever its mode bits say, so this part runs only for other users.
  if (::geteuid() != 0) {
    const std::string locked = file("locked.jpg", jpeg);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Set again because the unsupported load above left the request at 0.
    image.cancelRequested = 1;
    EXPECT_EQ(image.load(locked.c_str(), false, false).code, ilcNotReadable);
    EXPECT_EQ(image.cancelRequested, 1);
    EXPECT_EQ(image.loadInfo(locked.c_str(), true).code, ilcNotReadable);
    ::chmod(locked.c_str(), 0600);
  }
}

TEST_F(ImageIOTest, ALoadRecordsTimesAndSignature) {
  const std::string path = file("timed.jpg", jpeg);
  // utimes takes the access time first, then the modification time. An access time older than the
  // modification time is what a relatime mount updates on the next read, so the test cannot expect
  // 1000000000 to survive.
  const struct timeval times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);

  ImageIO info;
  ASSERT_EQ(info.loadInfo(path.c_str(), true).code, ilcSuccess);
  EXPECT_EQ(info.signature, 0u);  // information only: no pixels to sign
  EXPECT_EQ(info.modificationTime, 1200000000);

  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(image.accessTime, after.st_atime);  // reading may have moved it
  EXPECT_EQ(image.modificationTime, 1200000000);
  EXPECT_EQ(image.fileInfoValid, 1);
  EXPECT_GT(image.signature, 1u);
  EXPECT_STREQ(image.exif.make, "Maker");
  // The 300 comes from the EXIF rationals of cameraExif; an object with no resolution of its own
  // reports 72.
  EXPECT_FLOAT_EQ(image.xResolution, 300.0f);

  // A failed load takes no times; the earlier ones stay.
  std::vector<uint8_t> broken = jpeg;
  // Byte 60 lies inside the EXIF marker: 2 bytes of start marker, 18 of JFIF and 4 of marker
  // header come before a block that holds the 58-byte note alone. The file thus ends before any
  // frame header, which is an error; data cut later, among the scans, would still load.
  broken.resize(60);
  const std::string bad = file("broken.jpg", broken);
  const struct timeval other[2] = {{5, 0}, {6, 0}};
  ASSERT_EQ(::utimes(bad.c_str(), other), 0);
  EXPECT_EQ(image.load(bad.c_str(), false, true).code, ilcJpegFailed);
  EXPECT_EQ(image.fileInfoValid, 0);
  EXPECT_EQ(image.modificationTime, 1200000000);

  // freeBuffers keeps the times and drops everything else.
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  image.freeBuffers();
  expectEmpty(image);
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
  EXPECT_EQ(image.modificationTime, 1200000000);
}

TEST_F(ImageIOTest, TheTemporaryFileGoesWithThePixels) {
  const std::string first = file("temporary-1", {1, 2, 3});
  const std::string second = file("temporary-2", {1, 2, 3});
  {
    ImageIO image;
    // The object gets a heap copy of the path and is responsible for it from here on; the test
    // does not free it. No pixels were loaded, and freeBuffers still removes the file.
    image.temporaryFilePath = ::strdup(first.c_str());
    image.freeBuffers();
    EXPECT_EQ(image.temporaryFilePath, nullptr);
    EXPECT_NE(::access(first.c_str(), F_OK), 0);
    image.temporaryFilePath = ::strdup(second.c_str());
    // Setting the path alone leaves the file in place. It is the destructor, at the end of this
    // scope, that removes the second file.
    EXPECT_EQ(::access(second.c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(second.c_str(), F_OK), 0);
}

TEST_F(ImageIOTest, CopiesTakeFileInformationButNoExifSource) {
  ImageIO source;
  ASSERT_EQ(source.load(file("s.jpg", jpeg).c_str(), false, true).code, ilcSuccess);
  ASSERT_EQ(source.exif.anyFound, 1);

  ImageIO info;
  info.copyInfoFrom(source);
  expectSameExif(info.exif, source.exif);
  EXPECT_EQ(info.modificationTime, source.modificationTime);
  EXPECT_EQ(info.accessTime, source.accessTime);
  EXPECT_EQ(info.fileInfoValid, 1);
  EXPECT_EQ(info.fileKind, ifkJpeg);
  EXPECT_FLOAT_EQ(info.xResolution, 300.0f);
  EXPECT_FALSE(info.hasBuffers);
  EXPECT_EQ(info.markers.count, 0);
  std::vector<char> buffer(65536);
  // The block is built from the source's own EXIF marker or directory, not from the parsed record.
  // The copy has the record but neither of those, so it has nothing to write.
  EXPECT_EQ(info.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size())), 0u);

  ImageIO copy;
  copy.copyFrom(source);
  ASSERT_TRUE(copy.hasBuffers);
  EXPECT_EQ(copy.width, 20);
  EXPECT_EQ(copy.signature, source.signature);
  // Each plane is 20 x 10 one-byte samples, hence 200 bytes.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(std::memcmp(copy.planes[c], source.planes[c], 200), 0);
  expectSameExif(copy.exif, source.exif);
  EXPECT_EQ(copy.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size())), 0u);
  // The same buffer takes the source's block, so the zeros above do not come from its size.
  EXPECT_GT(source.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size())), 0u);

  // A source without camera data leaves the record cleared, the rest copied.
  ImageIO bare;
  ASSERT_EQ(bare.load(file("bare.jpg", encodeJpeg(8, 8, 1, pattern(8, 8, 1))).c_str(), false, true).code, ilcSuccess);
  ASSERT_EQ(bare.exif.anyFound, 0);
  // The target still holds the camera record and the 300 of the first copy, so this shows that
  // copying replaces old values and does not merely add to them.
  info.copyInfoFrom(bare);
  EXPECT_EQ(info.exif.anyFound, 0);
  EXPECT_STREQ(info.exif.make, "");
  EXPECT_EQ(info.exif.isoValid, 0);
  EXPECT_EQ(info.modificationTime, bare.modificationTime);
  EXPECT_FLOAT_EQ(info.xResolution, 72.0f);
  EXPECT_EQ(info.fileKind, ifkJpeg);
}

// exifBlob then parseBlob gives the record of the loaded file back, for a
// JPEG source in both byte orders and a TIFF source, including an ISO that
// only a maker note holds.
TEST_F(ImageIOTest, ExifBlobReadsBackAsTheSameRecord) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool tiffSource;
    int32_t iso;
  };
  // These builders only encode ISO entries; each must match the byte order passed to cameraExif in
  // the same case.
  TiffBuilder le(false), be(true);
  // An ISO of 0 or 65535 in tag 34855 counts as unusable. Then "Canon" falls back to the note,
  // where 19584 - 16384 = 3200, and "rei.jpg" to the LONG in tag 34866, 102400, which a SHORT
  // could not hold.
  const std::vector<Case> cases = {
      {"plain.jpg",
       encodeJpeg(8, 8, 3, pattern(8, 8, 3),
                  {imagetest::exifMarker(cameraExif(false, "Maker", {le.shorts(34855, {400})}))}),
       false, 400},
      {"big-endian.jpg",
       encodeJpeg(8, 8, 3, pattern(8, 8, 3),
                  {imagetest::exifMarker(cameraExif(true, "Maker", {be.shorts(34855, {400})}))}),
       false, 400},
      {"canon-65535.jpg",
       encodeJpeg(8, 8, 3, pattern(8, 8, 3),
                  {imagetest::exifMarker(cameraExif(false, "Canon", {le.shorts(34855, {65535})}))}),
       false, 3200},
      {"canon-0.jpg",
       encodeJpeg(8, 8, 3, pattern(8, 8, 3),
                  {imagetest::exifMarker(cameraExif(true, "Canon", {be.shorts(34855, {0})}))}),
       false, 3200},
      {"canon-none.jpg", encodeJpeg(8, 8, 3, pattern(8, 8, 3), {imagetest::exifMarker(cameraExif(false, "Canon", {}))}),
       false, 3200},
      {"rei.jpg",
       encodeJpeg(
           8, 8, 3, pattern(8, 8, 3),
           {imagetest::exifMarker(cameraExif(false, "Maker", {le.shorts(34855, {65535}), le.longs(34866, {102400})}))}),
       false, 102400},
      {"camera.tif", cameraTiff(false), true, 250},
      {"camera-mm.tif", cameraTiff(true), true, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageIO image;
    ASSERT_EQ(image.load(file(c.name, c.bytes).c_str(), false, true).code, ilcSuccess);
    // The loaded record is checked against known values first; otherwise a wrong ISO that survived
    // the round trip unchanged would pass the comparison below.
    ASSERT_EQ(image.exif.isoValid, 1);
    ASSERT_EQ(image.exif.iso, c.iso);

    std::vector<char> buffer(786432);
    const uint32_t size = image.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size()));
    // A TIFF header alone takes 8 bytes, so a block with a directory must be longer.
    ASSERT_GT(size, 8u);
    ASSERT_LE(size, buffer.size());

    ExifInfo back;
    back.clear();
    back.parseBlob(buffer.data(), size);
    expectSameExif(back, image.exif);

    // The stored block: Compression 1 for an uncompressed source, no strip
    // data, no reduced images; the ISO as the camera wrote it when usable,
    // else as a LONG entry.
    TiffImageFile blob;
    blob.openMemory(buffer.data(), static_cast<int32_t>(size), "r");
    const TiffDirectory* d = blob.directory(0);
    ASSERT_NE(d, nullptr);
    // The EXIF block in the JPEG cases has no Compression field and none may be invented, whereas
    // cameraTiff writes 259 with the value 1.
    EXPECT_EQ(d->hasTag(259), c.tiffSource);
    if (c.tiffSource) {
      EXPECT_EQ(d->compression(), 1);
    }
    EXPECT_FALSE(d->hasTag(273));
    EXPECT_FALSE(d->hasTag(279));
    EXPECT_FALSE(d->hasTag(330));
    const TiffDirectory* exif = d->subDirectory(34665, 0);
    ASSERT_NE(exif, nullptr);
    const TiffTagEntry* isoEntry = exif->findEntry(34855);
    ASSERT_NE(isoEntry, nullptr);
    // 400 and 250 stood in tag 34855 as SHORTs and keep that type. The other cases had no usable
    // entry there, or none at all, so exifBlob supplies a LONG, even for 3200, which would fit a
    // SHORT.
    if (c.iso == 400 || c.iso == 250) {
      EXPECT_EQ(isoEntry->type(), tftShort);
    } else {
      ASSERT_EQ(isoEntry->type(), tftLong);
      // The cast to a reference throws when the entry is of another type, which is why the type is
      // asserted first.
      EXPECT_EQ(dynamic_cast<const TiffTagEntryT<unsigned int>&>(*isoEntry).value(), static_cast<unsigned>(c.iso));
    }
    blob.close();

    // Too small a buffer is the library's error, passed on.
    std::vector<char> small(size - 1);
    EXPECT_THROW(image.exifBlob(small.data(), static_cast<int32_t>(small.size())), TiffError);
  }
}

TEST_F(ImageIOTest, NoExifSourceGivesAnEmptyBlock) {
  // The zero byte is appended as a character; inside the literal it would end the string there and
  // lose the rest.
  const std::string xmp = std::string("http://ns.example.org/xmp/1.0/") + '\0' + "<x/>";
  // Three ways to have no usable source: no APP1 marker at all, an EXIF marker that comes second
  // after another APP1, and a marker holding just the four letters "Exif" without the two zero
  // bytes that complete the identifier.
  const std::vector<std::vector<uint8_t>> files = {
      encodeJpeg(8, 8, 1, pattern(8, 8, 1)),
      encodeJpeg(8, 8, 1, pattern(8, 8, 1),
                 {imagetest::textMarker(JPEG_APP0 + 1, xmp), imagetest::exifMarker(cameraExif(false, "Maker", {}))}),
      encodeJpeg(8, 8, 1, pattern(8, 8, 1), {imagetest::textMarker(JPEG_APP0 + 1, "Exif")}),
  };
  std::vector<char> buffer(4096);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    ImageIO image;
    ASSERT_EQ(image.load(file("n.jpg", files[i]).c_str(), false, true).code, ilcSuccess);
    EXPECT_EQ(image.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size())), 0u);
  }
  // An object that has never loaded anything answers the same way, with 0 and no exception.
  ImageIO empty;
  EXPECT_EQ(empty.exifBlob(buffer.data(), static_cast<int32_t>(buffer.size())), 0u);
}

}  // namespace
