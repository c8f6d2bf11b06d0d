// The TIFF pixel reader: hand-built fixtures (none and PackBits; 8, 16 and
// 32-bit float; chunky and planar; both byte orders; grey, WhiteIsZero,
// RGBA, grey with alpha) load to the planes computed from their samples,
// files rewritten by tiffcp load alike, and every refusal gives its code and
// an empty object.
#include "engine/imagefiles/image_io.h"
#include "engine/imagefiles/tiff_pixel_reader.h"
#include "engine/tiff/tiff.h"
#include "tests/engine/imagefiles/image_test_files.h"
#include "tests/engine/tiff/tiff_test_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using imagetest::TempFolder;
using imagetest::writeFile;
using tifftest::Entry;
using tifftest::TiffBuilder;

// PackBits, one row at a time: runs of three or more equal bytes become
// repeat runs, the rest literal runs, each at most 128 bytes.
std::vector<uint8_t> packBits(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    // The search stops at 128 because that is the longest run one PackBits header can describe; a
    // longer run goes on as a new one in the next pass.
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      // The header byte of a repeat run is 257 minus its length: a run of 3 gives 254 and a run of
      // 128 gives 129. The value 128 does not arise, which matters because PackBits decoders treat
      // it as a no-op.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // The literal run ends just before three equal bytes, so the next pass can pack them. It takes
    // at least one byte, because a run of three at i was handled above, and so the header below
    // cannot underflow. For 5 5 9 9 9 the output is 1 5 5, then 254 9.
    size_t literal = 0;
    while (i + literal < in.size() && literal < 128) {
      const size_t at = i + literal;
      if (at + 2 < in.size() && in[at] == in[at + 1] && in[at] == in[at + 2]) break;
      ++literal;
    }
    out.push_back(static_cast<uint8_t>(literal - 1));
    out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + literal));
    i += literal;
  }
  return out;
}

// The raw value of sample s of pixel (x, y): integers for 8 and 16 bits
// (with runs, so PackBits has repeats to pack), floats that include
// negative values and values above 1.
double sampleValue(int bits, int s, int x, int y) {
  // Rounding x down to a multiple of three gives neighbouring pixels the same value, so a 7-pixel
  // row falls into groups of 3, 3 and 1. In 8 bits these are equal neighbouring bytes only where a
  // row holds one sample per pixel; in chunky colour the samples lie between them.
  const int run = (x / 3) * 3;
  // The sum wraps to one byte: x 6, y 4, s 2 gives 174 + 44 + 142 = 360, which is stored as 104.
  if (bits == 8) return (run * 29 + y * 11 + s * 71) & 255;
  if (bits == 16) return (run * 3001 + y * 1703 + s * 9001) & 65535;
  // Any depth other than 8 or 16 ends here. The first pixel of sample 0 is -0.2, and x 6, y 4, s 2
  // gives 20 / 10 - 0.2 = 1.8, so a small image already reaches both sides of the range 0 to 1.
  return (run + 2 * y + 3 * s) / 10.0 - 0.2;
}

// Describes one fixture for both sides of a test: buildTiff writes the file from it and
// expectPlanes works out the wanted planes from the same fields. The defaults are a valid
// little-endian 7 by 5 RGB image, so a case states only what it changes.
struct Layout {
  std::string name;
  bool big = false;
  int width = 7;
  int height = 5;
  int samples = 3;  // SamplesPerPixel; 0 leaves the entry out
  // This value goes into the BitsPerSample entry as it is, but the pixel data has three forms: 8,
  // 16, or 32-bit float for anything else.
  int bits = 8;
  int photometric = 2;  // -1 leaves the entry out
  // With 2 the samples are written as separate planes; any other value is stored in the tag while
  // the data stays chunky.
  int planar = 1;
  bool packBits = false;
  int rowsPerStrip = 2;  // 0 leaves the entry out: one strip
  int compression = -1;  // another Compression value over the same data
  // These are functions and not finished entries, because an entry has to be encoded in the byte
  // order of the builder, which exists only inside buildTiff.
  std::vector<std::function<Entry(const TiffBuilder&)>> extra;
  std::vector<uint16_t> removed;  // tags left out of the usual ones (extra entries stay)
};

// The file of a layout: strips first, then the directory.
std::vector<uint8_t> buildTiff(const Layout& layout) {
  TiffBuilder b(layout.big, 0);
  // A layout without SamplesPerPixel still stores one sample per pixel and one BitsPerSample
  // value.
  const int samples = std::max(layout.samples, 1);
  // Separate planes turn one set of strips into one set per sample. The default image has three
  // chunky strips of 42, 42 and 21 bytes; in planar form it has nine strips, 14, 14 and 7 bytes
  // for each of the three samples.
  const int planes = layout.planar == 2 ? samples : 1;
  const int perRow = layout.planar == 2 ? 1 : samples;
  const int rowsPerStrip = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : layout.height;
  std::vector<uint32_t> offsets, counts;
  for (int p = 0; p < planes; ++p) {
    for (int first = 0; first < layout.height; first += rowsPerStrip) {
      std::vector<uint8_t> strip;
      for (int y = first; y < std::min(layout.height, first + rowsPerStrip); ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < layout.width; ++x) {
          for (int k = 0; k < perRow; ++k) {
            // The plane number takes the place of the sample number in planar files, so chunky and
            // planar files of one layout hold the same image and can be checked by the same
            // expectPlanes.
            const double v = sampleValue(layout.bits, layout.planar == 2 ? p : k, x, y);
            if (layout.bits == 8) {
              row.push_back(static_cast<uint8_t>(v));
            } else if (layout.bits == 16) {
              const auto e = b.encode16(static_cast<uint16_t>(v));
              row.insert(row.end(), e.begin(), e.end());
            } else {
              const float f = static_cast<float>(v);
              uint32_t word;
              // The bit pattern of the float is copied into an integer so that encode32 can put
              // its bytes in the order of the file.
              std::memcpy(&word, &f, 4);
              const auto e = b.encode32(word);
              row.insert(row.end(), e.begin(), e.end());
            }
          }
        }
        // Rows are packed one by one, since TIFF does not let a PackBits run cross the end of a
        // row.
        if (layout.packBits) row = packBits(row);
        strip.insert(strip.end(), row.begin(), row.end());
      }
      // The offset has to be taken before the bytes are added, while the size of the builder is
      // still the start of this strip.
      offsets.push_back(b.size());
      counts.push_back(static_cast<uint32_t>(strip.size()));
      b.addBytes(strip);
    }
  }
  // The width is stored as a long because one refusal case uses 70000, which does not fit in a
  // short. An override of Compression changes this tag alone; the strips stay as they were built.
  std::vector<Entry> entries = {b.longs(256, {static_cast<uint32_t>(layout.width)}),
                                b.shorts(257, {static_cast<uint16_t>(layout.height)}),
                                b.shorts(258, std::vector<uint16_t>(samples, static_cast<uint16_t>(layout.bits))),
                                b.shorts(259, {static_cast<uint16_t>(layout.compression >= 0 ? layout.compression
                                                                     : layout.packBits       ? 32773
                                                                                             : 1)}),
                                b.longs(273, offsets),
                                b.shorts(284, {static_cast<uint16_t>(layout.planar)}),
                                b.longs(279, counts)};
  if (layout.photometric >= 0) entries.push_back(b.shorts(262, {static_cast<uint16_t>(layout.photometric)}));
  if (layout.samples > 0) entries.push_back(b.shorts(277, {static_cast<uint16_t>(layout.samples)}));
  if (layout.rowsPerStrip > 0) entries.push_back(b.longs(278, {static_cast<uint32_t>(layout.rowsPerStrip)}));
  // Tags are removed before the extra entries are added, so a layout can replace a usual tag by
  // removing it and supplying its own, as the case with more than 2^28 samples does for 256 and
  // 257.
  std::vector<Entry> kept;
  for (const Entry& e : entries) {
    if (std::find(layout.removed.begin(), layout.removed.end(), e.tag) == layout.removed.end()) kept.push_back(e);
  }
  for (const auto& make : layout.extra) kept.push_back(make(b));
  // TIFF wants directory entries in ascending tag order, and the optional and extra ones were
  // appended at the end. The test of damaged strips also finds its entries by their index in this
  // order.
  std::sort(kept.begin(), kept.end(), [](const Entry& l, const Entry& r) { return l.tag < r.tag; });
  const auto ifd = b.ifd(kept);
  b.setFirstIfd(ifd.offset);
  return b.data();
}

// The engine's float scale of a linear sample, computed on its own terms.
double engineScale(double v) { return v > 0 ? 255.0 * std::pow(v, 1 / 2.2) : -255.0 * std::pow(-v, 1 / 2.2); }

// The planes must hold, for every pixel, the first sample (grey, inverted
// for WhiteIsZero) or the first three (colour) of the layout's samples.
void expectPlanes(const ImageIO& image, const Layout& layout) {
  // These assertions leave the helper at the first failure, so the loops below do not read missing
  // planes or planes of another size.
  ASSERT_TRUE(image.hasBuffers);
  ASSERT_EQ(image.width, layout.width);
  ASSERT_EQ(image.height, layout.height);
  const bool grey = layout.photometric != 2;
  EXPECT_EQ(image.grey, grey);
  EXPECT_EQ(image.sampleType, layout.bits == 8 ? stUInt8 : layout.bits == 16 ? stUInt16 : stFloat);
  const bool invert = layout.photometric == 0;
  int mismatches = 0;
  // The plane number doubles as the sample number. Alpha is the fourth sample of RGBA and the
  // second of grey with alpha, so it lies outside this loop and is not compared.
  for (int c = 0; c < (grey ? 1 : 3); ++c) {
    for (int y = 0; y < layout.height; ++y) {
      for (int x = 0; x < layout.width; ++x) {
        const double raw = sampleValue(layout.bits, c, x, y);
        // Planes are read as rows of exactly width samples with no padding between them.
        const int64_t i = static_cast<int64_t>(y) * layout.width + x;
        bool same;
        if (layout.bits == 8) {
          same = static_cast<const uint8_t*>(image.planes[c])[i] == (invert ? 255 - raw : raw);
        } else if (layout.bits == 16) {
          same = static_cast<const uint16_t*>(image.planes[c])[i] == (invert ? 65535 - raw : raw);
        } else {
          // The sample is narrowed to float first, because that is what the file holds.
          // WhiteIsZero is inverted after the curve: a stored 1.0 becomes 255 on the engine scale
          // and then 0. The tolerance covers the difference between this calculation in double and
          // the float result of the reader.
          const double expected =
              invert ? 255.0 - engineScale(static_cast<float>(raw)) : engineScale(static_cast<float>(raw));
          same = std::fabs(static_cast<const float*>(image.planes[c])[i] - expected) < 1e-3;
        }
        // All mismatches are counted, but just the first four are printed, so a wholly wrong image
        // does not flood the log.
        if (!same && ++mismatches < 5) ADD_FAILURE() << "plane " << c << " pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A refused file must leave nothing behind: no size, buffers, kept directory or EXIF data, and the
// resolution back at 72. This matters most for refusals that come late, such as damaged strips,
// when the directory itself was readable.
void expectEmptyAfterTiff(const ImageIO& image) {
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.keptDirectory, nullptr);
  EXPECT_EQ(image.keptFile, nullptr);
  EXPECT_EQ(image.exif.anyFound, 0);
  EXPECT_EQ(image.exif.compressionValid, 0);
  EXPECT_EQ(image.fileKind, ifkNone);
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
}

// The tag and values are captured by copy, so the function stays valid when buildTiff calls it
// after the arguments are gone.
std::function<Entry(const TiffBuilder&)> shortsEntry(uint16_t tag, std::vector<uint16_t> values) {
  return [=](const TiffBuilder& b) { return b.shorts(tag, values); };
}

// Gives 38 layouts: 24 RGB combinations of byte order, depth, planar form and packing, six grey
// ones, and eight special cases. Names must tell them apart, since the name is what a failure
// shows.
std::vector<Layout> loadableLayouts() {
  std::vector<Layout> layouts;
  for (const bool big : {false, true}) {
    for (const int bits : {8, 16, 32}) {
      for (const int planar : {1, 2}) {
        for (const bool packed : {false, true}) {
          Layout s;
          s.name = std::string(big ? "MM" : "II") + " RGB " + std::to_string(bits) +
                   (planar == 1 ? " chunky" : " planar") + (packed ? " PackBits" : " none");
          s.big = big;
          s.bits = bits;
          s.planar = planar;
          s.packBits = packed;
          layouts.push_back(s);
        }
      }
    }
  }
  for (const int bits : {8, 16, 32}) {
    for (const int photometric : {0, 1}) {
      Layout s;
      s.name = std::string(photometric == 0 ? "WhiteIsZero " : "BlackIsZero ") + std::to_string(bits);
      s.bits = bits;
      s.photometric = photometric;
      s.samples = bits == 16 ? 0 : 1;  // SamplesPerPixel may be left out for grey
      // The 32-bit grey files are the big-endian ones, which covers both byte orders for grey
      // without doubling the loop.
      s.big = bits == 32;
      layouts.push_back(s);
    }
  }
  Layout rgba;
  rgba.name = "RGBA 8 chunky";
  rgba.samples = 4;
  // Tag 338 is ExtraSamples; 2 marks the fourth sample as unassociated alpha.
  rgba.extra = {shortsEntry(338, {2})};
  layouts.push_back(rgba);
  // The same object is changed further and pushed again. The list holds copies, so the layout
  // pushed before keeps its values, while this one inherits the four samples and the extra entry.
  rgba.name = "RGBA 16 planar PackBits MM";
  rgba.bits = 16;
  rgba.planar = 2;
  rgba.packBits = true;
  rgba.big = true;
  layouts.push_back(rgba);
  Layout greyAlpha;
  greyAlpha.name = "grey with alpha 8";
  greyAlpha.photometric = 1;
  greyAlpha.samples = 2;
  greyAlpha.extra = {shortsEntry(338, {1})};
  layouts.push_back(greyAlpha);
  greyAlpha.name = "grey with alpha 16 PackBits";
  greyAlpha.bits = 16;
  greyAlpha.packBits = true;
  layouts.push_back(greyAlpha);
  Layout single;
  single.name = "one large strip";  // split into small strips by the library
  // At 120 by 90 pixels and three samples the strip is 32400 bytes, far larger than in the other
  // layouts.
  single.width = 120;
  single.height = 90;
  single.rowsPerStrip = 0;
  layouts.push_back(single);
  Layout sampleFormat;
  sampleFormat.name = "float with SampleFormat 3";
  sampleFormat.bits = 32;
  // SampleFormat 3 means floating point. The 32-bit layouts above carry no such entry, so together
  // they show that the reader takes 32 bits as float with or without it.
  sampleFormat.extra = {shortsEntry(339, {3, 3, 3})};
  layouts.push_back(sampleFormat);
  Layout integer8;
  integer8.name = "8-bit with SampleFormat 1";
  // One value stands for all three samples here, where the float layout above gives one per
  // sample.
  integer8.extra = {shortsEntry(339, {1})};
  layouts.push_back(integer8);
  Layout thinLayers;
  thinLayers.name = "ImageSourceData under 128 bytes";
  // The length is just under the limit: the same tag with 128 bytes is refused as layered in the
  // refusal test.
  thinLayers.extra = {[](const TiffBuilder& b) { return b.bytes(37724, std::vector<uint8_t>(127, 1), 7); }};
  layouts.push_back(thinLayers);
  return layouts;
}

TEST(TiffPixelReader, LoadsEveryLayoutToItsSamples) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  for (const Layout& layout : loadableLayouts()) {
    SCOPED_TRACE(layout.name);
    const std::string path = dir.file("f.tif");
    writeFile(path, buildTiff(layout));
    ImageIO image;
    const ImageLoadResult result = image.load(path.c_str(), false, true);
    ASSERT_EQ(result.code, ilcSuccess);
    EXPECT_EQ(result.detail, 0);
    expectPlanes(image, layout);
    EXPECT_FALSE(image.pixelsDropped);
    EXPECT_EQ(image.fileKind, ifkTiff);
    EXPECT_GT(image.signature, 1u);
    // No CompressedBitsPerPixel: an uncompressed source.
    EXPECT_EQ(image.exif.compression, 255);
    EXPECT_EQ(image.exif.compressionValid, 1);
    EXPECT_EQ(image.exif.imageWidth, static_cast<uint32_t>(layout.width));

    // For information: the format only, and nothing read of the strips.
    ASSERT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
    // The object still held the pixels of the load above, so this also shows that loadInfo
    // releases them.
    EXPECT_FALSE(image.hasBuffers);
    EXPECT_TRUE(image.pixelsDropped);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_EQ(image.width, layout.width);
    EXPECT_EQ(image.height, layout.height);
    EXPECT_EQ(image.grey, layout.photometric != 2);
    EXPECT_EQ(image.bytesPerSample, layout.bits / 8);
    EXPECT_EQ(image.fileKind, ifkTiff);
  }
}

TEST(TiffPixelReader, WhiteIsZeroBlackLoadsAsWhite) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  TiffBuilder b(false, 0);
  const uint32_t at = b.size();
  // Twelve zero bytes are the whole 4 by 3 image. The directory below leaves out Compression,
  // SamplesPerPixel, RowsPerStrip and PlanarConfiguration, so the load also depends on their TIFF
  // defaults.
  b.pad(12, 0);
  const auto ifd = b.ifd({b.shorts(256, {4}), b.shorts(257, {3}), b.shorts(258, {8}), b.shorts(262, {0}),
                          b.longs(273, {at}), b.longs(279, {12})});
  b.setFirstIfd(ifd.offset);
  const std::string path = dir.file("w.tif");
  writeFile(path, b.data());
  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<const uint8_t*>(image.planes[0])[i], 255);
}

TEST(TiffPixelReader, RefusalsGiveTheirCodesAndAnEmptyObject) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    Layout layout;
    int32_t code;
    bool infoAlike = true;  // loadInfo gives the same code
  };
  std::vector<Case> cases;
  // Each case starts from the default layout, which loads, so the change it makes is the reason
  // for the refusal.
  auto add = [&](const std::string& name, int32_t code, const std::function<void(Layout&)>& change, bool info = true) {
    Layout s;
    s.name = name;
    change(s);
    cases.push_back({s, code, info});
  };
  add("no PhotometricInterpretation", ilcTiffFailed, [](Layout& s) { s.photometric = -1; });
  add("palette", ilcTiffFailed, [](Layout& s) { s.photometric = 3; });
  // Four samples are the right number for CMYK, which leaves the colour model as the reason for
  // the refusal.
  add("CMYK", ilcTiffFailed, [](Layout& s) {
    s.photometric = 5;
    s.samples = 4;
  });
  add("12 bits", ilcTiffFailed, [](Layout& s) { s.bits = 12; });
  add("no BitsPerSample", ilcTiffFailed, [](Layout& s) { s.removed = {258}; });
  add("RGB with 2 samples", ilcTiffSamples, [](Layout& s) { s.samples = 2; });
  add("RGB with 5 samples", ilcTiffSamples, [](Layout& s) { s.samples = 5; });
  // A missing SamplesPerPixel counts as 1 in TIFF. That is enough for the 16-bit grey layouts,
  // which load without it, but not for RGB.
  add("RGB without SamplesPerPixel", ilcTiffSamples, [](Layout& s) { s.samples = 0; });
  add("layered", ilcTiffLayered, [](Layout& s) {
    s.extra = {[](const TiffBuilder& b) { return b.bytes(37724, std::vector<uint8_t>(128, 1), 7); }};
  });
  // The depth is the one that loads as float; here SampleFormat alone turns the file into a
  // refusal.
  add("32-bit unsigned integers", ilcTiffFailed, [](Layout& s) {
    s.bits = 32;
    s.extra = {shortsEntry(339, {1, 1, 1})};
  });
  add("32-bit signed integers", ilcTiffFailed, [](Layout& s) {
    s.bits = 32;
    s.extra = {shortsEntry(339, {2})};
  });
  add("planar configuration 3", ilcTiffFailed, [](Layout& s) { s.planar = 3; });
  // The information load succeeds for this layout and for the next one, hence the false at the
  // end; the refusal comes with the pixels.
  add(
      "grey in separate planes", ilcTiffFailed,
      [](Layout& s) {
        s.photometric = 1;
        s.samples = 1;
        s.planar = 2;
      },
      false);
  add(
      "grey with alpha in separate planes", ilcTiffFailed,
      [](Layout& s) {
        s.photometric = 1;
        s.samples = 2;
        s.planar = 2;
      },
      false);
  // For this and the next three cases the tag names a compression while the strips stay
  // uncompressed, so the code must come from the tag and not from a failed decoder.
  add("LZW", ilcTiffCompression, [](Layout& s) { s.compression = 5; });
  add("old JPEG", ilcTiffCompression, [](Layout& s) { s.compression = 6; });
  add("JPEG", ilcTiffCompression, [](Layout& s) { s.compression = 7; });
  add("Deflate", ilcTiffCompression, [](Layout& s) { s.compression = 8; });
  add("no ImageLength", ilcTiffFailed, [](Layout& s) { s.removed = {257}; });
  add("no image width", ilcTiffFailed, [](Layout& s) { s.removed = {256}; });
  add("zero width", ilcTiffFailed, [](Layout& s) { s.width = 0; });
  // One row keeps the file at 210000 bytes although the width is beyond 16 bits.
  add("70000 wide", ilcTiffFailed, [](Layout& s) {
    s.width = 70000;
    s.height = 1;
    s.rowsPerStrip = 1;
  });
  // Width and height alone are well below the 70000 above, but 20000 times 20000 is 400 million
  // pixels, more than 2^28 = 268435456 even before counting three samples. The strips still hold
  // the small default image, so the refusal cannot wait for the data.
  add("more than 2^28 samples", ilcTiffFailed, [](Layout& s) {
    s.removed = {256, 257};
    s.extra = {[](const TiffBuilder& b) { return b.longs(256, {20000}); },
               [](const TiffBuilder& b) { return b.longs(257, {20000}); }};
  });
  // The usual strip entries stay beside the tile entries. A 16 by 16 tile of three bytes per pixel
  // gives the byte count 768.
  add("tiled", ilcTiffFailed, [](Layout& s) {
    s.extra = {shortsEntry(322, {16}), shortsEntry(323, {16}), [](const TiffBuilder& b) { return b.longs(324, {8}); },
               [](const TiffBuilder& b) { return b.longs(325, {768}); }};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    const std::string path = dir.file("r.tif");
    writeFile(path, buildTiff(c.layout));
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, c.code);
    expectEmptyAfterTiff(image);
    EXPECT_EQ(image.loadInfo(path.c_str(), true).code, c.infoAlike ? c.code : ilcSuccess);
    if (c.infoAlike) expectEmptyAfterTiff(image);
  }
}

// Damage that only the pixel reading meets: information still loads.
TEST(TiffPixelReader, DamagedStripsFailOnlyThePixelRead) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  // One strip per plane; the entries in tag order are 256, 257, 258, 259,
  // 262, 273 (index 5), 277, 278, 279 (index 8), 284.
  struct Case {
    std::string name;
    int entry;
    uint32_t value;
    bool packBits;
  };
  // Five rows per strip cover the whole height, so offset and byte count are single values stored
  // inside their directory entries. With more strips the entries would hold pointers, and the
  // patch below would change those instead.
  const Layout base = [] {
    Layout s;
    s.rowsPerStrip = 5;
    return s;
  }();
  // The sound strip has 105 bytes uncompressed and 110 packed, 22 for each row. A count of 9
  // therefore ends inside the first packed row, and 20 ends one byte before the first plain row is
  // complete.
  const std::vector<Case> cases = {
      {"PackBits strip ends early", 8, 9, true},
      {"strip beyond the file", 5, 1u << 30, false},
      {"strip byte count short", 8, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout = base;
    layout.packBits = c.packBits;
    std::vector<uint8_t> bytes = buildTiff(layout);
    // Bytes 4 to 7 of the header hold the directory offset, put together here as little-endian
    // like the base layout.
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24;
    const std::vector<uint8_t> value = TiffBuilder(false).encode32(c.value);
    // Skips the two-byte entry count, the entries before this one at 12 bytes each, and the 8
    // bytes of tag, type and count. For entry 8 that is 106 bytes past the start of the directory.
    std::copy(value.begin(), value.end(), bytes.begin() + ifd + 2 + 12 * c.entry + 8);
    const std::string path = dir.file("d.tif");
    writeFile(path, bytes);
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, ilcTiffFailed);
    expectEmptyAfterTiff(image);
    EXPECT_EQ(image.loadInfo(path.c_str(), true).code, ilcSuccess);
    EXPECT_EQ(image.width, 7);
  }

  // These fail before any image data matters: no bytes at all, 43 in place of the version 42, a
  // directory offset of zero, and a header cut off before the offset.
  for (const auto& [name, bytes] : {std::pair<std::string, std::vector<uint8_t>>{"empty", {}},
                                    {"not a TIFF", {'I', 'I', 43, 0, 8, 0, 0, 0}},
                                    {"no directory", {'M', 'M', 0, 42, 0, 0, 0, 0}},
                                    {"header only", {'I', 'I', 42, 0}}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file("x.tif");
    writeFile(path, bytes);
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, ilcTiffFailed);
    expectEmptyAfterTiff(image);
  }
}

TEST(TiffPixelReader, ResolutionKeptDirectoryAndCancel) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("k.tif");

  Layout cm;
  cm.extra = {[](const TiffBuilder& b) {
                return b.rationals(282, {{100, 1}});
              },
              [](const TiffBuilder& b) {
                return b.rationals(283, {{50, 1}});
              },
              shortsEntry(296, {3}), [](const TiffBuilder& b) { return TiffBuilder::pointer(330, 8); },
              [](const TiffBuilder& b) { return b.ascii(271, "Scanner"); }};
  writeFile(path, buildTiff(cm));
  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  // ResolutionUnit 3 means centimetres, so 100 per centimetre becomes 254 per inch and 50 becomes
  // 127.
  EXPECT_FLOAT_EQ(image.xResolution, 254.0f);
  EXPECT_FLOAT_EQ(image.yResolution, 127.0f);
  EXPECT_STREQ(image.exif.make, "Scanner");
  // The kept directory must lose the entries that describe places in the source file, the pointer
  // 330 and the strip tags 273 and 279, while descriptive ones such as 271 and 262 stay.
  ASSERT_NE(image.keptDirectory, nullptr);
  EXPECT_FALSE(image.keptDirectory->hasTag(330));
  EXPECT_FALSE(image.keptDirectory->hasTag(273));
  EXPECT_FALSE(image.keptDirectory->hasTag(279));
  EXPECT_TRUE(image.keptDirectory->hasTag(271));
  EXPECT_TRUE(image.keptDirectory->hasTag(262));

  Layout unitOnly;
  unitOnly.extra = {shortsEntry(296, {3})};
  writeFile(path, buildTiff(unitOnly));
  ASSERT_EQ(image.load(path.c_str(), false, true).code, ilcSuccess);
  // A unit without any resolution value leaves 72. The object is the one that held 254 and 127
  // before, so old values must not survive a new load either.
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);
  EXPECT_FLOAT_EQ(image.yResolution, 72.0f);

  // A pending cancel request: the format stays, the pixels go.
  for (const bool pixels : {true, false}) {
    SCOPED_TRACE(pixels);
    // The request is set again in each pass because the cancelled call clears it, as the last
    // check shows. The final argument is false here, unlike in the other loads, and the waiting
    // request is then obeyed.
    image.cancelRequested = 1;
    EXPECT_EQ((pixels ? image.load(path.c_str(), false, false) : image.loadInfo(path.c_str(), false)).code,
              ilcCancelled);
    EXPECT_EQ(image.width, 7);
    EXPECT_FALSE(image.hasBuffers);
    EXPECT_TRUE(image.pixelsDropped);
    EXPECT_EQ(image.fileKind, ifkTiff);
    EXPECT_EQ(image.cancelRequested, 0);
  }
}

// Files rewritten by tiffcp: other strip layouts, PackBits by another
// encoder, separate planes, the other byte order; and the compressions and
// tiling it can make, refused.
TEST(TiffPixelReader, FilesRewrittenByTiffcp) {
  if (!imagetest::haveTool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    Layout source;
    std::string options;
    int32_t code;
  };
  Layout rgb8;
  rgb8.width = 40;
  rgb8.height = 24;
  rgb8.rowsPerStrip = 0;
  Layout rgb16 = rgb8;
  rgb16.bits = 16;
  Layout rgb16planar = rgb16;  // tiffcp keeps separate planes of 16 bits, cannot make them
  rgb16planar.planar = 2;
  Layout grey32 = rgb8;
  grey32.bits = 32;
  grey32.photometric = 1;
  grey32.samples = 1;
  grey32.extra = {shortsEntry(339, {3})};
  // Rewriting does not change sample values, so the accepted files are compared with the layout of
  // their source. The last four differ from it in compression or tiling alone.
  const std::vector<Case> cases = {
      {rgb8, "-c packbits -r 5", ilcSuccess},   {rgb8, "-p separate -r 7", ilcSuccess},
      {rgb16, "-B -c packbits", ilcSuccess},    {rgb16planar, "-B -c packbits -r 4", ilcSuccess},
      {grey32, "-c packbits -r 3", ilcSuccess}, {grey32, "-B", ilcSuccess},
      {rgb8, "-c lzw", ilcTiffCompression},     {rgb8, "-c zip", ilcTiffCompression},
      {rgb8, "-c jpeg", ilcTiffCompression},    {rgb8, "-t -w 16 -l 16", ilcTiffFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + std::to_string(c.source.bits) + " bits, planar " + std::to_string(c.source.planar));
    const std::string source = dir.file("source.tif");
    const std::string target = dir.file("target.tif");
    writeFile(source, buildTiff(c.source));
    ::remove(target.c_str());
    // The result of the case before has been deleted, so a tiffcp run that writes nothing cannot
    // pass on an old file.
    ASSERT_TRUE(imagetest::run("tiffcp " + c.options + " " + source + " " + target));
    ImageIO image;
    ASSERT_EQ(image.load(target.c_str(), false, true).code, c.code);
    if (c.code == ilcSuccess) {
      expectPlanes(image, c.source);
    } else {
      expectEmptyAfterTiff(image);
    }
  }
}

TEST(TiffPixelReader, FloatSamplesOnTheEngineScale) {
  EXPECT_EQ(floatSampleToEngineScale(1.0f), 255.0f);
  // Zero takes the branch for values not above zero and comes out as negative zero. Plain equality
  // cannot tell the two zeros apart, hence the check of the sign bit.
  const float zero = floatSampleToEngineScale(0.0f);
  EXPECT_EQ(zero, 0.0f);
  EXPECT_TRUE(std::signbit(zero));
  EXPECT_NEAR(floatSampleToEngineScale(0.5f), 186.1, 0.05);
  // Negative samples use the curve of their magnitude with the sign put back: 0.25 to the power 1
  // / 2.2 is about 0.5325, times -255 gives -135.8.
  EXPECT_NEAR(floatSampleToEngineScale(-0.25f), -135.8, 0.05);
  EXPECT_NEAR(floatSampleToEngineScale(2.0f), 349.0, 0.5);
  // The exponent is one float step below the float nearest to 1 / 2.2.
  const float step = std::nextafter(static_cast<float>(1 / 2.2), 0.0f);
  // This comparison is exact on purpose: it fixes the float exponent and the float pow, which the
  // tolerances above would not.
  EXPECT_EQ(floatSampleToEngineScale(0.3f), 255.0f * std::pow(0.3f, step));
}

}  // namespace
