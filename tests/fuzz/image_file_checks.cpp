// Still images: every input is written to a temporary file with the
// extension of its reader and loaded by ImageIO, with pixels and for
// information only. A refusal must leave the object empty; an accepted image
// must hold every sample it claims, its information load must agree, its
// EXIF block must write as a readable TIFF structure that parses back to the
// same camera texts, and a profile taking the image as its source must write
// and read back unchanged.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imagefiles/exif_info.h"
#include "engine/imagefiles/image_io.h"
#include "engine/imagefiles/jpeg_reader.h"
#include "engine/profiles/noise_profile.h"
#include "engine/profiles/noise_profile_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "tests/engine/tiff/tiff_test_walk.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

// One file per process and extension, in memory-backed storage when there is one.
class TemporaryImage {
 public:
  explicit TemporaryImage(const char* extension) {
    const char* folder =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path_ = std::string(folder) + "/vv_fuzz_" + std::to_string(getpid()) + "." + extension;
  }
  ~TemporaryImage() { std::remove(path_.c_str()); }

  bool write(const uint8_t* data, size_t size) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

std::string emptyAfterRefusal(const ImageIO& image, int32_t code) {
  const std::string what = "code " + std::to_string(code) + " left ";
  if (image.hasBuffers || image.planes[0] || image.planes[1] || image.planes[2]) return what + "pixels";
  if (image.exif.anyFound || image.exif.hasExifDirectory) return what + "camera data";
  if (image.keptDirectory || image.markers.count != 0) return what + "an EXIF source";
  return {};
}

// Reads every sample of every plane, so that a plane shorter than the image
// shows under AddressSanitizer, and checks the format fields.
std::string unsoundPixels(const ImageIO& image) {
  if (image.width <= 0 || image.height <= 0) return "an accepted image without size";
  if (image.sampleType < stUInt8 || image.sampleType > stFloat) return "an accepted image of unknown sample type";
  if (image.bytesPerSample != sampleTypeBytes(image.sampleType)) return "bytes per sample do not fit the type";
  if (!image.hasBuffers) return "an accepted image without buffers";
  const int planes = image.grey ? 1 : 3;
  const size_t bytes = size_t(image.width) * size_t(image.height) * size_t(image.bytesPerSample);
  unsigned sum = 0;
  for (int p = 0; p < planes; ++p) {
    const auto* plane = static_cast<const uint8_t*>(image.planes[p]);
    if (!plane) return "an accepted image without plane " + std::to_string(p);
    for (size_t i = 0; i < bytes; ++i) sum += plane[i];
  }
  volatile unsigned keep = sum;
  (void)keep;
  if (!terminated(image.exif.make, sizeof image.exif.make) || !terminated(image.exif.model, sizeof image.exif.model) ||
      !terminated(image.exif.software, sizeof image.exif.software))
    return "camera texts without NUL";
  return {};
}

std::string sameFormat(const ImageIO& full, const ImageIO& info) {
  if (info.width != full.width || info.height != full.height || info.sampleType != full.sampleType ||
      info.grey != full.grey)
    return "the information load disagrees with the pixel load";
  if (info.hasBuffers || info.planes[0]) return "the information load holds pixels";
  return {};
}

// The EXIF block as the profile code asks for it.
std::string unsoundExifBlock(ImageIO& image) {
  std::vector<char> blob(kProfileExifCapacity);
  uint32_t size = 0;
  try {
    size = image.exifBlob(blob.data(), static_cast<int32_t>(blob.size()));
  } catch (const TiffError&) {
    return {};  // the caller drops the block
  }
  if (size > blob.size()) return "the EXIF block is larger than its buffer";
  if (size == 0) return {};
  std::vector<char> structure(blob.begin(), blob.begin() + size);
  tifftest::Totals totals;
  tifftest::walkStructure(structure, "r", totals);
  if (totals.opened == 0) return "the written EXIF block does not open as TIFF";
  if (totals.broken != 0) return "the written EXIF block reads back with broken entries";
  ExifInfo back;
  back.clear();
  back.parseBlob(blob.data(), size);
  if (std::strcmp(back.make, image.exif.make) != 0 || std::strcmp(back.model, image.exif.model) != 0 ||
      std::strcmp(back.software, image.exif.software) != 0)
    return "the EXIF block parses back to other camera texts";
  return {};
}

// The image as a profile's source: named from its EXIF data, written in the
// project form and read back.
std::string unsoundProfileSource(ImageIO& image) {
  NoiseProfile profile;
  profile.setSource(image, false);
  if (!terminated(profile.deviceName, sizeof profile.deviceName) ||
      !terminated(profile.deviceDescription, sizeof profile.deviceDescription))
    return "the profile's device texts have no NUL";
  MemFile file(&standardAllocator);
  profile.write(&file, false, false);
  NoiseProfile reread;
  bool rebuild = false;
  const int result = reread.readFromBuffer(file.data, file.size(), &rebuild);
  if (result != 0) return "a profile taking the image as source reads back with " + std::to_string(result);
  if (reread.signature != profile.signature) return "a profile taking the image as source reads back changed";
  return {};
}

std::string loadAndCheck(const uint8_t* data, size_t size, const char* extension,
                         std::initializer_list<int32_t> refusals) {
  if (size > (1u << 20)) return {};
  static const TemporaryImage jpeg("jpg"), tiff("tif");
  const TemporaryImage& file = std::strcmp(extension, "jpg") == 0 ? jpeg : tiff;
  if (!file.write(data, size)) return {};

  ImageIO image;
  const ImageLoadResult loaded = image.load(file.path(), false, true);
  if (loaded.detail != 0) return "a load result with a detail value";
  if (loaded.code != ilcSuccess) {
    bool known = false;
    for (int32_t code : refusals) known = known || code == loaded.code;
    if (!known) return "load result " + std::to_string(loaded.code);
    return emptyAfterRefusal(image, loaded.code);
  }
  if (std::string why = unsoundPixels(image); !why.empty()) return why;

  ImageIO info;
  const ImageLoadResult described = info.loadInfo(file.path(), true);
  if (described.code != ilcSuccess)
    return "an image that loads gives " + std::to_string(described.code) + " for information";
  if (std::string why = sameFormat(image, info); !why.empty()) return why;

  if (std::strcmp(extension, "jpg") == 0 && image.width > 512) {
    ImageIO small;
    if (small.load(file.path(), true, true).code != ilcSuccess) return "a JPEG that loads fails to load downscaled";
    const int64_t denominator = int64_t(1) << jpegDownscaleHalvings(image.width);
    if (small.width != (image.width + denominator - 1) / denominator) return "a downscaled JPEG has the wrong width";
    if (std::string why = unsoundPixels(small); !why.empty()) return "downscaled: " + why;
  }

  if (std::string why = unsoundExifBlock(image); !why.empty()) return why;
  return unsoundProfileSource(image);
}

}  // namespace

namespace fuzzcheck {

std::string tiffImage(const uint8_t* data, size_t size) {
  return loadAndCheck(data, size, "tif", {ilcTiffFailed, ilcTiffCompression, ilcTiffLayered, ilcTiffSamples});
}

std::string jpegImage(const uint8_t* data, size_t size) { return loadAndCheck(data, size, "jpg", {ilcJpegFailed}); }

}  // namespace fuzzcheck
