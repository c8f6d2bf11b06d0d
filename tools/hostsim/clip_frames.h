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

// The frames of a generated clip, made when asked for. The noise comes
// from one random stream through the clip, so the stream's state is kept at
// every kCheckpointStep-th frame: a frame behind the furthest one made is
// made again from the checkpoint before it.
class GeneratedSource : public FrameSource {
 public:
  explicit GeneratedSource(const GeneratedClipSettings& settings)
      : generator_(settings), live_(generator_.startNoise()) {
    checkpoints_.push_back(live_);
  }

  bool load(int32_t index, HostFrame* frame, HostFrame* clean, std::string*) override {
    if (index < liveIndex_) {
      const size_t k = size_t(index / kCheckpointStep);
      live_ = checkpoints_[k];
      liveIndex_ = int32_t(k) * kCheckpointStep;
    }
    while (liveIndex_ < index) {
      generator_.skipFrame(live_);
      advance();
    }
    generator_.makeFrame(index, live_, frame, clean);
    advance();
    return true;
  }

 private:
  static constexpr int32_t kCheckpointStep = 8;

  void advance() {
    ++liveIndex_;
    if (liveIndex_ % kCheckpointStep == 0 && size_t(liveIndex_ / kCheckpointStep) == checkpoints_.size()) {
      checkpoints_.push_back(live_);
    }
  }

  ClipGenerator generator_;
  ClipGenerator::Noise live_;  // the stream at the start of frame liveIndex_
  int32_t liveIndex_ = 0;
  std::vector<ClipGenerator::Noise> checkpoints_;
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
