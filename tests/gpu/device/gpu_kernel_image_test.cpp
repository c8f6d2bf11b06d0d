/*
 * Checks that kernel images packed by kernelpack come back unchanged through unpackKernelImage,
 * that damaged images give null, that the packer's generated source has the expected form, and
 * that UpdateMallocGPUStats keeps a correct table of live allocations. A packed image starts with
 * a 16-byte header: unpacked size, stream size, properties byte, dictionary size and three zero
 * bytes, with sizes stored low byte first. Unpacking hands the caller an array to free with
 * delete[]. The two statistics tests use different device numbers and free what they recorded, so
 * neither sees the other's records.
 */
#include "gpu/device/gpu_kernel_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "gpu/device/gpu_malloc_stats.h"
#include "tests/support/alert_sinks.h"
#include "tools/kernelpack/kernel_pack.h"

// Packed at build time by tools/kernelpack from VV_PACKED_SAMPLE_PATH.
extern const PackedKernelImage packedSampleImage;

namespace {

std::vector<uint8_t> unpack(const std::vector<uint8_t>& packed) {
  // A non-null start value shows whether a failing call really writes null or just leaves the
  // pointer alone.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  unpackKernelImage(PackedKernelImage{packed.data(), packed.size()}, &out);
  if (!out) return {};
  // The call returns no length, so it is read from the first four header bytes. The top byte is
  // widened to unsigned first, because shifting it as an int could reach the sign bit.
  const uint32_t size = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t{packed[3]} << 24);
  std::vector<uint8_t> bytes(out, out + size);
  delete[] out;
  return bytes;
}

std::vector<uint8_t> sample(size_t size, bool compressible) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(7);
  // The pattern is 45 characters plus the terminating zero, hence 46. The other branch takes its
  // bytes from a generator with a fixed seed, so each run packs the same data.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = compressible ? static_cast<uint8_t>("kernel void f(global float* a) { a[0] = 1; }\n"[i % 46])
                            : static_cast<uint8_t>(rng());
  return bytes;
}

TEST(KernelImageTest, PackedImagesRoundTrip) {
  for (size_t size : {size_t{1}, size_t{17}, size_t{4096}, size_t{300000}}) {
    for (bool compressible : {true, false}) {
      const std::vector<uint8_t> bytes = sample(size, compressible);
      const std::vector<uint8_t> packed = kernelpack::packKernelImage(bytes.data(), bytes.size());
      ASSERT_GE(packed.size(), 16u);
      EXPECT_EQ(packed[8], kPackedKernelImagePropertiesByte);
      EXPECT_EQ(packed[9] | (packed[10] << 8) | (packed[11] << 16) | (packed[12] << 24),
                static_cast<int>(kPackedKernelImageDictionarySize));
      EXPECT_EQ(packed[13] | packed[14] | packed[15], 0);
      EXPECT_EQ(unpack(packed), bytes) << size << (compressible ? " compressible" : " random");
      // Of the sizes tried this applies to 300000, which must pack into fewer than 15000 bytes;
      // for small inputs the header alone weighs too much.
      if (compressible && size > 4096) {
        EXPECT_LT(packed.size(), size / 20);
      }
    }
  }
}

TEST(KernelImageTest, TheBuildTimePackerWritesUsableArrays) {
  std::ifstream in(VV_PACKED_SAMPLE_PATH, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  uint8_t* out = nullptr;
  unpackKernelImage(packedSampleImage, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
  delete[] out;
}

TEST(KernelImageTest, DamagedImagesGiveNull) {
  const std::vector<uint8_t> bytes = sample(20000, false);
  const std::vector<uint8_t> packed = kernelpack::packKernelImage(bytes.data(), bytes.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  // Each case damages its own copy of one valid image, so a null result comes from that single
  // change.
  auto variant = [&](const char* name, auto change) {
    std::vector<uint8_t> image = packed;
    change(image);
    cases.push_back({name, image});
  };
  variant("stream cut short", [](std::vector<uint8_t>& p) {
    p.resize(p.size() / 2);
    // The stream size field is rewritten to match the shortened data. The size check then passes
    // and the decoder itself has to notice the missing end.
    const uint32_t size = static_cast<uint32_t>(p.size() - 16);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  });
  // Here the size field keeps its old value and claims ten bytes more than the image has.
  variant("packed size beyond the bytes", [](std::vector<uint8_t>& p) { p.resize(p.size() - 10); });
  variant("properties byte out of range", [](std::vector<uint8_t>& p) { p[8] = 0xFF; });
  // The byte is lp * 9 + lc, so 13 is 1 * 9 + 4, and the two sum to 5.
  variant("literal bits over 4", [](std::vector<uint8_t>& p) { p[8] = 13; });  // lc 4, lp 1
  // Adding 1 to the second byte raises the stated size by 256, from 20000 to 20256, more than the
  // stream yields.
  variant("unpacked size larger than the stream", [](std::vector<uint8_t>& p) { p[1] += 1; });
  variant("empty image", [](std::vector<uint8_t>& p) { p[0] = p[1] = p[2] = p[3] = 0; });
  variant("header only", [](std::vector<uint8_t>& p) { p.resize(12); });
  for (const Case& c : cases) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    unpackKernelImage(PackedKernelImage{c.image.data(), c.image.size()}, &out);
    EXPECT_EQ(out, nullptr) << c.name;
    delete[] out;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  unpackKernelImage(PackedKernelImage{nullptr, 0}, &out);
  EXPECT_EQ(out, nullptr);
}

TEST(KernelPackTest, SourceAndHeaderNameTheImages) {
  const uint8_t bytes[3] = {1, 2, 3};
  const kernelpack::NamedImage image{"sets::cuda::filterImage", kernelpack::packKernelImage(bytes, 3)};
  const std::string source = kernelpack::imageSource({image});
  // The parts of the name before the last "::" become nested namespaces, and the last part names
  // the image.
  EXPECT_NE(source.find("namespace sets {\nnamespace cuda {\n"), std::string::npos);
  EXPECT_NE(source.find("const PackedKernelImage filterImage{filterImageBytes, sizeof filterImageBytes};"),
            std::string::npos);
  EXPECT_NE(kernelpack::imageHeader({image}).find("extern const PackedKernelImage filterImage;"), std::string::npos);
  EXPECT_TRUE(kernelpack::validImageName("a::b_2::c"));
  for (const char* bad : {"", "2x", "a::", "a-b", "a::2b", "a;b"}) EXPECT_FALSE(kernelpack::validImageName(bad)) << bad;
}

TEST(MallocStatsTest, RecordsLiveAllocationsAndReportsUnknownFrees) {
  vvtest::RecordingLog log;
  const uint8_t device = 3;
  UpdateMallocGPUStats(device, 0xC0, 0x1000, 64);
  UpdateMallocGPUStats(device, 0xC0, 0x2000, 32);
  EXPECT_EQ(liveGPUAllocationCount(device), 2);
  EXPECT_EQ(liveGPUAllocationBytes(device), 96);
  EXPECT_EQ(liveGPUAllocationCount(4), 0);
  // A free must match both key and address. This one matches neither record, so it is reported and
  // the allocation at 0x1000 stays live for the next call.
  UpdateMallocGPUStats(device, 0xC1, 0x1000, 0);  // another context's key
  UpdateMallocGPUStats(device, 0xC0, 0x1000, 0);
  UpdateMallocGPUStats(device, 0xC0, 0x1000, -1);  // freed twice
  UpdateMallocGPUStats(40, 0xC0, 0x2000, 0);      // no such device
  const std::string entry = "Line: 381\nFunc: UpdateMallocGPUStats\nError: UpdateMallocGPUStats Error!";
  ASSERT_EQ(log.entries.size(), 3u);
  // rfind with position 0 matches at the start alone, so this compares a prefix and lets the rest
  // of the entry vary.
  for (const std::string& e : log.entries) EXPECT_EQ(e.rfind(entry, 0), 0u) << e;
  EXPECT_EQ(liveGPUAllocationCount(device), 1);
  UpdateMallocGPUStats(device, 0xC0, 0x2000, 0);
  EXPECT_EQ(liveGPUAllocationCount(device), 0);
  EXPECT_EQ(log.entries.size(), 3u);
}

TEST(MallocStatsTest, AFullTableDropsTheRecordAndItsFreeIsReported) {
  vvtest::RecordingLog log;
  const uint8_t device = 5;
  // One more allocation than the table holds. The extra one is dropped without a report, and its
  // free is what gets logged below.
  for (uint64_t i = 1; i <= kGPUMallocStatsRecords + 1; ++i) UpdateMallocGPUStats(device, 1, i * 16, 16);
  EXPECT_EQ(liveGPUAllocationCount(device), kGPUMallocStatsRecords);
  UpdateMallocGPUStats(device, 1, (kGPUMallocStatsRecords + 1) * 16, 0);
  EXPECT_EQ(log.entries.size(), 1u);
  // The recorded allocations can still be freed after the overflow, without adding another report.
  for (uint64_t i = 1; i <= kGPUMallocStatsRecords; ++i) UpdateMallocGPUStats(device, 1, i * 16, 0);
  EXPECT_EQ(liveGPUAllocationCount(device), 0);
  EXPECT_EQ(log.entries.size(), 1u);
}

}  // namespace
