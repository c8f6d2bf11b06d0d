#pragma once
// The engine's digest of a photograph's camera data: maker, model, software,
// resolution, exposure, ISO sensitivity and a few shooting settings, each
// with a flag saying whether the file supplied it. Filled from the first
// directory of a TIFF structure and its Exif sub-directory; copied whole.
#include <cstdint>
#include <type_traits>

class TiffDirectory;
class TiffTagEntry;

// The value of an ISOSpeedRatings entry as the EXIF parser takes it: a SHORT
// or LONG (the first of a list), neither 0 nor 65535, within the signed
// 32-bit range. False when the parser would pass the entry over.
bool isoSpeedRatingOf(const TiffTagEntry& entry, uint32_t& value);

struct ExifInfo {
  uint8_t anyFound;  // any of maker, model, software, resolution, exposure time, exposure index or ISO found
  char make[32];      // at most 31 characters, NUL-terminated
  char model[40];     // at most 39 characters
  char software[96];  // at most 95 characters
  uint32_t imageHeight;
  uint32_t imageWidth;
  float xResolution;  // dots per inch
  float yResolution;
  int32_t orientation;  // 1..8
  uint8_t orientationValid;
  uint8_t hasExifDirectory;
  uint8_t flashFired;
  uint8_t flashValid;
  float exposureTime;  // seconds
  uint8_t exposureTimeValid;  // set only for a positive time
  float fNumber;
  uint8_t fNumberValid;
  int32_t lightSource;  // EXIF light source code
  uint8_t lightSourceValid;
  int32_t meteringMode;
  uint8_t meteringModeValid;
  int32_t exposureProgram;
  uint8_t exposureProgramValid;
  int32_t iso;
  uint8_t isoValid;
  float exposureIndex;
  uint8_t exposureIndexValid;
  int32_t compression;  // compressed bits per pixel as an integer; 255 for an uncompressed source
  uint8_t compressionValid;
  int32_t sharpness;  // EXIF code, or the maker note's (128..137: picture-control level 0..9)
  uint8_t sharpnessValid;
  int32_t contrast;
  uint8_t contrastValid;
  int32_t saturation;
  uint8_t saturationValid;
  int32_t highIsoNoiseReduction;  // 0 off, 1 minimal, 2 low, 4 normal, 6 high; -1 none
  uint8_t highIsoNoiseReductionValid;

  // Every field zero.
  void clear();

  // Adds what the directory tree below `firstDirectory` (the first directory
  // of a TIFF structure) holds. Does not clear first; null does nothing.
  void parseDirectory(TiffDirectory* firstDirectory);

  // Parses a stored EXIF block (a classic TIFF structure in memory). Errors
  // of the TIFF library are swallowed. Callers clear the record before.
  void parseBlob(const void* data, int64_t length);

 private:
  // The Exif sub-directory's share of parseDirectory.
  void parseExifDirectory(const TiffDirectory& exif);
};

static_assert(std::is_trivially_copyable_v<ExifInfo> && std::is_standard_layout_v<ExifInfo>);
