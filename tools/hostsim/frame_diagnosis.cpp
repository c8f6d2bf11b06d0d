/*
 * Finds out in words why an image file failed to load, or loaded with damage, by looking at its
 * bytes or TIFF tags a second time. loadImage runs the reader and, when that fails, asks
 * memoryShortfall first and then loadFailureReason, which passes the code on to jpegReason or
 * tiffReason; these test one cause after another, and the first that fits is the answer. A JPEG
 * that loads is still refused if jpegDamage finds decoding warnings, and float planes are refilled
 * from the file by readFloatSamples or, where that fails, converted back by restoreFloatValues. In
 * the helpers that return a reason, an empty string means that nothing was found. No state is kept
 * between calls: the file is opened afresh by its path.
 */
#include "tools/hostsim/frame_diagnosis.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/imagefiles/exif_entry_values.h"
#include "engine/imagefiles/image_io.h"
#include "engine/tiff/tiff.h"
#include "engine/tiff/tiff_image.h"

namespace framediagnosis {
namespace {

// A file that cannot be opened gives the same empty vector as one of zero bytes. scanJpeg answers
// that with jpeg false, tiffHeaderReason with "not a TIFF file".
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// stat follows links, so a link to a folder counts as a folder; a path that stat cannot reach does
// not.
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sides are tested before the product, so the multiplication sees only values within kMaxSide
// and cannot overflow. Zero and negative sizes fail.
bool supportedSize(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= ImageIO::kMaxSide && height <= ImageIO::kMaxSide &&
         width * height <= ImageIO::kMaxPlaneSamples;
}

// The limits are spelt out in this text, so a change to ImageIO::kMaxSide or kMaxPlaneSamples
// needs a change here as well.
std::string sizeText(int64_t width, int64_t height) {
  return "the image size " + std::to_string(width) + " x " + std::to_string(height) +
         " is not supported (at most 65535 pixels on a side and 268,435,456 pixels)";
}

// What the marker segments of a JPEG file say: its frame header and whether
// the data reaches the end-of-image marker.
struct JpegFacts {
  bool jpeg = false;      // starts with the start-of-image marker
  bool complete = false;  // the end-of-image marker was reached
  bool reserved = false;  // the walk met a reserved marker code (libjpeg stops there)
  // The three values below come from a frame header and stay 0 until one is met; test this flag
  // before using them.
  bool sawFrame = false;
  int64_t width = 0;
  int64_t height = 0;
  int components = 0;
};

// The codes from C0 to CF start frame headers except C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditions), whose contents must not be taken for a size.
bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool isRestartMarker(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Goes from marker to marker by the segment lengths, without decoding. A thumbnail inside an
// application segment is jumped over whole, so its own end-of-image marker does not count. A
// return with both complete and reserved false means that the data ran out or a length made no
// sense.
JpegFacts scanJpeg(const std::vector<uint8_t>& b) {
  JpegFacts f;
  const size_t n = b.size();
  if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return f;
  f.jpeg = true;
  size_t i = 2;
  for (;;) {
    while (i < n && b[i] != 0xFF) ++i;  // stray bytes before a marker
    while (i < n && b[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return f;
    const uint8_t m = b[i++];
    if (m == 0xD9) {
      f.complete = true;
      return f;
    }
    // These codes stand alone with no length after them; reading the next two bytes as a length
    // would throw the walk off.
    if (m == 0x00 || m == 0x01 || isRestartMarker(m)) continue;
    // Nothing says how long a segment with such a code is, so the walk cannot go on. The separate
    // flag lets jpegReason call this damage rather than truncation.
    if (m < 0xC0) {
      f.reserved = true;
      return f;
    }
    if (i + 2 > n) return f;
    // The length is big-endian and counts its own two bytes, so less than 2 is impossible. With 00
    // 11 it is 17, and 17 bytes on from the first length byte stands the next marker.
    const size_t length = size_t(b[i]) << 8 | b[i + 1];
    if (length < 2 || i + length > n) return f;
    // A length of 8 or more, already known to lie inside the data, makes b[i + 7] readable. Behind
    // the length and one precision byte come height, width and component count: 02 D0 05 00 is a
    // height of 720 and a width of 1280.
    if (isFrameMarker(m) && length >= 8) {
      f.sawFrame = true;
      f.height = int64_t(b[i + 3]) << 8 | b[i + 4];
      f.width = int64_t(b[i + 5]) << 8 | b[i + 6];
      f.components = b[i + 7];
    }
    i += length;
    // A scan header is followed by compressed data that has no length of its own, so its end has
    // to be searched for. A progressive file passes here once for every scan.
    if (m == 0xDA) {
      // Entropy-coded data up to the next marker that is neither a stuffed
      // zero nor a restart marker.
      while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0x00 && !isRestartMarker(b[i + 1]))) ++i;
      // A marker needs two bytes, so one last byte cannot be one. Otherwise i stands on the 0xFF
      // of the next marker and the outer loop takes it from there.
      if (i + 1 >= n) return f;
    }
  }
}

// Goes from the most specific cause to the least: not a JPEG, an unsupported component count, an
// unsupported size, cut short, and damage for what is left. image may be null; then libjpeg's
// words are left out.
std::string jpegReason(const std::string& path, const ImageIO* image) {
  const std::vector<uint8_t> bytes = fileBytes(path);
  if (bytes.empty()) return "the file is empty";
  const JpegFacts f = scanJpeg(bytes);
  if (!f.jpeg) return "the file is not a JPEG file";
  // Without a frame header the count is still 0, which would be reported as a file with 0
  // components. A CMYK JPEG ends here with 4.
  if (f.sawFrame && f.components != 1 && f.components != 3)
    return "only grey and RGB JPEG files are read (this one has " + std::to_string(f.components) +
           " colour components)";
  if (f.sawFrame && !supportedSize(f.width, f.height)) return sizeText(f.width, f.height);
  const std::string words = image && image->jpegError[0] ? std::string("libjpeg: ") + image->jpegError : "";
  // A walk stopped by a reserved marker has not reached the end either, but that says nothing
  // about missing data, so it goes on to the damage text.
  if (!f.complete && !f.reserved) {
    return "the JPEG file is truncated (its data ends before the end-of-image marker" +
           (words.empty() ? std::string() : "; " + words) + ")";
  }
  return "the JPEG data is damaged" + (words.empty() ? std::string() : " (" + words + ")");
}

// Takes the value of the TIFF Compression tag. Uncompressed (1) and PackBits have no name here
// because the reader accepts them; they would come out as a number.
std::string compressionName(uint16_t c) {
  switch (c) {
    case 2:
    case 3:
    case 4:
      return "CCITT";
    case 5:
      return "LZW";
    case 6:
    case 7:
      return "JPEG";
    case 8:
    case 32946:
      return "Deflate";
    case 34712:
      return "JPEG 2000";
    default:
      return "number " + std::to_string(c);
  }
}

// tiffReason calls this for values above 2 only, as 0 to 2 are the two kinds of grey and RGB.
std::string photometricName(uint16_t p) {
  switch (p) {
    case 3:
      return "palette colour";
    case 4:
      return "transparency mask";
    case 5:
      return "CMYK";
    case 6:
      return "YCbCr";
    case 8:
    case 9:
    case 10:
      return "CIE L*a*b*";
    default:
      return "photometric interpretation " + std::to_string(p);
  }
}

// The caller must make sure that at + bytes lies within b and that bytes is at most 4. The bytes
// 00 2A give 42 in big-endian order and 10752 in little-endian order.
uint32_t fileValue(const std::vector<uint8_t>& b, size_t at, int bytes, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t byte = b[at + size_t(i)];
    v |= big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
  }
  return v;
}

// What the header of a TIFF file says when the library finds no image in it:
// another kind of TIFF, or a first directory the file does not hold whole.
std::string tiffHeaderReason(const std::string& path) {
  const std::vector<uint8_t> b = fileBytes(path);
  const bool big = b.size() >= 2 && b[0] == 'M' && b[1] == 'M';
  if (!big && !(b.size() >= 2 && b[0] == 'I' && b[1] == 'I')) return "the file is not a TIFF file";
  // Tested before the mark and the directory offset are read, since fileValue checks no bounds.
  if (b.size() < 8) return "the TIFF file is truncated (it ends inside its 8-byte header)";
  const uint32_t magic = fileValue(b, 2, 2, big);
  if (magic == 43) return "BigTIFF files are not read, only classic TIFF files";
  if (magic != 42) return "the file is not a TIFF file (its header has no TIFF mark)";
  const uint32_t offset = fileValue(b, 4, 4, big);
  const std::string size = std::to_string(b.size());
  // Added in 64 bits: an offset close to 4 GiB would wrap round in 32 bits and pass. The 2 bytes
  // are the directory's entry count, which the next step reads.
  if (uint64_t(offset) + 2 > b.size()) {
    return "the TIFF file is truncated (its image directory at byte " + std::to_string(offset) +
           " lies past the end of the file of " + size + " bytes)";
  }
  // A directory is its 2-byte count, 12 bytes an entry and a 4-byte offset of the next directory.
  // At offset 8 with 11 entries it ends at 8 + 2 + 132 + 4 = 146.
  const uint64_t end = uint64_t(offset) + 2 + 12 * uint64_t(fileValue(b, offset, 2, big)) + 4;
  if (end > b.size()) {
    return "the TIFF file is truncated (its image directory ends at byte " + std::to_string(end) +
           ", past the end of the file of " + size + " bytes)";
  }
  return {};
}

// The reasons of the TIFF reader's codes, found by opening the file again
// with the TIFF library and asking its first directory what the reader asks.
std::string tiffReason(const std::string& path, int32_t code) {
  // Asked before the library opens the file, so that a BigTIFF or a file cut off in its header or
  // first directory gets its own words instead of those of a TiffError.
  if (const std::string header = tiffHeaderReason(path); !header.empty()) return header;
  try {
    TiffImageFile file;
    file.open(path.c_str(), "r");
    TiffDirectory* d = file.directory(0);
    if (!d) return "the TIFF file holds no image";
    // This code and the next two name their cause already and need just the details. The general
    // failure code is explained by elimination further down.
    if (code == ilcTiffCompression)
      return "only uncompressed and PackBits TIFF files are read (this one uses " + compressionName(d->compression()) +
             " compression)";
    if (code == ilcTiffLayered) return "TIFF files with layers (image source data) are not read";
    if (code == ilcTiffSamples) {
      // Tag 277 is SamplesPerPixel. Its absence is said in words, so that no default value is
      // shown as if the file had stated it.
      const std::string samples = d->hasTag(277) ? std::to_string(d->samplesPerPixel()) : "no count";
      return "an RGB TIFF file must have 3 or 4 samples per pixel (this one has " + samples + ")";
    }
    if ((d->io()->flags() & TiffIO::Tiled) != 0) return "tiled TIFF files are not read, only TIFF files in strips";
    if (!d->hasTag(256) || !d->hasTag(257)) return "the TIFF file gives no image width or length";
    if (!supportedSize(d->imageWidth(), d->imageLength())) return sizeText(d->imageWidth(), d->imageLength());
    if (!d->hasTag(262)) return "the TIFF file does not say whether it is grey or RGB (no PhotometricInterpretation)";
    // Read after the tag is known to be there; 0 and 1 are grey, 2 is RGB.
    const uint16_t photometric = d->photometricInterpretation();
    if (photometric > 2)
      return "only grey and RGB TIFF files are read (this one is " + photometricName(photometric) + ")";
    const std::vector<uint16_t> bits = d->bitsPerSample();
    if (!d->hasTag(258) || bits.empty()) return "the TIFF file gives no BitsPerSample";
    // The first sample's depth stands for the others; the list is known not to be empty by now.
    if (bits.front() != 8 && bits.front() != 16 && bits.front() != 32)
      return "only 8-bit, 16-bit and 32-bit samples are read (this file has " + std::to_string(bits.front()) +
             " bits per sample)";
    // Tag 339 is SampleFormat, where 1 and 2 are unsigned and signed integers. A file without the
    // tag is not blamed here and goes on to the later tests.
    unsigned short format = 0;
    if (bits.front() == 32 && d->hasTag(339) && exifvalues::firstValue(*d->findEntry(339), format) &&
        (format == 1 || format == 2))
      return "32-bit samples are read only as floating point (this file stores integers)";
    const uint16_t planar = d->planarConfiguration();
    if (planar != 1 && planar != 2) return "the TIFF file has an unknown PlanarConfiguration " + std::to_string(planar);
    if (planar == 2 && photometric != 2) return "a grey TIFF image stored in separate sample planes is not read";
    // By now the tags explain nothing, so the strips' places in the file are checked; if these
    // hold too, the general sentence remains.
    if (const std::string missing = missingDataReason(path); !missing.empty()) return missing;
    return "the TIFF image data is damaged or truncated";
  } catch (const TiffError& e) {
    return std::string("the file is not a readable TIFF file (") + e.what() + ")";
  }
}

// A dot before the last slash belongs to a folder: "/clips.v2/frame" has no extension. ASCII
// letters alone are lowered, so the result does not depend on the locale.
std::string extensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// Why the strips of the first directory of a TIFF file are not all in the
// file; empty when they are (or when the library cannot say).
std::string tiffStripReason(const std::string& path) {
  try {
    TiffImageFile file;
    file.open(path.c_str(), "r");
    TiffDirectory* d = file.directory(0);
    // Tiles are not checked here; an empty answer means no verdict, not that the data is known to
    // be whole.
    if (!d || (d->io()->flags() & TiffIO::Tiled) != 0) return {};
    const int64_t size = d->io()->size();
    const std::vector<uint32_t> offsets = d->stripOffsets();
    const std::vector<uint32_t> counts = d->stripByteCounts();
    if (offsets.empty()) return "the TIFF file gives no StripOffsets (where its pixel data lies)";
    // The loop below reads counts at every index of offsets, so a shorter list must be turned away
    // first.
    if (counts.size() < offsets.size()) return "the TIFF file gives no StripByteCounts for every strip";
    // The rows an uncompressed strip must hold.
    const int64_t width = d->imageWidth(), height = d->imageLength();
    const std::vector<uint16_t> bits = d->bitsPerSample();
    const bool planes = d->planarConfiguration() == 2;
    // With separate planes a strip row holds one sample per pixel, otherwise all of them. A 16-bit
    // RGB row of 1920 pixels takes 1920 * 3 * 16 / 8 = 11520 bytes.
    const int64_t rowBytes = width * (planes ? 1 : d->samplesPerPixel()) * (bits.empty() ? 8 : bits.front()) / 8;
    // RowsPerStrip may be far larger than the image when there is one strip, so it is cut to the
    // height. 1080 rows in strips of 64 make (1080 + 63) / 64 = 17 strips, the last with 56 rows.
    const int64_t rowsPerStrip = std::min<int64_t>(d->rowsPerStrip(), height);
    const int64_t stripsPerPlane = rowsPerStrip > 0 ? (height + rowsPerStrip - 1) / rowsPerStrip : 1;
    const bool plain = d->compression() == 1;
    for (size_t i = 0; i < offsets.size(); ++i) {
      // The reader takes an uncompressed strip's rows from its offset on,
      // whatever its byte count says.
      int64_t end = int64_t(offsets[i]) + counts[i];
      if (plain && rowsPerStrip > 0) {
        // With separate planes the strips of one plane follow those of another, so the row count
        // starts again with each: at 17 strips a plane, index 17 begins at row 0. A strip that
        // would start below the image is judged by its byte count alone.
        const int64_t first = int64_t(i % size_t(stripsPerPlane)) * rowsPerStrip;
        if (first < height) end = std::max(end, int64_t(offsets[i]) + std::min(rowsPerStrip, height - first) * rowBytes);
      }
      const std::string which = offsets.size() == 1 ? "its pixel data" : "strip " + std::to_string(i + 1) + " of " +
                                                                              std::to_string(offsets.size());
      // A start equal to the size is past the end as well, since the last byte lies at size - 1.
      // An end equal to the size, tested next, is in order.
      if (int64_t(offsets[i]) >= size) {
        return "the TIFF file is truncated (" + which + " starts at byte " + std::to_string(offsets[i]) +
               ", past the end of the file of " + std::to_string(size) + " bytes)";
      }
      if (end > size) {
        return "the TIFF file is truncated (" + which + " ends at byte " + std::to_string(end) +
               ", past the end of the file of " + std::to_string(size) + " bytes)";
      }
    }
  } catch (const TiffError&) {
  }
  // Also reached when the library threw: the strips could not be judged, and the callers treat
  // that as nothing missing.
  return {};
}

}  // namespace

// The kind is chosen by the extension, not by the content; any other extension gives an empty
// text.
std::string missingDataReason(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg") {
    return jpegEndsEarly(path) ? "the JPEG file is truncated (its data ends before the end-of-image marker)"
                               : std::string();
  }
  if (ext == "tif" || ext == "tiff") return tiffStripReason(path);
  return {};
}

std::string loadFailureReason(const std::string& path, int32_t code, const ImageIO* image) {
  // Asked before the code is looked at, because a folder named like an image would otherwise be
  // explained as a damaged file. The two codes left out have a text that fits a folder too.
  if (code != ilcNoFile && code != ilcNotReadable && isFolder(path)) return "it is a folder, not an image file";
  switch (code) {
    case ilcNoFile:
      return path.empty() ? "no file name given" : "the file does not exist";
    case ilcNotReadable:
      return "the file may not be read (permission denied)";
    case ilcJpegFailed:
      return jpegReason(path, image);
    case ilcTiffFailed:
    case ilcTiffCompression:
    case ilcTiffLayered:
    case ilcTiffSamples:
      return tiffReason(path, code);
    case ilcUnsupported:
      if (extensionOf(path) == "png") return "PNG files are not read, only JPEG and TIFF files";
      return "only JPEG and TIFF files are read (extensions jpg, jpe, jpeg, tif, tiff)";
    case ilcCancelled:
      return "reading was cancelled";
    default:
      return "the image reader failed";
  }
}

// Allocates planes of the size in the header as a trial and drops them on return, so the answer
// holds just for this moment. A size beyond the limits gives an empty text and is left for
// loadFailureReason to name.
std::string memoryShortfall(const std::string& path) {
  ImageIO header;
  if (header.loadInfo(path.c_str(), true).code != ilcSuccess || !supportedSize(header.width, header.height)) return {};
  // The readers answer planes they could not allocate as a file they could not read.
  Image planes;
  if (planes.allocate(header.width, header.height, header.sampleType, header.grey, false, true)) return {};
  return "there is not enough memory to read its " + std::to_string(header.width) + " x " +
         std::to_string(header.height) + " pixels (the file itself may be intact)";
}

bool jpegEndsEarly(const std::string& path) {
  const std::string ext = extensionOf(path);
  // Tested before the file is read, so that a large TIFF is not brought into memory for nothing.
  if (ext != "jpg" && ext != "jpe" && ext != "jpeg") return false;
  const JpegFacts f = scanJpeg(fileBytes(path));
  return f.jpeg && !f.complete;
}

void restoreFloatValues(ImageIO* image) {
  if (image->sampleType != stFloat || !image->hasBuffers) return;
  // The inverse of the reader's 255 v^(1/2.2), sign kept.
  const float exponent = 1.0f / 0.45454544f;
  const int64_t count = image->width * image->height;
  for (int c = 0; c < (image->grey ? 1 : 3); ++c) {
    auto* plane = static_cast<float*>(image->planes[c]);
    if (!plane) continue;
    for (int64_t i = 0; i < count; ++i) {
      const float v = plane[i] / 255.0f;
      // std::pow gives NaN for a negative base with a fractional exponent, so the sign is taken
      // off and put back.
      plane[i] = 255.0f * (v >= 0.0f ? std::pow(v, exponent) : -std::pow(-v, exponent));
    }
  }
}

bool readFloatSamples(const std::string& path, ImageIO* image, float scale) {
  if (image->sampleType != stFloat || !image->hasBuffers) return false;
  try {
    TiffImageFile file;
    file.open(path.c_str(), "r");
    TiffDirectory* d = file.directory(0);
    // The rows are copied into planes of the image's own size, so a file whose first directory has
    // another size must not get that far.
    if (!d || d->imageWidth() != image->width || d->imageLength() != image->height) return false;
    TiffImage* strips = d->getImage();
    if (!strips || strips->isTiled()) return false;
    const int64_t width = image->width;
    const bool separate = d->planarConfiguration() == 2;
    // The distance from one pixel to the next in samples. Interleaved RGB with alpha has 4, so the
    // fourth sample is stepped over.
    const int64_t step = separate ? 1 : d->samplesPerPixel();
    const int64_t rowBytes = strips->unitSize();
    // Makes sure a row holds every float the copy below reads: 100 pixels of 4 samples need 1600
    // bytes.
    if (step <= 0 || rowBytes < width * step * int64_t(sizeof(float))) return false;
    const bool invert = image->grey && d->photometricInterpretation() == 0;  // WhiteIsZero
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    const int channels = image->grey ? 1 : 3;
    // One row of sample plane `sample` into image row y of the channels from `first` on.
    auto take = [&](int64_t y, uint16_t sample, int first, int count) {
      if (strips->readRow(row.data(), uint32_t(y), sample) != 1) return false;
      for (int c = first; c < first + count; ++c) {
        float* out = static_cast<float*>(image->planes[c]) + y * width;
        // A row of a separate plane holds one channel, which starts at 0; in an interleaved row
        // channel c is the c-th sample of its pixel.
        const int64_t offset = separate ? 0 : c;
        for (int64_t x = 0; x < width; ++x) {
          float v;
          // The row is a byte buffer, so the float is copied out rather than read through a cast
          // pointer, which the aliasing rules forbid.
          std::memcpy(&v, row.data() + (x * step + offset) * int64_t(sizeof(float)), sizeof v);
          // Inverted before scaling, because WhiteIsZero is defined on the 0 to 1 range: 0.25 at
          // scale 255 becomes 0.75 * 255 = 191.25.
          out[x] = (invert ? 1.0f - v : v) * scale;
        }
      }
      return true;
    };
    if (separate) {
      for (int c = 0; c < channels; ++c) {
        for (int64_t y = 0; y < image->height; ++y) {
          if (!take(y, uint16_t(c), c, 1)) return false;
        }
      }
    } else {
      for (int64_t y = 0; y < image->height; ++y) {
        if (!take(y, 0, 0, channels)) return false;
      }
    }
  } catch (const TiffError&) {
    return false;
  }
  return true;
}

// image must be the object the load filled, as the warnings are taken from it. The second look at
// the file only chooses the wording, truncated or damaged; the warnings alone decide on refusal.
std::string jpegDamage(const std::string& path, const ImageIO& image) {
  if (image.jpegDataWarnings[0] == 0) return {};
  if (jpegEndsEarly(path)) {
    return std::string("the JPEG file is truncated (its data ends before the end-of-image marker; libjpeg: ") +
           image.jpegDataWarnings + ")";
  }
  return std::string("the JPEG data is damaged (libjpeg: ") + image.jpegDataWarnings + ")";
}

std::string jpegNote(const std::string& path, const ImageIO& image) {
  std::string note;
  if (image.jpegHeaderWarnings[0] != 0) {
    note = "the JPEG file \"" + path + "\" is read whole, libjpeg warned before its image data: " +
           image.jpegHeaderWarnings;
  }
  // Both notes can apply to one file; the second then goes on with "; it", so the path is named
  // once.
  if (image.jpegEndMarkerMissing) {
    note += (note.empty() ? "the JPEG file \"" + path + "\"" : std::string("; it")) +
            " lacks its end-of-image marker; its image data is whole, so it is read (libjpeg: Premature end of "
            "JPEG file)";
  }
  return note;
}

bool loadImage(const std::string& path, ImageIO* image, std::string* error, std::string* note, float floatScale) {
  if (note) note->clear();
  const ImageLoadResult r = image->load(path.c_str(), false, true);
  std::string reason;
  if (r.code != ilcSuccess) {
    // Asked first, because a failed allocation comes back with the code of an unreadable file, and
    // loadFailureReason would blame the file.
    const std::string memory = memoryShortfall(path);
    reason = " (code " + std::to_string(r.code) + "): " + (memory.empty() ? loadFailureReason(path, r.code, image) : memory);
  } else if (const std::string damage = jpegDamage(path, *image); !damage.empty()) {
    // The reader takes what libjpeg made of damaged data; a frame will not do.
    reason = ": " + damage;
  } else if (!image->hasBuffers || image->width <= 0 || image->height <= 0) {
    reason = ": the file holds no pixels";
  } else {
    // Float samples as the file holds them; the reader's gamma undone where
    // the file cannot be read again.
    if (image->sampleType == stFloat && !readFloatSamples(path, image, floatScale)) {
      restoreFloatValues(image);
      // The planes now hold 255 for full scale and are brought to the caller's scale: with
      // floatScale 1, 55.5 becomes 0.2176.
      if (floatScale != 255.0f) {
        const int64_t count = image->width * image->height;
        for (int c = 0; c < (image->grey ? 1 : 3); ++c) {
          auto* plane = static_cast<float*>(image->planes[c]);
          for (int64_t i = 0; plane && i < count; ++i) plane[i] = plane[i] / 255.0f * floatScale;
        }
      }
    }
    if (note) *note = jpegNote(path, *image);
    return true;
  }
  // Every refusal comes through here, also that of a JPEG which decoded with damage and so has
  // planes. libjpeg's words were taken from image before this point.
  image->freeBuffers();
  if (error) *error = "Cannot read the image \"" + path + "\"" + reason;
  return false;
}

}  // namespace framediagnosis
