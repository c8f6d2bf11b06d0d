#pragma once
// Support for the motion kernel set's tests on PoCL: a fixture with an
// OpenCL context on PoCL's processor device that has the motion set loaded,
// the calling thread holding a slot whose limits the device layer built for
// it (so the front ends launch there), device buffers from host vectors and
// back, and padded 8-bit planes as the motion search keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter/spatial/padded_plane.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/mathkernels/motion_front_ends.h"
#include "gpu/mathkernels/motion_kernel_set.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/held_gpu_slot.h"

namespace vvtest {

// A padded 8-bit plane on the host (border 8, rows aligned to 16 bytes) and
// its place on the device: element index at pixel (0, 0).
struct HostBytePlane {
  PaddedPlane plane;
  std::vector<uint8_t> storage;
  HostBytePlane(int64_t w, int64_t h, int64_t border = 8) {
    plane.init(w, h, border, 1, 4);
    storage.assign(static_cast<size_t>(plane.totalBytes), 0);
    plane.attach(storage.data());
  }
  uint8_t& at(int64_t x, int64_t y) { return *plane.sampleAddress(x, y); }
  int64_t originOffset() const { return plane.origin - plane.base; }
};

class MotionOnPocl : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vv-motion-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    api = std::make_unique<OpenCLApi>();
    api->init();
    ASSERT_GT(api->getDeviceCount(), 0);
    gpuApis[gakOpenCL] = api.get();
    registerOpenCLMotionKernelSet();
    ASSERT_TRUE(OpenCLMotionModule::isModuleSupported(0));
    api->createContext(0, 0, folder.c_str(), 0);
    motion = gpuMotionAPIs[gakOpenCL];
    limits = createDeviceLimits(gakOpenCL);
    slot = std::make_unique<HeldGpuSlot>(gakOpenCL, limits);
  }
  void TearDown() override {
    slot.reset();
    deleteDeviceLimits(limits);
    if (hasContext) api->synchronize();  // PoCL may still be compiling a launch when the process ends
    for (uint64_t buffer : buffers) api->freeGPU(buffer);
    if (hasContext) api->destroyContext();
    unregisterOpenCLMotionKernelSet();
    gpuApis[gakOpenCL] = nullptr;
    api.reset();
    rmdir(folder.c_str());
  }

  uint64_t buffer(uint64_t bytes) {
    buffers.push_back(api->mallocGPU(bytes));
    return buffers.back();
  }
  // An int32 (shift 2), byte (0) or float (2) view of new device memory
  // holding the values.
  template <class T>
  GPURef upload(const std::vector<T>& values) {
    const uint64_t bytes = values.size() * sizeof(T);
    const uint64_t b = buffer(bytes < 16 ? 16 : bytes);
    if (bytes) api->memcpyHtoD(values.data(), b, 0, static_cast<uint32_t>(bytes));
    return GPURef{b, 0, sizeof(T) == 1 ? 0 : 2};
  }
  template <class T>
  std::vector<T> download(const GPURef& ref, size_t count) {
    std::vector<T> values(count);
    api->memcpyDtoH(ref.buffer, static_cast<uint64_t>(ref.index) * sizeof(T), values.data(),
                    static_cast<uint32_t>(count * sizeof(T)));
    return values;
  }
  // The whole padded plane on the device, ref at pixel (0, 0).
  GPURef upload(const HostBytePlane& p) {
    const GPURef whole = upload(p.storage);
    return GPURef{whole.buffer, p.originOffset(), 0};
  }
  std::vector<uint8_t> download(const GPURef& plane, const HostBytePlane& p) {
    std::vector<uint8_t> bytes(p.storage.size());
    api->memcpyDtoH(plane.buffer, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  PoclChoice pocl;
  CLCalls calls;
  RecordingLog errors;
  std::string folder;
  std::unique_ptr<OpenCLApi> api;
  GPUMotionAPI* motion = nullptr;
  GPUDeviceLimits* limits = nullptr;
  std::unique_ptr<HeldGpuSlot> slot;
  std::vector<uint64_t> buffers;
  bool hasContext = true;
};

}  // namespace vvtest
