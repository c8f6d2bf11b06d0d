// OpenCLApi: the driver check of detection, the module registry, init, the
// device test and the device queries. Contexts and what runs in them are in
// opencl_api_contexts.cpp.
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/opencl_api.h"

#include <cstring>
#include <vector>

#include "gpu/device/gpu_init_hooks.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/device/opencl_texts.h"
#include "platform/desktop/system/system_version.h"

// A set's index here is also the slot of its program in every OpenCLContextRecord, and
// modulesLoaded counts from the front, so the order must not change while a context exists.
OpenCLModuleRegistry openCLModuleRegistry;

namespace {

constexpr const char* kInitFailedText =
    "Failed to initialize OpenCL.\nIf you use an AMD card, please make sure that you are running Mac OS X 10.7 or "
    "later.";
constexpr const char* kFrameworkText =
    "This version of OpenCL framework is not supported.\nIf you use an AMD card, please make sure that you are "
    "running Mac OS X 10.7 or later.";
constexpr const char* kNoDeviceText =
    "Failed to find AMD GPU Devices.\nIf you use an AMD card, please make sure that you are running Mac OS X 10.7 "
    "or later.";
constexpr size_t kInfoBufferSize = 1000;

// Reports first and throws afterwards, so whoever catches the GPUError need not report it again.
// The methods here leave their CallLockScope before calling it, which keeps reporting outside
// callLock.
[[noreturn]] void fail(uint32_t code, const char* operation, const char* tag) {
  reportGPUError(code, operation, tag);
  throw GPUError{code};
}

inline uint32_t nativeCode(uint8_t deviceByte, cl_int result) {
  return GPUError::makeCode(deviceByte, gekNativeError, result);
}

// A platform text query into a 1000-byte buffer, always terminated.
cl_int platformText(cl_platform_id platform, cl_platform_info what, char (&text)[kInfoBufferSize]) {
  // The buffer is cleared and the driver is offered 999 of the 1000 bytes, so text stays a
  // terminated string even when the driver fills all it was given.
  std::memset(text, 0, sizeof text);
  const cl_int result = counted(openCL).clGetPlatformInfo(platform, what, sizeof text - 1, text, nullptr);
  text[sizeof text - 1] = '\0';
  return result;
}

bool systemVersionSupported() {
  const SystemVersion v = systemVersion();
  if (v.major != 10) return v.major > 10;
  return v.minor > 7 || (v.minor == 7 && v.bugFix >= 5);
}

// The steps of the driver check after beforeInit; false after logging why.
bool checkDriver(GPULogText* log) {
  auto note = [log](const char* text) {
    if (log) log->append(text);
  };
  if (!ensureOpenCL()) {
    note(kInitFailedText);
    return false;
  }
  const OpenCLPlatformChoice& choice = openCLPlatformChoice();
  cl_uint count = 0;
  if (counted(openCL).clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) {
    note(kInitFailedText);
    return false;
  }
  std::vector<cl_platform_id> platforms(count);
  if (count > 0 && counted(openCL).clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
    note(kInitFailedText);
    return false;
  }
  // The last platform of the accepted vendor; a failing vendor query ends the search.
  cl_platform_id platform = nullptr;
  char text[kInfoBufferSize];
  for (cl_platform_id candidate : platforms) {
    if (platformText(candidate, CL_PLATFORM_VENDOR, text) != CL_SUCCESS) break;
    if (choice.vendor == text) platform = candidate;
  }
  if (!platform) {
    note(kInitFailedText);
    return false;
  }
  if (platformText(platform, CL_PLATFORM_PROFILE, text) != CL_SUCCESS || std::strcmp(text, "FULL_PROFILE") != 0) {
    note(kInitFailedText);
    return false;
  }
  if (platformText(platform, CL_PLATFORM_VERSION, text) != CL_SUCCESS) return false;
  int32_t major = 0, minor = 0, date = 0, time = 0;
  parseOpenCLVersion(text, &major, &minor, &date, &time);
  if (log) log->appendFormat("OpenCL driver version: %d.%d\n", date, time);
  if (major < 1) {
    note(kInitFailedText);
    return false;
  }
  if (!systemVersionSupported()) {
    note(kFrameworkText);
    return false;
  }
  cl_uint devices = 0;
  const cl_int result = counted(openCL).clGetDeviceIDs(platform, choice.deviceType, 0, nullptr, &devices);
  // OpenCL answers CL_DEVICE_NOT_FOUND when nothing matches the type. This test must precede the
  // general one below, or a machine without a suitable device would get the initialization text
  // instead of the device text.
  if (result == CL_DEVICE_NOT_FOUND || (result == CL_SUCCESS && devices == 0)) {
    note(kNoDeviceText);
    return false;
  }
  if (result != CL_SUCCESS) {
    note(kInitFailedText);
    return false;
  }
  return true;
}

}  // namespace

bool initOpenCLDriver(GPULogText* log) {
  if (log) log->append("Looking for AMD OpenCL-capable devices...\n");
  if (!gpuInitAllowed(gakOpenCL, log)) return false;
  gpuBeforeInit(gakOpenCL);
  bool passed = false;
  // Whatever is thrown inside becomes a plain false, so gpuAfterInit below always follows a
  // completed gpuBeforeInit. A refusal by gpuInitAllowed returns earlier and runs neither hook.
  try {
    passed = checkDriver(log);
  } catch (...) {
    passed = false;
  }
  gpuAfterInit(gakOpenCL);
  if (passed && log) log->append("OpenCL initialized successfully.\n");
  return passed;
}

GPUApi* createOpenCLApi() { return new OpenCLApi(); }

// Entries are not compared with those present: a set registered twice takes two slots and is built
// twice for each context, until unregisterModule drops both. The 17th entry is refused.
void OpenCLApi::registerModule(const OpenCLModuleEntry& entry) {
  OpenCLModuleRegistry& registry = openCLModuleRegistry;
  if (registry.count >= OpenCLModuleRegistry::kMaxModules)
    fail(GPUError::makeCode(kUnknownOpenCLDevice, gekNotSupported), "registerModule", nullptr);
  registry.entries[registry.count++] = entry;
}

// Compacts in place; kept never passes i, so no unread entry is overwritten. Removing B from A, B,
// C moves C to slot 1, clears slot 2 and leaves count at 2. An unknown entry changes nothing.
void OpenCLApi::unregisterModule(const OpenCLModuleEntry& entry) {
  OpenCLModuleRegistry& registry = openCLModuleRegistry;
  int32_t kept = 0;
  for (int32_t i = 0; i < registry.count; ++i)
    if (!(registry.entries[i] == entry)) registry.entries[kept++] = registry.entries[i];
  for (int32_t i = kept; i < registry.count; ++i) registry.entries[i] = OpenCLModuleEntry{};
  registry.count = kept;
}

// Version 1.0 is stored as 100 and 1.1 as 101, so 1.0 takes the lock and 1.1 does not. Before init
// succeeds lowestVersion is 0, which takes it as well.
OpenCLApi::CallLockScope::CallLockScope(OpenCLApi& api, bool always) : api_(api) {
  if (always || api_.lowestVersion <= 100) {
    api_.callLock.enter();
    api_.callLockHeld = 1;
    held_ = true;
  }
}

// Goes by held_ and not by the version, because init raises lowestVersion while its scope is open.
// The flag is cleared before leaving, since afterwards it belongs to the next holder.
OpenCLApi::CallLockScope::~CallLockScope() {
  if (!held_) return;
  api_.callLockHeld = 0;
  api_.callLock.leave();
}

OpenCLApi::OpenCLApi() {
  lock.init();
  callLock.init();
}

void OpenCLApi::clearDeviceTables() {
  deviceCount = 0;
  std::memset(deviceIds, 0, sizeof deviceIds);
  std::memset(deviceNames, 0, sizeof deviceNames);
  std::memset(deviceGenerations, 0, sizeof deviceGenerations);
  std::memset(deviceCLVersions, 0, sizeof deviceCLVersions);
}

// The steps run in a lambda called on the spot: a return there ends the sequence with code and tag
// set, the call lock is released, and the failure is raised at the end. initialized is set by the
// last step alone, so a failed init leaves the object ready for another try.
void OpenCLApi::init() {
  if (initialized) fail(GPUError::makeCode(kUnknownOpenCLDevice, gekAlreadyInitialized), "init", nullptr);
  uint32_t code = 0;
  const char* tag = nullptr;
  auto failStep = [&](uint32_t failure, const char* step) {
    code = failure;
    tag = step;
  };
  auto native = [&](cl_int result, const char* step) {
    if (result == CL_SUCCESS) return false;
    failStep(nativeCode(kUnknownOpenCLDevice, result), step);
    return true;
  };
  const uint32_t noDevice = GPUError::makeCode(kUnknownOpenCLDevice, gekNoDeviceFound);
  {
    // Locks unconditionally, as the versions that decide about locking are only found out inside.
    CallLockScope hold(*this, true);
    [&] {
      if (!ensureOpenCL()) return failStep(noDevice, "1");
      const OpenCLPlatformChoice& choice = openCLPlatformChoice();
      cl_uint count = 0;
      if (native(counted(openCL).clGetPlatformIDs(0, nullptr, &count), "1")) return;
      if (count == 0) return failStep(noDevice, "2");
      std::vector<cl_platform_id> platforms(count);
      if (native(counted(openCL).clGetPlatformIDs(count, platforms.data(), nullptr), "3")) return;
      cl_platform_id chosen = nullptr;
      char text[kInfoBufferSize];
      for (cl_platform_id candidate : platforms) {
        if (platformText(candidate, CL_PLATFORM_VENDOR, text) != CL_SUCCESS) break;
        if (choice.vendor == text) {
          chosen = candidate;
          break;
        }
      }
      if (!chosen) return failStep(noDevice, "5");
      if (native(platformText(chosen, CL_PLATFORM_PROFILE, text), "6")) return;
      if (std::strcmp(text, "FULL_PROFILE") != 0) return failStep(noDevice, "7");
      if (native(platformText(chosen, CL_PLATFORM_VERSION, text), "8")) return;
      int32_t major = 0, minor = 0;
      parseOpenCLVersion(text, &major, &minor, &driverDate, &driverTime);
      if (major < 1) return failStep(noDevice, "9");
      platformVersion = major * 100 + minor;
      // A list of name and value closed by 0, as clCreateContext expects it. platform() reads the
      // chosen platform back from the second element.
      contextProperties[0] = CL_CONTEXT_PLATFORM;
      contextProperties[1] = reinterpret_cast<cl_context_properties>(chosen);
      contextProperties[2] = 0;

      cl_uint devices = 0;
      if (native(counted(openCL).clGetDeviceIDs(chosen, choice.deviceType, 0, nullptr, &devices), "B")) return;
      // A platform with more devices than the tables hold: the first ones count.
      deviceCount = static_cast<uint8_t>(devices < kMaxDevices ? devices : kMaxDevices);
      if (deviceCount > 0 &&
          native(counted(openCL).clGetDeviceIDs(chosen, choice.deviceType, deviceCount, deviceIds, nullptr), "C"))
        return;
      // Starts at the platform's version and sinks to the lowest device: platform 102 with devices
      // 102 and 100 gives 100, which turns the call lock on for all threads. A device whose
      // version came out below 1.0 is passed over here; testDevice refuses it.
      lowestVersion = platformVersion;
      for (int i = 0; i < deviceCount; ++i) {
        size_t size = 0;
        if (native(counted(openCL).clGetDeviceInfo(deviceIds[i], CL_DEVICE_NAME, 0, nullptr, &size), "D")) return;
        std::vector<char> name(size + 1, '\0');
        if (native(counted(openCL).clGetDeviceInfo(deviceIds[i], CL_DEVICE_NAME, size, name.data(), nullptr), "E")) return;
        // Names longer than the tables hold are cut.
        std::strncpy(deviceNames[0][i], name.data(), kMaxNameLength);
        deviceNames[0][i][kMaxNameLength] = '\0';
        std::memcpy(deviceNames[1][i], deviceNames[0][i], sizeof deviceNames[0][i]);
        deviceGenerations[i] = openCLModelGeneration(deviceNames[0][i]);
        std::memset(text, 0, sizeof text);
        if (native(counted(openCL).clGetDeviceInfo(deviceIds[i], CL_DEVICE_VERSION, sizeof text - 1, text, nullptr), "G"))
          return;
        text[sizeof text - 1] = '\0';
        int32_t deviceMajor = 0, deviceMinor = 0, date = 0, time = 0;
        parseOpenCLVersion(text, &deviceMajor, &deviceMinor, &date, &time);
        deviceCLVersions[i] = deviceMajor * 100 + deviceMinor;
        if (deviceMajor >= 1 && deviceCLVersions[i] < lowestVersion) lowestVersion = deviceCLVersions[i];
      }
      initialized = 1;
    }();
  }
  if (initialized) return;
  // Device tables and versions return to zero before the error is thrown; contextProperties may
  // keep the chosen platform, which the next successful init overwrites.
  clearDeviceTables();
  platformVersion = lowestVersion = driverDate = driverTime = 0;
  fail(code, "init", tag);
}

// The high bit marks an OpenCL device in error codes: device 2 is reported as 130. The initialized
// test comes first because deviceCount is 0 before init, and every index would otherwise look
// invalid.
void OpenCLApi::checkDevice(uint8_t device, const char* operation) {
  const uint8_t byte = static_cast<uint8_t>(device | 0x80);
  if (!initialized) fail(GPUError::makeCode(byte, gekNotInitialized), operation, nullptr);
  if (device >= deviceCount) fail(GPUError::makeCode(byte, gekInvalidDeviceRequested), operation, nullptr);
}

// A device passes when the common test, its OpenCL version, every registered kernel set and, where
// it applies, the model table accept it. The first refusal ends the test, so log receives one
// reason from here.
bool OpenCLApi::testDevice(uint8_t device, GPULogText* log) {
  if (!GPUApi::testDevice(device, log)) return false;
  if (deviceCLVersions[device] < 100) {
    if (log) log->append("This device does not support OpenCL 1.0\n");
    return false;
  }
  const OpenCLModuleRegistry& registry = openCLModuleRegistry;
  for (int32_t j = 0; j < registry.count; ++j) {
    const OpenCLModuleEntry& entry = registry.entries[j];
    if (!entry.isModuleSupported || !entry.isModuleSupported(device)) {
      if (log) log->append("No binary found for this device\n");
      return false;
    }
  }
  // A platform named by our settings is taken as it is: the model table
  // lists graphics processors of the one platform the system knows.
  if (!openCLPlatformChoice().vendorSet && openCLModelGeneration(deviceNames[0][device]) == 0) {
    if (log) log->append("This device is not supported\n");
    return false;
  }
  return true;
}

// name must hold kDeviceNameSize bytes, since strncpy fills the rest of the buffer with zeros.
// Variant 0 falls back to the other table when its own name is empty.
void OpenCLApi::getDeviceName(uint8_t device, char* name, int32_t variant) {
  checkDevice(device, "getDeviceName");
  const char* text = deviceNames[variant != 0 ? 1 : 0][device];
  if (variant == 0 && text[0] == '\0') text = deviceNames[1][device];
  std::strncpy(name, text, kDeviceNameSize - 1);
  name[kDeviceNameSize - 1] = '\0';
}

int32_t OpenCLApi::getDeviceVersion(uint8_t device) {
  checkDevice(device, "getDeviceVersion");
  return deviceGenerations[device];
}

// The two numbers parsed from the platform's version text; both are 0 until init has succeeded.
void OpenCLApi::getDriverVersion(int32_t* first, int32_t* second) {
  *first = driverDate;
  *second = driverTime;
}

int64_t OpenCLApi::getLargestAllocation(uint8_t device) {
  checkDevice(device, "getLargestAllocation");
  cl_ulong bytes = 0;
  cl_int r = CL_SUCCESS;
  {
    CallLockScope hold(*this);
    r = counted(openCL).clGetDeviceInfo(deviceIds[device], CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof bytes, &bytes, nullptr);
  }
  if (r != CL_SUCCESS) fail(nativeCode(static_cast<uint8_t>(device | 0x80), r), "getLargestAllocation", nullptr);
  return static_cast<int64_t>(bytes);
}

// Reads the device list afresh instead of using deviceIds, so device is checked against the
// current count. The if chain stops at the first failure, keeps its code and raises it once the
// lock is released.
void OpenCLApi::getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) {
  const uint8_t byte = static_cast<uint8_t>(device | 0x80);
  if (!initialized) fail(GPUError::makeCode(byte, gekNotInitialized), "getDeviceMemory", nullptr);
  uint32_t code = 0;
  const char* tag = nullptr;
  cl_ulong bytes = 0;
  {
    CallLockScope hold(*this);
    const cl_device_type type = openCLPlatformChoice().deviceType;
    cl_uint count = 0;
    counted(openCL).clGetDeviceIDs(platform(), type, 0, nullptr, &count);  // result not checked: count stays 0
    if (device >= count) {
      code = GPUError::makeCode(byte, gekInvalidDeviceRequested);
    } else if (const cl_int r = counted(openCL).clGetDeviceIDs(platform(), type, 0, nullptr, &count); r != CL_SUCCESS) {
      code = nativeCode(byte, r), tag = "1";
    } else {
      std::vector<cl_device_id> ids(count);
      if (const cl_int r2 = counted(openCL).clGetDeviceIDs(platform(), type, count, ids.data(), nullptr); r2 != CL_SUCCESS) {
        code = nativeCode(byte, r2), tag = "2";
      } else if (const cl_int r3 =
                     counted(openCL).clGetDeviceInfo(ids[device], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof bytes, &bytes, nullptr);
                 r3 != CL_SUCCESS) {
        code = nativeCode(byte, r3), tag = "3";
      }
    }
  }
  if (code != 0) fail(code, "getDeviceMemory", tag);
  int64_t amount = static_cast<int64_t>(bytes);
  // A cap of -1 means no limit. A device with 8 GB under a cap of 6 GB is given as 6 GB, one with
  // 4 GB stays at 4. Free memory is answered as -1, whatever the device.
  if (cap != -1 && amount > cap) amount = cap;
  *total = amount;
  *free = -1;
}

const char* OpenCLApi::getErrorString(int16_t code) { return openCLErrorName(code); }
