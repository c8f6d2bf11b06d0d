/*
 * Turns a packed 32-bit device error code into one readable line and sends it to a report target
 * or the error log. reportGPUError builds on formatGPUError, which takes the device part from
 * deviceText and the cause from the driver or the kind table. Device names and driver texts come
 * from gpuApis; exceptions from those calls are swallowed, so a failing driver only makes the line
 * less specific.
 */
#include "gpu/device/gpu_error.h"

#include <cstdio>
#include <cstring>

#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_log_text.h"

namespace {

// Indexed by the kind's number, so the order must match GPUErrorKind: a new kind needs its name at
// the same position.
constexpr const char* kKindNames[] = {
    "gekSuccess",
    "gekNativeError",
    "gekNotInitialized",
    "gekNoSourceToLoad",
    "gekAlreadyInitialized",
    "gekNoDeviceFound",
    "gekInvalidDeviceRequested",
    "gekKernelNotFound",
    "gekZMustBeOne",
    "gekThreadIsNotInitialized",
    "gekUnknownModule",
    "gekIncorrectSymbolSize",
    "gekUnknownSymbol",
    "gekInvalidGPUContext",
    "gekGetModuleFailed",
    "gekNotSupported",
    "gekInitThreadDataFailed",
    "gekFreePinnedWithoutAlloc",
    "gekOutOfPinnedBuffers",
    "gekCouldNotCreateTempFile",
};
constexpr size_t kTagLimit = 50;

std::string deviceText(const GPUError& error) {
  const int number = error.deviceNumber();
  if (number == 127) return "?";
  const GPUApiKind kind = error.isOpenCL() ? gakOpenCL : gakCuda;
  if (GPUApi* api = gpuApis[kind]) {
    try {
      if (number < api->getDeviceCount()) {
        char name[GPUApi::kDeviceNameSize] = {};
        api->getDeviceName(static_cast<uint8_t>(number), name, 0);
        // Ends the text even when the interface filled the whole buffer.
        name[sizeof name - 1] = '\0';
        return name;
      }
    } catch (...) {
      // Formatting never fails: the numbered form stands in.
    }
  }
  char numbered[64];
  std::snprintf(numbered, sizeof numbered, "'%s device #%d'", gpuApiKindName(kind), number);
  return numbered;
}

}  // namespace

const char* gpuErrorKindName(uint32_t kind) {
  return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "gekUnknown";
}

std::string formatGPUError(uint32_t code) {
  // For example 0xFFFB0181 gives OpenCL device 1, kind 1 (gekNativeError) and native result -5.
  const GPUError error{code};
  const std::string device = deviceText(error);
  const char* nativeText = nullptr;
  if (error.kind() == gekNativeError) {
    if (GPUApi* api = gpuApis[error.isOpenCL() ? gakOpenCL : gakCuda]) {
      try {
        nativeText = api->getErrorString(error.nativeResult());
      } catch (...) {
        nativeText = nullptr;
      }
    }
  }
  char line[512];
  // Null covers other kinds, an absent interface and a throw; the line then carries the kind
  // instead of the native number.
  if (nativeText) {
    std::snprintf(line, sizeof line, "GPU error at %s (%d): %s (%d)", device.c_str(), error.deviceNumber(),
                  nativeText, error.nativeResult());
  } else {
    std::snprintf(line, sizeof line, "Internal GPU error at %s (%d): %s (%d)", device.c_str(), error.deviceNumber(),
                  gpuErrorKindName(error.kind()), static_cast<int>(error.kind()));
  }
  return line;
}

void reportGPUError(uint32_t code, const char* operation, const char* tag) {
  std::string line = formatGPUError(code);
  line += " in ";
  line += operation ? operation : "";
  line += "(.)";
  if (tag) {
    const size_t length = std::strlen(tag);
    // A tag of exactly 50 characters is shown whole without dots; one of 51 loses its last and
    // gets them.
    std::string shown(tag, length < kTagLimit ? length : kTagLimit);
    for (char& c : shown)
      if (c == '\n') c = ' ';
    line += " [";
    line += shown;
    if (length > kTagLimit) line += "...";
    line += "]";
  }
  if (gpuReportTarget) {
    line += "\n";
    gpuReportTarget->append(line.c_str());
    return;
  }
  logError(line.c_str(), nullptr, -1);
}
