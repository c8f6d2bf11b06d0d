/*
 * Turns EXIF values and frame facts into the English texts shown for a noise profile. Small
 * formatters produce one value each, and exifDescription and frameFormatDescription join them into
 * labelled lines, with a third builder for a one-line fallback name. Everything numeric passes
 * through one printf-style helper, and floats bound for integers are first clamped so that damaged
 * input still prints. The functions share no state and return new strings; copyToCharBuffer is the
 * step that moves such a string into a fixed-size char array.
 */
#include "engine/profiles/profile_descriptions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/imagefiles/exif_info.h"
#include "engine/runtime/image.h"

namespace {

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// length. The arguments go straight to snprintf, so their types must match the pattern.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
  int n = std::snprintf(nullptr, 0, pattern, args...);
  if (n <= 0) return std::string();
  // n leaves out the terminating NUL. The second call is given size() + 1 so the last character is
  // not cut off; its NUL lands on the string's own terminator.
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

// Truncation towards zero that cannot overflow: damaged EXIF data may hold
// any float.
int32_t truncateToInt(double value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it, so
  // it is caught first.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The cast makes the argument match %lld on platforms where int64_t is long.
std::string int64Text(int64_t value) { return format("%lld", static_cast<long long>(value)); }

// Layouts 1 and 2 hold a single field, so the height stored with them is half the full frame's.
bool isInterlacedField(int32_t fieldLayout) { return fieldLayout == 1 || fieldLayout == 2; }

// A fixed-size text field of the EXIF record, up to its NUL or its end.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::string intToStdString(int32_t value) { return format("%i", value); }

std::string floatToStdString(int32_t decimals, float value) {
  // Truncates instead of rounding: 2.9 prints as "2" and -0.5 as "0".
  if (decimals == 0) return intToStdString(truncateToInt(value));
  return format("%#.*f", decimals, static_cast<double>(value));
}

void copyToCharBuffer(const std::string& text, char* buffer, int64_t size) {
  if (!buffer || size < 1) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  // Leaves room for the NUL: 60 bytes of text and a 51-byte buffer give 50 copied bytes, and the
  // last byte stays zero from the memset. The cut counts bytes, so it can fall inside a multi-byte
  // character.
  size_t n = text.size() < static_cast<uint64_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
}

std::string stdStringFromCString(const char* text) { return text ? std::string(text) : std::string(); }

std::string withoutTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string trimSpaces(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  // A text of nothing but spaces ends here, so the search for the first non-space below always
  // succeeds. Tabs and line breaks count as text and are kept.
  if (end == std::string::npos) return std::string();
  size_t start = text.find_first_not_of(' ');
  return text.substr(start, end + 1 - start);
}

std::string lightSourceName(int32_t code) {
  switch (code) {
    case 0: return "Default";
    case 1: return "Daylight";
    case 2: return "Fluorescent";
    case 3: return "Tungsten";
    case 17: return "Standard light A";
    case 18: return "Standard light B";
    case 19: return "Standard light C";
    case 20: return "D55";
    case 21: return "D65";
    case 22: return "D75";
    default: return "code(" + intToStdString(code) + ")";
  }
}

std::string exposureTimeText(float seconds) {
  std::string text;
  // Only times strictly between 0 and 0.1 s become fractions: 0.004 gives 1 / 0.004, rounded to
  // 250, so "1/250 sec", while 0.5 gives "0.50 sec". Zero and negative values take the decimal
  // branch, which also avoids dividing by zero. Rounding comes before truncation because a
  // reciprocal just under a whole number would otherwise lose one.
  if (seconds > 0.0f && seconds < 0.1f)
    text = "1/" + intToStdString(truncateToInt(std::round(1.0f / seconds)));
  else
    text = format("%#.*f", 2, static_cast<double>(seconds));
  return text + " sec";
}

std::string levelWordText(int32_t level) {
  switch (level) {
    case 0: return "Off";
    case 1: return "Minimal";
    case 2: return "Low";
    case 4: return "Normal";
    case 6: return "High";
    // Levels without a word, 3 and 5 among them, are shown as plain numbers.
    default: return intToStdString(level);
  }
}

std::string sharpnessWordText(int32_t sharpness) {
  switch (sharpness) {
    case 0: return "Normal";
    case 1: return "Soft";
    case 2: return "Hard";
    case 3: return "None";
    default:
      // Codes 128 to 137 stand for the numbers 0 to 9, so 130 prints as "2"; other unknown codes
      // print unchanged.
      if (sharpness >= 128 && sharpness <= 137) return intToStdString(sharpness - 128);
      return intToStdString(sharpness);
  }
}

std::string compressionText(int32_t bitsPerPixel) {
  if (bitsPerPixel == 255) return "Uncompressed";
  // The plural starts above 1: 4 gives "4 bits/pixel", while 1 and 0 give "bit".
  return intToStdString(bitsPerPixel) + " bit" + (bitsPerPixel > 1 ? "s" : "") + "/pixel";
}

std::string exposureIndexText(float exposureIndex) { return intToStdString(truncateToInt(exposureIndex)); }

// Builds the name and the detail lines separately, each skipped when the requested part excludes
// it, then joins them. A detail appears only if its valid flag is set, so a sparse record gives a
// short text or an empty one.
std::string exifDescription(const ExifInfo& info, int32_t part) {
  if (info.anyFound == 0 || part < 0 || part > 2) return std::string();
  const std::string maker = fieldText(info.make, sizeof info.make);
  const std::string model = fieldText(info.model, sizeof info.model);
  const std::string software = fieldText(info.software, sizeof info.software);
  std::string name;
  std::string details;

  // Maker and model are used only as a pair; if either is empty, neither is shown.
  if (part != 2 && !maker.empty() && !model.empty()) {
    if (part == 0)
      name = "Device maker: " + trimSpaces(maker) + "\nDevice model: " + trimSpaces(model) + "\n";
    else
      name = trimSpaces(maker) + " " + trimSpaces(model);
  }

  if (part != 1) {
    if (!software.empty()) details += "Software: " + trimSpaces(software) + "\n";
    if (info.isoValid) details += "ISO level: " + intToStdString(info.iso) + "\n";
    if (info.exposureIndexValid) details += "Exposure Index: " + exposureIndexText(info.exposureIndex) + "\n";
    if (info.compressionValid) details += "Compression: " + compressionText(info.compression) + "\n";
    if (info.sharpnessValid) details += "Sharpness: " + sharpnessWordText(info.sharpness) + "\n";
    if (info.highIsoNoiseReductionValid)
      details += "High ISO NR: " + levelWordText(info.highIsoNoiseReduction) + "\n";
    if (info.exposureTimeValid) details += "Exposure time: " + exposureTimeText(info.exposureTime) + "\n";
    if (info.lightSourceValid) details += "White balance: " + lightSourceName(info.lightSource) + "\n";
    // The resolution serves as a detail only for records without an EXIF directory.
    if (!info.hasExifDirectory) {
      // NaN never equals itself, so a missing resolution shows both lines.
      if (info.xResolution != info.yResolution)
        details += "Resolution X: " + floatToStdString(2, info.xResolution) + " dpi\nResolution Y: " +
                   floatToStdString(2, info.yResolution) + " dpi\n";
      else
        details += "Resolution: " + floatToStdString(2, info.xResolution) + " dpi\n";
    }
  }

  std::string text = name + details;
  // Detail lines and the part 0 name end in a line break, so the last one is dropped here; the
  // part 1 name has none to drop.
  if (text.size() > 1 && text.back() == '\n') text.pop_back();
  return text;
}

// The height is that of the stored image, so a single field is doubled to report the full frame.
// 1920 x 540 with layout 1 gives "1920x1080 i" and "One field (1920x540)"; 1920 x 1080 with layout
// 3 gives "1920x1080 i" and "Two fields (1920x540x2)".
std::string frameFormatDescription(int64_t width, int64_t height, int32_t fieldLayout, int32_t gammaFlag) {
  const std::string w = int64Text(width);
  std::string text = "Frame size:\t" + w + "x";
  if (fieldLayout == 0)
    text += int64Text(height) + " p\n";
  else if (isInterlacedField(fieldLayout))
    text += int64Text(2 * height) + " i\n";
  else
    text += int64Text(height) + " i\n";

  text += fieldLayout == 0 ? "Scan type:\tProgressive\n" : "Scan type:\tInterlaced\n";
  text += gammaFlag != 0 ? "Gamma:\tLinear\n" : "Gamma:\tGamma corrected\n";

  text += "Profiled with:\t";
  if (fieldLayout == 0)
    text += "Full frame (" + w + "x" + int64Text(height) + ")\n";
  else if (isInterlacedField(fieldLayout))
    text += "One field (" + w + "x" + int64Text(height) + ")\n";
  else
    text += "Two fields (" + w + "x" + int64Text(height / 2) + "x2)\n";
  return text;
}

// Applies the same height rule as frameFormatDescription: 1920 x 540 with layout 2 is named
// "1920x1080i".
std::string unspecifiedDeviceName(int64_t width, int64_t height, int32_t fieldLayout) {
  std::string text = "Unspecified device (" + int64Text(width) + "x";
  if (fieldLayout == 0)
    text += int64Text(height) + "p)";
  else if (isInterlacedField(fieldLayout))
    text += int64Text(2 * height) + "i)";
  else
    text += int64Text(height) + "i)";
  return text;
}

std::string unspecifiedDeviceName(const Image& image) {
  return unspecifiedDeviceName(image.width, image.height, image.fieldLayout);
}
