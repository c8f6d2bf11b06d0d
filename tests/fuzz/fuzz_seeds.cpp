/*
 * Builds the starting inputs of the fuzz targets in memory, mostly with the engine's own TIFF,
 * profile and preset writers and with the test JPEG encoder, so that no sample files need to be
 * kept. corpora() pairs each target name with a function that makes its seeds, and nothing is
 * built until that function is called. One table of cameras supplies the EXIF data for TIFF
 * images, bare EXIF blocks, JPEG markers and a profile. One measured profile, built once and then
 * shared, is the base of the profile seeds and of the sequence blocks; seeds that need a changed
 * profile change a copy.
 */
#include "tests/fuzz/fuzz_seeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <random>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/file_version_table.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/profiles/preset_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/hash.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/processor_info.h"
#include "engine/tiff/tiff.h"
#include "host/sequence_data.h"
#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/engine/imagefiles/maker_note_builders.h"
#include "tests/engine/tiff/tiff_test_strips.h"
#include "tests/ui/dialogs/update/update_feed_samples.h"

namespace fuzzseeds {
namespace {

using imagetest::Note;
using namespace imagetest::notes;
using tifftest::Entry;
using tifftest::TiffBuilder;

using Bytes = std::vector<uint8_t>;

Bytes bytesOfMemFile(const MemFile& file) { return Bytes(file.data, file.data + file.size()); }

// ---------------------------------------------------------------------------
// Our TIFF writer

template <class T>
void put(TiffDirectory& d, int32_t tag, uint16_t type, const T& value) {
  d.addEntry(TiffTagEntryT<T>(tag, type, 1, value));
}
template <class T>
void putList(TiffDirectory& d, int32_t tag, uint16_t type, const std::vector<T>& values) {
  // A single value is stored as a plain value, not as a list of one: the bits per sample of a grey
  // image go this way, while the three of an RGB image are stored as a vector.
  if (values.size() == 1) {
    put<T>(d, tag, type, values[0]);
  } else {
    d.addEntry(TiffTagEntryT<std::vector<T>>(tag, type, static_cast<int32_t>(values.size()), values));
  }
}
void putText(TiffDirectory& d, int32_t tag, const std::string& text) {
  // The count includes the closing zero that TIFF demands for text, so "R98" is entered with a
  // count of 4.
  d.addEntry(TiffTagEntryT<std::string>(tag, tftAscii, static_cast<int32_t>(text.size() + 1), text));
}
void putUndefined(TiffDirectory& d, int32_t tag, const Bytes& bytes) {
  d.addEntry(TiffTagEntryT<std::vector<char>>(tag, tftUndefined, static_cast<int32_t>(bytes.size()),
                                              std::vector<char>(bytes.begin(), bytes.end())));
}

// A structure written in memory by our library; `build` fills the file.
Bytes writeStructure(bool big, const std::function<void(TiffImageFile&)>& build) {
  // One MiB is the upper limit for a structure; the sample data here stay far below it (12 x 7
  // RGBA floats take 1344 bytes). close() reports how much was used, and only that part is
  // returned.
  std::vector<char> buffer(1 << 20);
  TiffImageFile file;
  file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), big ? "wb" : "wl");
  build(file);
  int32_t size = 0;
  file.close(&size);
  return Bytes(buffer.begin(), buffer.begin() + size);
}

// Reads a finished structure back to learn where its maker note lies. The structure is taken by
// value because openMemory wants writable memory. The result is 0 when there is no first directory
// or no Exif directory in it, and the offset is fetched before close() because the directories
// belong to the open file.
uint64_t makerNoteOffsetOf(Bytes structure) {
  TiffImageFile file;
  file.openMemory(reinterpret_cast<char*>(structure.data()), static_cast<int32_t>(structure.size()), "r");
  const TiffDirectory* first = file.directory(0);
  const TiffDirectory* exif = first ? first->subDirectory(34665, 0) : nullptr;
  const uint64_t offset = exif ? exif->makerNoteOffset() : 0;
  file.close();
  return offset;
}

// ---------------------------------------------------------------------------
// Cameras: the EXIF data and maker notes of the makers the reader knows.

struct Camera {
  // Becomes part of seed names such as camera-canon and exif-canon, so it must be unique and fit
  // for a file name.
  const char* name;
  std::string make, model, software;
  Note note;         // none: no maker note
  uint16_t iso = 0;  // ISOSpeedRatings; 0: none
  bool gps = false;
};

std::vector<Entry> nikonPictureEntries(const TiffBuilder& n) {
  // The entries are made with the builder passed in, so they follow its byte order.
  Bytes pictureControl(60, 0);
  pictureControl[50] = 133;
  return {n.shorts(2, {0, 800}), n.ascii(6, "NORMAL"), n.bytes(0x23, pictureControl, 7),
          n.bytes(0x25, {72, 1, 6, 0}, 7), n.shorts(0xB1, {4})};
}

// Nine cameras carry a maker note and leave iso at 0; the phone has no note but a standard ISO
// value and a GPS directory. noiseProfile() picks entry 0 and jpegImage() entry 2 by position, so
// a new camera belongs at the end. The list is static because Layout::camera points into it.
const std::vector<Camera>& cameras() {
  static const std::vector<Camera> list = {
      {"canon", "Canon", "Canon EOS 5D Mark II", "Firmware Version 2.1.1", canonNote(18)},
      {"canon-shot", "Canon", "Canon PowerShot G9", "", canonNote(-1, 0, 224)},
      {"nikon-d300", "NIKON CORPORATION", "NIKON D300", "Ver.1.10", nikonTiffNote(nikonPictureEntries)},
      {"nikon-d1x", "NIKON CORPORATION", "NIKON D1X", "", nikonBareNote({0, 400})},
      {"nikon-e950", "NIKON", "E950", "v981-79", nikonHeaderNote(2)},
      {"casio-qvc", "CASIO COMPUTER CO.,LTD.", "EX-Z750", "", casioNote(true, 0, 200)},
      {"casio", "CASIO", "QV-3000EX", "", casioNote(false, 100, 0)},
      {"pentax-aoc", "PENTAX Corporation", "PENTAX K10D", "K10D Ver 1.30", pentaxNote("MM", 12)},
      {"pentax", "Asahi Optical Co.,Ltd", "PENTAX Optio330", "", pentaxNote(nullptr, 6)},
      {"phone", "Apple", "iPhone 12", "15.1", {}, 64, true},
  };
  return list;
}

// The camera's entries in a first directory, with the Exif directory (and
// its interoperability directory) and, for some, a GPS directory.
void describeCamera(TiffDirectory& d, const Camera& c, const Bytes& note, uint32_t width, uint32_t height) {
  putText(d, 271, c.make);
  putText(d, 272, c.model);
  if (!c.software.empty()) putText(d, 305, c.software);
  put<unsigned short>(d, 274, tftShort, 1);
  put<float>(d, 282, tftRational, 300.0f);
  put<float>(d, 283, tftRational, 300.0f);
  put<unsigned short>(d, 296, tftShort, 2);
  // The pointer entry is added with the value 0, as the directory has no place in the file yet,
  // and only then is the directory behind it fetched and filled. The interoperability and GPS
  // directories below follow the same order.
  put<unsigned int>(d, 34665, tftLong, 0);
  TiffDirectory& x = *d.subDirectory(34665, 0);
  put<float>(x, 33434, tftRational, 0.004f);
  put<unsigned short>(x, 34850, tftShort, 2);
  // With 0 there is no entry at all, which leaves the maker note as the place to find the ISO.
  if (c.iso != 0) put<unsigned short>(x, 34855, tftShort, c.iso);
  put<float>(x, 37122, tftRational, 4.0f);
  // Shutter speed as a power of two, signed because long exposures go below zero. It agrees with
  // the exposure time above: 2 to the power of -7.97 is about 0.004 s.
  put<float>(x, 37377, tftSRational, 7.97f);
  put<float>(x, 37378, tftRational, 4.0f);
  put<unsigned short>(x, 37383, tftShort, 5);
  put<unsigned short>(x, 37384, tftShort, 1);
  put<unsigned short>(x, 37385, tftShort, 16);
  // Without a note the tag is left out altogether instead of being written with a count of 0.
  if (!note.empty()) putUndefined(x, 37500, note);
  put<unsigned int>(x, 40962, tftLong, width);
  put<unsigned int>(x, 40963, tftLong, height);
  put<unsigned int>(x, 40965, tftLong, 0);
  putText(*x.subDirectory(40965, 0), 1, "R98");
  put<unsigned short>(x, 41992, tftShort, 0);
  put<unsigned short>(x, 41993, tftShort, 1);
  put<unsigned short>(x, 41994, tftShort, 2);
  if (c.gps) {
    put<unsigned int>(d, 34853, tftLong, 0);
    TiffDirectory& g = *d.subDirectory(34853, 0);
    putList<unsigned char>(g, 0, tftByte, {2, 2, 0, 0});
    putText(g, 1, "N");
    putList<float>(g, 2, tftRational, {48.0f, 8.0f, 30.0f});
  }
}

// A structure whose Exif directory carries the camera's maker note at the
// place the note's own offsets assume: written once to learn where the note
// lands, then again with the note made for that place (same size, same place).
Bytes withMakerNote(bool big, const Camera& c, const std::function<void(TiffImageFile&, const Bytes&)>& build) {
  // `build` runs twice for a camera with a note, each time on a new file, so it must lay out
  // everything the same way on both runs and keep no state between them.
  const TiffBuilder order(big);
  // The first note is made for offset 0 just to have its size. A note whose size changed with its
  // offset would upset the layout that the second pass relies on.
  Bytes note = c.note ? c.note(order, 0) : Bytes{};
  Bytes structure = writeStructure(big, [&](TiffImageFile& f) { build(f, note); });
  if (!c.note) return structure;
  note = c.note(order, static_cast<uint32_t>(makerNoteOffsetOf(structure)));
  return writeStructure(big, [&](TiffImageFile& f) { build(f, note); });
}

// A structure with camera data but no pixels: 640 x 480 is only what the Exif directory claims.
// The JPEG seeds that embed it are really 16 x 8 or 8 x 8.
Bytes exifBlock(const Camera& c, bool big) {
  return withMakerNote(
      big, c, [&](TiffImageFile& f, const Bytes& note) { describeCamera(*f.appendDirectory(), c, note, 640, 480); });
}

// ---------------------------------------------------------------------------
// TIFF images

struct Layout {
  std::string name;
  bool big = false;
  int bits = 8;
  // TIFF's own numbers: 0 for grey with white as zero, 1 for grey with black as zero, 2 for RGB.
  int photometric = 2;
  int samples = 3;
  // 1 keeps the samples of a pixel together, 2 stores one plane per sample.
  int planar = 1;
  bool packBits = false;
  uint16_t sampleFormat = 0;  // 0: no entry
  uint32_t width = 12;
  uint32_t height = 7;
  // Does not divide the height evenly: 7 rows make strips of 3, 3 and 1 rows, so the short last
  // strip is covered too.
  uint32_t rowsPerStrip = 3;
  // Not owned; points into cameras(). Null means an image without camera data.
  const Camera* camera = nullptr;
};

// Sample values with runs (so that PackBits has repeats) and, for floats,
// values below 0 and above 1.
Bytes encodedSample(const TiffBuilder& order, int bits, uint32_t x, uint32_t y, int s) {
  // Columns 0 to 2 give 0, columns 3 to 5 give 3 and so on, so values repeat in threes along a
  // row.
  const uint32_t run = x / 3 * 3;
  if (bits == 8) return {static_cast<uint8_t>((run * 29 + y * 11 + s * 71) & 255)};
  if (bits == 16) return order.encode16(static_cast<uint16_t>((run * 3001 + y * 1703 + s * 9001) & 65535));
  // Starts at -0.2 for the first sample and reaches 1.3 in the last corner of an RGBA image of the
  // default size: (9 + 12 + 9) / 20 - 0.2.
  const float f = static_cast<float>(run + 2 * y + 3 * s) / 20.0f - 0.2f;
  uint32_t word;
  std::memcpy(&word, &f, 4);
  return order.encode32(word);
}

// The strips of a layout, plane after plane, each row packed on its own.
std::vector<Bytes> strips(const Layout& l) {
  const TiffBuilder order(l.big);
  // Separate planes turn the sample loop into an outer loop: a 12 x 7 RGB image with 3 rows per
  // strip gives 3 strips when interleaved, but 3 planes of 3 strips, thus 9, when planar.
  const int planes = l.planar == 2 ? l.samples : 1;
  const int perPixel = l.planar == 2 ? 1 : l.samples;
  std::vector<Bytes> out;
  for (int p = 0; p < planes; ++p) {
    for (uint32_t first = 0; first < l.height; first += l.rowsPerStrip) {
      Bytes strip;
      for (uint32_t y = first; y < std::min(l.height, first + l.rowsPerStrip); ++y) {
        Bytes row;
        for (uint32_t x = 0; x < l.width; ++x) {
          for (int k = 0; k < perPixel; ++k) {
            // In planar form the plane number selects the sample, otherwise the position within
            // the pixel does; both forms therefore hold the same picture.
            const Bytes v = encodedSample(order, l.bits, x, y, l.planar == 2 ? p : k);
            row.insert(row.end(), v.begin(), v.end());
          }
        }
        if (l.packBits) row = tifftest::packBits(row);
        strip.insert(strip.end(), row.begin(), row.end());
      }
      out.push_back(strip);
    }
  }
  return out;
}

void describeImage(TiffImageFile& f, const Layout& l, const Bytes& note) {
  std::vector<unsigned int> offsets, counts;
  // The TIFF header takes the first 8 bytes, so the strips start right behind it. `at` follows the
  // write position by adding up the strip sizes: the 8-bit grey image has strips of 36, 36 and 12
  // bytes at offsets 8, 44 and 80.
  uint32_t at = 8;
  f.io()->seekTo(at);
  for (const Bytes& s : strips(l)) {
    f.io()->writeAll(s.data(), static_cast<int32_t>(s.size()));
    offsets.push_back(at);
    counts.push_back(static_cast<unsigned int>(s.size()));
    at += static_cast<uint32_t>(s.size());
  }
  TiffDirectory& d = *f.appendDirectory();
  put<unsigned int>(d, 256, tftLong, l.width);
  put<unsigned int>(d, 257, tftLong, l.height);
  putList<unsigned short>(d, 258, tftShort, std::vector<unsigned short>(size_t(l.samples), uint16_t(l.bits)));
  // 32773 is TIFF's number for PackBits, 1 means uncompressed.
  put<unsigned short>(d, 259, tftShort, l.packBits ? 32773 : 1);
  put<unsigned short>(d, 262, tftShort, static_cast<unsigned short>(l.photometric));
  putList<unsigned int>(d, 273, tftLong, offsets);
  put<unsigned short>(d, 277, tftShort, static_cast<unsigned short>(l.samples));
  put<unsigned int>(d, 278, tftLong, l.rowsPerStrip);
  putList<unsigned int>(d, 279, tftLong, counts);
  put<unsigned short>(d, 284, tftShort, static_cast<unsigned short>(l.planar));
  // The sample beyond grey or RGB has to be declared as an extra one; the value 2 marks it as
  // alpha that is not multiplied into the colours.
  if (l.samples == 4 || (l.samples == 2 && l.photometric != 2)) put<unsigned short>(d, 338, tftShort, 2);
  if (l.sampleFormat != 0)
    putList<unsigned short>(d, 339, tftShort, std::vector<unsigned short>(size_t(l.samples), l.sampleFormat));
  // describeCamera writes the resolution entries itself, so they are added here only without a
  // camera; otherwise tags 282, 283 and 296 would be entered twice.
  if (l.camera) {
    describeCamera(d, *l.camera, note, l.width, l.height);
  } else {
    put<float>(d, 282, tftRational, 72.0f);
    put<float>(d, 283, tftRational, 72.0f);
    put<unsigned short>(d, 296, tftShort, 2);
  }
}

Bytes tiffFile(const Layout& l) {
  // Has no note, so withMakerNote returns after its first pass; describeImage goes by l.camera and
  // never writes these empty texts.
  static const Camera none{"", "", "", "", {}};
  return withMakerNote(l.big, l.camera ? *l.camera : none,
                       [&](TiffImageFile& f, const Bytes& note) { describeImage(f, l, note); });
}

// Gives 32 layouts: 8 each for 8 and 16 bits, 6 for 32 bits, where the two PackBits forms are left
// out, and one for each of the ten cameras.
std::vector<Layout> imageLayouts() {
  std::vector<Layout> out;
  struct Kind {
    const char* name;
    int photometric;
    int samples;
  };
  const Kind kinds[] = {{"grey", 1, 1}, {"white-is-zero", 0, 1}, {"grey-alpha", 1, 2}, {"rgb", 2, 3}, {"rgba", 2, 4}};
  for (int bits : {8, 16, 32}) {
    for (const Kind& k : kinds) {
      Layout l;
      l.name = std::string(k.name) + "-" + std::to_string(bits);
      l.bits = bits;
      l.photometric = k.photometric;
      l.samples = k.samples;
      // 3 declares floating point samples. Without the entry TIFF assumes unsigned integers, which
      // is right for 8 and 16 bits.
      l.sampleFormat = bits == 32 ? 3 : 0;
      // Mixes the byte orders within one depth: at 16 bits grey images are little-endian, RGB and
      // RGBA big-endian.
      l.big = bits == 16 && k.samples >= 3;
      out.push_back(l);
    }
    Layout planar;
    planar.name = "rgb-planar-" + std::to_string(bits);
    planar.bits = bits;
    planar.planar = 2;
    planar.big = bits == 32;
    out.push_back(planar);
    if (bits != 32) {
      Layout packed;
      packed.name = "rgb-packbits-" + std::to_string(bits);
      packed.bits = bits;
      packed.packBits = true;
      // Equals the default height, so the whole image, or each plane of the copy made below, is a
      // single strip.
      packed.rowsPerStrip = 7;
      out.push_back(packed);
      Layout packedPlanes = packed;
      packedPlanes.name = "rgba-packbits-planar-" + std::to_string(bits);
      packedPlanes.samples = 4;
      packedPlanes.planar = 2;
      packedPlanes.big = true;
      out.push_back(packedPlanes);
    }
  }
  // Byte order alternates from camera to camera, beginning with little-endian for the first.
  bool big = false;
  for (const Camera& c : cameras()) {
    Layout l;
    l.name = std::string("camera-") + c.name;
    l.camera = &c;
    l.big = big;
    big = !big;
    out.push_back(l);
  }
  return out;
}

// Directory structures beyond single images: a chain of two images, a tiled
// image, bare EXIF blocks.
Bytes chainFile() {
  return writeStructure(true, [](TiffImageFile& f) {
    f.io()->seekTo(8);
    // Holds the pixels of both pages: 8 x 4 bytes each, the first at offset 8 and the second at 8
    // + 32 = 40.
    const Bytes pixels(16 * 4, 0x40);
    f.io()->writeAll(pixels.data(), static_cast<int32_t>(pixels.size()));
    for (int i = 0; i < 2; ++i) {
      // Compression and samples per pixel are left out on purpose of the format's defaults,
      // uncompressed and 1, which a reader has to supply.
      TiffDirectory& d = *f.appendDirectory();
      put<unsigned int>(d, 256, tftLong, 8);
      put<unsigned int>(d, 257, tftLong, 4);
      put<unsigned short>(d, 258, tftShort, 8);
      put<unsigned short>(d, 262, tftShort, 1);
      put<unsigned int>(d, 273, tftLong, 8 + 32 * i);
      put<unsigned int>(d, 278, tftLong, 4);
      put<unsigned int>(d, 279, tftLong, 32);
      putText(d, 270, i == 0 ? "first page" : "second page");
    }
  });
}

Bytes tiledFile() {
  return writeStructure(false, [](TiffImageFile& f) {
    f.io()->seekTo(8);
    // Two tiles of 16 x 16 bytes side by side make the 32 x 16 image; the first starts at offset
    // 8, the second at 8 + 256 = 264. Tile tags take the place of the strip tags.
    Bytes pixels(2 * 16 * 16);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    f.io()->writeAll(pixels.data(), static_cast<int32_t>(pixels.size()));
    TiffDirectory& d = *f.appendDirectory();
    put<unsigned int>(d, 256, tftLong, 32);
    put<unsigned int>(d, 257, tftLong, 16);
    put<unsigned short>(d, 258, tftShort, 8);
    put<unsigned short>(d, 259, tftShort, 1);
    put<unsigned short>(d, 262, tftShort, 1);
    put<unsigned short>(d, 322, tftShort, 16);
    put<unsigned short>(d, 323, tftShort, 16);
    putList<unsigned int>(d, 324, tftLong, {8, 8 + 256});
    putList<unsigned int>(d, 325, tftLong, {256, 256});
  });
}

// ---------------------------------------------------------------------------
// A profile measured by the engine from a flat area of noise, as the editor
// builds one from a uniform area of the footage.

const NoiseProfile& measuredProfile() {
  // Measured on the first call and then shared by the profile and sequence seeds, so callers must
  // not change it; copyOf or copyFrom gives them one they may change.
  static const std::unique_ptr<NoiseProfile> profile = [] {
    detectProcessorInfo();
    const int64_t side = 96;
    Image area;
    area.allocate(side, side, stUInt8, false, false, false);
    // The fixed seed makes the noise the same on every run with the same standard library.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int c = 0; c < 3; ++c) {
      // The three planes have means of 110, 130 and 150 with a deviation of 6, so the clamp hardly
      // ever acts: even the brightest plane is more than 17 deviations away from 255. It is there
      // to keep the cast to 8 bits in range.
      auto* plane = static_cast<uint8_t*>(area.planes[c]);
      for (int64_t i = 0; i < side * side; ++i)
        plane[i] = static_cast<uint8_t>(std::clamp(std::nearbyint(110.0f + 20.0f * c + noise(rng)), 0.0f, 255.0f));
    }
    area.updateSignature();
    auto p = std::make_unique<NoiseProfile>();
    p->reset();
    FilterEngine engine;
    // The engine works on the profile through a plain pointer; `p` keeps ownership and is declared
    // first, so the profile outlives the engine.
    engine.setNoiseProfile(p.get());
    engine.buildProfile(area, 1);
    std::snprintf(p->deviceName, sizeof p->deviceName, "Seed camera");
    std::snprintf(p->deviceDescription, sizeof p->deviceDescription, "Measured from a flat area\nof %d x %d pixels",
                  int(side), int(side));
    // Comes last because the name and description above were changed after the measurement.
    p->updateSignature();
    return p;
  }();
  return *profile;
}

Bytes profileBytes(const NoiseProfile& p, bool withSamples, bool randomKey) {
  MemFile file(&standardAllocator);
  p.write(&file, withSamples, randomKey);
  return bytesOfMemFile(file);
}

std::unique_ptr<NoiseProfile> copyOf(const NoiseProfile& p) {
  auto copy = std::make_unique<NoiseProfile>();
  copy->copyFrom(p);
  return copy;
}

// ---------------------------------------------------------------------------
// Presets

Bytes presetBytes(const FilterSettings& record) {
  MemFile file(&standardAllocator);
  FilterSettings::write(record, &file);
  return bytesOfMemFile(file);
}

// Copies exactly three characters and no closing zero, so the text must have at least three. That
// also lets it patch a tag inside raw file bytes, as for header-502.
void setTag(char* tag, const char* text) { std::memcpy(tag, text, 3); }

// ---------------------------------------------------------------------------
// Sequence blocks

Bytes sequenceBlock(const NoiseProfile* profile, const FilterSettings& settings) {
  auto block = std::make_unique<SequenceData>();
  // Clears the padding and the whole profile area as well. Both the checksum and the returned
  // bytes cover the area to its end, so the part behind a short profile, or all of it when there
  // is none, must have a defined value.
  std::memset(block.get(), 0, sizeof(SequenceData));
  block->clipSettings = settings;
  if (profile) {
    int64_t size = 0;
    profile->writeToBuffer(block->profileArea, kProfileAreaBytes, &size, false);
  }
  // Computed after both parts are in place. Damage is put into the settings or the profile before
  // this function is called, so the damaged seeds still carry a matching checksum.
  block->checksum =
      hashBytes(&block->clipSettings, sizeof block->clipSettings) + hashBytes(block->profileArea, kProfileAreaBytes);
  const auto* p = reinterpret_cast<const uint8_t*>(block.get());
  return Bytes(p, p + sizeof(SequenceData));
}

}  // namespace

std::vector<Seed> noiseProfile() {
  const NoiseProfile& measured = measuredProfile();
  std::vector<Seed> out;
  out.push_back({"measured-area-form", profileBytes(measured, false, false)});
  out.push_back({"measured-with-sample", profileBytes(measured, true, true)});
  // A copy, as the measured profile itself is used again for the next seed and by sequenceData().
  auto withExif = copyOf(measured);
  const Bytes exif = exifBlock(cameras()[0], false);
  withExif->exifBlock.assign(exif.data(), static_cast<int64_t>(exif.size()));
  withExif->updateDeviceText(false);
  out.push_back({"measured-with-exif", profileBytes(*withExif, true, false)});
  auto notReady = copyOf(measured);
  // Changes the state and colour space of a copy, then renews the signature before writing so that
  // it belongs to the changed fields.
  notReady->ready = 0;
  notReady->colorSpace = 2;
  notReady->updateSignature();
  out.push_back({"not-ready-opponent", profileBytes(*notReady, false, true)});
  NoiseProfile empty;
  empty.updateSignature();
  out.push_back({"empty", profileBytes(empty, false, false)});
  return out;
}

std::vector<Seed> preset() {
  std::vector<Seed> out;
  out.push_back({"factory", presetBytes(factoryFilterSettings)});
  // The base of all the seeds that follow; they differ from it only in the record's tag or in a
  // few header bytes.
  FilterSettings described = factoryFilterSettings;
  described.temporalRadius = 4;
  described.sharpeningOn = 1;
  described.noiseLevelTuningAssistOn = 1;
  std::snprintf(described.description, sizeof described.description, "Low light, strong temporal filter");
  out.push_back({"described", presetBytes(described)});
  // Records of every version the upgrade knows, under a current header.
  for (int k = 0; k < kFileVersionCount; ++k) {
    // Only the tag is old. The settings are those of `described` in today's layout, which is
    // enough to send the record through the upgrade for that version.
    FilterSettings old = described;
    setTag(old.versionTag, FileVersionTable[k].tag);
    out.push_back({std::string("record-") + FileVersionTable[k].tag, presetBytes(old)});
  }
  FilterSettings untagged = described;
  // A tag of zero bytes stands for none of the versions in the table, so it is a case of its own
  // beside the loop above.
  std::memset(untagged.versionTag, 0, sizeof untagged.versionTag);
  out.push_back({"record-untagged", presetBytes(untagged)});
  // Headers of older versions and of a profile file.
  Bytes older = presetBytes(described);
  setTag(reinterpret_cast<char*>(older.data()), "502");
  out.push_back({"header-502", older});
  Bytes profileMarker = presetBytes(described);
  // Overwrites two bytes behind the version tag in the finished file; the record after the header
  // stays as it was written.
  profileMarker[4] = 0x8C;
  profileMarker[5] = 0xA3;
  out.push_back({"header-profile-marker", profileMarker});
  return out;
}

std::vector<Seed> tiffImage() {
  std::vector<Seed> out;
  for (const Layout& l : imageLayouts()) out.push_back({l.name, tiffFile(l)});
  return out;
}

std::vector<Seed> tiffDirectory() {
  std::vector<Seed> out = tiffImage();
  // Begins with the opposite byte order to imageLayouts(). As tiffImage() is part of this corpus,
  // each camera appears in both orders: camera-canon is little-endian and exif-canon big-endian.
  bool big = true;
  for (const Camera& c : cameras()) {
    out.push_back({std::string("exif-") + c.name, exifBlock(c, big)});
    big = !big;
  }
  out.push_back({"chain", chainFile()});
  out.push_back({"tiled", tiledFile()});
  return out;
}

std::vector<Seed> jpegImage() {
  using imagetest::encodeJpeg;
  using imagetest::exifMarker;
  using imagetest::JpegOptions;
  using imagetest::Marker;
  using imagetest::pattern;
  std::vector<Seed> out;
  out.push_back({"grey", encodeJpeg(16, 16, 1, pattern(16, 16, 1))});
  JpegOptions perInch;
  perInch.densityUnit = 1;
  perInch.xDensity = 300;
  perInch.yDensity = 300;
  out.push_back({"rgb-per-inch", encodeJpeg(24, 16, 3, pattern(24, 16, 3), {}, perInch)});
  // 118 dots per cm is about 300 per inch and 59 about 150, so the two directions differ. The size
  // of 17 x 9 is no multiple of 8 and leaves partly filled blocks at the right and bottom edges.
  JpegOptions perCm;
  perCm.densityUnit = 2;
  perCm.xDensity = 118;
  perCm.yDensity = 59;
  perCm.progressive = true;
  out.push_back({"rgb-progressive-per-cm", encodeJpeg(17, 9, 3, pattern(17, 9, 3, 1), {}, perCm)});
  // Without a JFIF header there is no density in the file except the 300 per inch of the EXIF
  // block.
  JpegOptions noJfif;
  noJfif.jfif = false;
  noJfif.quality = 40;
  bool big = false;
  for (const Camera& c : cameras()) {
    const std::vector<Marker> markers = {exifMarker(exifBlock(c, big)),
                                         imagetest::textMarker(JPEG_COM, std::string("shot with ") + c.model)};
    out.push_back({std::string("exif-") + c.name, encodeJpeg(16, 8, 3, pattern(16, 8, 3, 2), markers, noJfif)});
    big = !big;
  }
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end: 28 characters, the zero and 4 more make 33.
  const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  // XMP and EXIF both travel in APP1 markers, so a reader that looks only at the first of them
  // misses the camera data.
  const std::vector<Marker> hidden = {imagetest::textMarker(JPEG_APP0 + 1, xmp),
                                      exifMarker(exifBlock(cameras()[2], true))};
  out.push_back({"xmp-before-exif", encodeJpeg(8, 8, 3, pattern(8, 8, 3, 3), hidden)});
  out.push_back({"wide", encodeJpeg(520, 8, 3, pattern(520, 8, 3, 4))});
  // Four components, which the plain suite expects the loader to refuse.
  out.push_back({"cmyk", encodeJpeg(8, 8, 4, pattern(8, 8, 4))});
  return out;
}

std::vector<Seed> sequenceData() {
  const NoiseProfile& measured = measuredProfile();
  std::vector<Seed> out;
  out.push_back({"measured-profile", sequenceBlock(&measured, factoryFilterSettings)});
  FilterSettings wide = factoryFilterSettings;
  wide.temporalRadius = 5;
  wide.sharpeningOn = 1;
  wide.dustAndScratchesOn = 1;
  wide.slowShutterOn = 1;
  wide.mixWithOriginalOn = 1;
  wide.spatialQualityMode = 2;
  out.push_back({"wide-window-all-stages", sequenceBlock(&measured, wide)});
  FilterSettings spatialOnly = factoryFilterSettings;
  spatialOnly.temporalFilterOn = 0;
  setTag(spatialOnly.versionTag, "801");
  out.push_back({"spatial-only-801", sequenceBlock(&measured, spatialOnly)});
  // With no profile the area stays all zero, while the settings and checksum are as usual.
  out.push_back({"no-profile", sequenceBlock(nullptr, factoryFilterSettings)});
  // Damaged on the way: the clip is filtered with the checked settings, and
  // a profile with damaged fine-tune levels is refused.
  FilterSettings damaged = factoryFilterSettings;
  // NaN makes every ordered comparison false, so a range check that asks only whether a value is
  // too small or too large lets it through. The lines below add values that are negative, huge or
  // outside a switch's 0 and 1.
  damaged.frequencyReductionAmounts[0] = std::numeric_limits<float>::quiet_NaN();
  damaged.channelReductionAmounts[0] = -5.0f;
  damaged.overallNoiseLevel = 1e30f;
  damaged.temporalRadius = 1000000;
  damaged.spatialQualityMode = 9;
  damaged.sharpeningOn = 2;
  out.push_back({"damaged-settings", sequenceBlock(&measured, damaged)});
  // The damage goes into a copy, because the undamaged profile is needed again for the short and
  // long blocks below.
  NoiseProfile damagedLevels;
  damagedLevels.copyFrom(measured);
  damagedLevels.levels[1][2].value = std::numeric_limits<float>::quiet_NaN();
  damagedLevels.levels[0][6].bandFactors[1] = -1.0f;
  out.push_back({"damaged-levels", sequenceBlock(&damagedLevels, factoryFilterSettings)});
  const Bytes whole = sequenceBlock(&measured, factoryFilterSettings);
  // A block cut off early, and below one with 64 extra zero bytes, give sizes on both sides of
  // sizeof(SequenceData). The full block must be longer than 1000 bytes for this cut to be valid.
  out.push_back({"short", Bytes(whole.begin(), whole.begin() + 1000)});
  Bytes longer = whole;
  longer.resize(whole.size() + 64, 0);
  out.push_back({"long", longer});
  return out;
}

// The feeds the update check's tests answer with.
std::vector<Seed> updateFeed() {
  std::vector<Seed> seeds;
  for (const updatefeeds::Sample& sample : updatefeeds::samples()) {
    // An empty file is no use to a fuzzer; libFuzzer tries the empty input itself.
    if (sample.feed.empty()) continue;
    // The sample's name becomes the seed's file name, so the samples that are kept need different
    // names.
    seeds.push_back({sample.name, Bytes(sample.feed.begin(), sample.feed.end())});
  }
  return seeds;
}

// The names serve as folder names for the seed writer and must match the keys of the check table
// in fuzz_inputs_test. The functions are stored, not called, so going through the list costs
// nothing until make() is used.
const std::vector<Corpus>& corpora() {
  static const std::vector<Corpus> list = {
      {"noise_profile", noiseProfile}, {"preset", preset},        {"tiff_directory", tiffDirectory},
      {"tiff_image", tiffImage},       {"jpeg_image", jpegImage}, {"sequence_data", sequenceData},
      {"update_feed", updateFeed},
  };
  return list;
}

}  // namespace fuzzseeds
