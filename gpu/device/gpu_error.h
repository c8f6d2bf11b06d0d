#pragma once
// The exception every device operation throws on failure: one 32-bit code.
//
//   bits 0-6   device number in its interface's numbering; 127 = not known
//   bit  7     1 for an OpenCL device, 0 for a CUDA device
//   bits 8-15  GPUErrorKind
//   bits 16-31 the driver's native result as a signed 16-bit value
//              (0 unless the kind is gekNativeError)
//
// Bits 0-7 taken whole are the device byte: 0x7F is an unknown CUDA device,
// 0xFF an unknown OpenCL device.
#include <cstdint>
#include <string>

enum GPUErrorKind : uint32_t {
  gekSuccess = 0,
  gekNativeError = 1,
  gekNotInitialized = 2,
  gekNoSourceToLoad = 3,
  gekAlreadyInitialized = 4,
  gekNoDeviceFound = 5,
  gekInvalidDeviceRequested = 6,
  gekKernelNotFound = 7,
  gekZMustBeOne = 8,
  gekThreadIsNotInitialized = 9,
  gekUnknownModule = 10,
  gekIncorrectSymbolSize = 11,
  gekUnknownSymbol = 12,
  gekInvalidGPUContext = 13,
  gekGetModuleFailed = 14,
  gekNotSupported = 15,
  gekInitThreadDataFailed = 16,
  gekFreePinnedWithoutAlloc = 17,
  gekOutOfPinnedBuffers = 18,
  gekCouldNotCreateTempFile = 19,
};

inline constexpr uint8_t kUnknownCudaDevice = 0x7F;
inline constexpr uint8_t kUnknownOpenCLDevice = 0xFF;

struct GPUError {
  uint32_t code;

  static constexpr uint32_t makeCode(uint8_t deviceByte, GPUErrorKind kind, int32_t native = 0) {
    return static_cast<uint32_t>(deviceByte) | (static_cast<uint32_t>(kind & 0xFFu) << 8) |
           (static_cast<uint32_t>(static_cast<uint16_t>(native)) << 16);
  }

  constexpr uint8_t deviceByte() const { return static_cast<uint8_t>(code & 0xFFu); }
  constexpr uint8_t deviceNumber() const { return static_cast<uint8_t>(code & 0x7Fu); }
  constexpr bool isOpenCL() const { return (code & 0x80u) != 0; }
  constexpr GPUErrorKind kind() const { return static_cast<GPUErrorKind>((code >> 8) & 0xFFu); }
  constexpr int16_t nativeResult() const { return static_cast<int16_t>(static_cast<uint16_t>(code >> 16)); }
};

// The kind's name ("gekNativeError" ...); "gekUnknown" beyond the table.
const char* gpuErrorKindName(uint32_t kind);

// The report line of a code, without the operation: "GPU error at %s (%d):
// %s (%d)" with the device text, the device number, the driver's text and
// the native result when the kind is gekNativeError and the interface names
// the result; else "Internal GPU error at %s (%d): %s (%d)" with the kind's
// name and number. The device text is "?" for device number 127, the
// device's name when its interface knows the device, else "'CUDA device #n'"
// or "'OpenCL device #n'". Never fails.
std::string formatGPUError(uint32_t code);

// Reports a failure once: the line of formatGPUError, " in ", the operation
// and "(.)", then with a tag " [", its first 50 characters with line feeds
// as blanks, "..." when it is longer, and "]". The line goes to
// gpuReportTarget (with "\n") while that is set, else to the error log as a
// plain entry.
void reportGPUError(uint32_t code, const char* operation, const char* tag);
