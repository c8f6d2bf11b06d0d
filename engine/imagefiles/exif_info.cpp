/*
 * Fills an ExifInfo record from a TIFF-structured EXIF block in memory. parseBlob opens the block
 * and hands its first directory to parseDirectory, which reads the general tags and then passes
 * the EXIF sub-directory to parseExifDirectory. The order matters: the maker text copied first
 * selects the maker-note reader, and the valid flags set by one source decide whether a later one
 * may still write. Parsing does not reset the record, so clear() has to run before a record is
 * reused.
 */
#include "engine/imagefiles/exif_info.h"

#include "engine/imagefiles/exif_entry_values.h"
#include "engine/imagefiles/exif_maker_notes.h"
#include "engine/tiff/tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using exifvalues::entryAs;
using exifvalues::firstValue;
using exifvalues::upperCopy;

// TIFF tag numbers. Those up to kSoftware and kExifPointer are looked up in the first directory,
// the others in the EXIF directory, and kCompressedBitsPerPixel in both.
enum : int32_t {
  kImageWidth = 256,
  kImageLength = 257,
  kCompression = 259,
  kMake = 271,
  kModel = 272,
  kOrientation = 274,
  kXResolution = 282,
  kYResolution = 283,
  kResolutionUnit = 296,
  kSoftware = 305,
  kExposureTime = 33434,
  kExifPointer = 34665,
  kExposureProgram = 34850,
  kIsoSpeedRatings = 34855,
  kSensitivityType = 34864,
  kStandardOutputSensitivity = 34865,
  kRecommendedExposureIndex = 34866,
  kCompressedBitsPerPixel = 37122,
  kShutterSpeedValue = 37377,
  kApertureValue = 37378,
  kMeteringMode = 37383,
  kLightSource = 37384,
  kFlash = 37385,
  kPixelXDimension = 40962,
  kPixelYDimension = 40963,
  kExposureIndex = 41493,
  kContrast = 41992,
  kSaturation = 41993,
  kSharpness = 41994,
};

// Matches only a single-value entry of exactly type T: a SHORT asked for as float, a list or an
// absent tag gives false and leaves out unchanged.
template <class T>
bool scalarValue(const TiffDirectory& d, int32_t tag, T& out) {
  const auto* e = entryAs<T>(d, tag);
  if (!e) return false;
  out = e->value();
  return true;
}

// A SHORT or LONG value (the first one of a list).
bool shortOrLongValue(const TiffTagEntry& e, uint32_t& out) {
  if (e.type() == tftShort) {
    unsigned short v = 0;
    if (!firstValue(e, v)) return false;
    out = v;
    return true;
  }
  if (e.type() == tftLong) {
    unsigned int v = 0;
    if (!firstValue(e, v)) return false;
    out = v;
    return true;
  }
  return false;
}

// SHORT, LONG, SSHORT (sign-extended) or SLONG as a 32-bit integer; 0 otherwise.
int32_t exifEntryInt(const TiffTagEntry& e) {
  switch (e.type()) {
    case tftShort: {
      unsigned short v = 0;
      return firstValue(e, v) ? int32_t{v} : 0;
    }
    case tftLong: {
      unsigned int v = 0;
      // Values above 2147483647 turn negative here; the width and height readers cast back to
      // unsigned and so regain the original value.
      return firstValue(e, v) ? static_cast<int32_t>(v) : 0;
    }
    case tftSShort: {
      short v = 0;
      return firstValue(e, v) ? int32_t{v} : 0;
    }
    case tftSLong: {
      int v = 0;
      return firstValue(e, v) ? int32_t{v} : 0;
    }
    default:
      return 0;
  }
}

// A single LONG entry with count 1.
bool singleLong(const TiffDirectory& d, int32_t tag, uint32_t& out) {
  const TiffTagEntry* e = d.findEntry(tag);
  if (!e || e->type() != tftLong || e->count() != 1) return false;
  return scalarValue<unsigned int>(d, tag, out);
}

// An absent tag leaves the old text in place. Otherwise the field is zeroed first and at most
// capacity - 1 characters are copied, so it always ends in NUL; capacity must be at least 1.
void copyText(const TiffDirectory& d, int32_t tag, char* to, size_t capacity, uint8_t& anyFound) {
  const auto* e = entryAs<std::string>(d, tag);
  if (!e) return;
  const std::string& text = e->value();
  std::memset(to, 0, capacity);
  std::memcpy(to, text.data(), std::min(text.size(), capacity - 1));
  anyFound = 1;
}

// CompressedBitsPerPixel as the record's integer: fractions below 1 count
// in eighths. Values that no integer can hold are left out.
bool compressionOf(const TiffDirectory& d, int32_t& out) {
  float v = 0;
  if (!scalarValue<float>(d, kCompressedBitsPerPixel, v) || !std::isfinite(v)) return false;
  // 0.5 bits per pixel becomes 4, where a plain conversion would give 0.
  if (v > 0 && v < 1) v *= 8;
  // Converting a float outside the int32_t range is undefined, so the test comes first.
  // -2147483904 is the next float below -2147483648, which itself still passes.
  if (v >= 2147483648.0f || v <= -2147483904.0f) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The record stores ISO as a signed integer, so larger values would turn negative.
bool acceptedIso(uint32_t value) { return value <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Refuses 0 and 65535. EXIF uses 65535 for a sensitivity too large for a SHORT, so the caller goes
// on to the other sensitivity tags. value is written only on success.
bool isoSpeedRatingOf(const TiffTagEntry& entry, uint32_t& value) {
  uint32_t v = 0;
  if (!shortOrLongValue(entry, v) || v == 0 || v == 65535 || !acceptedIso(v)) return false;
  value = v;
  return true;
}

// Works only while the record is plain data, without virtual functions or members that own memory.
void ExifInfo::clear() { std::memset(this, 0, sizeof(*this)); }

void ExifInfo::parseDirectory(TiffDirectory* firstDirectory) {
  if (!firstDirectory) return;
  const TiffDirectory& d = *firstDirectory;

  copyText(d, kMake, make, sizeof(make), anyFound);
  copyText(d, kModel, model, sizeof(model), anyFound);
  copyText(d, kSoftware, software, sizeof(software), anyFound);

  if (const TiffTagEntry* e = d.findEntry(kOrientation)) {
    uint32_t v = 0;
    orientation = shortOrLongValue(*e, v) ? static_cast<int32_t>(v) : 0;
    // Only 1 to 8 are defined orientations; a 9 is stored as 0 and marked not valid.
    orientationValid = orientation >= 1 && orientation <= 8;
    if (!orientationValid) orientation = 0;
  }

  if (compressionOf(d, compression)) compressionValid = 1;

  // A size already known is kept, so these tags take precedence over the pixel dimensions of the
  // EXIF directory.
  if (imageWidth == 0) {
    if (const TiffTagEntry* e = d.findEntry(kImageWidth)) imageWidth = static_cast<uint32_t>(exifEntryInt(*e));
  }
  if (imageHeight == 0) {
    if (const TiffTagEntry* e = d.findEntry(kImageLength)) imageHeight = static_cast<uint32_t>(exifEntryInt(*e));
  }

  if (d.hasTag(kXResolution) && d.hasTag(kYResolution)) {
    try {
      float x = d.xResolution();
      float y = d.yResolution();
      // Unit 3 is the centimetre: 100 per centimetre becomes 254 per inch.
      if (d.hasTag(kResolutionUnit) && d.resolutionUnit() == 3) {
        x = static_cast<float>(x * 2.54);
        y = static_cast<float>(y * 2.54);
      }
      // Stored only after both reads succeeded, so an exception cannot leave one new and one old
      // value.
      xResolution = x;
      yResolution = y;
      anyFound = 1;
    } catch (const TiffError&) {
      // Resolutions in another form are left out.
    }
  }

  if (const TiffDirectory* x = d.subDirectory(kExifPointer, 0)) {
    hasExifDirectory = 1;
    parseExifDirectory(*x);
  }

  // Compression 1 means uncompressed data. This comes last because parseExifDirectory may write
  // compression too, and 255 has to win.
  if (const TiffTagEntry* e = d.findEntry(kCompression); e && exifEntryInt(*e) == 1) {
    compression = 255;
    compressionValid = 1;
  }
}

void ExifInfo::parseExifDirectory(const TiffDirectory& x) {
  if (imageWidth == 0) {
    if (const TiffTagEntry* e = x.findEntry(kPixelXDimension)) imageWidth = static_cast<uint32_t>(exifEntryInt(*e));
  }
  if (imageHeight == 0) {
    if (const TiffTagEntry* e = x.findEntry(kPixelYDimension)) imageHeight = static_cast<uint32_t>(exifEntryInt(*e));
  }

  float time = 0;
  bool haveTime = false;
  // The shutter speed is a fallback for an absent exposure time only; an exposure time of another
  // type does not lead to it.
  if (x.hasTag(kExposureTime)) {
    haveTime = scalarValue<float>(x, kExposureTime, time);
  } else if (float v = 0; scalarValue<float>(x, kShutterSpeedValue, v)) {
    // The shutter speed is a base-2 logarithm, and the factor is ln 2: a value of 7 gives 1/128 s.
    time = static_cast<float>(1.0 / std::exp(static_cast<double>(v) * 0.69314718055994530942));
    haveTime = true;
  }
  if (haveTime) {
    exposureTime = time;
    // An infinite time (an absurd shutter speed value) is no exposure time.
    if (time > 0 && std::isfinite(time)) {
      exposureTimeValid = 1;
      anyFound = 1;
    }
  }

  if (float v = 0; scalarValue<float>(x, kExposureIndex, v)) {
    exposureIndex = v;
    exposureIndexValid = 1;
    anyFound = 1;
  }

  auto setIso = [this](int32_t value) {
    iso = value;
    isoValid = 1;
    anyFound = 1;
  };

  if (const TiffTagEntry* e = x.findEntry(kIsoSpeedRatings)) {
    uint32_t g = 0;
    if (isoSpeedRatingOf(*e, g)) {
      const std::string maker(make, strnlen(make, sizeof(make)));
      // For other named makers a rating below 50 is taken as a code in units of 200, so 2 becomes
      // 400. The comparison is case-sensitive and uses the text as stored.
      if (!maker.empty() && !contains(maker, "Apple") && !contains(maker, "samsung") && !contains(maker, "NIKON") &&
          g < 50) {
        g *= 200;
      }
      setIso(static_cast<int32_t>(g));
    }
  }

  if (!isoValid) {
    unsigned short type = 0;
    uint32_t sos = 0;
    const TiffTagEntry* typeEntry = x.findEntry(kSensitivityType);
    // Sensitivity type 1 says that the standard output sensitivity is the value recorded.
    if (typeEntry && typeEntry->count() == 1 && typeEntry->type() == tftShort &&
        scalarValue<unsigned short>(x, kSensitivityType, type) && type == 1 &&
        singleLong(x, kStandardOutputSensitivity, sos) && sos != 0 && acceptedIso(sos)) {
      setIso(static_cast<int32_t>(sos));
    }
  }

  if (!isoValid) {
    uint32_t rei = 0;
    // Accepted only above 65535, the range that a SHORT rating cannot express.
    if (singleLong(x, kRecommendedExposureIndex, rei) && rei > 65535 && acceptedIso(rei)) {
      setIso(static_cast<int32_t>(rei));
    }
  }

  const std::string maker = upperCopy(make, 31);
  if (!maker.empty()) {
    if (contains(maker, "CANON")) {
      // The Canon maker note is the last resort, read only when neither an ISO value nor an
      // exposure index was found.
      if (!isoValid && !exposureIndexValid) {
        int32_t candidate = 0;
        try {
          candidate = readCanonMakerNoteIso(x);
        } catch (...) {
          candidate = 0;
        }
        if (candidate != 0) setIso(candidate);
      }
    } else if (contains(maker, "NIKON")) {
      int32_t candidate = 0;
      // -2 means that the maker note said nothing about sharpness, which leaves the record's
      // sharpness fields alone.
      int32_t sharpnessCode = -2;
      int32_t noiseReduction = -1;
      int ran = 0;
      try {
        ran = parseNikonMakerNote(*this, x, &candidate, &sharpnessCode, &noiseReduction);
      } catch (...) {
        ran = 0;
      }
      if (ran == 1) {
        // A Nikon candidate replaces an existing ISO only above 65535, and never when there is an
        // exposure index.
        if (!exposureIndexValid && candidate != 0 && (candidate > 65535 || !isoValid)) setIso(candidate);
        if (sharpnessCode >= 0) {
          sharpness = sharpnessCode;
          sharpnessValid = 1;
        } else if (sharpnessCode == -1) {
          sharpness = -1;
          sharpnessValid = 0;
        }
        if (noiseReduction >= 0) {
          highIsoNoiseReduction = noiseReduction;
          highIsoNoiseReductionValid = 1;
        } else {
          highIsoNoiseReduction = -1;
          highIsoNoiseReductionValid = 0;
        }
      }
    } else if (contains(maker, "CASIO")) {
      int32_t candidate = 0;
      try {
        candidate = readCasioMakerNoteIso(x);
      } catch (...) {
        candidate = 0;
      }
      // Unlike Canon's, this value also replaces an ISO that is already valid.
      if (candidate != 0 && !exposureIndexValid) setIso(candidate);
    }

    // Tested apart from the chain above, so it also applies to a maker text that matched one of
    // those names.
    if (contains(maker, "PENTAX") || contains(maker, "ASAHI")) {
      int32_t candidate = 0;
      int ran = 0;
      try {
        ran = parsePentaxMakerNote(x, &candidate);
      } catch (...) {
        ran = 0;
      }
      if (ran == 1 && !exposureIndexValid && candidate != 0) setIso(candidate);
    }
  }

  if (unsigned short v = 0; scalarValue<unsigned short>(x, kExposureProgram, v)) {
    exposureProgram = v;
    exposureProgramValid = 1;
  }
  if (const TiffTagEntry* e = x.findEntry(kLightSource)) {
    lightSource = exifEntryInt(*e);
    lightSourceValid = 1;
  }
  if (unsigned short v = 0; scalarValue<unsigned short>(x, kFlash, v)) {
    // Bit 0 is the fired bit and bits 1 and 2 hold the return-light status: 25 counts as fired, 16
    // does not.
    flashFired = (v & 7) != 0;
    flashValid = 1;
  }
  if (float v = 0; scalarValue<float>(x, kApertureValue, v) && v < 12) {
    // The aperture value is twice the base-2 logarithm of the f-number, and the factor is half of
    // ln 2: 6 gives f/8. The limit of 12 keeps results below f/64.
    fNumber = static_cast<float>(std::exp(static_cast<double>(v) * 0.34657359027997264));
    fNumberValid = 1;
  }
  if (const TiffTagEntry* e = x.findEntry(kMeteringMode)) {
    meteringMode = exifEntryInt(*e);
    meteringModeValid = 1;
  }
  // A maker note that said automatic (-1) keeps the EXIF sharpness out.
  if (unsigned short v = 0; sharpnessValid != 1 && sharpness != -1 && scalarValue<unsigned short>(x, kSharpness, v)) {
    sharpness = v;
    sharpnessValid = 1;
  }
  if (unsigned short v = 0; scalarValue<unsigned short>(x, kContrast, v)) {
    contrast = v;
    contrastValid = 1;
  }
  if (unsigned short v = 0; scalarValue<unsigned short>(x, kSaturation, v)) {
    saturation = v;
    saturationValid = 1;
  }
  // A value here replaces the one from the first directory.
  if (compressionOf(x, compression)) compressionValid = 1;
}

void ExifInfo::parseBlob(const void* data, int64_t length) {
  // openMemory takes a 32-bit length, so a longer block is refused instead of being cut by the
  // cast.
  if (!data || length <= 0 || length > std::numeric_limits<int32_t>::max()) return;
  TiffImageFile file;
  try {
    // Opened for reading only: the library never writes into the block.
    file.openMemory(const_cast<char*>(static_cast<const char*>(data)), static_cast<int32_t>(length), "r");
    parseDirectory(file.directory(0));
  } catch (const std::exception&) {
    // A damaged block gives what was parsed before the error.
  }
  // Closing has its own try block, so it also runs after a failed parse and its own errors do not
  // reach the caller.
  try {
    file.close();
  } catch (const std::exception&) {
  }
}
