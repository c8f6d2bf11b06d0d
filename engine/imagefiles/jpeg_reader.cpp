// The JPEG reader: libjpeg decodes the file row by row into 8-bit planes (or
// only its header, for information), keeping the comment and application
// markers; the EXIF block of the first APP1 marker fills the camera data. A
// file whose compressed data ends before its image is complete is read as
// libjpeg decodes it (the rest grey), unless the file is far too short for
// the frame it claims; libjpeg's warnings are counted and their texts kept
// for the caller, by where libjpeg raised them (the header, or the scans).
#include "engine/imagefiles/jpeg_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/imagefiles/image_io.h"
#include "engine/runtime/error_log.h"
#include "engine/tiff/tiff.h"

namespace {

// The error manager with the recovery point directly behind it, so that the
// library's pointer to the manager also leads to the jump buffer.
// Texts of the first different warnings, "; " between them.
struct WarningTexts {
  char text[ImageIO::kJpegWarningTextBytes] = {};
  size_t length = 0;

  // Keeps a warning's text unless it is there already or does not fit whole.
  void keep(const char* warning) {
    const size_t n = std::strlen(warning);
    if (n == 0 || std::strstr(text, warning)) return;
    const size_t separator = length > 0 ? 2 : 0;
    if (length + separator + n + 1 > sizeof text) return;
    if (separator) std::memcpy(text + length, "; ", 2);
    std::memcpy(text + length + separator, warning, n + 1);
    length += separator + n;
  }
};

struct JpegErrorRecord {
  jpeg_error_mgr manager;
  std::jmp_buf recovery;
  // The decoder needed compressed data that is not there: the file or the
  // data segment ended before the image was complete.
  bool dataEnded = false;
  // The header (everything before the first scan) has been read: later
  // warnings are about the scans.
  bool headerRead = false;
  // The file ended while the scans were read (libjpeg then supplies an end
  // marker of its own); whether any data was missed is decided at the end.
  bool fileEnded = false;
  char fileEndedText[JMSG_LENGTH_MAX] = {};
  // The components that appeared in a scan (a bit per component index),
  // for a sequential file of several scans.
  uint32_t scannedComponents = 0;
  WarningTexts warnings;  // all of them
  WarningTexts headerWarnings;
  WarningTexts dataWarnings;
  char error[JMSG_LENGTH_MAX] = {};  // the error that stopped the read
  jpeg_progress_mgr progress{};
};

// Notes the components of the scan being read.
void noteScanComponents(const jpeg_decompress_struct& decompressor, JpegErrorRecord& record) {
  for (int i = 0; i < decompressor.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* component = decompressor.cur_comp_info[i];
    if (component && component->component_index >= 0 && component->component_index < 32)
      record.scannedComponents |= 1u << component->component_index;
  }
}

// libjpeg calls it between the scans it reads while decompression starts
// (a progressive or multi-scan file) and once a row: the scan's components.
void noteProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  noteScanComponents(*reinterpret_cast<j_decompress_ptr>(info), *reinterpret_cast<JpegErrorRecord*>(info->err));
}

// Warnings and trace messages do not stop the read and are not printed
// (libjpeg's own handler writes them to standard error). Warnings are
// counted as libjpeg counts them and their texts kept for the caller (the
// image's jpegWarnings), who decides whether a frame with damaged data will
// do; the one that says the decoder ran out of data is noted for the
// plausibility check below. (The end of the file alone is no such sign: the
// decoder reads ahead, so a file that lacks only its end marker also
// reaches it.) Called inside the library: nothing here may throw.
void noteMessage(j_common_ptr info, int level) {
  auto* record = reinterpret_cast<JpegErrorRecord*>(info->err);
  if (level >= 0) return;
  ++info->err->num_warnings;
  const int code = info->err->msg_code;
  if (code == JWRN_HIT_MARKER) record->dataEnded = true;
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  record->warnings.keep(text);
  if (!record->headerRead) {
    record->headerWarnings.keep(text);
  } else if (code == JWRN_JPEG_EOF) {
    record->fileEnded = true;
    std::memcpy(record->fileEndedText, text, sizeof text);
  } else {
    record->dataWarnings.keep(text);
  }
}

// Whether every scan the frame needs was read whole: no scan's data ended
// early, and each coefficient of a progressive file reached full precision,
// or each component of a sequential file appeared in a scan. Asked before
// the image's memory (where libjpeg keeps the precisions) is released.
bool scansComplete(const jpeg_decompress_struct& decompressor, const JpegErrorRecord& record) {
  if (record.dataEnded) return false;
  if (decompressor.progressive_mode) {
    if (!decompressor.coef_bits) return false;
    for (int c = 0; c < decompressor.num_components; ++c) {
      for (int k = 0; k < DCTSIZE2; ++k) {
        if (decompressor.coef_bits[c][k] != 0) return false;
      }
    }
    return true;
  }
  const uint32_t all = (1u << decompressor.num_components) - 1;  // 1 or 3 components here
  return (record.scannedComponents & all) == all;
}

constexpr unsigned kMarkerLengthLimit = 65535;

// Coded JPEG data takes at least two bits per 8 x 8 block of each component,
// so a whole file holds at least one byte per 256 samples. A file whose data
// ended early is still read while it holds a quarter of that; shorter, its
// frame header claims far more than the file ever held (a few hundred bytes
// would otherwise cost a huge frame's memory and decoding, all grey).
constexpr int64_t kSamplesPerByteOfCutFile = 1024;

bool plausiblyCut(int64_t fileBytes, int64_t width, int64_t height, int components) {
  return fileBytes * kSamplesPerByteOfCutFile >= width * height * components;
}

bool acceptableSize(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= ImageIO::kMaxSide && height <= ImageIO::kMaxSide &&
         width * height <= ImageIO::kMaxPlaneSamples;
}

// Every libjpeg call of one read. The error exit long-jumps back into
// decodeJpegStream, past this frame, so only plain data lives here and in
// the library frames between: no object with a destructor is skipped. The
// functions called from here that are not libjpeg's (allocation, marker
// copies) return before the next library call, or throw when memory runs
// out. Returns false for any failure; the caller empties the image.
bool decodeJpegFrames(jpeg_decompress_struct& decompressor, JpegErrorRecord& errors, ImageIO* image,
                      std::FILE* file, int64_t fileBytes, bool downscale, bool readPixels) {
  jpeg_create_decompress(&decompressor);
  errors.progress.progress_monitor = noteProgress;
  decompressor.progress = &errors.progress;
  jpeg_stdio_src(&decompressor, file);
  jpeg_save_markers(&decompressor, JPEG_COM, kMarkerLengthLimit);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(&decompressor, JPEG_APP0 + i, kMarkerLengthLimit);
  jpeg_read_header(&decompressor, TRUE);
  errors.headerRead = true;
  noteScanComponents(decompressor, errors);
  image->markers.takeFrom(&decompressor);

  const int64_t width = decompressor.image_width;
  const int64_t height = decompressor.image_height;
  const int components = decompressor.num_components;
  if (!acceptableSize(width, height) || (components != 1 && components != 3)) {
    jpeg_destroy_decompress(&decompressor);
    return false;
  }

  image->xResolution = 72.0f;
  image->yResolution = 72.0f;
  if (decompressor.saw_JFIF_marker) {
    if (decompressor.density_unit == 1) {
      image->xResolution = static_cast<float>(decompressor.X_density);
      image->yResolution = static_cast<float>(decompressor.Y_density);
    } else if (decompressor.density_unit == 2) {
      image->xResolution = static_cast<float>(decompressor.X_density * 2.54);
      image->yResolution = static_cast<float>(decompressor.Y_density * 2.54);
    }
  }

  if (readPixels && downscale) {
    decompressor.dct_method = JDCT_IFAST;
    decompressor.do_fancy_upsampling = FALSE;
    decompressor.do_block_smoothing = FALSE;
    decompressor.scale_num = 1;
    decompressor.scale_denom = 1u << jpegDownscaleHalvings(width);
  }

  if (readPixels) {
    jpeg_start_decompress(&decompressor);  // a progressive file is read whole here
    if (errors.dataEnded && !plausiblyCut(fileBytes, width, height, components)) {
      jpeg_destroy_decompress(&decompressor);
      return false;
    }
    const int64_t outWidth = decompressor.output_width;
    const int64_t outHeight = decompressor.output_height;
    const int outComponents = decompressor.output_components;
    const bool grey = outComponents == 1;
    if (outWidth <= 0 || outHeight <= 0 || (outComponents != 1 && outComponents != 3) ||
        !image->allocate(outWidth, outHeight, stUInt8, grey, false, true)) {
      jpeg_destroy_decompress(&decompressor);
      return false;
    }
    JSAMPARRAY row = (*decompressor.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
                                                       static_cast<JDIMENSION>(outWidth * outComponents), 1);
    bool cancelled = false;
    while (decompressor.output_scanline < decompressor.output_height) {
      if (image->cancelRequested.load(std::memory_order_relaxed) != 0) {
        jpeg_abort_decompress(&decompressor);
        cancelled = true;
        break;
      }
      if (jpeg_read_scanlines(&decompressor, row, 1) != 1 ||
          (errors.dataEnded && !plausiblyCut(fileBytes, width, height, components))) {
        jpeg_destroy_decompress(&decompressor);
        return false;
      }
      const int64_t y = static_cast<int64_t>(decompressor.output_scanline) - 1;
      const JSAMPLE* in = row[0];
      if (grey) {
        std::memcpy(static_cast<uint8_t*>(image->planes[0]) + y * outWidth, in, static_cast<size_t>(outWidth));
      } else {
        uint8_t* r = static_cast<uint8_t*>(image->planes[0]) + y * outWidth;
        uint8_t* g = static_cast<uint8_t*>(image->planes[1]) + y * outWidth;
        uint8_t* b = static_cast<uint8_t*>(image->planes[2]) + y * outWidth;
        for (int64_t x = 0; x < outWidth; ++x) {
          r[x] = in[3 * x];
          g[x] = in[3 * x + 1];
          b[x] = in[3 * x + 2];
        }
      }
    }
    if (!cancelled) {
      // The end of the file met in the scans (a baseline file meets it
      // here, looking for the end marker) is harmless when every scan is
      // whole: only the end marker is missing. Otherwise data is missing.
      const bool complete = scansComplete(decompressor, errors);
      jpeg_finish_decompress(&decompressor);
      if (errors.fileEnded) {
        if (complete) {
          image->jpegEndMarkerMissing = true;
        } else {
          errors.dataWarnings.keep(errors.fileEndedText);
        }
      }
    }
  } else {
    image->grey = components == 1;
    image->width = width;
    image->height = height;
    image->sampleType = stUInt8;
    image->bytesPerSample = 1;
    image->planes[0] = image->planes[1] = image->planes[2] = nullptr;
    image->alpha = nullptr;
    image->hasBuffers = false;
    image->fieldLayout = flProgressive;
  }

  jpeg_destroy_decompress(&decompressor);
  return true;
}

// The recovery point of the error exit, and the release of the library's
// memory when an allocation of ours fails: the out-of-memory error still
// reaches the caller. On failure, error (JMSG_LENGTH_MAX bytes) receives
// libjpeg's words when the library stopped the read, else an empty text.
bool decodeJpegStream(ImageIO* image, std::FILE* file, int64_t fileBytes, bool downscale, bool readPixels,
                      char* error) {
  jpeg_decompress_struct decompressor;
  JpegErrorRecord errors;
  std::memset(&decompressor, 0, sizeof decompressor);
  decompressor.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegErrorExit;
  errors.manager.emit_message = noteMessage;
  if (setjmp(errors.recovery) != 0) {
    jpeg_destroy_decompress(&decompressor);
    std::memcpy(error, errors.error, sizeof errors.error);
    return false;
  }
  bool decoded = false;
  try {
    decoded = decodeJpegFrames(decompressor, errors, image, file, fileBytes, downscale, readPixels);
  } catch (...) {
    jpeg_destroy_decompress(&decompressor);
    throw;
  }
  if (decoded) {
    image->jpegWarningCount = errors.manager.num_warnings;
    std::memcpy(image->jpegWarnings, errors.warnings.text, sizeof errors.warnings.text);
    std::memcpy(image->jpegHeaderWarnings, errors.headerWarnings.text, sizeof errors.headerWarnings.text);
    std::memcpy(image->jpegDataWarnings, errors.dataWarnings.text, sizeof errors.dataWarnings.text);
  }
  return decoded;
}

// Closes the file when the read ends, also by an exception.
struct JpegFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void jpegErrorExit(jpeg_common_struct* info) {
  JpegErrorRecord* record = reinterpret_cast<JpegErrorRecord*>(info->err);
  (*info->err->format_message)(info, record->error);
  std::longjmp(record->recovery, 1);
}

int jpegDownscaleHalvings(int64_t width) {
  int halvings = 0;
  while (width > 512 && halvings < 3) {
    width /= 2;
    ++halvings;
  }
  return halvings;
}

ImageLoadResult ImageIO::readJpeg(const char* path, bool downscale, bool readPixels) {
  ImageLoadResult result;
  bool decoded = false;
  char error[JMSG_LENGTH_MAX] = {};
  if (const std::unique_ptr<std::FILE, JpegFileCloser> file{path ? openFile(path, "rb") : nullptr}) {
    int64_t fileBytes = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) fileBytes = std::ftell(file.get());
    std::rewind(file.get());
    decoded = decodeJpegStream(this, file.get(), fileBytes, downscale, readPixels, error);
  }

  if (!decoded) {
    freeBuffers();
    std::snprintf(jpegError, sizeof jpegError, "%s", error);
    result.code = ilcJpegFailed;
    return result;
  }
  fileKind = ifkJpeg;

  // EXIF: errors in the block are ignored; what was parsed stays.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (findExifMarker(&data, &length)) {
    TiffImageFile exifFile;
    try {
      exifFile.openMemory(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<int32_t>(length), "r");
      setExif(exifFile.directory(0));
    } catch (...) {
    }
    if (exif.xResolution != 0.0f && exif.yResolution != 0.0f) {
      xResolution = exif.xResolution;
      yResolution = exif.yResolution;
    }
    try {
      exifFile.close();
    } catch (...) {
    }
  }

  hasBuffers = readPixels;
  pixelsDropped = !readPixels;

  if (cancelRequested.load(std::memory_order_relaxed) != 0) {
    dropPixels();
    result.code = ilcCancelled;
  }
  return result;
}
