// The plane transfer's call sequences over the fake device interface and a
// math set that records its launches: which copies and conversions each
// transfer issues, with which arguments, in which order, on an interface
// with rectangle copies (CUDA-like) and one without (OpenCL-like).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/image.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/support/fake_gpu_api.h"

namespace {

using vvtest::dims;
using Log = std::vector<std::string>;

template <class T>
std::string number(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return std::to_string(value);
  else
    return std::to_string(static_cast<long long>(value));
}
// The fake's buffer handles by allocation order: b1, b2, ...
std::string bufferName(uint64_t handle) {
  return handle >= 0x10000 ? "b" + number((handle - 0x10000) / 0x1000 + 1) : "b?" + number(handle);
}
template <class T>
std::string argument(T value) {
  if constexpr (std::is_same_v<T, uint64_t>)
    return bufferName(value);  // every uint64_t argument of a math kernel is a buffer handle
  else
    return number(value);
}

// The fake interface with its copies and waits written into one log, with
// their arguments; `probe` adds what the test wants to see at that moment.
class RecordingApi : public vvtest::FakeGpuApi {
 public:
  explicit RecordingApi(GPUApiKind kind, Log& log) : FakeGpuApi(kind), log_(log) {}
  std::function<std::string()> probe;

  void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) override {
    note("HtoD " + host_(host) + " " + bufferName(buffer) + "+" + number(offset) + " " + number(size));
    FakeGpuApi::memcpyHtoD(host, buffer, offset, size);
  }
  void memcpyHtoDRect(const void* host, uint64_t sx, uint64_t sy, uint64_t sp, uint64_t buffer, uint64_t offset,
                      uint64_t dx, uint64_t dy, uint64_t dp, uint64_t w, uint64_t rows) override {
    note("HtoDRect " + host_(host) + " " + number(sx) + "," + number(sy) + " p" + number(sp) + " " +
         bufferName(buffer) + "+" + number(offset) + " " + number(dx) + "," + number(dy) + " p" + number(dp) + " " +
         number(w) + "x" + number(rows));
    FakeGpuApi::memcpyHtoDRect(host, sx, sy, sp, buffer, offset, dx, dy, dp, w, rows);
  }
  void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) override {
    note("DtoH " + bufferName(buffer) + "+" + number(offset) + " " + host_(host) + " " + number(size));
    FakeGpuApi::memcpyDtoH(buffer, offset, host, size);
  }
  void memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sx, uint64_t sy, uint64_t sp, void* host,
                      uint64_t dx, uint64_t dy, uint64_t dp, uint64_t w, uint64_t rows) override {
    note("DtoHRect " + bufferName(buffer) + "+" + number(offset) + " " + number(sx) + "," + number(sy) + " p" +
         number(sp) + " " + host_(host) + " " + number(dx) + "," + number(dy) + " p" + number(dp) + " " + number(w) +
         "x" + number(rows));
    FakeGpuApi::memcpyDtoHRect(buffer, offset, sx, sy, sp, host, dx, dy, dp, w, rows);
  }
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override {
    note("DtoD " + bufferName(source) + "+" + number(sourceOffset) + " " + bufferName(destination) + "+" +
         number(destinationOffset) + " " + number(size));
    FakeGpuApi::memcpyDtoD(source, sourceOffset, destination, destinationOffset, size);
  }
  void ensureSynchronized() override {
    note("sync");
    FakeGpuApi::ensureSynchronized();
  }

  // Host pointers by name, so the log says which buffer a copy used.
  std::vector<std::pair<const void*, std::string>> hostNames;

  void note(const std::string& entry) { log_.push_back(entry + (probe ? probe() : std::string())); }

 private:
  std::string host_(const void* host) const {
    for (const auto& named : hostNames)
      if (named.first == host) return named.second;
    return "host?";
  }
  Log& log_;
};

// A math set whose launchers write "K<n> grid block args" into the log.
class TransferRecordingMath final : public GPUMathAPI {
 public:
  explicit TransferRecordingMath(RecordingApi& api) : api_(api) {}

#define VV_MATH_RECORD(N, P, A) \
  void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) override { record(N, grid, block, VV_MATH_EXPAND A); }
  VV_MATH_KERNELS(VV_MATH_RECORD)
#undef VV_MATH_RECORD

  const int64_t* getWorkGroupSizes() override { return sizes_; }
  void uploadConstants(const void*, int32_t, uint64_t) override {}

 private:
  template <class... T>
  void record(int kernel, const GPUDim3& grid, const GPUDim3& block, T... args) {
    std::string entry = "K" + number(kernel) + " " + dims(grid) + " " + dims(block);
    const char* separator = " ";
    ((entry += separator + argument(args), separator = ","), ...);
    api_.note(entry);
  }
  RecordingApi& api_;
  int64_t sizes_[kMathKernelSetSize] = {};
};

class PlaneTransferSequence : public ::testing::Test {
 protected:
  void use(GPUApiKind kind) {
    api = std::make_unique<RecordingApi>(kind, log);
    math = std::make_unique<TransferRecordingMath>(*api);
    limits.mathLimit6 = 64;
  }
  // A device buffer of bytes, as a float view at element index.
  GPUBufferRef device(uint64_t bytes, int64_t index = 0) {
    return GPUBufferRef{api->mallocGPU(bytes + static_cast<uint64_t>(index) * 4), index, 2};
  }
  template <class T>
  T* host(std::vector<T>& memory, const char* name) {
    api->hostNames.push_back({memory.data(), name});
    return memory.data();
  }
  GPUPlaneTransfer transfer() { return GPUPlaneTransfer(GPUMathTargets{api.get(), math.get(), &limits}); }

  Log log;
  std::unique_ptr<RecordingApi> api;
  std::unique_ptr<TransferRecordingMath> math;
  GPUDeviceLimits limits{};
};

TEST_F(PlaneTransferSequence, UploadsOnRectangleCopies) {
  use(gakCuda);
  std::vector<uint16_t> source(128 * 50, 7);  // pitch 256 bytes
  host(source, "source");
  const GPUBufferRef staging = device(10240, 4), plane = device(20480, 8);
  // Padded: one rectangle copy of 200-byte rows, then kernel 7 over 1250 items.
  transfer().uploadPlane(source.data(), stUInt16, 256, nullptr, staging, plane, 100, 50);
  // Packed (pitch 200): one linear copy of 10000 bytes, then the same launch.
  transfer().uploadPlane(source.data(), stUInt16, 200, nullptr, staging, plane, 100, 50);
  const std::string k7 = "K7 20,1,1 64,1,1 b1,2,b2,2,1250";
  EXPECT_EQ(log, (Log{"HtoDRect source 0,0 p256 b1+16 0,0 p200 200x50", k7, "HtoD source b1+16 10000", k7}));
}

TEST_F(PlaneTransferSequence, UploadsWithoutRectangleCopiesRepackOnTheProcessor) {
  use(gakOpenCL);
  std::vector<uint16_t> source(128 * 50), staged(100 * 50);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>(i);
  host(source, "source");
  host(staged, "staged");
  const GPUBufferRef staging = device(10240), plane = device(20480);
  transfer().uploadPlane(source.data(), stUInt16, 256, staged.data(), staging, plane, 100, 50);
  EXPECT_EQ(log, (Log{"HtoD staged b1+0 10000", "K7 20,1,1 64,1,1 b1,0,b2,0,1250"}));
  EXPECT_EQ(staged[100], source[128]);  // row 1 packed behind row 0
  EXPECT_EQ(staged[4999], source[49 * 128 + 99]);
}

TEST_F(PlaneTransferSequence, FloatUploadsGoStraightIntoThePlaneAndOddCountsRoundUp) {
  use(gakCuda);
  std::vector<float> source(64 * 3);
  std::vector<uint8_t> bytes(8);
  host(source, "source");
  host(bytes, "bytes");
  const GPUBufferRef staging = device(256), plane = device(1024);
  transfer().uploadPlane(source.data(), stFloat, 256, nullptr, staging, plane, 10, 3);
  transfer().uploadPlane(source.data(), stFloat, 40, nullptr, staging, plane, 10, 3);
  // 7 samples: 2 work items of four.
  transfer().uploadPlane(bytes.data(), stUInt8, 7, nullptr, staging, plane, 7, 1);
  // Any other format: nothing.
  transfer().uploadPlane(bytes.data(), 3, 7, nullptr, staging, plane, 7, 1);
  EXPECT_EQ(log, (Log{"HtoDRect source 0,0 p256 b2+0 0,0 p40 40x3", "HtoD source b2+0 120", "HtoD bytes b1+0 7",
                      "K6 1,1,1 2,1,1 b1,0,b2,0,2"}));
}

TEST_F(PlaneTransferSequence, ThreePlanesShareTheStagingBufferOrRunRaw) {
  use(gakOpenCL);
  std::vector<uint8_t> p0(16 * 4), p1(16 * 4), p2(16 * 4), s0(64), s1(64), s2(64);
  const void* sources[3] = {host(p0, "p0"), host(p1, "p1"), host(p2, "p2")};
  void* staged[3] = {host(s0, "s0"), host(s1, "s1"), host(s2, "s2")};
  const GPUBufferRef staging = device(256);
  const GPUBufferRef planes[3] = {device(256), device(256), device(256)};
  // Pitch 16, width 12 from byte 2: repacked per plane, converted per plane.
  transfer().uploadPlanes3(sources, 2, stUInt8, 16, staged, staging, planes, 12, 4);
  EXPECT_EQ(log, (Log{"HtoD s0 b1+0 48", "K6 1,1,1 12,1,1 b1,0,b2,0,12", "HtoD s1 b1+0 48",
                      "K6 1,1,1 12,1,1 b1,0,b3,0,12", "HtoD s2 b1+0 48", "K6 1,1,1 12,1,1 b1,0,b4,0,12"}));
  log.clear();
  const GPUBufferRef raw[3] = {device(256), device(256), device(256)};  // b5..b7
  transfer().uploadPlanes3Raw(sources, 0, stUInt8, 16, staged, raw, 16, 4);  // packed
  transfer().uploadPlanes3Raw(sources, 0, stUInt8, 16, staged, raw, 12, 4);  // padded
  EXPECT_EQ(log, (Log{"HtoD p0 b5+0 64", "HtoD p1 b6+0 64", "HtoD p2 b7+0 64", "HtoD s0 b5+0 48", "HtoD s1 b6+0 48",
                      "HtoD s2 b7+0 48"}));
  log.clear();
  transfer().convertPlanes3ToFloat(raw, stFloat, planes, 48);
  transfer().convertPlanes3ToFloat(raw, stUInt16, planes, 48);
  EXPECT_EQ(log, (Log{"DtoD b5+0 b2+0 192", "DtoD b6+0 b3+0 192", "DtoD b7+0 b4+0 192",
                      "K7 1,1,1 12,1,1 b5,0,b2,0,12", "K7 1,1,1 12,1,1 b6,0,b3,0,12", "K7 1,1,1 12,1,1 b7,0,b4,0,12"}));
}

TEST_F(PlaneTransferSequence, CopyRectOnGPUUsesKernel4) {
  use(gakCuda);
  GPUBufferRef source = device(4096), destination = device(4096);
  source.index = 100;
  destination.index = 40;
  transfer().copyRectOnGPU(source, 3, 2, 512, destination, 1, 4, 256, 20, 17);
  transfer().copyRectOnGPU(source, 0, 0, 512, destination, 0, 0, 256, 0, 17);  // empty: nothing
  EXPECT_EQ(log, (Log{"K4 2,2,1 16,16,1 b1,359,512,b2,297,256,20,17"}));
}

TEST_F(PlaneTransferSequence, DownloadsOnRectangleCopies) {
  use(gakCuda);
  std::vector<uint8_t> destination(64 * 32 * 2);
  host(destination, "dst");
  const GPUBufferRef staging = device(8192, 4), plane = device(32768, 8), dither = device(65536);
  // 64 x 32 at (16, 8) of a 128 x 64 plane: kernel 8 over all 8192 samples,
  // then one rectangle copy out of the staging buffer.
  transfer().downloadPlane(plane, 16, 8, 128, 64, nullptr, staging, destination.data(), stUInt8, 64, 64, 32, dither,
                           false);
  EXPECT_EQ(log, (Log{"K8 32,1,1 64,1,1 b2,2,b1,4,2048", "DtoHRect b1+16 16,8 p128 dst 0,0 p64 64x32"}));
  log.clear();
  // Packed (rectangle width = plane width): one linear copy from sample x + y x width.
  transfer().downloadPlane(plane, 0, 8, 64, 64, nullptr, staging, destination.data(), stUInt8, 64, 64, 32, dither,
                           false);
  // Dithered 8-bit and 16-bit use kernels 10 and 11; float ignores the flag.
  transfer().downloadPlane(plane, 0, 0, 64, 16, nullptr, staging, destination.data(), stUInt8, 64, 64, 16, dither,
                           true);
  transfer().downloadPlane(plane, 0, 0, 64, 16, nullptr, staging, destination.data(), stUInt16, 128, 64, 16, dither,
                           true);
  transfer().downloadPlane(plane, 0, 0, 16, 16, nullptr, staging, destination.data(), stFloat, 64, 16, 16, dither,
                           true);
  EXPECT_EQ(log, (Log{"K8 16,1,1 64,1,1 b2,2,b1,4,1024", "DtoH b1+528 dst 2048", "K10 4,1,1 64,1,1 b2,8,b1,16,b3,0,64,16",
                      "DtoH b1+16 dst 1024", "K11 4,1,1 64,1,1 b2,8,b1,8,b3,0,64,16", "DtoH b1+16 dst 2048",
                      "DtoH b2+32 dst 1024"}));
}

TEST_F(PlaneTransferSequence, DownloadsWithoutRectangleCopiesStageWaitAndRepack) {
  use(gakOpenCL);
  const int width = 8, height = 4;
  std::vector<uint8_t> s0(32), s1(32), s2(32), d0(6 * 3, 0xEE), d1(6 * 3, 0xEE), d2(6 * 3, 0xEE);
  void* staged[3] = {host(s0, "s0"), host(s1, "s1"), host(s2, "s2")};
  void* destinations[3] = {host(d0, "d0"), host(d1, "d1"), host(d2, "d2")};
  const GPUBufferRef staging = device(256);
  const GPUBufferRef planes[3] = {device(256), device(256), device(256)};
  // Which destinations hold their rectangle at each step.
  api->probe = [&] {
    std::string filled;
    for (int k = 0; k < 3; ++k)
      if (static_cast<uint8_t*>(destinations[k])[0] != 0xEE) filled += " d" + number(k);
    return filled;
  };
  // Device planes of distinct bytes once converted: 8-bit staging = plane bytes here.
  transfer().downloadPlanes3(planes, 1, 1, width, height, staged, staging, destinations, stUInt8, 6, 5, 3,
                             GPUBufferRef{}, false, false);
  const std::string k8 = "K8 1,1,1 8,1,1 ";
  EXPECT_EQ(log, (Log{k8 + "b2,0,b1,0,8", "DtoH b1+0 s0 32", "sync", k8 + "b3,0,b1,0,8", "DtoH b1+0 s1 32",
                      "sync d0", k8 + "b4,0,b1,0,8 d0", "DtoH b1+0 s2 32 d0", "sync d0 d1"}));
  EXPECT_NE(d2[0], 0xEE);
  // Sequential: downloadPlane three times, each waiting once.
  log.clear();
  api->probe = nullptr;
  transfer().downloadPlanes3(planes, 1, 1, width, height, staged, staging, destinations, stUInt8, 6, 5, 3,
                             GPUBufferRef{}, false, true);
  EXPECT_EQ(log, (Log{k8 + "b2,0,b1,0,8", "DtoH b1+0 s0 32", "sync", k8 + "b3,0,b1,0,8", "DtoH b1+0 s1 32", "sync",
                      k8 + "b4,0,b1,0,8", "DtoH b1+0 s2 32", "sync"}));
}

TEST_F(PlaneTransferSequence, RepackedDownloadDeliversTheRectangle) {
  use(gakOpenCL);
  std::vector<uint8_t> staged(32), destination(3 * 6, 0xEE);
  host(staged, "staged");
  host(destination, "dst");
  const GPUBufferRef staging = device(256), plane = device(256);
  std::vector<uint8_t> bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
  api->copyToBuffer(bytes.data(), staging, 32);  // what kernel 8 would leave there
  log.clear();
  transfer().downloadPlane(plane, 2, 1, 8, 4, staged.data(), staging, destination.data(), stUInt8, 6, 4, 3,
                           GPUBufferRef{}, false);
  EXPECT_EQ(log, (Log{"K8 1,1,1 8,1,1 b2,0,b1,0,8", "DtoH b1+0 staged 32", "sync"}));
  // Rows 1..3 from x 2, 4 wide, into pitch 6; the padding stays untouched.
  const std::vector<uint8_t> expected = {10, 11, 12, 13, 0xEE, 0xEE, 18, 19, 20, 21, 0xEE, 0xEE,
                                         26, 27, 28, 29, 0xEE, 0xEE};
  EXPECT_EQ(destination, expected);
}

}  // namespace
