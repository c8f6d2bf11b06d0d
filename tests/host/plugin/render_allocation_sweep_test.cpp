// Memory that runs out at any one allocation of a render: the render ends
// (failed or whole), and with memory back the same clip renders again to
// exactly what a fresh engine gives. The allocations of one render are
// counted by call site first; then each site fails in turn (its first and
// its last request), on a sequence of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "platform/hostapi/effect_types.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

constexpr int kRetriesBeforeGivingUp = 10;  // the allocator's retries where nobody answers

// The fault: the request number `target` of allocation site `site` (its
// call-site code) finds no memory, and so do its retries, until its caller
// gives up. While counting, every site's requests are counted.
struct Fault {
  std::atomic<bool> counting{false};
  std::atomic<bool> armed{false};
  uint32_t site = 0;
  int64_t target = -1;
  std::map<uint32_t, int64_t> requests;  // by site
  std::atomic<bool> active{false};  // the target request is failing
  std::atomic<bool> injected{false};
  std::mutex mutex;
  std::thread::id thread;
};
Fault gFault;

bool faultHook(int64_t, uint32_t code) {
  if (!gFault.counting.load()) return false;
  std::lock_guard<std::mutex> hold(gFault.mutex);
  if (gFault.active.load() && std::this_thread::get_id() == gFault.thread) return true;  // a retry
  const int64_t index = gFault.requests[code]++;
  if (!gFault.armed.load() || code != gFault.site || index != gFault.target) return false;
  gFault.injected = true;
  // A caller that takes null gets it once; any other retries after its alert.
  if (code != 1) {
    gFault.thread = std::this_thread::get_id();
    gFault.active = true;
  }
  return true;
}

// A user who asks to retry the failing request as often as the allocator
// retries on its own, and then gives up: the request fails at once instead
// of after the pauses of unanswered retries.
class RetryingUser : public AlertSink {
 public:
  void show(const char*, const char*) override {}
  bool interactive() const override { return true; }
  bool showAnswered(const char* title, const char* text) override {
    show(title, text);
    std::lock_guard<std::mutex> hold(mutex_);
    if (!gFault.active.load()) return true;
    if (++answers_ < kRetriesBeforeGivingUp + 1) return true;
    answers_ = 0;
    gFault.active = false;
    return false;
  }

 private:
  std::mutex mutex_;
  int answers_ = 0;
};

// The render tests' clip, cut down to a small frame so that the sweep's
// many renders stay cheap.
std::vector<HostFrame> smallClip(HostPixelFormat format) {
  constexpr int32_t kSmallWidth = 96, kSmallHeight = 64;
  std::vector<HostFrame> frames;
  for (const HostFrame& full : makeClip(format)) {
    HostFrame frame(kSmallWidth, kSmallHeight, format);
    for (int32_t y = 0; y < kSmallHeight; ++y)
      for (int32_t x = 0; x < kSmallWidth; ++x)
        for (int c = 0; c < 4; ++c) frame.setSample(x, y, c, full.sample(x, y, c));
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct SweepCase {
  HostPixelFormat format;
  bool smart;
};

std::string sweepCaseName(const testing::TestParamInfo<SweepCase>& info) {
  static const char* formats[] = {"Bits8", "Bits16", "Float"};
  return std::string(formats[int(info.param.format)]) + (info.param.smart ? "Smart" : "Plain");
}

// The failures' log entries are expected: kept out of the test's output.
class QuietLog : public LogSink {
 public:
  void write(const char*) override {}
};

class RenderAllocationSweep : public testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    previousHook_ = setAllocationFaultHook(faultHook);
    previousSink_ = setAlertSink(&user_);
    previousLog_ = setLogSink(&log_);
  }
  void TearDown() override {
    gFault.counting = false;
    gFault.active = false;
    setLogSink(previousLog_);
    setAlertSink(previousSink_);
    setAllocationFaultHook(previousHook_);
  }

  RetryingUser user_;
  QuietLog log_;

 private:
  AllocationFaultHook previousHook_ = nullptr;
  AlertSink* previousSink_ = nullptr;
  LogSink* previousLog_ = nullptr;
};

TEST_P(RenderAllocationSweep, EveryFailedAllocationLeavesTheEngineAsAFreshOne) {
  const SweepCase c = GetParam();
  constexpr int32_t kTime = 4;
  PluginHost host(true, true);
  const std::vector<HostFrame> clip = smallClip(c.format);

  // A fresh sequence's render, counting the requests of each site.
  HostFrame fresh;
  std::vector<std::pair<uint32_t, int64_t>> faults;
  {
    const int32_t id = host.addClip(clip);
    gFault.requests.clear();
    gFault.armed = false;
    gFault.counting = true;
    int32_t result = -1;
    fresh = host.render(id, kTime, c.smart, 0, &result);
    gFault.counting = false;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(host.sim.sequenceSetdown(id), 0);
    // Each site's first and last request (the last finds the caches the
    // earlier ones filled).
    for (const auto& [site, count] : gFault.requests) {
      for (int64_t k : {int64_t{0}, count - 1}) {
        if (faults.empty() || faults.back() != std::make_pair(site, k)) faults.emplace_back(site, k);
      }
    }
    ASSERT_GT(faults.size(), 10u);
    RecordProperty("faults", std::to_string(faults.size()));
  }

  for (const auto& [site, k] : faults) {
    char trace[64];
    std::snprintf(trace, sizeof trace, "request %lld of site %x", static_cast<long long>(k), site);
    SCOPED_TRACE(trace);
    const int32_t id = host.addClip(clip);
    gFault.requests.clear();
    gFault.injected = false;
    gFault.site = site;
    gFault.target = k;
    gFault.armed = true;
    gFault.counting = true;
    int32_t result = -1;
    const HostFrame failed = host.render(id, kTime, c.smart, 0, &result);
    gFault.counting = false;
    gFault.armed = false;
    gFault.active = false;
    // Thread timing may change how often a site is asked: the sweep goes on
    // when this render asked it fewer times.
    if (!gFault.injected.load()) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_TRUE(result == 0 || result == errOutOfMemory) << result;
    }
    // A render that reports success gives the whole frame.
    if (result == 0) {
      EXPECT_TRUE(failed.samePixels(fresh));
    }

    int32_t again = -1;
    const HostFrame next = host.render(id, kTime, c.smart, 0, &again);
    ASSERT_EQ(again, 0);
    ASSERT_TRUE(next.samePixels(fresh));
    // And on to the next frame, through the caches the failed render left.
    host.render(id, kTime + 1, c.smart, 0, &again);
    ASSERT_EQ(again, 0);
    EXPECT_EQ(host.sim.sequenceSetdown(id), 0);
  }
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderAllocationSweep,
                         testing::Values(SweepCase{HostPixelFormat::argb8, false},
                                         SweepCase{HostPixelFormat::argbFloat, true}),
                         sweepCaseName);

}  // namespace
