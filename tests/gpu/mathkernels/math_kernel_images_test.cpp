// The built kernel images: the CUDA PTX holds every entry and the three
// constant tables and no contracted multiply-add; every packed image
// unpacks to exactly the bytes the build produced.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/support/kernel_image_files.h"

namespace {

using vvtest::readFile;
using vvtest::unpacked;

// Compares what the build wrote to disk with the image tables linked into the program. The OpenCL
// test unpacks its image and expects the kernel source text itself; the CUDA tests, compiled only
// when CUDA images are built, search the PTX text and unpack the fat binary. The tests share no
// state.
TEST(MathKernelImages, OpenCLImageIsTheInlinedSource) {
  const std::string text = readFile(VV_KERNEL_OUT "/math_kernels_opencl.cl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(unpacked(*MathKernelSet::builtOpenCLImage.image), text);
  EXPECT_STREQ(MathKernelSet::builtOpenCLImage.kind, "LLVMIR");
  EXPECT_EQ(text.find("#include"), std::string::npos);
  EXPECT_NE(text.find("FP_CONTRACT OFF"), std::string::npos);
  for (const char* name : MathKernelSet::kernelNames) EXPECT_NE(text.find(std::string(name) + "("), std::string::npos);
}

#if VV_HAVE_CUDA_IMAGES
TEST(MathKernelImages, PtxHoldsEveryEntryAndTheConstantTables) {
  const std::string ptx = readFile(VV_KERNEL_OUT "/math_kernels.ptx");
  std::set<std::string> entries;
  const std::regex entry(R"(\.entry\s+([A-Za-z0-9_]+)\s*\()");
  for (auto it = std::sregex_iterator(ptx.begin(), ptx.end(), entry); it != std::sregex_iterator(); ++it)
    entries.insert((*it)[1]);
  // The lookups by name below would miss an extra entry; the size of the set catches it.
  EXPECT_EQ(entries.size(), 56u);
  for (const char* name : MathKernelSet::kernelNames) EXPECT_TRUE(entries.count(name)) << name;
  // 5140 bytes are 1285 floats, or 5 rows of 257.
  for (const char* table : MathKernelSet::constantNames)
    EXPECT_NE(ptx.find(std::string(".const .align 4 .b8 ") + table + "[5140]"), std::string::npos) << table;
  // A fused multiply-add rounds once where a separate product and sum round twice, so its last bit
  // can differ.
  EXPECT_EQ(ptx.find("fma.rn.f32"), std::string::npos);
}

TEST(MathKernelImages, FatbinFillsOnlyTheNewestSlot) {
  const std::string fatbin = readFile(VV_KERNEL_OUT "/math_kernels.fatbin");
  ASSERT_FALSE(fatbin.empty());
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(MathKernelSet::builtCudaImages[slot], nullptr) << slot;
  // This one is an assertion because the next line dereferences the pointer.
  ASSERT_NE(MathKernelSet::builtCudaImages[5], nullptr);
  EXPECT_EQ(unpacked(*MathKernelSet::builtCudaImages[5]), fatbin);
}
#endif

}  // namespace
