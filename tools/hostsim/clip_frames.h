#pragma once
// The frames of clips that hold none: made by the clip generator or read
// from image files when the effect first asks for them, or ahead of a
// render (clip_frames.cpp: the cache and the reading ahead).
#include "tools/hostsim/clip_generator.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim_impl.h"

#include <string>
#include <vector>

namespace hostsim {

// The frames of a generated clip, made when asked for: each frame is made
// alone (its noise streams are its own), in any order.
class GeneratedSource : public FrameSource {
 public:
  explicit GeneratedSource(const GeneratedClipSettings& settings) : generator_(settings) {}

  bool load(int32_t index, HostFrame* frame, HostFrame* clean, std::string*) override {
    generator_.makeFrame(index, frame, clean);
    return true;
  }

 private:
  ClipGenerator generator_;
};

// The frames of image files, read when asked for.
class FileSource : public FrameSource {
 public:
  FileSource(std::vector<std::string> paths, HostPixelFormat format, int32_t width, int32_t height)
      : paths_(std::move(paths)), format_(format), width_(width), height_(height) {}

  bool load(int32_t index, HostFrame* frame, HostFrame*, std::string* error) override {
    const std::string& path = paths_[size_t(index)];
    if (!FrameFiles::read(path, format_, frame, error)) return false;
    if (frame->width() != width_ || frame->height() != height_) {
      *error = "The image \"" + path + "\" differs in size from the first image";
      return false;
    }
    return true;
  }

 private:
  std::vector<std::string> paths_;
  HostPixelFormat format_;
  int32_t width_;
  int32_t height_;
};

}  // namespace hostsim
