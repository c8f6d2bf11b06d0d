#include "tools/hostsim/frame_files.h"

#include "engine/imagefiles/image_io.h"
#include "engine/tiff/tiff.h"
#include "tools/hostsim/frame_diagnosis.h"
#include "tools/hostsim/frame_rows.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string lowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext;
}

bool isImageName(const std::string& name) {
  const std::string ext = lowerExtension(name);
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

void putShorts(TiffDirectory& d, int32_t tag, const std::vector<unsigned short>& values) {
  d.addEntry(TiffTagEntryT<std::vector<unsigned short>>(tag, tftShort, int32_t(values.size()),
                                                        values));
}
void putLong(TiffDirectory& d, int32_t tag, unsigned int value) {
  d.addEntry(TiffTagEntryT<unsigned int>(tag, tftLong, 1, value));
}

}  // namespace

bool FrameFiles::listImages(const std::string& folder, std::vector<std::string>* paths,
                            std::string* error) {
  paths->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (error) *error = "Cannot read the folder \"" + folder + "\": " + std::strerror(errno);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !isImageName(name)) continue;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string path = (base == "/" ? "" : base) + "/" + name;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths->push_back(path);
  }
  closedir(dir);
  std::sort(paths->begin(), paths->end());
  return true;
}

bool FrameFiles::probe(const std::string& path, int32_t* width, int32_t* height, int32_t* bits,
                       std::string* error) {
  ImageIO image;
  const ImageLoadResult r = image.loadInfo(path.c_str(), true);
  if (r.code != ilcSuccess) {
    if (error) {
      *error = "Cannot read the image \"" + path + "\" (code " + std::to_string(r.code) +
               "): " + framediagnosis::loadFailureReason(path, r.code);
    }
    return false;
  }
  if (image.width <= 0 || image.height <= 0) {
    if (error) *error = "Cannot read the image \"" + path + "\": the file holds no pixels";
    return false;
  }
  if (image.width > 16384 || image.height > 16384) {
    if (error) *error = "The image \"" + path + "\" is too large";
    return false;
  }
  *width = int32_t(image.width);
  *height = int32_t(image.height);
  *bits = image.sampleType == stUInt8 ? 8 : image.sampleType == stUInt16 ? 16 : 32;
  return true;
}

bool FrameFiles::listFrames(const std::string& folder, std::vector<FrameFileInfo>* frames,
                            std::string* error) {
  frames->clear();
  std::vector<std::string> paths;
  if (!listImages(folder, &paths, error)) return false;
  if (paths.empty()) {
    if (error) {
      *error = "No image frames in the folder \"" + folder +
               "\" (frames are files named *.jpg, *.jpe, *.jpeg, *.tif or *.tiff)";
    }
    return false;
  }
  for (const std::string& path : paths) {
    FrameFileInfo info;
    info.path = path;
    if (!probe(path, &info.width, &info.height, &info.bits, error)) return false;
    if (!frames->empty() && (info.width != frames->front().width || info.height != frames->front().height)) {
      if (error) *error = "The image \"" + path + "\" differs in size from the first image";
      return false;
    }
    frames->push_back(std::move(info));
  }
  return true;
}

bool FrameFiles::read(const std::string& path, HostPixelFormat format, HostFrame* frame,
                      std::string* error) {
  ImageIO image;
  if (!framediagnosis::loadImage(path, &image, error)) {
    // No memory for the pixels is the host's failure, not the file's.
    if (!framediagnosis::memoryShortfall(path).empty()) throw std::bad_alloc();
    return false;
  }
  if (image.width > 16384 || image.height > 16384) {
    if (error) *error = "The image \"" + path + "\" is too large";
    return false;
  }
  const int32_t w = int32_t(image.width);
  const int32_t h = int32_t(image.height);
  frame->allocate(w, h, format);
  const int64_t planeOffset = int64_t(w) * image.bytesPerSample;
  for (int32_t y = 0; y < h; ++y) {
    const void* planes[3];
    for (int32_t c = 0; c < 3; ++c) {
      const void* p = image.grey || !image.planes[c] ? image.planes[0] : image.planes[c];
      planes[c] = static_cast<const uint8_t*>(p) + y * planeOffset;
    }
    framerows::fromPlanes(planes[0], planes[1], planes[2], image.sampleType, w, format, frame->row(y));
  }
  return true;
}

bool FrameFiles::writeTiff(const std::string& path, const HostFrame& frame, std::string* error) {
  if (frame.empty()) {
    if (error) *error = "No frame to write to \"" + path + "\"";
    return false;
  }
  const bool eight = frame.format() == HostPixelFormat::argb8;
  const int32_t w = frame.width();
  const int32_t h = frame.height();
  const int64_t bytes = int64_t(w) * h * 3 * (eight ? 1 : 2);
  if (bytes > (int64_t(1) << 31) - 64) {
    if (error) *error = "The frame is too large for a TIFF file";
    return false;
  }
  std::vector<uint8_t> pixels(size_t(bytes + (bytes & 1)), 0);
  const int64_t rowBytes = int64_t(w) * 3 * (eight ? 1 : 2);
  for (int32_t y = 0; y < h; ++y) {
    framerows::toRgb(frame.row(y), frame.format(), w, eight ? 8 : 16, pixels.data() + y * rowBytes);
  }
  const std::string temporary = path + ".partial";
  errno = 0;
  try {
    TiffImageFile file;
    file.open(temporary.c_str(), "wl");
    file.io()->seekTo(8);
    file.io()->writeAll(pixels.data(), int32_t(pixels.size()));
    TiffDirectory& d = *file.appendDirectory();
    putLong(d, 256, unsigned(w));
    putLong(d, 257, unsigned(h));
    const unsigned short bits = eight ? 8 : 16;
    putShorts(d, 258, {bits, bits, bits});
    putShorts(d, 259, {1});
    putShorts(d, 262, {2});
    putLong(d, 273, 8);
    putShorts(d, 277, {3});
    putLong(d, 278, unsigned(h));
    putLong(d, 279, unsigned(bytes));
    putShorts(d, 284, {1});
    file.close();
  } catch (const TiffError& e) {
    // The system's reason (a full disk, a read-only file system) where the
    // failing call left one; the library's words otherwise.
    const int code = errno;
    std::remove(temporary.c_str());
    if (error) *error = "Cannot write \"" + path + "\": " + (code != 0 ? std::strerror(code) : e.what());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = "Cannot write \"" + path + "\": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
