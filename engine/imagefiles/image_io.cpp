/*
 * Loads JPEG and TIFF files into an image together with their camera data, and can write that data
 * out again as a separate EXIF block. load and loadInfo share loadFile, which empties the object,
 * picks a reader by the path's extension and records the file times on success. JpegMarkerSet
 * holds copies of saved JPEG markers, and keepDirectory holds a copy of a TIFF directory. exifBlob
 * draws on these and on the parsed exif record, so it belongs after a load and before the next
 * reset.
 */
#include "engine/imagefiles/image_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "engine/runtime/allocator.h"
#include "engine/runtime/text_conversion.h"
#include "engine/tiff/tiff.h"

namespace {

// Allocation code of saved JPEG marker data.
constexpr uint32_t kMarkerAllocationCode = 0x5A13C7E2u;

constexpr int32_t kTagCompression = 259;
constexpr int32_t kTagExifDirectory = 34665;
constexpr int32_t kTagIsoSpeedRatings = 34855;
constexpr int32_t kTagExposureIndex = 41493;

}  // namespace

// ---------------------------------------------------------------------------
// JpegMarkerSet

void JpegMarkerSet::clear() {
  for (int64_t i = 0; i < count; ++i) {
    if (entries[i].data) freeMemory(entries[i].data);
    entries[i] = Entry{};
  }
  count = 0;
}

void JpegMarkerSet::takeFrom(jpeg_decompress_struct* decompressor) {
  clear();
  // The marker list belongs to the decompressor and goes away with it, so the data is copied.
  // Markers beyond kMaxMarkers are dropped; an empty one still takes a slot, with length 0.
  for (jpeg_saved_marker_ptr m = decompressor->marker_list; m && count < kMaxMarkers; m = m->next) {
    Entry& e = entries[count];
    e.marker = static_cast<uint8_t>(m->marker);
    e.length = m->data_length;
    if (e.length > 0 && m->data) {
      e.data = static_cast<uint8_t*>(Malloc(e.length, kMarkerAllocationCode));
      std::memcpy(e.data, m->data, e.length);
    } else {
      e.length = 0;
    }
    ++count;
  }
}

const JpegMarkerSet::Entry* JpegMarkerSet::find(uint8_t marker) const {
  for (int64_t i = 0; i < count; ++i) {
    if (entries[i].marker == marker) return &entries[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// ImageIO

ImageIO::ImageIO() { exif.clear(); }

ImageIO::~ImageIO() {
  resetFileInfo();
  Image::freeBuffers();
  removeTemporaryFile();
  markers.clear();
}

void ImageIO::removeTemporaryFile() {
  if (!temporaryFilePath) return;
  std::remove(temporaryFilePath);
  // The path must come from malloc or a relative such as strdup. Nulling it afterwards makes a
  // second call do nothing.
  std::free(temporaryFilePath);
  temporaryFilePath = nullptr;
}

void ImageIO::freeBuffers() {
  resetFileInfo();
  Image::freeBuffers();
  removeTemporaryFile();
}

void ImageIO::resetFileInfo() {
  // Points into keptFile, so it is cleared before the file is released.
  keptDirectory = nullptr;
  keptFile.reset();
  markers.clear();
  exif.clear();
  xResolution = 72.0f;
  yResolution = 72.0f;
  fileKind = ifkNone;
  // The file times are left as they were; this 0 marks them as stale.
  fileInfoValid = 0;
  jpegWarningCount = 0;
  jpegWarnings[0] = 0;
  jpegHeaderWarnings[0] = 0;
  jpegDataWarnings[0] = 0;
  jpegEndMarkerMissing = false;
  jpegError[0] = 0;
}

ImageLoadResult ImageIO::load(const char* path, bool downscale, bool resetCancel) {
  return loadFile(path, downscale, resetCancel, true);
}

ImageLoadResult ImageIO::loadInfo(const char* path, bool resetCancel) {
  return loadFile(path, false, resetCancel, false);
}

ImageLoadResult ImageIO::loadFile(const char* path, bool downscale, bool resetCancel, bool readPixels) {
  freeBuffers();
  if (resetCancel) cancelRequested = 0;

  ImageLoadResult result;
  struct stat info {};
  if (!path || ::stat(path, &info) != 0) {
    result.code = ilcNoFile;
    return result;
  }
  if (::access(path, R_OK) != 0) {
    result.code = ilcNotReadable;
    return result;
  }

  const char* extension = fileExtensionOf(path);
  if (*extension == '\0' || ::strcasecmp(extension, "bmp") == 0) {
    result.code = ilcUnsupported;
  } else if (::strcasecmp(extension, "jpg") == 0 || ::strcasecmp(extension, "jpe") == 0 ||
             ::strcasecmp(extension, "jpeg") == 0) {
    result = readJpeg(path, readPixels && downscale, readPixels);
  } else if (::strcasecmp(extension, "tif") == 0 || ::strcasecmp(extension, "tiff") == 0) {
    result = readTiff(path, readPixels);
  } else {
    // PNG among them: no reader, so not a success with an empty image.
    result.code = ilcUnsupported;
  }

  if (readPixels) updateSignature();
  cancelRequested = 0;
  if (result.code == ilcSuccess) {
    // Asked again after reading, as the read itself can change the access time.
    if (::stat(path, &info) == 0) {
      accessTime = static_cast<int64_t>(info.st_atime);
      modificationTime = static_cast<int64_t>(info.st_mtime);
    }
    fileInfoValid = 1;
  }
  return result;
}

void ImageIO::setExif(TiffDirectory* directory) {
  if (!directory) return;
  exif.parseDirectory(directory);
  // fileKind must be set before this call. A BMP or TIFF for which no compression value was found
  // counts as uncompressed, and exifBlob later turns the 255 back into a TIFF tag.
  if (exif.compressionValid == 0 && (fileKind == ifkBmp || fileKind == ifkTiff)) {
    exif.compression = 255;
    exif.compressionValid = 1;
  }
}

void ImageIO::keepDirectory(const TiffDirectory* directory) {
  keptDirectory = nullptr;
  // The source must not be the directory already kept, because that one is released before the
  // copy is made.
  keptFile.reset();
  if (!directory) return;
  keptFile = std::make_unique<TiffImageFile>();
  keptDirectory = keptFile->appendDirectory();
  keptDirectory->copyFrom(*directory);
}

bool ImageIO::findExifMarker(const uint8_t** data, uint32_t* length) const {
  *data = nullptr;
  *length = 0;
  const JpegMarkerSet::Entry* app1 = markers.find(0xE1);
  // Six bytes are compared: the five written out and the literal's own terminator, matching the
  // two NULs after Exif. The returned pointer starts behind them and points into markers, so it
  // lasts until they are cleared.
  if (!app1 || app1->length < 6 || std::memcmp(app1->data, "Exif\0", 6) != 0) return false;
  *data = app1->data + 6;
  *length = app1->length - 6;
  return true;
}

uint32_t ImageIO::exifBlob(char* buffer, int32_t capacity) {
  TiffImageFile blob;
  blob.openMemory(buffer, capacity, "w");
  TiffDirectory* target = blob.appendDirectory();

  if (keptDirectory) {
    target->copyFrom(*keptDirectory);
  } else {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!findExifMarker(&data, &length)) {
      // Dropped without writing anything.
      return 0;
    }
    TiffImageFile source;
    source.openMemory(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<int32_t>(length), "r");
    if (const TiffDirectory* first = source.directory(0)) target->copyFrom(*first);
    source.close();
  }

  // In TIFF, Compression 1 means uncompressed, which the record expresses as 255.
  if (exif.compressionValid == 1 && exif.compression == 255) {
    target->addEntry(TiffTagEntryT<unsigned short>(kTagCompression, tftShort, 1, 1));
  }

  // The ISO goes into the block as a plain entry when the stored one would
  // not yield it: no entry, one the EXIF parser rejects (the ISO came from a
  // maker note, whose offsets do not survive the rewrite) or a value above
  // the 16-bit range.
  if (TiffDirectory* exifDirectory = target->subDirectory(kTagExifDirectory, 0)) {
    if (exif.isoValid == 1 && !exifDirectory->hasTag(kTagExposureIndex)) {
      const TiffTagEntry* stored = exifDirectory->findEntry(kTagIsoSpeedRatings);
      uint32_t storedIso = 0;
      // isoSpeedRatingOf applies the parser's own test, so an entry it accepts stays as it is up
      // to an ISO of 65535. An ISO of 102400 is written as a LONG, which has room for it.
      if (!stored || !isoSpeedRatingOf(*stored, storedIso) || exif.iso > 65535) {
        exifDirectory->addEntry(
            TiffTagEntryT<unsigned int>(kTagIsoSpeedRatings, tftLong, 1, static_cast<unsigned int>(exif.iso)));
      }
    }
  }

  int32_t size = 0;
  blob.close(&size);
  return size > 0 ? static_cast<uint32_t>(size) : 0u;
}

void ImageIO::copyInfoFrom(const ImageIO& other) {
  // Without this test freeBuffers would wipe the source.
  if (&other == this) return;
  // Drops this image's pixels, markers and kept directory too. The last two are not copied, so
  // exifBlob on the copy returns 0 until a load supplies them.
  freeBuffers();
  if (other.exif.anyFound) exif = other.exif;
  accessTime = other.accessTime;
  modificationTime = other.modificationTime;
  fileInfoValid = other.fileInfoValid;
  xResolution = other.xResolution;
  yResolution = other.yResolution;
  fileKind = other.fileKind;
}

void ImageIO::copyFrom(const ImageIO& other) {
  if (&other == this) return;
  // Must come first: it frees this image's buffers and would discard pixels copied earlier.
  copyInfoFrom(other);
  Image::copyFrom(other);
}
