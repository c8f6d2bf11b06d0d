#pragma once
// A minimal in-process host for the host layer's unit tests: handles with
// their sizes, a world suite that reports one pixel format, the world copy
// and a parameter checkout that serves frames by time; and the comparison of
// a profile kept in sequence data with the one it came from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/error_log.h"
#include "platform/hostapi/host_api.h"
#include "tests/support/alert_sinks.h"

namespace host_unit {

struct FakeHost {
  static FakeHost*& current() {
    static FakeHost* host = nullptr;
    return host;
  }

  FakeHost() {
    current() = this;
    basic.AcquireSuite = [](const char* name, int32_t version, const void** suite) -> int32_t {
      FakeHost& h = *current();
      if (h.refuseSuites || std::strcmp(name, kWorldSuite) != 0 || version != 2) return 1;
      ++h.suitesHeld;
      *suite = &h.worldSuite;
      return 0;
    };
    basic.ReleaseSuite = [](const char*, int32_t) -> int32_t {
      --current()->suitesHeld;
      return 0;
    };
    worldSuite.GetPixelFormat = [](const EffectWorld*, uint32_t* format) -> int32_t {
      *format = current()->pixelFormat;
      return 0;
    };
    in.basic_suite = &basic;
    in.version = {13, 9};
    in.appl_id = kHostIdCompositor;
    in.time_step = 1;
    in.time_scale = 30;
    in.total_time = 100;
    in.utils.new_handle = [](int64_t size) -> HostHandle {
      FakeHost& h = *current();
      if (h.refuseHandles) return nullptr;
      auto** handle = static_cast<void**>(std::malloc(sizeof(void*)));
      *handle = std::calloc(1, static_cast<size_t>(size));
      h.sizes[handle] = size;
      return handle;
    };
    in.utils.dispose_handle = [](HostHandle handle) {
      FakeHost& h = *current();
      h.sizes.erase(handle);
      std::free(*handle);
      std::free(handle);
      ++h.disposed;
    };
    in.utils.get_handle_size = [](HostHandle handle) -> int64_t {
      FakeHost& h = *current();
      auto it = h.sizes.find(handle);
      return it == h.sizes.end() ? 0 : it->second;
    };
    in.inter.checkout_param = [](EffectRef, int32_t, int32_t time, int32_t, uint32_t, ParamDef* param) -> int32_t {
      FakeHost& h = *current();
      ++h.checkouts;
      if (h.checkoutError) return h.checkoutError;
      param->u.layer.world = h.frameAt(time);
      return 0;
    };
    in.inter.checkin_param = [](EffectRef, ParamDef*) -> int32_t {
      ++current()->checkins;
      return 0;
    };
  }
  ~FakeHost() {
    for (auto& [handle, size] : sizes) {
      std::free(*handle);
      std::free(handle);
    }
    current() = nullptr;
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // A handle of any size, as a host restoring a foreign block would give.
  HostHandle makeHandle(int64_t size) { return in.utils.new_handle(size); }

  InData in{};
  OutData out{};
  BasicSuite basic{};
  WorldSuite2 worldSuite{};
  uint32_t pixelFormat = kPixelFormatArgb32;
  bool refuseSuites = false;
  bool refuseHandles = false;
  int32_t checkoutError = 0;
  int suitesHeld = 0;
  int disposed = 0;
  int checkouts = 0;
  int checkins = 0;
  std::function<EffectWorld(int32_t)> frameAt = [](int32_t) { return EffectWorld{}; };
  std::map<HostHandle, int64_t> sizes;
};

using RecordingLogSink = vvtest::RecordingLog;

// What a profile keeps through the profile area of a block (sample planes aside).
inline void expectSameProfile(const NoiseProfile& a, const NoiseProfile& b) {
  EXPECT_EQ(std::memcmp(a.models, b.models, sizeof a.models), 0);
  EXPECT_EQ(std::memcmp(a.levels, b.levels, sizeof a.levels), 0);
  EXPECT_STREQ(a.deviceName, b.deviceName);
  EXPECT_STREQ(a.deviceDescription, b.deviceDescription);
  EXPECT_EQ(a.ready, b.ready);
  EXPECT_EQ(a.gammaMode, b.gammaMode);
  EXPECT_EQ(a.colorSpace, b.colorSpace);
}

}  // namespace host_unit
