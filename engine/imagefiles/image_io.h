#pragma once
// Still-image files: an Image that also remembers where its pixels came from.
// load and loadInfo choose a reader by the file's extension (JPEG or classic
// TIFF), keep the file's times, resolution and parsed camera data, and keep
// the raw EXIF source (the JPEG's saved markers, or a copy of the TIFF's
// first directory) so that exifBlob can write the EXIF block out again as a
// small TIFF structure in memory.
#include "engine/imagefiles/exif_info.h"
#include "engine/runtime/image.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct jpeg_decompress_struct;
class TiffDirectory;
class TiffImageFile;

// Result codes of loading and of both readers.
enum ImageLoadCode : int32_t {
  ilcSuccess = 0,
  ilcNoFile = 1,           // no path given, or the file does not exist
  ilcNotReadable = 2,      // the file exists but may not be read
  ilcJpegFailed = 3,       // the JPEG cannot be opened or decoded
  ilcTiffFailed = 5,       // the TIFF cannot be read or has an unsupported layout
  ilcTiffCompression = 6,  // TIFF compression other than none and PackBits
  ilcTiffLayered = 7,      // TIFF with layered image source data
  ilcTiffSamples = 9,      // RGB TIFF without 3 or 4 samples per pixel
  ilcUnsupported = 12,     // unsupported file type
  ilcCancelled = 13,       // cancelled through cancelRequested
};

struct ImageLoadResult {
  int32_t code = ilcSuccess;
  int64_t detail = 0;  // always 0
};

// Kinds of loaded file.
enum ImageFileKind : int32_t {
  ifkNone = 0,
  ifkBmp = 1,
  ifkJpeg = 2,
  ifkTiff = 3,
  ifkPng = 4,
};

// The comment and application markers saved by the JPEG decoder, in the
// decoder's order, at most 32.
class JpegMarkerSet {
 public:
  static constexpr int kMaxMarkers = 32;

  struct Entry {
    uint8_t* data = nullptr;  // engine allocator; null when the marker is empty
    uint8_t marker = 0;       // 0xE0..0xEF for APP0..APP15, 0xFE for COM
    uint32_t length = 0;      // bytes held
  };

  JpegMarkerSet() = default;
  ~JpegMarkerSet() { clear(); }
  JpegMarkerSet(const JpegMarkerSet&) = delete;
  JpegMarkerSet& operator=(const JpegMarkerSet&) = delete;

  void clear();
  // Replaces the set by copies of the decompressor's saved markers.
  void takeFrom(jpeg_decompress_struct* decompressor);
  // The first entry with this marker code, or null.
  const Entry* find(uint8_t marker) const;

  Entry entries[kMaxMarkers];
  int64_t count = 0;
};

class ImageIO : public Image {
 public:
  // Sizes accepted from files: each side and the samples of one plane.
  static constexpr int64_t kMaxSide = 65535;
  static constexpr int64_t kMaxPlaneSamples = int64_t{1} << 28;

  ImageIO();
  ~ImageIO() override;
  ImageIO(const ImageIO&) = delete;
  ImageIO& operator=(const ImageIO&) = delete;

  // Frees the pixels and the file information (file times stay) and removes
  // an owned temporary file.
  void freeBuffers() override;
  void resetFileInfo();

  // Empties the object, then reads the file chosen by its extension: jpg,
  // jpe, jpeg or tif, tiff, in any case. downscale lets the JPEG reader
  // decode large images at 1/2, 1/4 or 1/8 of their width.
  ImageLoadResult load(const char* path, bool downscale, bool resetCancel);
  // The same, recording only the format, resolution and camera data.
  ImageLoadResult loadInfo(const char* path, bool resetCancel);

  // The EXIF block of the loaded file as a classic TIFF structure of at most
  // capacity bytes; the bytes written, 0 without an EXIF source. Errors of
  // the TIFF library (a buffer too small, unreadable EXIF data) pass on.
  uint32_t exifBlob(char* buffer, int32_t capacity);

  // File information (camera data when any was found, times, resolution,
  // kind), not the pixels, markers or kept directory.
  void copyInfoFrom(const ImageIO& other);
  // File information and a deep copy of the pixels.
  void copyFrom(const ImageIO& other);
  using Image::copyFrom;

  // Helpers of the readers.
  void setExif(TiffDirectory* directory);
  void keepDirectory(const TiffDirectory* directory);
  bool findExifMarker(const uint8_t** data, uint32_t* length) const;

  // The readers (jpeg_reader.cpp, tiff_pixel_reader.cpp).
  ImageLoadResult readJpeg(const char* path, bool downscale, bool readPixels);
  ImageLoadResult readTiff(const char* path, bool readPixels);

  int64_t accessTime = 0;        // seconds since 1970
  int64_t modificationTime = 0;  // seconds since 1970
  uint8_t fileInfoValid = 0;
  char* temporaryFilePath = nullptr;  // owned (malloc); the file is removed with the pixels
  JpegMarkerSet markers;
  std::atomic<uint8_t> cancelRequested{0};  // set by the owner, from any thread
  std::unique_ptr<TiffImageFile> keptFile;  // empty in-memory file object holding keptDirectory
  TiffDirectory* keptDirectory = nullptr;   // owned by keptFile
  ExifInfo exif;
  float xResolution = 72.0f;  // dots per inch
  float yResolution = 72.0f;
  int32_t fileKind = ifkNone;
  // libjpeg's warnings during the last JPEG read (corrupt data, a premature
  // end of the data or the file), which do not stop the read: how many, and
  // the texts of the first different ones, "; " between them. Callers that
  // must not take a damaged frame refuse the file on the data warnings below.
  static constexpr int kJpegWarningTextBytes = 512;
  int64_t jpegWarningCount = 0;
  char jpegWarnings[kJpegWarningTextBytes] = {};
  // The same warnings by where libjpeg raised them. Header warnings came
  // before the first scan (stray bytes before a marker): the pixels are
  // whole. Data warnings came while the scans were decoded (corrupt or
  // missing data): the pixels may be damaged. The end of the file met after
  // every scan was complete (only the end marker missing) is no data warning
  // but jpegEndMarkerMissing.
  char jpegHeaderWarnings[kJpegWarningTextBytes] = {};
  char jpegDataWarnings[kJpegWarningTextBytes] = {};
  bool jpegEndMarkerMissing = false;
  // libjpeg's words for the error that stopped the last JPEG read, if one did.
  char jpegError[kJpegWarningTextBytes] = {};

 private:
  ImageLoadResult loadFile(const char* path, bool downscale, bool resetCancel, bool readPixels);
  void removeTemporaryFile();
};
