// OpenCL detection on this machine: the driver check, init, the device test
// and the device queries, with our platform setting unset (the platform rule:
// no "Apple" platform here) and set to PoCL, and with the function table
// answering what PoCL does not (an OpenCL 1.0 platform, long names, many
// devices, failing calls).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "gpu/device/gpu_init_hooks.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "platform/desktop/system/system_version.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"

namespace {

using vvtest::CLCall;
using vvtest::CLCalls;
using vvtest::PoclChoice;
using vvtest::TestModule;

// The driver check opens its log with this line, and the tests compare whole log texts, so its
// newline is part of the expectation.
constexpr const char* kLooking = "Looking for AMD OpenCL-capable devices...\n";
constexpr const char* kInitFailed =
    "Failed to initialize OpenCL.\nIf you use an AMD card, please make sure that you are running Mac OS X 10.7 or "
    "later.";

// Detection through the interface table with only the real OpenCL entry.
class Detection {
 public:
  // The interface table and the current settings are global. Both are saved here and put back by
  // the destructor, and the CUDA entry is emptied so that the outcome depends on OpenCL alone.
  Detection() : saved_{gpuInterfaceTable[0], gpuInterfaceTable[1]}, settings_(currentGPUSettings) {
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    GPUSettings::setDefaults(currentGPUSettings);
  }
  ~Detection() {
    // The manager goes first, while the table and settings it worked with are still in place. The
    // list of detected names is global too, and clearing it lets the next test count only its own
    // devices.
    delete manager;
    gpuInterfaceTable[0] = saved_[0];
    gpuInterfaceTable[1] = saved_[1];
    currentGPUSettings = settings_;
    detectedDeviceNames().clear();
  }
  GPUManager& run() {
    // A second run destroys the manager of the first, so a reference returned earlier must not be
    // used after it.
    delete manager;
    manager = new GPUManager(nullptr, nullptr, "Header");
    return *manager;
  }
  std::string log() const { return GPUDetectionLog.text(); }

  GPUManager* manager = nullptr;

 private:
  GPUInterfaceEntry saved_[2];
  GPUSettings settings_;
};

class UnsetChoice {
 public:
  // The choice is reached by reference, so assigning to it changes the setting for the whole
  // process until the destructor restores it.
  UnsetChoice() : saved_(openCLPlatformChoice()) { openCLPlatformChoice() = OpenCLPlatformChoice{}; }
  ~UnsetChoice() { openCLPlatformChoice() = saved_; }

 private:
  OpenCLPlatformChoice saved_;
};

// A fresh API object, initialised (for the PoCL cases).
std::unique_ptr<OpenCLApi> initialised() {
  auto api = std::make_unique<OpenCLApi>();
  // init() reports failure by throwing, so a caller that gets an object back has a usable one; on
  // failure the unique_ptr frees it on the way out.
  api->init();
  return api;
}

TEST(OpenCLDetection, SettingUnsetFindsNoPlatform) {
  UnsetChoice unset;
  vvtest::RecordingLog errors;
  GPULogText log;
  EXPECT_FALSE(initOpenCLDriver(&log));
  EXPECT_EQ(std::string(log.text()), std::string(kLooking) + kInitFailed);
  // The log is optional: with null the check gives the same answer and writes nothing.
  EXPECT_FALSE(initOpenCLDriver(nullptr));

  OpenCLApi api;
  try {
    api.init();
    FAIL() << "init passed";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekNoDeviceFound);
    // Detection errors belong to no context, and the device byte is 0xFF, as with calls from a
    // thread that owns none.
    EXPECT_EQ(error.deviceByte(), 0xFF);
  }
  EXPECT_NE(errors.text().find("in init(.) [5]"), std::string::npos) << errors.text();
  EXPECT_EQ(api.getDeviceCount(), 0);

  Detection detection;
  GPUManager& manager = detection.run();
  EXPECT_EQ(manager.slotCount, 0u);
  EXPECT_EQ(currentGPUSettings.openclDeviceCount, 0);
  // A driver check that fails leaves no API object in the global table, so the empty entry is how
  // other code sees that OpenCL is absent.
  EXPECT_EQ(gpuApis[gakOpenCL], nullptr);
  EXPECT_NE(detection.log().find(std::string(kLooking) + kInitFailed), std::string::npos);
}

TEST(OpenCLDetection, MissingLoader) {
  PoclChoice pocl;
  OpenCLFunctions missing;
  // A failed load returns false and leaves the function pointers null, so loaded has to be
  // consulted before any of them is called.
  EXPECT_FALSE(loadOpenCLFunctions("libvv-no-such-loader.so.1", missing));
  EXPECT_FALSE(missing.loaded);
  EXPECT_EQ(missing.clGetPlatformIDs, nullptr);

  // The real table is loaded before it is saved. Otherwise the copy could be empty, and restoring
  // it would take OpenCL away from the tests that follow.
  ensureOpenCL();
  const OpenCLFunctions saved = openCL;
  openCL = OpenCLFunctions{};
  GPULogText log;
  EXPECT_FALSE(initOpenCLDriver(&log));
  EXPECT_EQ(std::string(log.text()), std::string(kLooking) + kInitFailed);
  vvtest::RecordingLog errors;
  OpenCLApi api;
  // With an empty table init() has to throw before it reaches a null function pointer.
  EXPECT_THROW(api.init(), GPUError);
  openCL = saved;
}

TEST(OpenCLDetection, SystemVersions) {
  PoclChoice pocl;
  // The limit lies between 10.7.4 and 10.7.5, and the parts are compared from the left: 9.9.9
  // fails in spite of its higher minor number, and 11.0.0 passes in spite of its lower one.
  const struct {
    SystemVersion version;
    bool passes;
  } cases[] = {
      {{10, 7, 4}, false}, {{10, 6, 9}, false}, {{9, 9, 9}, false},
      {{10, 7, 5}, true},  {{10, 8, 0}, true},  {{11, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                 std::to_string(c.version.bugFix));
    setSystemVersion(c.version);
    GPULogText log;
    EXPECT_EQ(initOpenCLDriver(&log), c.passes);
    const std::string text = log.text();
    if (c.passes) {
      EXPECT_NE(text.find("OpenCL initialized successfully.\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("OpenCL driver version: 0.0\nThis version of OpenCL framework is not supported.\nIf you use "
                          "an AMD card, please make sure that you are running Mac OS X 10.7 or later."),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("initialized successfully"), std::string::npos);
    }
  }
  // The version set in the loop is global, so it is reset for the tests that run after this one.
  resetSystemVersion();
}

TEST(OpenCLDetection, HooksAroundTheDriverCheck) {
  PoclChoice pocl;
  // The hooks are plain function pointers, so their lambdas cannot capture. Static locals can be
  // reached without a capture, but they keep their values between runs, hence the reset of the
  // counters just below.
  static int before = 0, after = 0;
  static bool allow = true;
  before = after = 0;
  const GPUInitHooks saved = gpuInitHooks[gakOpenCL];
  gpuInitHooks[gakOpenCL] = GPUInitHooks{
      +[](std::string* note) {
        if (note && !allow) *note = "Not now\n";
        return allow;
      },
      +[] { ++before; }, +[] { ++after; }};
  GPULogText log;
  EXPECT_TRUE(initOpenCLDriver(&log));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  allow = false;
  log.clear();
  // A refusal by the first hook ends the check at once: its note takes the place of the usual
  // failure text, and the other two hooks are not called, so their counters stay at 1.
  EXPECT_FALSE(initOpenCLDriver(&log));
  EXPECT_EQ(std::string(log.text()), std::string(kLooking) + "Not now\n");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  allow = true;
  gpuInitHooks[gakOpenCL] = saved;
}

TEST(OpenCLDetection, PoclDeviceDetectedAndLogged) {
  PoclChoice pocl;
  TestModule module;
  Detection detection;
  GPUManager& manager = detection.run();
  ASSERT_EQ(currentGPUSettings.openclDeviceCount, 1) << detection.log();
  EXPECT_EQ(manager.slotCount, 2u);
  auto* api = static_cast<OpenCLApi*>(gpuApis[gakOpenCL]);
  ASSERT_NE(api, nullptr);
  char name[GPUApi::kDeviceNameSize];
  api->getDeviceName(0, name, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of the
  // name depends on the processor.
  EXPECT_EQ(std::string(name).rfind("pthread", 0), 0u) << name;
  // The detection report: the memory line has no total, as PoCL cannot tell the free amount.
  const std::regex expected(std::string("Header\n\n\n") + kLooking +
                            "OpenCL driver version: 0\\.0\n"
                            "OpenCL initialized successfully\\.\n"
                            "Checking OpenCL GPU #1:\n"
                            "GPU device name is: " +
                            std::regex_replace(std::string(name), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                            "\n"
                            "[0-9]+ MB available during initialization\n"
                            "Check passed - will attempt to use the device\n");
  // The whole log has to match, so an extra or missing line fails. The device name is taken
  // literally by putting a backslash before its special characters, which leaves the number of
  // megabytes as the only free part.
  EXPECT_TRUE(std::regex_match(detection.log(), expected)) << detection.log();
  ASSERT_EQ(detectedDeviceNames().size(), 1u);
  EXPECT_EQ(detectedDeviceNames()[0], name);

  // OpenCL 3.0 platform and device: no call lock after init.
  EXPECT_EQ(api->platformVersion, 300);
  EXPECT_EQ(api->lowestVersion, 300);
  EXPECT_EQ(api->deviceCLVersions[0], 300);
  EXPECT_EQ(api->callLockHeld, 0);
  EXPECT_EQ(api->callLock.owner.load(), pthread_t{});
  EXPECT_EQ(api->getDeviceVersion(0), 0);  // not a model of the table; the setting lets it pass
  int32_t date = -1, time = -1;
  api->getDriverVersion(&date, &time);
  EXPECT_EQ(date, 0);
  EXPECT_EQ(time, 0);
  int64_t total = 0, free = 0;
  api->getDeviceMemory(0, -1, &total, &free);
  EXPECT_GT(total, 0);
  // A free amount of -1 means unknown. In the next call the 4096 passed in takes the place of the
  // queried total.
  EXPECT_EQ(free, -1);
  api->getDeviceMemory(0, 4096, &total, &free);
  EXPECT_EQ(total, 4096);
  char second[GPUApi::kDeviceNameSize];
  api->getDeviceName(0, second, 1);
  EXPECT_STREQ(second, name);
  vvtest::RecordingLog errors;
  EXPECT_THROW(api->getDeviceName(1, second, 0), GPUError);
  EXPECT_THROW(api->getDeviceVersion(1), GPUError);
  EXPECT_THROW(api->getDeviceMemory(1, -1, &total, &free), GPUError);
  EXPECT_THROW(api->init(), GPUError);  // once only
}

TEST(OpenCLDetection, DeviceTestRefusals) {
  PoclChoice pocl;
  auto api = initialised();
  {
    TestModule module;
    // The module then has no binary for the device, and the test refuses it for that reason
    // although the device itself would do.
    TestModule::supported = false;
    GPULogText log;
    EXPECT_FALSE(api->testDevice(0, &log));
    EXPECT_NE(std::string(log.text()).find("No binary found for this device\n"), std::string::npos) << log.text();
  }
  // The vendor accepted without our setting's leniency: the model table
  // refuses the processor device.
  OpenCLPlatformChoice strict = openCLPlatformChoice();
  // Only the vendor flag is cleared, so the platform is still found but the device now has to
  // appear in the model table.
  strict.vendorSet = false;
  openCLPlatformChoice() = strict;
  GPULogText log;
  EXPECT_FALSE(api->testDevice(0, &log));
  EXPECT_NE(std::string(log.text()).find("This device is not supported\n"), std::string::npos) << log.text();
  vvtest::RecordingLog errors;
  // Only one device exists, so index 3 is out of range. testDevice answers false for it, where
  // getDeviceName and getDeviceVersion throw.
  EXPECT_FALSE(api->testDevice(3, nullptr));
}

// ---- through the function table

constexpr const char* kOldPlatform = "OpenCL 1.0 (Apr  8 2018 09:49:24)";

cl_int datedOldPlatformInfo(cl_platform_id platform, cl_platform_info what, size_t size, void* value, size_t* used) {
  if (what != CL_PLATFORM_VERSION) return CLCalls::real().clGetPlatformInfo(platform, what, size, value, used);
  // A null value is a query for the size alone, so nothing is written then.
  if (value) std::snprintf(static_cast<char*>(value), size, "%s", kOldPlatform);
  return CL_SUCCESS;
}

TEST(OpenCLDetectionThroughTable, OldPlatformVersion) {
  PoclChoice pocl;
  CLCalls calls;
  openCL.clGetPlatformInfo = datedOldPlatformInfo;
  GPULogText log;
  EXPECT_TRUE(initOpenCLDriver(&log));
  // The build date becomes year * 10000 + month * 100 + day, here 20180408, and the time 9 * 10000
  // + 49 * 100 + 24 = 94924. As a number the time loses its leading zero, and the day is padded
  // with a blank that the parser has to accept.
  EXPECT_NE(std::string(log.text()).find("OpenCL driver version: 20180408.94924\n"), std::string::npos) << log.text();
  auto api = initialised();
  EXPECT_EQ(api->platformVersion, 100);
  EXPECT_EQ(api->lowestVersion, 100);
  EXPECT_EQ(api->driverDate, 20180408);
  EXPECT_EQ(api->driverTime, 94924);
}

// The name has 15 + 185 = 200 characters, well past the 127 that fit the caller's buffer.
std::string longName() { return std::string("Radeon Pro 560 ").append(185, 'n'); }

cl_int oddDeviceInfo(cl_device_id device, cl_device_info what, size_t size, void* value, size_t* used) {
  if (what == CL_DEVICE_NAME) {
    const std::string name = longName();
    if (used) *used = name.size() + 1;
    // At most size bytes are copied, so a shorter buffer receives text without a terminating null
    // and the reader has to end the string itself.
    if (value) std::memcpy(value, name.c_str(), std::min(size, name.size() + 1));
    return CL_SUCCESS;
  }
  if (what == CL_DEVICE_VERSION) {
    if (value) std::snprintf(static_cast<char*>(value), size, "%s", "OpenCL 1.0");  // no blank: unreadable
    return CL_SUCCESS;
  }
  return CLCalls::real().clGetDeviceInfo(device, what, size, value, used);
}

TEST(OpenCLDetectionThroughTable, LongNameAndUnreadableDeviceVersion) {
  PoclChoice pocl;
  CLCalls calls;
  openCL.clGetDeviceInfo = oddDeviceInfo;
  auto api = initialised();
  char name[GPUApi::kDeviceNameSize];
  api->getDeviceName(0, name, 0);
  EXPECT_EQ(std::strlen(name), 127u);
  EXPECT_EQ(std::string(name), longName().substr(0, 127));
  // The model is recognised from the name, which is one of only two answers changed here; PoCL's
  // own name gives 0.
  EXPECT_EQ(api->getDeviceVersion(0), 7);
  EXPECT_EQ(api->deviceCLVersions[0], 0);
  EXPECT_EQ(api->lowestVersion, 300);  // an unreadable version does not lower it
  GPULogText log;
  // A device version that could not be read is held as 0 and fails the device test, even though
  // init() accepted the device.
  EXPECT_FALSE(api->testDevice(0, &log));
  EXPECT_NE(std::string(log.text()).find("This device does not support OpenCL 1.0\n"), std::string::npos);
}

cl_int manyDevices(cl_platform_id platform, cl_device_type type, cl_uint entries, cl_device_id* ids, cl_uint* count) {
  cl_device_id real = nullptr;
  // One real device is fetched and its id is repeated, so all 20 entries can be queried as usual.
  // The count says 20 even when the caller's array has room for fewer.
  const cl_int result = CLCalls::real().clGetDeviceIDs(platform, type, 1, &real, nullptr);
  if (result != CL_SUCCESS) return result;
  if (count) *count = 20;
  for (cl_uint i = 0; ids && i < entries && i < 20; ++i) ids[i] = real;
  return CL_SUCCESS;
}

TEST(OpenCLDetectionThroughTable, PastSixteenDevicesTheFirstSixteenCount) {
  PoclChoice pocl;
  CLCalls calls;
  openCL.clGetDeviceIDs = manyDevices;
  auto api = initialised();
  EXPECT_EQ(api->getDeviceCount(), 16);
  char name[GPUApi::kDeviceNameSize];
  // Index 15 is the last one kept, so reading its name shows that the list is filled up to the
  // limit.
  api->getDeviceName(15, name, 0);
  EXPECT_EQ(std::string(name).rfind("pthread", 0), 0u);
}

// Each use of each call of detection fails in turn: no device, nothing
// left behind, and the failure in the log (the step's tag or text).
TEST(OpenCLDetectionThroughTable, EveryCallFailingInTurn) {
  PoclChoice pocl;
  TestModule module;
  CLCalls calls;
  std::vector<int64_t> uses(static_cast<int>(CLCall::count));
  {
    // A run without failures records how often each call is used, and those counts set the range
    // of the loops below. The numbers are read before the manager is destroyed, so calls made
    // during destruction are not among them.
    Detection clean;
    clean.run();
    ASSERT_EQ(currentGPUSettings.openclDeviceCount, 1);
    for (int c = 0; c < static_cast<int>(CLCall::count); ++c) uses[c] = calls.uses(static_cast<CLCall>(c));
  }
  int cases = 0;
  for (int c = 0; c < static_cast<int>(CLCall::count); ++c) {
    const CLCall call = static_cast<CLCall>(c);
    for (int64_t n = 1; n <= uses[c]; ++n) {
      SCOPED_TRACE(std::string(vvtest::clCallName(call)) + " use " + std::to_string(n));
      Detection detection;
      // The failure is set after the new Detection exists and counts from here, so use n is the
      // nth use within this run.
      calls.failAt(call, n, CL_OUT_OF_HOST_MEMORY);
      GPUManager& manager = detection.run();
      // Pending failures are cleared before the manager is destroyed and before the next case, so
      // they affect only the run they were meant for.
      calls.clearFailures();
      EXPECT_EQ(currentGPUSettings.openclDeviceCount, 0);
      EXPECT_EQ(manager.slotCount, 0u);
      EXPECT_EQ(gpuApis[gakOpenCL], nullptr);
      const std::string log = detection.log();
      const bool driverText = log.find("Failed to") != std::string::npos;
      // A failing init or memory query shows in the log with its step's tag.
      const bool reported = std::regex_search(log, std::regex(R"(in (init|getDeviceMemory)\(\.\)( \[[0-9A-G]\])?)"));
      const bool silent = log.find("OpenCL driver version") == std::string::npos &&
                          log.find("Failed") == std::string::npos;  // the version query fails without a line
      EXPECT_TRUE(driverText || reported || silent) << log;
      ++cases;
    }
  }
  // If the clean run had counted no calls, the loops would do nothing and pass; the lower bound
  // rules that out.
  EXPECT_GT(cases, 10);
}

TEST(OpenCLDetectionThroughTable, InitStepTags) {
  PoclChoice pocl;
  CLCalls calls;
  // Each row fails one use of one call and names the tag of the step that makes it. The first
  // clGetPlatformInfo differs: a platform that cannot be read is passed over, and the result is
  // that no device was found, with the same tag 5 as when no platform fits.
  const struct {
    CLCall call;
    int64_t use;
    const char* tag;
    GPUErrorKind kind;
  } cases[] = {
      {CLCall::clGetPlatformIDs, 1, "1", gekNativeError},  {CLCall::clGetPlatformIDs, 2, "3", gekNativeError},
      {CLCall::clGetPlatformInfo, 1, "5", gekNoDeviceFound}, {CLCall::clGetPlatformInfo, 2, "6", gekNativeError},
      {CLCall::clGetPlatformInfo, 3, "8", gekNativeError}, {CLCall::clGetDeviceIDs, 1, "B", gekNativeError},
      {CLCall::clGetDeviceIDs, 2, "C", gekNativeError},    {CLCall::clGetDeviceInfo, 1, "D", gekNativeError},
      {CLCall::clGetDeviceInfo, 2, "E", gekNativeError},   {CLCall::clGetDeviceInfo, 3, "G", gekNativeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vvtest::clCallName(c.call)) + " use " + std::to_string(c.use));
    vvtest::RecordingLog errors;
    // Each row needs a new object, because init() may run only once on an object that succeeded,
    // and leftovers of an earlier failure could hide a fault in this one.
    OpenCLApi api;
    calls.failAt(c.call, c.use, CL_INVALID_VALUE);
    try {
      api.init();
      ADD_FAILURE() << "init passed";
    } catch (const GPUError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.deviceByte(), 0xFF);
      // Only an error of the native kind carries an OpenCL result, so the code is not compared for
      // the row that ends in gekNoDeviceFound.
      if (c.kind == gekNativeError) {
        EXPECT_EQ(error.nativeResult(), CL_INVALID_VALUE);
      }
    }
    calls.clearFailures();
    EXPECT_NE(errors.text().find(std::string("in init(.) [") + c.tag + "]"), std::string::npos) << errors.text();
    // A failed init() has to leave the object as it was before: no devices, not initialised, and
    // the call lock given back whichever step failed.
    EXPECT_EQ(api.getDeviceCount(), 0);
    EXPECT_EQ(api.initialized, 0);
    EXPECT_EQ(api.callLockHeld, 0);
  }
}

}  // namespace
