// The host's supply of a clip's frames: held frames, or frames of a source
// kept in a small cache while renders near them may ask for them again.
#include "tools/hostsim/clip_frames.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>

using namespace hostsim;

int32_t HostSim::Impl::frameIndex(const Clip& clip, int32_t time) const {
  const int64_t step = std::max(clip.timing.timeStep, 1);
  int64_t index = time >= 0 ? time / step : -((-int64_t(time) + step - 1) / step);
  index = std::clamp<int64_t>(index, 0, int64_t(clip.frameCount) - 1);
  return int32_t(index);
}

const HostFrame* HostSim::Impl::inputFrame(Clip& clip, int32_t index, const HostFrame** clean) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (clean) *clean = nullptr;
  if (index < 0 || index >= clip.frameCount) return nullptr;
  if (!clip.source) return &clip.frames[size_t(index)];
  const auto replaced = clip.replaced.find(index);
  if (replaced != clip.replaced.end() && !clean) return &replaced->second;
  auto it = clip.cache.find(index);
  if (it == clip.cache.end()) {
    // Renders move forward through the clip: the frame farthest behind goes first.
    while (!clip.cache.empty() && clip.cache.size() >= std::max<size_t>(cacheFrames, 1)) {
      clip.cache.erase(clip.cache.begin());
    }
    CachedFrame made;
    std::string why;
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    try {
      ok = clip.source->load(index, &made.frame, &made.clean, &why);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return nullptr;
    }
    sourceNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      if (clip.sourceError.empty()) clip.sourceError = why;
      return nullptr;
    }
    it = clip.cache.emplace(index, std::move(made)).first;
  }
  if (clean && !it->second.clean.empty()) *clean = &it->second.clean;
  return replaced != clip.replaced.end() ? &replaced->second : &it->second.frame;
}

bool HostSim::Impl::frameOpaque(Clip& clip, int32_t index) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!clip.source) return index >= 0 && index < int32_t(clip.opaque.size()) && clip.opaque[size_t(index)];
  // Generated and read frames have a full alpha channel.
  auto r = clip.replaced.find(index);
  return r == clip.replaced.end() || r->second.opaque();
}

HostFrame HostSim::Impl::deliver(Clip& clip, int32_t time) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const HostFrame* frame = inputFrame(clip, frameIndex(clip, time));
  if (!frame) return {};
  return frame->converted(frame->format(), clip.rowPadding, clip.bottomUp);
}
