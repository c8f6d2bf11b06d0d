/*
 * Checks the texts that describe where a noise profile came from: the camera details of an image,
 * and the size, scan type and gamma of a video frame. One full camera record serves as the base,
 * and tests blank single fields of it or build sparse records to see which lines disappear. The
 * small formatting functions behind such lines are covered by a table of inputs and exact texts.
 * Line breaks, tabs and spaces count, since whole strings are compared.
 */
#include "engine/profiles/profile_descriptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/imagefiles/exif_info.h"
#include "engine/runtime/image.h"

namespace {

// A camera record with every detail the description knows.
ExifInfo cameraRecord() {
  ExifInfo info;
  // Clears the fields first, so a detail counts only if it is set below together with its valid
  // flag.
  info.clear();
  info.anyFound = 1;
  // The outer spaces are deliberate: the names and the software text must come out trimmed, with
  // the space inside "Maker Corp" kept.
  std::strcpy(info.make, "  Maker Corp ");
  std::strcpy(info.model, "Model 7 ");
  std::strcpy(info.software, " Firmware 1.2 ");
  info.hasExifDirectory = 1;
  // Set although no resolution line is expected: with hasExifDirectory at 1 the description leaves
  // it out.
  info.xResolution = 300.0f;
  info.yResolution = 300.0f;
  info.iso = 3200;
  info.isoValid = 1;
  // Just below the next whole number, so cutting gives 3199 where rounding would give 3200.
  info.exposureIndex = 3199.7f;
  info.exposureIndexValid = 1;
  info.compression = 4;
  info.compressionValid = 1;
  // Values from 128 to 137 are shown less 128, so 131 reads as 3.
  info.sharpness = 131;
  info.sharpnessValid = 1;
  info.highIsoNoiseReduction = 4;
  info.highIsoNoiseReductionValid = 1;
  info.exposureTime = 1.0f / 250.0f;
  info.exposureTimeValid = 1;
  info.lightSource = 21;
  info.lightSourceValid = 1;
  return info;
}

// The expected detail lines in their fixed order. The last one has no line break, which the
// description must not add either.
const char* const kCameraDetails =
    "Software: Firmware 1.2\n"
    "ISO level: 3200\n"
    "Exposure Index: 3199\n"
    "Compression: 4 bits/pixel\n"
    "Sharpness: 3\n"
    "High ISO NR: Normal\n"
    "Exposure time: 1/250 sec\n"
    "White balance: D65";

TEST(ExifDescription, PartsOfAFullRecord) {
  const ExifInfo info = cameraRecord();
  // Part 0 joins the two name lines and the details, part 1 is the bare name and part 2 the
  // details alone. Other numbers, negative ones included, give an empty text.
  EXPECT_EQ(exifDescription(info, 0),
            std::string("Device maker: Maker Corp\nDevice model: Model 7\n") + kCameraDetails);
  EXPECT_EQ(exifDescription(info, 1), "Maker Corp Model 7");
  EXPECT_EQ(exifDescription(info, 2), kCameraDetails);
  EXPECT_EQ(exifDescription(info, 3), "");
  EXPECT_EQ(exifDescription(info, -1), "");
}

TEST(ExifDescription, InvalidRecordOrMissingNameGivesNoName) {
  ExifInfo info = cameraRecord();
  // With anyFound at 0 every part is empty, although all the other fields are still filled in.
  info.anyFound = 0;
  for (int part = 0; part < 3; ++part) EXPECT_EQ(exifDescription(info, part), "") << part;

  info = cameraRecord();
  // A name needs both maker and model. Without the model, the maker line vanishes from part 0 as
  // well.
  info.model[0] = 0;
  EXPECT_EQ(exifDescription(info, 1), "");
  EXPECT_EQ(exifDescription(info, 0), kCameraDetails);

  // Only a name: part 2 is empty, part 0 loses its last line break.
  ExifInfo nameOnly;
  nameOnly.clear();
  nameOnly.anyFound = 1;
  nameOnly.hasExifDirectory = 1;
  std::strcpy(nameOnly.make, "A");
  std::strcpy(nameOnly.model, "B");
  EXPECT_EQ(exifDescription(nameOnly, 0), "Device maker: A\nDevice model: B");
  EXPECT_EQ(exifDescription(nameOnly, 1), "A B");
  EXPECT_EQ(exifDescription(nameOnly, 2), "");
}

TEST(ExifDescription, ResolutionOnlyWithoutExifDirectory) {
  ExifInfo info;
  info.clear();
  info.anyFound = 1;
  info.xResolution = 72.0f;
  info.yResolution = 72.0f;
  // Equal values share one line, and different ones get a line each for X and Y.
  EXPECT_EQ(exifDescription(info, 2), "Resolution: 72.00 dpi");
  info.yResolution = 96.5f;
  EXPECT_EQ(exifDescription(info, 0), "Resolution X: 72.00 dpi\nResolution Y: 96.50 dpi");
  // NaN is not equal even to itself, so two NaN values take the path for different resolutions and
  // print two lines.
  info.yResolution = info.xResolution = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(exifDescription(info, 2), "Resolution X: nan dpi\nResolution Y: nan dpi");
  info.hasExifDirectory = 1;
  EXPECT_EQ(exifDescription(info, 2), "");
}

TEST(ExifDescription, UnterminatedTextFieldsStayInside) {
  ExifInfo info;
  info.clear();
  info.anyFound = 1;
  info.hasExifDirectory = 1;
  // No NUL is left in either array. Reading must stop at the field's own size, 32 and 40
  // characters, rather than run on into the next field.
  std::memset(info.make, 'M', sizeof info.make);
  std::memset(info.model, 'N', sizeof info.model);
  EXPECT_EQ(exifDescription(info, 1), std::string(32, 'M') + " " + std::string(40, 'N'));
}

TEST(DescriptionValueTexts, Table) {
  // Both texts are kept as strings, so all the functions have run before the first comparison is
  // made.
  struct Case {
    std::string got, want;
  };
  // The edges matter most here. An exposure time above 0 and below 0.1 becomes a fraction: 1 /
  // 0.0999 is about 10.01 and gives 1/10, while 0.1 stays decimal. Numbers too large for 32 bits
  // stop at 2147483647, and NaN as an exposure index gives 0. With no decimals a float is cut
  // toward zero, so -3.9 gives -3, but 2.25 with one decimal is an exact tie and gives 2.2. Only
  // spaces are trimmed, not tabs, and only one closing slash is removed.
  const Case cases[] = {
      {lightSourceName(0), "Default"},
      {lightSourceName(1), "Daylight"},
      {lightSourceName(2), "Fluorescent"},
      {lightSourceName(3), "Tungsten"},
      {lightSourceName(4), "code(4)"},
      {lightSourceName(16), "code(16)"},
      {lightSourceName(17), "Standard light A"},
      {lightSourceName(18), "Standard light B"},
      {lightSourceName(19), "Standard light C"},
      {lightSourceName(20), "D55"},
      {lightSourceName(22), "D75"},
      {lightSourceName(23), "code(23)"},
      {lightSourceName(255), "code(255)"},
      {lightSourceName(-1), "code(-1)"},
      {exposureTimeText(1.0f / 250.0f), "1/250 sec"},
      {exposureTimeText(1.0f / 30.0f), "1/30 sec"},
      {exposureTimeText(0.0999f), "1/10 sec"},
      {exposureTimeText(0.1f), "0.10 sec"},
      {exposureTimeText(0.5f), "0.50 sec"},
      {exposureTimeText(0.0f), "0.00 sec"},
      {exposureTimeText(30.0f), "30.00 sec"},
      {exposureTimeText(-0.01f), "-0.01 sec"},
      {exposureTimeText(1e-30f), "1/2147483647 sec"},
      {levelWordText(0), "Off"},
      {levelWordText(1), "Minimal"},
      {levelWordText(2), "Low"},
      {levelWordText(3), "3"},
      {levelWordText(4), "Normal"},
      {levelWordText(5), "5"},
      {levelWordText(6), "High"},
      {levelWordText(7), "7"},
      {levelWordText(-1), "-1"},
      {sharpnessWordText(0), "Normal"},
      {sharpnessWordText(1), "Soft"},
      {sharpnessWordText(2), "Hard"},
      {sharpnessWordText(3), "None"},
      {sharpnessWordText(4), "4"},
      {sharpnessWordText(127), "127"},
      {sharpnessWordText(128), "0"},
      {sharpnessWordText(137), "9"},
      {sharpnessWordText(138), "138"},
      {compressionText(255), "Uncompressed"},
      {compressionText(4), "4 bits/pixel"},
      {compressionText(1), "1 bit/pixel"},
      {compressionText(0), "0 bit/pixel"},
      {exposureIndexText(99.9f), "99"},
      {exposureIndexText(-3.7f), "-3"},
      {exposureIndexText(std::numeric_limits<float>::quiet_NaN()), "0"},
      {exposureIndexText(1e20f), "2147483647"},
      {trimSpaces("  a b  "), "a b"},
      {trimSpaces("    "), ""},
      {trimSpaces(""), ""},
      {trimSpaces("\ta\n "), "\ta\n"},
      {intToStdString(-2147483647 - 1), "-2147483648"},
      {floatToStdString(0, 3.9f), "3"},
      {floatToStdString(0, -3.9f), "-3"},
      {floatToStdString(2, 300.0f), "300.00"},
      {floatToStdString(1, 2.25f), "2.2"},
      {floatToStdString(0, 1e10f), "2147483647"},
      {floatToStdString(0, -std::numeric_limits<float>::infinity()), "-2147483648"},
      {stdStringFromCString(nullptr), ""},
      {stdStringFromCString(""), ""},
      {stdStringFromCString("abc"), "abc"},
      {withoutTrailingSlash("/a/b/"), "/a/b"},
      {withoutTrailingSlash("/a/b//"), "/a/b/"},
      {withoutTrailingSlash("/a/b"), "/a/b"},
      {withoutTrailingSlash("/"), ""},
      {withoutTrailingSlash(""), ""},
  };
  // The loop goes on after a mismatch, so one run shows every wrong text.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DescriptionValueTexts, CopyToCharBufferCutsAndZeroFills) {
  char buffer[51];
  std::memset(buffer, 'x', sizeof buffer);
  // 51 bytes hold 50 characters and the NUL, so ten of the 60 are dropped.
  copyToCharBuffer(std::string(60, 'n'), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::string(50, 'n'));

  std::memset(buffer, 'x', sizeof buffer);
  copyToCharBuffer("short", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "short");
  // From index 5, the place of the NUL, to the end everything must be zero, with none of the old x
  // bytes left behind.
  for (size_t i = 5; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0) << i;

  buffer[0] = 'x';
  // A size of 1 leaves room for the NUL alone. With size 0 not even that may be written, so the x
  // stays.
  copyToCharBuffer("abc", buffer, 1);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = 'x';
  copyToCharBuffer("abc", buffer, 0);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(FrameDescription, EveryFieldLayout) {
  struct Case {
    int64_t w, h;
    int32_t layout, gamma;
    const char* want;
  };
  // Layouts 1 and 2 hold one field, so the frame height is twice the given one: 540 rows describe
  // a 1080 frame. Layout 3 holds both fields, so 577 stays the frame height and each field gets
  // 577 / 2 = 288 rows, the odd row being dropped. Gamma 0 reads as corrected, 1 and 2 as linear.
  const Case cases[] = {
      {1920, 1080, 0, 0,
       "Frame size:\t1920x1080 p\nScan type:\tProgressive\nGamma:\tGamma corrected\n"
       "Profiled with:\tFull frame (1920x1080)\n"},
      {1920, 540, 1, 1,
       "Frame size:\t1920x1080 i\nScan type:\tInterlaced\nGamma:\tLinear\n"
       "Profiled with:\tOne field (1920x540)\n"},
      {720, 288, 2, 0,
       "Frame size:\t720x576 i\nScan type:\tInterlaced\nGamma:\tGamma corrected\n"
       "Profiled with:\tOne field (720x288)\n"},
      {720, 577, 3, 2,
       "Frame size:\t720x577 i\nScan type:\tInterlaced\nGamma:\tLinear\n"
       "Profiled with:\tTwo fields (720x288x2)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(frameFormatDescription(c.w, c.h, c.layout, c.gamma), c.want);
}

TEST(FrameDescription, UnspecifiedDeviceName) {
  EXPECT_EQ(unspecifiedDeviceName(1920, 1080, 0), "Unspecified device (1920x1080p)");
  EXPECT_EQ(unspecifiedDeviceName(1920, 540, 1), "Unspecified device (1920x1080i)");
  EXPECT_EQ(unspecifiedDeviceName(1920, 540, 2), "Unspecified device (1920x1080i)");
  // Both fields are present, so the height is not doubled, but the name still ends in i.
  EXPECT_EQ(unspecifiedDeviceName(1920, 1080, 3), "Unspecified device (1920x1080i)");

  // The overload for an image takes size and layout from its fields: 360 rows of one field become
  // 720i.
  Image image;
  image.width = 1280;
  image.height = 360;
  image.fieldLayout = flSecondField;
  EXPECT_EQ(unspecifiedDeviceName(image), "Unspecified device (1280x720i)");
}

}  // namespace
