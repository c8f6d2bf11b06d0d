/*
 * Checks the wording of GPU error reports, where they go, the lines of the base device test, the
 * bounded log text and the copies through buffer references. An error code packs a device byte, a
 * kind and an optional native code; formatting asks the installed interface object for the device
 * name and the native error's text, and falls back to generic wording when it gets none. Finished
 * reports go to gpuReportTarget while that is set and otherwise to the log that RecordingLog
 * captures. The target is a global pointer to a local object, so a test that sets it must clear it
 * before returning.
 */
#include <gtest/gtest.h>

#include <string>

#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_log_text.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuApi;
using vvtest::FakeOp;
using vvtest::ScopedGpuApi;

// One CUDA stand-in with two named devices and one OpenCL stand-in with one.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cuda.devices = {FakeDevice{"Card A"}, FakeDevice{"Card B"}};
    openCL.devices = {FakeDevice{"Pocket"}};
    cuda.init();
    openCL.init();
  }
  FakeGpuApi cuda{gakCuda};
  FakeGpuApi openCL{gakOpenCL};
  ScopedGpuApi installCuda{&cuda, gakCuda};
  ScopedGpuApi installOpenCL{&openCL, gakOpenCL};
};

// The high bit of the device byte selects OpenCL and the low seven bits are the device number:
// 0x80 is OpenCL device 0, 0x83 is OpenCL device 3, and 0x7F and 0xFF both give 127, shown as "?".
// A native error whose text is known prints as "GPU error" with the native code; the others print
// as "Internal GPU error" with the kind.
TEST_F(ReportTest, ReportLines) {
  const std::string tag50(50, 'x');
  const std::string tag51 = tag50 + "y";
  struct Case {
    uint32_t code;
    // Null leaves the brackets out, while an empty tag still prints "[]".
    const char* tag;
    std::string line;
  };
  const Case cases[] = {
      {GPUError::makeCode(0x7F, gekThreadIsNotInitialized), nullptr,
       "Internal GPU error at ? (127): gekThreadIsNotInitialized (9) in mallocGPU(.)"},
      {GPUError::makeCode(0xFF, gekNotInitialized), nullptr,
       "Internal GPU error at ? (127): gekNotInitialized (2) in mallocGPU(.)"},
      {GPUError::makeCode(1, gekNativeError, 2), "3", "GPU error at Card B (1): out of memory (2) in mallocGPU(.) [3]"},
      {GPUError::makeCode(0x80, gekNativeError, 700), nullptr,
       "GPU error at Pocket (0): illegal address (700) in mallocGPU(.)"},
      // A device its interface does not know, then a native code it cannot name.
      {GPUError::makeCode(5, gekInvalidDeviceRequested), nullptr,
       "Internal GPU error at 'CUDA device #5' (5): gekInvalidDeviceRequested (6) in mallocGPU(.)"},
      {GPUError::makeCode(0x83, gekNativeError, -5), nullptr,
       "Internal GPU error at 'OpenCL device #3' (3): gekNativeError (1) in mallocGPU(.)"},
      {GPUError::makeCode(0, gekNativeError, -5), nullptr,
       "Internal GPU error at Card A (0): gekNativeError (1) in mallocGPU(.)"},
      // Tags: 50 characters whole, 51 cut with "...", a line feed as a blank.
      {GPUError::makeCode(0, gekNoSourceToLoad), tag50.c_str(),
       "Internal GPU error at Card A (0): gekNoSourceToLoad (3) in mallocGPU(.) [" + tag50 + "]"},
      {GPUError::makeCode(0, gekNoSourceToLoad), tag51.c_str(),
       "Internal GPU error at Card A (0): gekNoSourceToLoad (3) in mallocGPU(.) [" + tag50 + "...]"},
      {GPUError::makeCode(0, gekNoSourceToLoad), "a\nb", "Internal GPU error at Card A (0): gekNoSourceToLoad (3) in mallocGPU(.) [a b]"},
      {GPUError::makeCode(0, gekCouldNotCreateTempFile), "", "Internal GPU error at Card A (0): gekCouldNotCreateTempFile (19) in mallocGPU(.) []"},
  };
  for (const Case& c : cases) {
    // A new log for each case makes the count of one entry refer to this report alone.
    vvtest::RecordingLog log;
    reportGPUError(c.code, "mallocGPU", c.tag);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0], c.line + "\n") << std::hex << c.code;
  }
}

TEST_F(ReportTest, FormattingNeverFails) {
  // Without interface objects, and with an interface whose name query fails.
  {
    // Native code 2 has a text while the CUDA object is installed. Without the object both the
    // device name and that text are lost, so the kind is printed instead. The block's end puts the
    // object back for the next check.
    ScopedGpuApi noCuda(nullptr, gakCuda);
    EXPECT_EQ(formatGPUError(GPUError::makeCode(1, gekNativeError, 2)),
              "Internal GPU error at 'CUDA device #1' (1): gekNativeError (1)");
  }
  vvtest::RecordingLog quiet;
  // The number counts calls since the fake was made, so 1 hits the query inside formatGPUError
  // because nothing asked for a name earlier.
  cuda.failAt(FakeOp::getDeviceName, 1);
  EXPECT_EQ(formatGPUError(GPUError::makeCode(0, gekNotSupported)),
            "Internal GPU error at 'CUDA device #0' (0): gekNotSupported (15)");
  // A number outside the known kinds still gives a printable name.
  EXPECT_EQ(std::string(gpuErrorKindName(40)), "gekUnknown");
}

TEST_F(ReportTest, ReportsGoToTheTargetWhileOneIsSet) {
  GPULogText target;
  vvtest::RecordingLog log;
  gpuReportTarget = &target;
  reportGPUError(GPUError::makeCode(0, gekNoDeviceFound), "init", "2");
  // Cleared before target goes out of scope; a later report would otherwise write through a
  // dangling pointer.
  gpuReportTarget = nullptr;
  EXPECT_STREQ(target.text(), "Internal GPU error at Card A (0): gekNoDeviceFound (5) in init(.) [2]\n");
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ReportTest, BaseDeviceTestLines) {
  cuda.devices[0].secondName = "Card A Pro";
  // Free memory of -1 means unknown. The line then shows the total alone, 3 << 30 bytes as 3072
  // MB, without the part in parentheses.
  cuda.devices[1].freeBytes = -1;
  cuda.devices[1].totalBytes = int64_t{3} << 30;
  GPULogText log;
  // The qualified call runs the base class version even where the fake overrides it. The log
  // numbers devices from 1, so index 0 appears as #1.
  EXPECT_TRUE(cuda.GPUApi::testDevice(0, &log));
  EXPECT_TRUE(cuda.GPUApi::testDevice(1, &log));
  EXPECT_TRUE(openCL.GPUApi::testDevice(0, &log));
  EXPECT_STREQ(log.text(),
               "Checking CUDA GPU #1:\n"
               "GPU device name is: Card A (Card A Pro)\n"
               "512 MB available during initialization (1024 MB total)\n"
               "Checking CUDA GPU #2:\n"
               "GPU device name is: Card B\n"
               "3072 MB available during initialization\n"
               "Checking OpenCL GPU #1:\n"
               "GPU device name is: Pocket\n"
               "512 MB available during initialization (1024 MB total)\n");
  // The log is optional: with null the test still runs and gives its result.
  EXPECT_TRUE(cuda.GPUApi::testDevice(0, nullptr));
}

TEST_F(ReportTest, BaseDeviceTestStopsAtTheFirstFailure) {
  GPULogText log;
  // The report target and the test's own log are the same object, so the error report falls in
  // sequence behind the lines already written.
  gpuReportTarget = &log;
  // The memory query follows the name query, so the heading and the name line are in the log
  // before this failure.
  cuda.failAt(FakeOp::getDeviceMemory, 1);
  EXPECT_FALSE(cuda.GPUApi::testDevice(1, &log));
  gpuReportTarget = nullptr;
  // The failing call's report lands in the log; nothing after it.
  EXPECT_STREQ(log.text(),
               "Checking CUDA GPU #2:\n"
               "GPU device name is: Card B\n"
               "GPU error at Card B (1): out of memory (2) in getDeviceMemory(.)\n");
}

TEST(GPULogTextTest, CutsWhatDoesNotFitAtAWholeCharacter) {
  GPULogText log;
  const std::string line(1000, 'a');
  for (size_t i = 0; i < GPULogText::kCapacity / 1000; ++i) log.append(line.c_str());
  EXPECT_FALSE(log.cut());
  const size_t before = log.size();
  // The room left must be at least one byte for the tail below, so kCapacity must not be a
  // multiple of 1000.
  const size_t room = GPULogText::kCapacity - before;
  // A two-byte character straddling the end is dropped whole.
  std::string tail(room - 1, 'b');
  // The b's bring the text to kCapacity - 1 bytes. The first byte of the character would be the
  // last to fit and its second byte would fall outside, so both are dropped.
  tail += "\xC3\xA9 and more";
  log.append(tail.c_str());
  EXPECT_TRUE(log.cut());
  EXPECT_EQ(log.size(), GPULogText::kCapacity - 1);
  EXPECT_EQ(std::string(log.text()).back(), 'b');
  // After a cut, later text is refused until clear, so the log cannot go on after a gap.
  log.append("later");
  log.appendFormat("%d", 5);
  EXPECT_EQ(log.size(), GPULogText::kCapacity - 1);
  log.clear();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_FALSE(log.cut());
  log.appendFormat("%s #%d\n", "x", 2);
  EXPECT_STREQ(log.text(), "x #2\n");
}

TEST(GPUApiCopies, BufferReferencesBecomeByteOffsets) {
  FakeGpuApi api(gakCuda);
  const uint64_t buffer = api.mallocGPU(256);
  // The third field is a shift applied to the offset: 8 << 2 is byte 32. Reading back with shift 0
  // and offset 32 must reach the same bytes.
  GPUBufferRef ref{buffer, 8, 2};  // float 8: byte 32
  uint8_t source[64];
  for (int i = 0; i < 64; ++i) source[i] = static_cast<uint8_t>(i);
  api.copyToBuffer(source, ref, 16);
  uint8_t back[16] = {};
  api.copyFromBuffer(GPUBufferRef{buffer, 32, 0}, back, 16);
  EXPECT_EQ(std::memcmp(back, source, 16), 0);
  // Rectangles: rows 1..2 of a 16-byte-pitch host block, 4 bytes from x 2,
  // into rows 0..1 of pitch 8 at x 1 of the reference.
  api.copyRectToBuffer(source, 2, 1, 16, GPUBufferRef{buffer, 0, 2}, 1, 0, 8, 4, 2);
  uint8_t rect[16] = {};
  api.copyRectFromBuffer(GPUBufferRef{buffer, 0, 2}, 1, 0, 8, rect, 0, 0, 4, 4, 2);
  const uint8_t expected[8] = {18, 19, 20, 21, 34, 35, 36, 37};
  EXPECT_EQ(std::memcmp(rect, expected, 8), 0);
  const uint64_t other = api.mallocGPU(64);
  // Source and target have different shifts: 8 << 2 is byte 32 of one buffer and 1 << 4 is byte 16
  // of the other.
  api.copyBuffer(GPUBufferRef{buffer, 8, 2}, GPUBufferRef{other, 1, 4}, 16);
  api.copyFromBuffer(GPUBufferRef{other, 16, 0}, back, 16);
  EXPECT_EQ(std::memcmp(back, source, 16), 0);
}

}  // namespace
