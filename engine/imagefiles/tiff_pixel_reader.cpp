// The TIFF pixel reader: the first image of a classic TIFF file, stored in
// strips, uncompressed or PackBits, grey (first sample of each pixel) or RGB
// with 3 or 4 samples, 8 or 16 bits or 32-bit float, chunky or (RGB) in
// separate planes. Errors of the TIFF library end in code 5.
#include "engine/imagefiles/tiff_pixel_reader.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/imagefiles/exif_entry_values.h"
#include "engine/imagefiles/image_io.h"
#include "engine/tiff/tiff.h"
#include "engine/tiff/tiff_image.h"

namespace {

constexpr int32_t kTagBitsPerSample = 258;
constexpr int32_t kTagCompression = 259;
constexpr int32_t kTagPhotometric = 262;
constexpr int32_t kTagSamplesPerPixel = 277;
constexpr int32_t kTagXResolution = 282;
constexpr int32_t kTagYResolution = 283;
constexpr int32_t kTagResolutionUnit = 296;
constexpr int32_t kTagSubIfds = 330;
constexpr int32_t kTagSampleFormat = 339;
constexpr int32_t kTagImageSourceData = 37724;

constexpr uint16_t kWhiteIsZero = 0;
constexpr uint16_t kRgb = 2;

// One step below the float nearest to 1 / 2.2.
constexpr float kGammaExponent = 0.45454544f;

// Whether a SampleFormat entry says unsigned (1) or signed (2) integers.
bool integerSampleFormat(const TiffTagEntry& entry) {
  // When firstValue returns false the answer is false too, so readTiffFile goes on to treat the
  // 32-bit samples as float.
  unsigned short value = 0;
  return exifvalues::firstValue(entry, value) && (value == 1 || value == 2);
}

// The index counts samples, not bytes. The copy through memcpy lets a byte buffer be read as any T
// without alignment or aliasing trouble.
template <class T>
T sampleAt(const uint8_t* row, int64_t index) {
  T v;
  std::memcpy(&v, row + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}

// One decoded row into the image: samples first, first + step, ... of the
// row go to `plane`, each converted (and inverted for WhiteIsZero).
template <class T>
void storeRow(const uint8_t* row, int64_t first, int64_t step, int64_t width, void* plane, int64_t y, bool invert) {
  // Planes are packed without row padding, so row y starts y * width samples in.
  T* out = static_cast<T*>(plane) + y * width;
  for (int64_t x = 0; x < width; ++x) {
    // For chunky data with four samples per pixel, step is 4; blue (first = 2) of pixel x = 1 is
    // therefore sample 6 of the row.
    const T v = sampleAt<T>(row, x * step + first);
    if constexpr (std::is_same_v<T, float>) {
      // Conversion comes before inversion, because 255 is white only on the engine's scale: a
      // stored 1.0 becomes 255 and, inverted, 0.
      const float f = floatSampleToEngineScale(v);
      out[x] = invert ? 255.0f - f : f;
    } else {
      // All bits set is the largest value of T, so an 8-bit 10 inverts to 245 and a 16-bit 10 to
      // 65525.
      out[x] = invert ? static_cast<T>(static_cast<T>(~T{0}) - v) : v;
    }
  }
}

// Turns the run-time sample type into the matching storeRow. Anything other than the two integer
// types is handled as float, so callers must pass only the three types that readTiffFile selects.
void storeRowOfType(int32_t sampleType, const uint8_t* row, int64_t first, int64_t step, int64_t width, void* plane,
                    int64_t y, bool invert) {
  switch (sampleType) {
    case stUInt8:
      storeRow<uint8_t>(row, first, step, width, plane, y, invert);
      break;
    case stUInt16:
      storeRow<uint16_t>(row, first, step, width, plane, y, invert);
      break;
    default:
      storeRow<float>(row, first, step, width, plane, y, invert);
      break;
  }
}

// The checks and the pixels; returns the result code. Library errors pass
// out to the caller, which turns them into code 5.
int32_t readTiffFile(ImageIO& image, TiffImageFile& file, const char* path, bool readPixels) {
  file.open(path, "r");
  TiffDirectory* d = file.directory(0);
  if (!d) return ilcTiffFailed;
  // The pixel loops below read by row from strips, so tiled files are refused before anything is
  // kept.
  if ((d->io()->flags() & TiffIO::Tiled) != 0) return ilcTiffFailed;

  // The copy is taken before the remaining checks; if one of them fails, readTiff discards it
  // through freeBuffers. The SubIFD entry is removed from the copy only, since its offsets refer
  // to the source file and not to the in-memory one.
  image.keepDirectory(d);
  image.keptDirectory->removeEntry(kTagSubIfds);

  const int64_t width = d->imageWidth();
  const int64_t height = d->imageLength();
  // Both sides are bounded before they are multiplied, so the product cannot overflow. 16384 x
  // 16384 is exactly the plane limit and passes; 20000 x 20000 does not.
  if (width <= 0 || height <= 0 || width > ImageIO::kMaxSide || height > ImageIO::kMaxSide ||
      width * height > ImageIO::kMaxPlaneSamples) {
    return ilcTiffFailed;
  }

  if (const TiffTagEntry* layers = d->findEntry(kTagImageSourceData)) {
    if (layers->type() == tftUndefined && layers->count() >= 128) return ilcTiffLayered;
  }
  // A file without the tag passes as uncompressed; 32773 is PackBits.
  if (d->hasTag(kTagCompression)) {
    const uint16_t compression = d->compression();
    if (compression != 1 && compression != 32773) return ilcTiffCompression;
  }
  if (!d->hasTag(kTagPhotometric)) return ilcTiffFailed;
  const uint16_t photometric = d->photometricInterpretation();
  // Leaves 0, 1 and 2: the first two are read as grey, the last as RGB. Palette images (3) and
  // higher values end here.
  if (photometric > kRgb) return ilcTiffFailed;

  if (!d->hasTag(kTagBitsPerSample)) return ilcTiffFailed;
  const std::vector<uint16_t> bits = d->bitsPerSample();
  if (bits.empty()) return ilcTiffFailed;
  int32_t sampleType;
  switch (bits.front()) {
    case 8:
      sampleType = stUInt8;
      break;
    case 16:
      sampleType = stUInt16;
      break;
    case 32:
      // Read as float, unless the file says its samples are integers.
      if (const TiffTagEntry* format = d->findEntry(kTagSampleFormat); format && integerSampleFormat(*format)) {
        return ilcTiffFailed;
      }
      sampleType = stFloat;
      break;
    default:
      return ilcTiffFailed;
  }

  const bool grey = photometric != kRgb;
  // Grey files are not held to a sample count: in chunky data the row copy steps over extra
  // samples and keeps the first.
  if (!grey) {
    if (!d->hasTag(kTagSamplesPerPixel)) return ilcTiffSamples;
    const uint16_t samples = d->samplesPerPixel();
    if (samples != 3 && samples != 4) return ilcTiffSamples;
  }

  if (readPixels) {
    if (!image.allocate(width, height, sampleType, grey, false, true)) return ilcTiffFailed;
  } else {
    // Describes the image as allocate would have sized it, but with null planes and hasBuffers
    // off, so that nobody takes it for one with pixels.
    image.sampleType = sampleType;
    image.width = width;
    image.height = height;
    image.bytesPerSample = sampleTypeBytes(sampleType);
    image.grey = grey;
    image.planes[0] = image.planes[1] = image.planes[2] = nullptr;
    image.alpha = nullptr;
    image.hasBuffers = false;
    image.fieldLayout = flProgressive;
  }

  if (d->hasTag(kTagXResolution) && d->hasTag(kTagYResolution)) {
    image.xResolution = d->xResolution();
    image.yResolution = d->yResolution();
    // Unit 3 means per centimetre: 100 becomes 254 dots per inch.
    if (d->hasTag(kTagResolutionUnit) && d->resolutionUnit() == 3) {
      image.xResolution = static_cast<float>(image.xResolution * 2.54);
      image.yResolution = static_cast<float>(image.yResolution * 2.54);
    }
  }

  const uint16_t planar = d->planarConfiguration();
  if (planar != 1 && planar != 2) return ilcTiffFailed;

  if (readPixels) {
    TiffImage* strips = d->getImage();
    if (!strips || strips->isTiled()) return ilcTiffFailed;
    const int64_t rowBytes = strips->unitSize();
    const int64_t sampleBytes = sampleTypeBytes(sampleType);
    // Distance in samples between neighbouring pixels of one channel: interleaved rows hold all
    // channels, separate planes just one. A chunky 16-bit RGB row of 100 pixels thus needs 100 * 3
    // * 2 = 600 bytes.
    const int64_t step = planar == 1 ? d->samplesPerPixel() : 1;
    // The row buffer must hold every sample the copy below takes.
    if (step <= 0 || rowBytes < width * step * sampleBytes) return ilcTiffFailed;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)]);
    if (!row) return ilcTiffFailed;

    if (planar == 1) {
      const bool invert = grey && photometric == kWhiteIsZero;
      for (int64_t y = 0; y < height; ++y) {
        // Leaving the loop still ends in ilcSuccess with a partly filled image; readTiff then sees
        // the same flag, drops the pixels and reports ilcCancelled.
        if (image.cancelRequested.load(std::memory_order_relaxed) != 0) break;
        if (strips->readRow(row.get(), static_cast<uint32_t>(y), 0) != 1) return ilcTiffFailed;
        if (grey) {
          storeRowOfType(sampleType, row.get(), 0, step, width, image.planes[0], y, invert);
        } else {
          // A fourth sample is stepped over and not stored.
          for (int c = 0; c < 3; ++c) storeRowOfType(sampleType, row.get(), c, step, width, image.planes[c], y, false);
        }
      }
    } else {
      // Carries a cancellation out of the row loop, so that the remaining planes are not started.
      bool stopped = false;
      for (int s = 0; s < 3 && !stopped; ++s) {
        // A grey image has no second plane to read into.
        if (grey && s > 0) return ilcTiffFailed;
        for (int64_t y = 0; y < height; ++y) {
          if (image.cancelRequested.load(std::memory_order_relaxed) != 0) {
            stopped = true;
            break;
          }
          if (strips->readRow(row.get(), static_cast<uint32_t>(y), static_cast<uint16_t>(s)) != 1) {
            return ilcTiffFailed;
          }
          storeRowOfType(sampleType, row.get(), 0, 1, width, image.planes[s], y, false);
        }
      }
    }
  }

  image.fileKind = ifkTiff;
  image.hasBuffers = readPixels;
  image.pixelsDropped = !readPixels;
  // Has to happen here, while the file that d belongs to is still open.
  image.setExif(d);
  return ilcSuccess;
}

}  // namespace

// The sign is handled outside pow, which gives NaN for a negative base with a fractional exponent;
// -1.0 becomes -255.
float floatSampleToEngineScale(float v) {
  if (v > 0.0f) return 255.0f * std::pow(v, kGammaExponent);
  return static_cast<float>(-255.0 * std::pow(-static_cast<double>(v), static_cast<double>(kGammaExponent)));
}

// Runs readTiffFile and settles the final code. Exceptions stop here, so callers see only result
// codes.
ImageLoadResult ImageIO::readTiff(const char* path, bool readPixels) {
  ImageLoadResult result;
  {
    TiffImageFile file;
    try {
      result.code = path ? readTiffFile(*this, file, path, readPixels) : ilcTiffFailed;
    } catch (...) {
      result.code = ilcTiffFailed;
    }
    // The outcome is already decided, so an error while closing does not change it.
    try {
      file.close();
    } catch (...) {
    }
  }
  // Failure is tested before cancellation, so a failed read keeps its own code even when a cancel
  // arrived meanwhile. freeBuffers also clears whatever the checks had recorded by then.
  if (result.code != ilcSuccess) {
    freeBuffers();
    return result;
  }
  if (cancelRequested.load(std::memory_order_relaxed) != 0) {
    dropPixels();
    result.code = ilcCancelled;
  }
  return result;
}
