// The EXIF record: standard fields, the ISO and exposure rules, the makers'
// maker notes, stored blocks, a JPEG written by exiftool, mutated blocks.
#include "engine/imagefiles/exif_info.h"
#include "engine/imagefiles/exif_maker_notes.h"
#include "engine/tiff/tiff.h"
#include "tests/engine/imagefiles/image_test_files.h"
#include "tests/engine/imagefiles/maker_note_builders.h"
#include "tests/engine/tiff/tiff_test_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The case table names only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using tifftest::Entry;
using tifftest::Ifd;
using tifftest::TiffBuilder;

using Entries = std::function<std::vector<Entry>(const TiffBuilder&)>;
using imagetest::Note;
using namespace imagetest::notes;

// An empty function or string adds nothing to the block, so a case sets only what it tests. The
// table uses designated initializers, which must follow the order of these fields; moving a field
// breaks the cases that name it.
struct BlockContent {
  bool big = false;
  std::string make;
  std::string model;
  Entries exif;  // entries of the Exif directory
  // Called with the builder and the offset at which the bytes will land, which a note needs when
  // its offsets count from the start of the block and not from the note itself.
  Note note;     // the MakerNote entry's bytes, when set
  Entries main;  // further entries of the first directory
  // Leaves out only the pointer entry; the Exif directory itself is still written, but nothing
  // leads to it.
  bool noExif = false;
};

// An EXIF block as cameras store it: maker note bytes, the Exif directory,
// then the first directory pointing to it.
std::vector<uint8_t> buildBlock(const BlockContent& s) {
  // The block is written from the inside out, because an entry can only point to something whose
  // offset is already known: note, Exif directory, first directory, and the header's pointer last.
  TiffBuilder b(s.big, 0);
  std::vector<Entry> exif = s.exif ? s.exif(b) : std::vector<Entry>{};
  if (s.note) {
    // Padding to an even offset has to come before the offset is taken. With 9 bytes in the
    // builder, one zero is added and the note starts at 10.
    if (b.size() % 2) b.add8(0);
    const uint32_t at = b.size();
    const std::vector<uint8_t> bytes = s.note(b, at);
    b.addBytes(bytes);
    // The entry stores the offset as its value, which holds only for notes longer than four bytes;
    // TIFF keeps shorter data in the value field itself, so a reader would take the offset for the
    // note.
    exif.push_back(TiffBuilder::raw(37500, 7, static_cast<uint32_t>(bytes.size()), at));
  }
  // TIFF wants ascending tags, while the cases list entries freely and the note is appended last:
  // an entry 41994 given by a case has to move behind 37500. The sort is not stable, so two
  // entries with the same tag may end up in either order.
  std::sort(exif.begin(), exif.end(), [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
  const Ifd exifIfd = b.ifd(exif);
  std::vector<Entry> main;
  if (!s.make.empty()) main.push_back(b.ascii(271, s.make));
  if (!s.model.empty()) main.push_back(b.ascii(272, s.model));
  if (s.main) {
    for (const Entry& e : s.main(b)) main.push_back(e);
  }
  // The pointer is added after the case's own entries, and the sort below puts it in its place
  // among them.
  if (!s.noExif) main.push_back(TiffBuilder::pointer(34665, exifIfd.offset));
  std::sort(main.begin(), main.end(), [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
  const Ifd first = b.ifd(main);
  b.setFirstIfd(first.offset);
  return b.data();
}

// Parsing adds to a record and does not reset it, so clear() must run first; the defaults the
// cases expect for absent fields depend on it.
ExifInfo parsed(const std::vector<uint8_t>& block) {
  ExifInfo info;
  info.clear();
  info.parseBlob(block.data(), static_cast<int64_t>(block.size()));
  return info;
}

// Writes a SHORT, so 65535 is the highest value it can carry; cases with a higher ISO use a LONG
// entry instead.
Entry isoEntry(const TiffBuilder& b, uint16_t value) { return b.shorts(34855, {value}); }
// Negative numbers pass through the unsigned cast with their bits unchanged: -2 becomes
// 0xFFFFFFFE. They read back as negative only with type 10, the signed rational; the default type
// 5 would give a huge positive number.
Entry rational(const TiffBuilder& b, uint16_t tag, int32_t n, int32_t d, uint16_t type = 5) {
  return b.rationals(tag, {{static_cast<uint32_t>(n), static_cast<uint32_t>(d)}}, type);
}

struct Case {
  const char* name;
  BlockContent content;
  int32_t iso;  // 0: no ISO expected
  // Runs after the checks common to the whole table; an empty function means those are enough.
  std::function<void(const ExifInfo&)> check;
};

// Built once and used twice: the case test checks each row, and the mutation test takes its seeds
// from here. Adding or removing a row can therefore change which blocks the fixed random sequence
// produces there.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // ISO from the standard fields.
      {"plain ISO", {.make = "Maker", .exif = [](auto& b) { return std::vector{isoEntry(b, 400)}; }}, 400, {}},
      {"ISO 25 times 200", {.make = "Maker", .exif = [](auto& b) { return std::vector{isoEntry(b, 25)}; }}, 5000, {}},
      {"ISO 25 Apple", {.make = "Apple", .exif = [](auto& b) { return std::vector{isoEntry(b, 25)}; }}, 25, {}},
      {"ISO 25 samsung", {.make = "samsung", .exif = [](auto& b) { return std::vector{isoEntry(b, 25)}; }}, 25, {}},
      {"ISO 25 lower-case apple", {.make = "apple", .exif = [](auto& b) { return std::vector{isoEntry(b, 25)}; }},
       5000, {}},
      {"ISO 25 no make", {.exif = [](auto& b) { return std::vector{isoEntry(b, 25)}; }}, 25, {}},
      {"ISO 0 refused", {.make = "Maker", .exif = [](auto& b) { return std::vector{isoEntry(b, 0)}; }}, 0, {}},
      {"ISO 65535 refused", {.make = "Maker", .exif = [](auto& b) { return std::vector{isoEntry(b, 65535)}; }}, 0,
       {}},
      {"ISO list takes the first",
       {.big = true, .exif = [](auto& b) { return std::vector{b.shorts(34855, {800, 1600})}; }}, 800, {}},
      {"ISO LONG", {.exif = [](auto& b) { return std::vector{b.longs(34855, {204800})}; }}, 204800, {}},
      {"ISO as text is skipped", {.exif = [](auto& b) { return std::vector{b.ascii(34855, "400")}; }}, 0, {}},
      {"standard output sensitivity",
       {.exif = [](auto& b) { return std::vector{b.shorts(34864, {1}), b.longs(34865, {640})}; }}, 640, {}},
      {"standard output sensitivity needs type 1",
       {.exif = [](auto& b) { return std::vector{b.shorts(34864, {2}), b.longs(34865, {640})}; }}, 0, {}},
      {"standard output sensitivity needs LONG",
       {.exif = [](auto& b) { return std::vector{b.shorts(34864, {1}), b.shorts(34865, {640})}; }}, 0, {}},
      {"recommended index above 65535",
       {.exif = [](auto& b) { return std::vector{b.longs(34866, {102400})}; }}, 102400, {}},
      {"recommended index 3200 not taken", {.exif = [](auto& b) { return std::vector{b.longs(34866, {3200})}; }}, 0,
       {}},
      {"recommended index after a refused ISO",
       {.exif = [](auto& b) { return std::vector{isoEntry(b, 65535), b.longs(34866, {409600})}; }}, 409600, {}},

      // Canon.
      {"Canon settings 16384 + 3200",
       {.make = "Canon", .exif = [](auto& b) { return std::vector{isoEntry(b, 65535)}; }, .note = canonNote(19584)},
       3200, {}},
      {"Canon settings code 17", {.big = true, .make = "Canon", .note = canonNote(17)}, 100, {}},
      {"Canon settings code 20", {.make = "CANON INC.", .note = canonNote(20)}, 800, {}},
      {"Canon settings 16384 + 6401 then shot info",
       {.make = "Canon", .note = canonNote(16384 + 6401, 0, 160)}, 100, {}},
      {"Canon settings 16384 exactly then shot info", {.make = "Canon", .note = canonNote(16384, 0, 192)}, 200, {}},
      {"Canon shot info 172", {.big = true, .make = "Canon", .note = canonNote(-1, 0, 172)}, 126, {}},
      {"Canon shot info auto + base", {.make = "Canon", .note = canonNote(-1, 32, 160)}, 200, {}},
      {"Canon shot info negative sum uses base", {.make = "Canon", .note = canonNote(-1, -200, 160)}, 100, {}},
      {"Canon shot info below range", {.make = "Canon", .note = canonNote(-1, 0, 64)}, 0, {}},
      {"Canon note in the other byte order", {.make = "Canon", .note = canonNote(18, 0, 0, true)}, 200, {}},
      {"Canon count 200 both orders",
       {.make = "Canon",
        .model = "EOS",
        .exif = [](auto& b) { return std::vector{rational(b, 33434, 1, 50)}; },
        .note = canonNote(18, 0, 0, false, 200)},
       0,
       [](const ExifInfo& e) {
         // A count of 200 is 0x00C8, and 51200 when its bytes are swapped, so neither byte order
         // gives a directory that is accepted. The note then yields no ISO, but the model and the
         // exposure time of 1/50 = 0.02 s must still arrive.
         EXPECT_STREQ(e.model, "EOS");
         EXPECT_EQ(e.exposureTimeValid, 1);
         EXPECT_FLOAT_EQ(e.exposureTime, 0.02f);
       }},
      {"Canon note unread when EXIF gave the ISO",
       {.make = "Canon", .exif = [](auto& b) { return std::vector{isoEntry(b, 400)}; }, .note = canonNote(20)}, 400,
       {}},
      {"Canon note unread with an exposure index",
       {.make = "Canon", .exif = [](auto& b) { return std::vector{rational(b, 41493, 250, 1)}; },
        .note = canonNote(20)},
       0, [](const ExifInfo& e) { EXPECT_FLOAT_EQ(e.exposureIndex, 250.0f); }},
      {"Canon count beyond the note's bytes",
       {.make = "Canon", .note = rawNote({0x05, 0x00, 0x01, 0x00, 0x03, 0x00})}, 0, {}},

      // Nikon.
      {"Nikon D700 own TIFF",
       {.make = "NIKON CORPORATION",
        .model = "NIKON D700",
        .exif = [](auto& b) { return std::vector{b.shorts(41994, {2})}; },
        .note = nikonTiffNote([](auto& n) {
          // The ISO is the second of the two values; the first is 0 here. A later case with 2 in
          // first place expects no ISO from the same kind of entry.
          return std::vector{n.shorts(2, {0, 1600}), n.ascii(6, "AUTO  "), n.shorts(0xB1, {4})};
        })},
       1600,
       [](const ExifInfo& e) {
         // Entry 41994 of the Exif directory says 2, but the note's AUTO text overrides it: the
         // value becomes -1 and the valid flag is taken back.
         EXPECT_EQ(e.sharpness, -1);
         EXPECT_EQ(e.sharpnessValid, 0);
         EXPECT_EQ(e.highIsoNoiseReduction, 4);
         EXPECT_EQ(e.highIsoNoiseReductionValid, 1);
       }},
      {"Nikon sharpness text and picture control",
       {.big = true,
        .make = "NIKON",
        .model = "NIKON D90",
        .note = nikonTiffNote([](auto& n) {
          // Byte 50 of this entry is expected as the sharpness, and it takes precedence over the
          // NORMAL text in the same note.
          std::vector<uint8_t> control(58, 0);
          control[50] = 133;
          return std::vector{n.shorts(2, {0, 200}), n.ascii(6, "NORMAL"), n.bytes(0x23, control, 7),
                             n.shorts(0xB1, {3})};
        })},
       200,
       [](const ExifInfo& e) {
         EXPECT_EQ(e.sharpness, 133);
         EXPECT_EQ(e.sharpnessValid, 1);
         // A value of 3 is not accepted for this model, whereas the case before takes 4. The
         // result is -1 with the flag at 0, not the raw number.
         EXPECT_EQ(e.highIsoNoiseReduction, -1);
         EXPECT_EQ(e.highIsoNoiseReductionValid, 0);
       }},
      {"Nikon sharpness HIGH",
       {.make = "NIKON",
        .model = "NIKON D3",
        .note = nikonTiffNote([](auto& n) { return std::vector{n.ascii(6, "HIGH  ")}; })},
       0, [](const ExifInfo& e) { EXPECT_EQ(e.sharpness, 2); }},
      {"Nikon zero ISO block D300",
       {.make = "NIKON",
        .model = "NIKON D300",
        .note = nikonTiffNote([](auto& n) {
          // By the scale of the next cases, code 108 lies two doublings above 84 and would mean
          // 1600. This model is expected to give 100 instead, so the code does not decide its ISO.
          return std::vector{n.bytes(2, {0, 0, 0, 0}, 7), n.bytes(0x25, {108, 0}, 7)};
        })},
       100, {}},
      {"Nikon zero ISO block, speed code",
       {.make = "NIKON",
        .model = "NIKON D700",
        .note = nikonTiffNote([](auto& n) {
          // Four zero bytes give no ISO, so the speed code in entry 0x25 is used. The expected
          // values fit a doubling every 12 steps: 84 gives 100 * 2^(84/12 - 5) = 400, and 180 in
          // the next case gives 100 * 2^10 = 102400.
          return std::vector{n.bytes(2, {0, 0, 0, 0}, 7), n.bytes(0x25, {84, 0}, 7)};
        })},
       400, {}},
      {"Nikon speed code above 65535 beats EXIF",
       {.make = "NIKON",
        .model = "NIKON D5",
        .exif = [](auto& b) { return std::vector{isoEntry(b, 800)}; },
        .note = nikonTiffNote([](auto& n) { return std::vector{n.bytes(0x25, {180, 0}, 7)}; })},
       102400, {}},
      {"Nikon note below EXIF ISO",
       {.make = "NIKON",
        .model = "NIKON D5",
        .exif = [](auto& b) { return std::vector{isoEntry(b, 800)}; },
        .note = nikonTiffNote([](auto& n) { return std::vector{n.shorts(2, {0, 1600})}; })},
       800, {}},
      {"Nikon D1 bare directory", {.make = "NIKON", .model = "NIKON D1 ", .note = nikonBareNote({0, 800})}, 800, {}},
      {"Nikon bare directory first value 2", {.make = "NIKON", .model = "E5000", .note = nikonBareNote({2, 800})}, 0,
       {}},
      {"Nikon E950 header directory", {.make = "NIKON", .model = "E950", .note = nikonHeaderNote(2)}, 160, {}},
      {"Nikon E950 code 5", {.big = true, .make = "NIKON", .model = "E950", .note = nikonHeaderNote(5)}, 100, {}},
      {"Nikon unknown model with Nikon header",
       {.make = "NIKON",
        .model = "NIKON Z 6",
        .note = nikonTiffNote([](auto& n) { return std::vector{n.shorts(2, {0, 3200})}; })},
       3200, {}},
      {"Nikon bare count 200 both orders",
       {.make = "NIKON",
        .model = "NIKON D1 ",
        .exif = [](auto& b) { return std::vector{isoEntry(b, 400)}; },
        .note = nikonBareNote({0, 800}, 200)},
       400,
       [](const ExifInfo& e) {
         EXPECT_EQ(e.highIsoNoiseReduction, 0);  // the reader failed: nothing of it is applied
         EXPECT_EQ(e.highIsoNoiseReductionValid, 0);
       }},

      // Casio.
      {"Casio QVC", {.make = "CASIO COMPUTER", .note = casioNote(true, 0, 400)}, 400, {}},
      {"Casio bare", {.make = "CASIO", .note = casioNote(false, 200, 0)}, 200, {}},
      {"Casio replaces EXIF ISO",
       {.make = "Casio", .exif = [](auto& b) { return std::vector{isoEntry(b, 100)}; },
        .note = casioNote(false, 400, 0)},
       400, {}},
      {"Casio short note", {.make = "CASIO", .note = rawNote({0, 1, 0, 0x14, 0, 3, 0, 0})}, 0, {}},

      // Pentax.
      {"Pentax AOC MM in a little-endian stream", {.make = "PENTAX", .note = pentaxNote("MM", 21)}, 3200, {}},
      {"Pentax AOC II", {.big = true, .make = "PENTAX Corporation", .note = pentaxNote("II", 268)}, 1600, {}},
      {"Pentax bare, same-number code", {.make = "ASAHI OPTICAL", .note = pentaxNote(nullptr, 100)}, 100, {}},
      {"Pentax replaces EXIF ISO, unknown mark keeps the stream's order",
       {.big = true,
        .make = "PENTAX", .exif = [](auto& b) { return std::vector{isoEntry(b, 200)}; },
        .note = pentaxNote("--", 12)},
       400, {}},
      {"Pentax unknown code", {.make = "PENTAX", .note = pentaxNote(nullptr, 2)}, 0, {}},

      // Exposure and the other settings.
      {"shutter speed 6", {.exif = [](auto& b) { return std::vector{rational(b, 37377, 6, 1, 10)}; }}, 0,
       [](const ExifInfo& e) {
         // Shutter speed is a negative power of two in seconds: 6 means 2^-6 = 1/64.
         EXPECT_EQ(e.exposureTimeValid, 1);
         EXPECT_FLOAT_EQ(e.exposureTime, 1.0f / 64);
       }},
      {"shutter speed -2 is four seconds",
       {.big = true, .exif = [](auto& b) { return std::vector{rational(b, 37377, -2, 1, 10)}; }}, 0,
       [](const ExifInfo& e) {
         // The same rule with a negative speed: 2^2 = 4 seconds. This fails if the signed rational
         // is read as unsigned. A time derived this way also counts as data found.
         EXPECT_EQ(e.exposureTimeValid, 1);
         EXPECT_FLOAT_EQ(e.exposureTime, 4.0f);
         EXPECT_EQ(e.anyFound, 1);
       }},
      {"exposure time wins over shutter speed",
       {.exif = [](auto& b) { return std::vector{rational(b, 33434, 1, 250), rational(b, 37377, 6, 1, 10)}; }}, 0,
       [](const ExifInfo& e) { EXPECT_FLOAT_EQ(e.exposureTime, 0.004f); }},
      {"exposure time 0 is not valid", {.exif = [](auto& b) { return std::vector{rational(b, 33434, 0, 1)}; }}, 0,
       [](const ExifInfo& e) {
         // A zero time is dropped entirely: it is neither marked valid nor counted as data found.
         EXPECT_EQ(e.exposureTimeValid, 0);
         EXPECT_EQ(e.anyFound, 0);
       }},
      {"absurd shutter speed gives no time",
       {.exif = [](auto& b) { return std::vector{rational(b, 37377, -2000000000, 1, 10)}; }}, 0,
       [](const ExifInfo& e) { EXPECT_EQ(e.exposureTimeValid, 0); }},
      {"aperture, program, light, flash, metering, settings",
       {.exif =
            [](auto& b) {
              // The entries are not in tag order, which buildBlock sorts out. The exposure index
              // of 320 is kept in its own field and does not become the ISO, as this case expects
              // none.
              return std::vector{rational(b, 37378, 4, 1),      b.shorts(34850, {3}),  b.longs(37384, {21}),
                                 b.shorts(37385, {0x19}),       b.shorts(37383, {5}),  b.shorts(41994, {1}),
                                 b.shorts(41992, {2}),          b.shorts(41993, {0}),  rational(b, 41493, 320, 1)};
            }},
       0,
       [](const ExifInfo& e) {
         EXPECT_EQ(e.fNumberValid, 1);
         // The aperture entry is logarithmic: 4 means an f-number of 2^(4/2) = 4. That the two
         // numbers agree is a coincidence of this value; 2 would give 2.
         EXPECT_FLOAT_EQ(e.fNumber, 4.0f);
         EXPECT_EQ(e.exposureProgram, 3);
         EXPECT_EQ(e.lightSource, 21);
         // Bit 0 of the flash value says whether it fired: 0x19 has it set, while 0x10 in the next
         // case has not.
         EXPECT_EQ(e.flashFired, 1);
         EXPECT_EQ(e.flashValid, 1);
         EXPECT_EQ(e.meteringMode, 5);
         EXPECT_EQ(e.sharpness, 1);
         EXPECT_EQ(e.sharpnessValid, 1);
         EXPECT_EQ(e.contrast, 2);
         // Saturation 0 is a real setting, so only the flag can tell it from an absent entry.
         EXPECT_EQ(e.saturationValid, 1);
         EXPECT_EQ(e.exposureIndexValid, 1);
         EXPECT_EQ(e.anyFound, 1);
       }},
      {"flash not fired, aperture 12 refused, SSHORT light source",
       {.exif =
            [](auto& b) {
              // Type 8 is a signed SHORT, so 0xFFFE must come back as -2 and not as 65534.
              return std::vector{rational(b, 37378, 12, 1), b.shorts(37385, {0x10}), b.shorts(37384, {0xFFFE}, 8)};
            }},
       0,
       [](const ExifInfo& e) {
         // An aperture value of 12 would mean f/64, which is refused, so no f-number is stored.
         EXPECT_EQ(e.fNumberValid, 0);
         EXPECT_EQ(e.flashFired, 0);
         EXPECT_EQ(e.flashValid, 1);
         EXPECT_EQ(e.lightSource, -2);
         // Flash and light source were both read, yet neither makes the record count as having
         // data.
         EXPECT_EQ(e.anyFound, 0);
       }},
      {"compressed bits 0.5", {.exif = [](auto& b) { return std::vector{rational(b, 37122, 1, 2)}; }}, 0,
       [](const ExifInfo& e) {
         // The value 0.5 maps to 4 and is not cut to 0, whereas 2.7 in the next case is cut to 2.
         EXPECT_EQ(e.compression, 4);
         EXPECT_EQ(e.compressionValid, 1);
       }},
      {"compressed bits 2.7 in Exif replaces the first directory's",
       {.exif = [](auto& b) { return std::vector{rational(b, 37122, 27, 10)}; },
        .main = [](auto& b) { return std::vector{rational(b, 37122, 8, 1)}; }},
       0, [](const ExifInfo& e) { EXPECT_EQ(e.compression, 2); }},
      {"Compression 1 gives 255",
       {.exif = [](auto& b) { return std::vector{rational(b, 37122, 4, 1)}; },
        .main = [](auto& b) { return std::vector{b.shorts(259, {1})}; }},
       0, [](const ExifInfo& e) { EXPECT_EQ(e.compression, 255); }},
      {"orientation 9 refused, centimetres, pixel dimensions",
       {.exif = [](auto& b) { return std::vector{b.shorts(40962, {640}), b.longs(40963, {480})}; },
        .main =
            [](auto& b) {
              // Unit 3 means pixels per centimetre, and the record holds pixels per inch: 100 *
              // 2.54 = 254 and 50 * 2.54 = 127. Orientations run from 1 to 8, so 9 is out of
              // range.
              return std::vector{b.shorts(274, {9}), rational(b, 282, 100, 1), rational(b, 283, 50, 1),
                                 b.shorts(296, {3})};
            }},
       0,
       [](const ExifInfo& e) {
         EXPECT_EQ(e.orientation, 0);
         EXPECT_EQ(e.orientationValid, 0);
         EXPECT_FLOAT_EQ(e.xResolution, 254.0f);
         EXPECT_FLOAT_EQ(e.yResolution, 127.0f);
         // The first directory has no image size here, so the Exif directory's pixel dimensions
         // fill in.
         EXPECT_EQ(e.imageWidth, 640u);
         EXPECT_EQ(e.imageHeight, 480u);
         EXPECT_EQ(e.hasExifDirectory, 1);
         EXPECT_EQ(e.anyFound, 1);
       }},
      {"image size of the first directory wins, one resolution is none",
       {.big = true,
        .exif = [](auto& b) { return std::vector{b.shorts(40962, {640}), b.shorts(40963, {480})}; },
        .main =
            [](auto& b) {
              // Holds its own image size, which must win over the 640 x 480 in the Exif directory,
              // and only one of the two resolutions.
              return std::vector{b.shorts(256, {3000}), b.longs(257, {2000}), b.shorts(274, {6}),
                                 rational(b, 282, 300, 1)};
            }},
       0,
       [](const ExifInfo& e) {
         EXPECT_EQ(e.imageWidth, 3000u);
         EXPECT_EQ(e.imageHeight, 2000u);
         EXPECT_EQ(e.orientation, 6);
         EXPECT_EQ(e.orientationValid, 1);
         // The horizontal 300 is thrown away because its vertical partner is missing; resolutions
         // are taken as a pair or not at all.
         EXPECT_EQ(e.xResolution, 0.0f);
       }},
      {"no Exif directory",
       {.make = "Maker", .model = "M1", .main = [](auto& b) { return std::vector{b.ascii(305, "firmware")}; },
        .noExif = true},
       0,
       [](const ExifInfo& e) {
         EXPECT_STREQ(e.make, "Maker");
         EXPECT_STREQ(e.software, "firmware");
         EXPECT_EQ(e.hasExifDirectory, 0);
         EXPECT_EQ(e.anyFound, 1);
       }},
  };
  return table;
}

TEST(ExifInfoCases, MakerNotesAndExifRules) {
  // The checks use EXPECT, so one failing row does not hide the others; the trace adds the row's
  // name to its failures.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const ExifInfo e = parsed(buildBlock(c.content));
    // With 0 in the table only the flag is checked, whatever the ISO field itself holds. Otherwise
    // the value must match and must also count as data found.
    if (c.iso == 0) {
      EXPECT_EQ(e.isoValid, 0);
    } else {
      EXPECT_EQ(e.isoValid, 1);
      EXPECT_EQ(e.iso, c.iso);
      EXPECT_EQ(e.anyFound, 1);
    }
    // The record keeps at most 31 characters of the make, so a longer one in the table would fail
    // here.
    if (!c.content.make.empty()) {
      EXPECT_EQ(std::string(e.make), c.content.make);
    }
    if (c.check) c.check(e);
  }
}

// Each list of the Nikon layouts decides in order; a model of no list needs the
// "Nikon" header, which a film scanner's note never uses.
TEST(ExifInfoCases, NikonLayoutChoice) {
  struct Layout {
    const char* model;
    bool nikonHeader;
    int32_t iso;  // 700: the own-TIFF note was read; 0: nothing
  };
  // Rows without the header that still give 700 belong to models chosen by name, and the
  // lower-case row shows that letter case does not matter there. The two D1X rows differ only in
  // the header, so for that model the header decides. With an empty model even the header is not
  // enough.
  const Layout layouts[] = {
      {"NIKON D700", false, 700}, {"NIKON D7000", true, 700},    {"COOLPIX P7100", false, 700},
      {"NIKON D1X", true, 700},   {"NIKON D1X", false, 0},       {"NIKON Z 6", false, 0},
      {"", true, 0},              {"SUPER COOLSCAN", true, 0},   {"nikon d300s", false, 700},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.model);
    BlockContent content{.make = "NIKON", .model = l.model};
    // The note is ten bytes of header followed by a complete TIFF structure in the outer block's
    // byte order. Its offsets count from its own start, which is why the position in the block is
    // ignored.
    content.note = [&](const TiffBuilder& b, uint32_t) {
      TiffBuilder n(b.bigEndian(), 0);
      const Ifd d = n.ifd({n.shorts(2, {0, 700})});
      n.setFirstIfd(d.offset);
      // Both headers contain zero bytes, so their length is passed along and cannot be found by
      // searching for a terminator.
      return bytesThen(l.nikonHeader ? "Nikon\0\x02\x10\0\0" : "NKN\0\0\0\0\0\0\0", 10, n.data());
    };
    const ExifInfo e = parsed(buildBlock(content));
    // Folds an invalid ISO into 0, so one number in the table covers both outcomes.
    EXPECT_EQ(e.isoValid ? e.iso : 0, l.iso);
  }
}

// A nested structure too short to be opened is an error of the reader, and
// no length below zero ever reaches the memory file.
TEST(ExifInfoCases, ShortNikonNotesFailWithoutReadingOutside) {
  for (size_t length = 9; length <= 24; ++length) {
    SCOPED_TRACE(length);
    // Ten bytes of note header, eight of TIFF header, then zeros where the directory starts.
    // Cutting it anywhere from 9 to 24 bytes covers a break inside each part; even at full length
    // the directory has no entries.
    std::vector<uint8_t> note = bytesOf("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 24);
    note.resize(length);
    BlockContent content{.make = "NIKON", .model = "NIKON D3", .note = rawNote(note)};
    const std::vector<uint8_t> block = buildBlock(content);

    TiffImageFile file;
    std::vector<char> buffer(block.begin(), block.end());
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
    const TiffDirectory* exif = file.directory(0)->subDirectory(34665, 0);
    ASSERT_NE(exif, nullptr);
    ExifInfo record;
    record.clear();
    // The reader chooses the note's layout by the model in the record. Called directly, without
    // the parser that normally fills it in, it needs the model set by hand.
    std::strcpy(record.model, "NIKON D3");
    int32_t iso = 0, sharpness = -2, noise = -1;
    // Returns 1 when the note could be opened, even if it held nothing useful, and 0 when it
    // failed.
    const int result = parseNikonMakerNote(record, *exif, &iso, &sharpness, &noise);
    // 18 bytes hold the header; the directory at 8 then lies beyond the note.
    EXPECT_EQ(result, length < 18 ? 0 : 1);
    EXPECT_EQ(iso, 0);

    // The same block once more through the full parser, to see what a failed note does to the
    // finished record.
    const ExifInfo e = parsed(block);
    EXPECT_STREQ(e.model, "NIKON D3");
    // 0 is the value left by clear(), since nothing from a failed reader is applied. -1 shows that
    // the reader succeeded but found no setting.
    EXPECT_EQ(e.highIsoNoiseReduction, length < 18 ? 0 : -1);
  }
}

TEST(ExifInfoCases, NikonWithoutMakerNoteFails) {
  const std::vector<uint8_t> block = buildBlock({.make = "NIKON", .model = "NIKON D3"});
  TiffImageFile file;
  std::vector<char> buffer(block.begin(), block.end());
  file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
  const TiffDirectory* exif = file.directory(0)->subDirectory(34665, 0);
  ASSERT_NE(exif, nullptr);
  ExifInfo record;
  record.clear();
  int32_t iso = 0, sharpness = -2, noise = -1;
  // The two readers treat an absent note differently: for this one it is a failure, for the one
  // below it is a success that leaves the ISO at 0.
  EXPECT_EQ(parseNikonMakerNote(record, *exif, &iso, &sharpness, &noise), 0);
  int32_t pentaxIso = 0;
  EXPECT_EQ(parsePentaxMakerNote(*exif, &pentaxIso), 1);
  EXPECT_EQ(pentaxIso, 0);
}

TEST(ExifInfoParse, AddsToTheRecordWithoutClearing) {
  const std::vector<uint8_t> block = buildBlock(
      {.make = "Maker",
       .exif = [](auto& b) { return std::vector{isoEntry(b, 200), b.shorts(40962, {640})}; },
       .main = [](auto& b) { return std::vector{b.shorts(257, {480})}; }});
  ExifInfo e;
  e.clear();
  // Values set before parsing stand for data that came from another source, such as the image
  // itself.
  e.imageWidth = 99;
  e.fNumber = 2.8f;
  e.fNumberValid = 1;
  e.parseBlob(block.data(), static_cast<int64_t>(block.size()));
  // The Exif directory's width of 640 only fills an empty field, so 99 stays. The height was empty
  // and comes from the first directory.
  EXPECT_EQ(e.imageWidth, 99u);
  EXPECT_EQ(e.imageHeight, 480u);
  EXPECT_FLOAT_EQ(e.fNumber, 2.8f);
  EXPECT_EQ(e.fNumberValid, 1);
  EXPECT_EQ(e.iso, 200);

  // A null directory must change nothing; comparing the raw bytes covers every field, including
  // the unused ends of the texts.
  const ExifInfo before = e;
  e.parseDirectory(nullptr);
  EXPECT_EQ(std::memcmp(&before, &e, sizeof(e)), 0);
}

TEST(ExifInfoParse, BlobGuardsAndGarbage) {
  const std::vector<uint8_t> block = buildBlock({.make = "Maker"});
  ExifInfo e;
  e.clear();
  // Each refused call leaves the record as it was, so a single check of anyFound afterwards covers
  // all four.
  e.parseBlob(nullptr, 100);
  e.parseBlob(block.data(), 0);
  e.parseBlob(block.data(), -5);
  // Lengths beyond 32 bits never reach the memory file (its truncation would be small).
  e.parseBlob(block.data(), (int64_t{1} << 32) + static_cast<int64_t>(block.size()));
  EXPECT_EQ(e.anyFound, 0);

  const char text[] = "not a TIFF structure at all";
  e.parseBlob(text, sizeof(text));
  // A correct little-endian header whose first directory lies at offset 200, far beyond the eight
  // bytes given.
  const uint8_t header[] = {'I', 'I', 42, 0, 200, 0, 0, 0};
  e.parseBlob(header, sizeof(header));
  EXPECT_EQ(e.anyFound, 0);

  // The same record, not cleared in between, must still accept a good block after all the
  // failures.
  e.parseBlob(block.data(), static_cast<int64_t>(block.size()));
  EXPECT_EQ(e.anyFound, 1);
  EXPECT_STREQ(e.make, "Maker");
}

TEST(ExifInfoParse, LongTextsAreCut) {
  // Each text is longer than its field. The expected 31, 39 and 95 characters leave room for the
  // terminating zero in 32, 40 and 96 bytes.
  const std::string make(40, 'm'), model(50, 'o'), software(120, 's');
  const std::vector<uint8_t> block = buildBlock(
      {.make = make, .model = model, .main = [&](auto& b) { return std::vector{b.ascii(305, software)}; }});
  const ExifInfo e = parsed(block);
  EXPECT_EQ(std::string(e.make), make.substr(0, 31));
  EXPECT_EQ(std::string(e.model), model.substr(0, 39));
  EXPECT_EQ(std::string(e.software), software.substr(0, 95));
}

// exiftool writes the EXIF into a plain JPEG; the APP1 payload read back
// through the TIFF library gives the same values.
class ExifToolJpeg : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a machine without the tool reports
  // skipped tests and not failures.
  void SetUp() override {
    if (!imagetest::haveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    if (!dir_.ok()) GTEST_SKIP() << "no temporary folder";
  }

  // A JPEG with the tags given to exiftool; empty when the tool failed.
  std::vector<uint8_t> jpegWith(const std::string& name, const std::string& tags) {
    const std::string path = dir_.file(name + ".jpg");
    imagetest::writeFile(path, imagetest::encodeJpeg(16, 8, 1, std::vector<uint8_t>(16 * 8, 128)));
    // The tags go to the shell as they are, so a value with a space needs its own quotes, as in
    // the model below. The path is quoted here.
    if (!imagetest::run("exiftool -q -overwrite_original " + tags + " '" + path + "'")) return {};
    return imagetest::readFile(path);
  }

  // The TIFF structure of the first APP1 "Exif\0\0" marker.
  static std::vector<char> exifPayload(const std::vector<uint8_t>& jpeg) {
    // Starts behind the two-byte start marker. Each turn needs four more bytes: 0xFF, the marker
    // and a two-byte length.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
      const uint8_t marker = jpeg[at + 1];
      // Big-endian, and it counts its own two bytes but not the marker's. A segment at 2 with
      // length 16 therefore ends at 20, where the next one starts.
      const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
      // Compressed image data follows 0xDA, so there are no more headers to walk. A length below 2
      // or past the end means the file is broken.
      if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
      const uint8_t* data = &jpeg[at + 4];
      // The smallest usable length is 8: two bytes for the length itself and six for the
      // signature. Testing it first keeps the comparison inside the segment.
      if (marker == 0xE1 && length >= 8 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        // Offsets in the block count from the TIFF header, so the signature must be cut off. With
        // length 108 the copy holds 108 - 2 - 6 = 100 bytes.
        return std::vector<char>(data + 6, data + length - 2);
      }
      at += 2 + length;
    }
    return {};
  }

  imagetest::TempFolder dir_;
};

TEST_F(ExifToolJpeg, ValuesComeBack) {
  // A # after a tag name makes exiftool store the number as given instead of looking up its
  // printed text. The group prefixes say which directory a tag goes to.
  const std::vector<uint8_t> jpeg = jpegWith(
      "camera",
      "-Make='TestMaker' -Model='Model X2' -Software='fw 2.1' -Orientation#=6 -IFD0:XResolution=240 "
      "-IFD0:YResolution=240 -IFD0:ResolutionUnit=inches -ExposureTime=1/250 -ApertureValue=5.6 -ISO=640 -ExposureCompensation=-0.7 "
      "-ExposureProgram#=3 -LightSource#=10 -EXIF:Flash#=9 -MeteringMode#=5 -Sharpness#=2 -Contrast#=1 "
      "-Saturation#=0 -CompressedBitsPerPixel=0.5 -ExifImageWidth=16 -ExifImageHeight=8");
  if (jpeg.empty()) GTEST_SKIP() << "the tools could not make the fixture";
  std::vector<char> payload = exifPayload(jpeg);
  // Once the tool has reported success, a missing payload is a real failure and no longer a reason
  // to skip.
  ASSERT_FALSE(payload.empty());

  TiffImageFile file;
  file.openMemory(payload.data(), static_cast<int32_t>(payload.size()), "r");
  TiffDirectory* first = file.directory(0);
  ASSERT_NE(first, nullptr);
  ExifInfo e;
  e.clear();
  e.parseDirectory(first);

  EXPECT_EQ(e.anyFound, 1);
  EXPECT_STREQ(e.make, "TestMaker");
  EXPECT_STREQ(e.model, "Model X2");
  EXPECT_STREQ(e.software, "fw 2.1");
  EXPECT_EQ(e.orientation, 6);
  EXPECT_FLOAT_EQ(e.xResolution, 240.0f);
  EXPECT_FLOAT_EQ(e.yResolution, 240.0f);
  EXPECT_EQ(e.hasExifDirectory, 1);
  EXPECT_EQ(e.imageWidth, 16u);
  EXPECT_EQ(e.imageHeight, 8u);
  EXPECT_EQ(e.exposureTimeValid, 1);
  EXPECT_FLOAT_EQ(e.exposureTime, 0.004f);
  EXPECT_EQ(e.fNumberValid, 1);
  // Stored as a rounded logarithm and turned back into an f-number, so it only comes close to 5.6.
  EXPECT_NEAR(e.fNumber, 5.6f, 0.01f);
  EXPECT_EQ(e.isoValid, 1);
  EXPECT_EQ(e.iso, 640);
  EXPECT_EQ(e.exposureProgram, 3);
  EXPECT_EQ(e.lightSource, 10);
  EXPECT_EQ(e.flashFired, 1);
  EXPECT_EQ(e.meteringMode, 5);
  EXPECT_EQ(e.sharpness, 2);
  EXPECT_EQ(e.contrast, 1);
  EXPECT_EQ(e.saturation, 0);
  EXPECT_EQ(e.saturationValid, 1);
  EXPECT_EQ(e.compression, 4);

  // The record keeps no exposure bias; the negative SRATIONAL itself reads back.
  const TiffDirectory* exif = first->subDirectory(34665, 0);
  ASSERT_NE(exif, nullptr);
  // The cast also checks the entry's type: it gives null unless the reader made a float entry for
  // this signed rational.
  const auto* bias = dynamic_cast<const TiffTagEntryT<float>*>(exif->findEntry(37380));
  ASSERT_NE(bias, nullptr);
  EXPECT_FLOAT_EQ(bias->value(), -0.7f);

  // The same payload through the stored-block path.
  ExifInfo fromBlob;
  // Both records must start from clear(), or the byte comparison below would see leftover memory.
  fromBlob.clear();
  fromBlob.parseBlob(payload.data(), static_cast<int64_t>(payload.size()));
  EXPECT_EQ(std::memcmp(&fromBlob, &e, sizeof(e)), 0);
}

TEST_F(ExifToolJpeg, LongExposureFromShutterSpeed) {
  const std::vector<uint8_t> jpeg =
      jpegWith("long", "-Make='Maker' -ShutterSpeedValue=4 -ExposureCompensation=-1.3 -ISO=25");
  if (jpeg.empty()) GTEST_SKIP() << "the tools could not make the fixture";
  std::vector<char> payload = exifPayload(jpeg);
  ASSERT_FALSE(payload.empty());
  TiffImageFile file;
  file.openMemory(payload.data(), static_cast<int32_t>(payload.size()), "r");
  ExifInfo e;
  e.clear();
  e.parseDirectory(file.directory(0));
  EXPECT_EQ(e.exposureTimeValid, 1);
  EXPECT_NEAR(e.exposureTime, 4.0f, 1e-4f);
  EXPECT_EQ(e.iso, 5000);  // a maker other than the three: low values count in units of 1/200
  const TiffDirectory* exif = file.directory(0)->subDirectory(34665, 0);
  ASSERT_NE(exif, nullptr);
  const auto* bias = dynamic_cast<const TiffTagEntryT<float>*>(exif->findEntry(37380));
  ASSERT_NE(bias, nullptr);
  EXPECT_FLOAT_EQ(bias->value(), -1.3f);
}

// Mutated blocks of every maker note kind: no crash, no read outside the
// block (the sanitizer build checks that), and a record that stays sound.
TEST(ExifInfoMutation, MutatedBlocksParseSafely) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const Case& c : cases()) {
    // Takes the cases with a maker note and those without a make; cases with only a make and
    // standard fields are left out.
    if (c.content.note || c.content.make.empty()) seeds.push_back(buildBlock(c.content));
  }
  // Adds, in both byte orders, a block whose note holds all the entry kinds that the cases spread
  // over several notes, so that one edit can upset how they interact.
  for (const bool big : {false, true}) {
    seeds.push_back(buildBlock({.big = big,
                                .make = "NIKON",
                                .model = "NIKON D700",
                                .exif = [](auto& b) { return std::vector{rational(b, 33434, 1, 60)}; },
                                .note = nikonTiffNote([](auto& n) {
                                  std::vector<uint8_t> control(58, 130);
                                  return std::vector{n.shorts(2, {0, 1600}), n.ascii(6, "AUTO  "),
                                                     n.bytes(0x23, control, 7), n.bytes(0x25, {84}, 7),
                                                     n.shorts(0xB1, {4})};
                                })}));
  }
  // Guards the filter above: if it ever dropped most of the cases, the rounds would run on too
  // little variety.
  ASSERT_GE(seeds.size(), 30u);

  // The fixed seed makes a failing round repeatable as long as the seed blocks stay the same.
  std::mt19937 random(20240611u);
  // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
  const auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  int withData = 0;
  for (int round = 0; round < 24000; ++round) {
    std::vector<uint8_t> block = seeds[below(seeds.size())];
    const size_t edits = 1 + below(6);
    for (size_t i = 0; i < edits; ++i) {
      const size_t at = below(block.size());
      // Four kinds of damage: a random byte, a single flipped bit, an extreme value that turns
      // counts and offsets huge or zero, and a step of one for off-by-one errors.
      switch (below(4)) {
        case 0: block[at] = static_cast<uint8_t>(random()); break;
        case 1: block[at] ^= static_cast<uint8_t>(1u << below(8)); break;
        case 2: block[at] = below(2) ? 0xFF : 0x00; break;
        default: block[at] = static_cast<uint8_t>(block[at] + 1); break;
      }
    }
    // About one block in eight is also cut short, but never below the eight bytes of the TIFF
    // header: 100 bytes become 8 to 99. This relies on every block being longer than 8.
    if (below(8) == 0) block.resize(8 + below(block.size() - 8));
    // Exact-size copy so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size()]);
    std::memcpy(exact.get(), block.data(), block.size());

    ExifInfo e;
    e.clear();
    e.parseBlob(exact.get(), static_cast<int64_t>(block.size()));
    withData += e.anyFound != 0;
    // Whatever the damage, the last byte of each text must be zero, so the texts can be read as C
    // strings.
    ASSERT_EQ(e.make[sizeof(e.make) - 1], 0);
    ASSERT_EQ(e.model[sizeof(e.model) - 1], 0);
    ASSERT_EQ(e.software[sizeof(e.software) - 1], 0);
    if (e.orientationValid) {
      ASSERT_TRUE(e.orientation >= 1 && e.orientation <= 8);
    }
    if (e.exposureTimeValid) {
      // A damaged shutter speed can overflow the power of two to infinity; such a time must not be
      // marked valid. The comparison with 0 also rules out NaN.
      ASSERT_TRUE(e.exposureTime > 0 && std::isfinite(e.exposureTime));
    }
    if (e.isoValid) {
      ASSERT_GT(e.iso, 0);
    }
  }
  // Without this floor the checks above could pass on empty records alone. It is set low, at 1000
  // of 24000 rounds.
  EXPECT_GT(withData, 1000);  // most mutations still leave readable data
}

}  // namespace
