// The host's supply of a clip's frames: held frames, or frames of a source
// kept in a small cache while renders near them may ask for them again.
#include "tools/hostsim/clip_frames.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>

using namespace hostsim;

int32_t HostSim::Impl::frameIndex(const Clip& clip, int32_t time) const {
  const int64_t step = std::max(clip.timing.timeStep, 1);
  int64_t index = time >= 0 ? time / step : -((-int64_t(time) + step - 1) / step);
  index = std::clamp<int64_t>(index, 0, int64_t(clip.frameCount) - 1);
  return int32_t(index);
}

namespace {

int64_t nanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// What one load from the source gave.
struct Loaded {
  std::shared_ptr<const CachedFrame> frame;  // null when it failed
  std::string error;
  bool outOfMemory = false;
};

// Loads a frame from the source, one load at a time, timed; called with no
// lock but the source's.
Loaded load(FrameCache& cache, FrameSource& source, int32_t index, std::atomic<int64_t>& nanoseconds) {
  Loaded result;
  std::lock_guard<std::mutex> lock(cache.sourceMutex);
  const auto start = std::chrono::steady_clock::now();
  try {
    auto made = std::make_shared<CachedFrame>();
    if (source.load(index, &made->frame, &made->clean, &result.error)) result.frame = std::move(made);
  } catch (const std::bad_alloc&) {
    result.outOfMemory = true;
    result.frame.reset();
  }
  nanoseconds += nanosecondsSince(start);
  return result;
}

// Keeps a loaded frame (the cache's lock held): the frames farthest behind
// the highest one delivered go first when the cache is full.
void keep(FrameCache& cache, int32_t index, std::shared_ptr<const CachedFrame> frame) {
  cache.frames[index] = std::move(frame);
  while (cache.frames.size() > std::max<size_t>(cache.capacity, 1)) {
    auto oldest = cache.frames.begin();
    if (oldest->first >= cache.highest) break;
    cache.frames.erase(oldest);
  }
}

// The reading ahead of a render, until it is done or stopped.
void readFramesAhead(FrameCache* cache, FrameSource* source, std::atomic<int64_t>* nanoseconds) {
  std::unique_lock<std::mutex> lock(cache->mutex);
  for (;;) {
    cache->changed.wait(lock, [&] {
      return cache->aheadStop || cache->aheadNext >= cache->aheadEnd ||
             cache->aheadNext <= int64_t(cache->highest) + cache->aheadFrames;
    });
    if (cache->aheadStop || cache->aheadNext >= cache->aheadEnd) return;
    const int32_t index = cache->aheadNext++;
    if (cache->frames.count(index) || cache->loading.count(index) || cache->failed.count(index) ||
        index < cache->highest) {
      continue;
    }
    cache->loading.insert(index);
    lock.unlock();
    Loaded loaded = load(*cache, *source, index, *nanoseconds);
    lock.lock();
    cache->loading.erase(index);
    // A frame that did not read is told when the effect asks for it; one
    // that found no memory is tried again then.
    if (loaded.frame) {
      keep(*cache, index, std::move(loaded.frame));
    } else if (!loaded.outOfMemory) {
      cache->failed[index] = loaded.error;
    }
    cache->changed.notify_all();
  }
}

// The reading-ahead thread of a render. Where there is no memory to keep
// what it read, reading ahead ends and the render reads each frame it asks
// for itself; whoever waits for a frame looks again.
void readAhead(FrameCache* cache, FrameSource* source, std::atomic<int64_t>* nanoseconds) {
  try {
    readFramesAhead(cache, source, nanoseconds);
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(cache->mutex);
    cache->changed.notify_all();
  }
}

}  // namespace

FrameCache::~FrameCache() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    aheadStop = true;
    changed.notify_all();
  }
  if (aheadThread.joinable()) aheadThread.join();
}

HostSim::Impl::FrameView HostSim::Impl::inputFrame(Clip& clip, int32_t index, bool forRender, bool withClean) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  FrameView view;
  if (index < 0 || index >= clip.frameCount) {
    view.why = "the clip has no such frame";
    return view;
  }
  if (!clip.source) {
    view.frame = &clip.frames[size_t(index)];
    return view;
  }
  const auto replaced = clip.replaced.find(index);
  if (replaced != clip.replaced.end() && !withClean) {
    view.frame = &replaced->second;
    return view;
  }
  FrameCache& cache = *clip.cache;
  std::unique_lock<std::mutex> held(cache.mutex);
  const auto start = std::chrono::steady_clock::now();
  bool waited = false;
  for (;;) {
    if (auto it = cache.frames.find(index); it != cache.frames.end()) {
      view.hold = it->second;
      break;
    }
    if (auto it = cache.failed.find(index); it != cache.failed.end()) {
      if (clip.sourceError.empty()) clip.sourceError = it->second;
      view.why = it->second;
      break;
    }
    waited = true;
    if (cache.loading.count(index)) {
      cache.changed.wait(held);
      continue;
    }
    cache.loading.insert(index);
    held.unlock();
    Loaded loaded = load(cache, *clip.source, index, sourceNanoseconds);
    held.lock();
    cache.loading.erase(index);
    cache.changed.notify_all();
    if (loaded.outOfMemory) {
      outOfMemory = true;
      view.why = "the host ran out of memory for it";
      break;
    }
    if (!loaded.frame) {
      cache.failed[index] = loaded.error;
      continue;
    }
    view.hold = loaded.frame;
    keep(cache, index, std::move(loaded.frame));
    break;
  }
  if (view.hold && index > cache.highest) {
    cache.highest = index;
    cache.changed.notify_all();
  }
  held.unlock();
  if (waited && forRender) waitNanoseconds += nanosecondsSince(start);
  if (!view.hold) return view;
  view.frame = replaced != clip.replaced.end() ? &replaced->second : &view.hold->frame;
  if (!view.hold->clean.empty()) view.clean = &view.hold->clean;
  return view;
}

void HostSim::Impl::startReadAhead(Clip& clip, int32_t first, int32_t end, int32_t ahead) {
  if (!clip.source) return;
  stopReadAhead(clip);
  FrameCache& cache = *clip.cache;
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.aheadNext = std::max(first, 0);
  cache.aheadEnd = std::min(end, clip.frameCount);
  cache.aheadFrames = std::max(ahead, 1);
  cache.aheadStop = false;
  cache.highest = first - 1;
  // Without a thread of its own the render still gets every frame, when it asks.
  try {
    cache.aheadThread = std::thread(readAhead, &cache, clip.source.get(), &sourceNanoseconds);
  } catch (const std::system_error&) {
  }
}

void HostSim::Impl::stopReadAhead(Clip& clip) {
  FrameCache& cache = *clip.cache;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.aheadStop = true;
    cache.changed.notify_all();
  }
  if (cache.aheadThread.joinable()) cache.aheadThread.join();
}

bool HostSim::Impl::frameOpaque(Clip& clip, int32_t index) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!clip.source) return index >= 0 && index < int32_t(clip.opaque.size()) && clip.opaque[size_t(index)];
  // Generated and read frames have a full alpha channel.
  auto r = clip.replaced.find(index);
  return r == clip.replaced.end() || r->second.opaque();
}

std::string HostSim::Impl::notGiven(int32_t index, const std::string& why) {
  return "the host could not give frame " + std::to_string(index) + ": " + why;
}

HostFrame HostSim::Impl::deliver(Clip& clip, int32_t time, std::string* missing) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const int32_t index = frameIndex(clip, time);
  const FrameView view = inputFrame(clip, index, true);
  if (!view.frame) {
    if (missing && missing->empty()) missing->assign(notGiven(index, view.why));
    return {};
  }
  return view.frame->converted(view.frame->format(), clip.rowPadding, clip.bottomUp);
}
