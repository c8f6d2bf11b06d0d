#pragma once
// The texts that name the device a noise profile was built for and describe
// how it was made: from the source image's EXIF record when it has one, else
// from the frame's size, scan type and gamma; and the small string helpers
// used around them. Texts are in the local 8-bit encoding; numbers are
// formatted as the C library's printf does.
#include <cstdint>
#include <string>

class Image;
struct ExifInfo;

// Part 0: maker and model lines, then the detail lines; part 1: the device
// name alone ("maker model"); part 2: the detail lines alone; any other part,
// or a record that is not valid, gives an empty text. No result ends with a
// line break.
std::string exifDescription(const ExifInfo& info, int32_t part);

// Four lines, each ending with "\n": frame size with "p" or "i", scan type,
// gamma, and what was profiled (full frame, one field or two fields).
// Field layouts other than 0, 1 and 2 are described as both fields stacked.
std::string frameFormatDescription(int64_t width, int64_t height, int32_t fieldLayout,
                                   int32_t gammaFlag);

// "Unspecified device (WxHp)" or "(WxHi)", the full frame height for a field.
std::string unspecifiedDeviceName(const Image& image);
std::string unspecifiedDeviceName(int64_t width, int64_t height, int32_t fieldLayout);

// Value texts of the EXIF description.
std::string trimSpaces(const std::string& text);       // spaces only, end first
std::string lightSourceName(int32_t code);             // "Daylight", ..., "code(N)"
std::string exposureTimeText(float seconds);           // "1/250 sec", "0.50 sec"
std::string levelWordText(int32_t level);              // noise reduction: "Off", ...
std::string sharpnessWordText(int32_t sharpness);      // "Normal", "Soft", ...
std::string compressionText(int32_t bitsPerPixel);     // "Uncompressed", "4 bits/pixel"
std::string exposureIndexText(float exposureIndex);    // truncated towards zero

// "%i".
std::string intToStdString(int32_t value);
// "%#.*f" with that many decimals; for 0 decimals the value truncated towards
// zero and printed as an integer (saturating, NaN as 0).
std::string floatToStdString(int32_t decimals, float value);
// Zero-fills the whole buffer, then copies at most size - 1 bytes of the
// text, so the buffer always ends with a zero byte. Nothing for size below 1.
void copyToCharBuffer(const std::string& text, char* buffer, int64_t size);
// Empty for a null pointer.
std::string stdStringFromCString(const char* text);
// The path without its last character when that is "/" (one at most).
std::string withoutTrailingSlash(const std::string& path);
