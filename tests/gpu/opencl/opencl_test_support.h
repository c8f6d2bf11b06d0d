#pragma once
// Support for the OpenCL device tests on PoCL:
// - PoclChoice: while it lives, detection accepts PoCL's platform and its
//   processor devices (as VV_OPENCL_PLATFORM and VV_OPENCL_DEVICE_TYPE=cpu would).
// - The test kernel module (opencl_test_module.cl, packed at build time):
//   registered with the OpenCL module registry and as the OpenCL filter set,
//   so contexts build it and createEvent launches its "dummyGPUC". Its
//   per-context kernels follow a parked context to the thread that resumes it.
// - CLCalls: every entry of the OpenCL function table wrapped, so that a test
//   can make any one use of any call return a chosen result, watch calls,
//   and count the objects that were created and not yet released.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"

namespace vvtest {

class PoclChoice {
 public:
  PoclChoice() : saved_(openCLPlatformChoice()) {
    openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
  }
  ~PoclChoice() { openCLPlatformChoice() = saved_; }

 private:
  OpenCLPlatformChoice saved_;
};

// ---- the test kernel module
struct TestModule {
  // Registers the module (and the filter set) for the api given, or for
  // gpuApis[gakOpenCL] when null; unregisters when it goes.
  explicit TestModule(OpenCLApi* api = nullptr);
  ~TestModule();
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  // What the module's callbacks answer.
  static std::atomic<bool> supported;
  static std::atomic<bool> brokenSource;  // hand out source that does not compile
  // Per-thread kernel records alive (looked up and not released).
  static int liveThreadData();
};

// Runs scaleAdd over count floats of the buffer from float first on, on the
// calling thread's current queue (data[i] = data[i] * factor + offset);
// throws GPUError.
void runScaleAdd(uint64_t buffer, int32_t count, float factor, float offset, int32_t first = 0);

// ---- the wrapped function table
enum class CLCall : int {
#define VV_CL_CALL_ENUM(name) name,
  VV_OPENCL_CALLS(VV_CL_CALL_ENUM)
#undef VV_CL_CALL_ENUM
  count
};
const char* clCallName(CLCall call);

enum class CLObject : int { context, queue, program, kernel, buffer, event, count };
// The kind a call releases, CLObject::count for other calls.
CLObject releasedBy(CLCall call);

class CLCalls {
 public:
  // Loads OpenCL and installs the wrappers; restores the table when it goes.
  CLCalls();
  ~CLCalls();
  CLCalls(const CLCalls&) = delete;
  CLCalls& operator=(const CLCalls&) = delete;

  // The nth use of call from now on (1 = the next) returns result without
  // running: a release failing so leaves its object alive.
  void failAt(CLCall call, int64_t nth, cl_int result = CL_OUT_OF_RESOURCES);
  void clearFailures();
  // Whether the failure of the last failAt happened (its use came).
  bool failureHappened() const;
  int64_t uses(CLCall call) const;
  int64_t usesOfAll() const;
  // Objects of the kind created through the table and not released yet.
  int64_t live(CLObject kind) const;
  void resetLive();
  // Called before every call (on the calling thread).
  std::function<void(CLCall)> observer;
  // The table of the loader itself, for wrappers of a test's own.
  static const OpenCLFunctions& real();
};

}  // namespace vvtest
