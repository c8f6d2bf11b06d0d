// The built filter kernel images: the OpenCL program text is the source with
// the dialect inlined; the CUDA PTX holds the 38 entries, each with the
// parameters the host passes (count and sizes, in order) and no contracted
// multiply-add; the fatbin fills only the newest slot; every packed image
// unpacks to exactly the bytes the build produced.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gpu/filterkernels/filter_kernel_set.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/kernel_image_files.h"

namespace {

using vvtest::argumentSizes;
using vvtest::readFile;
using vvtest::unpacked;

// Each parameter list P becomes a function pointer type, and the pointer passed is null, so
// argumentSizes can learn the sizes from the type alone and nothing is called. The entries stand
// in kernel order, which the tests below rely on when they index by kernel number.
std::vector<std::vector<int>> hostArgumentSizes() {
#define VV_SIZES(N, P, A) argumentSizes(static_cast<void(*) P>(nullptr)),
  return {VV_FILTER_KERNELS(VV_SIZES)};
#undef VV_SIZES
}

TEST(FilterKernelImages, OpenCLImageIsTheInlinedSource) {
  const std::string text = readFile(VV_KERNEL_OUT "/filter_kernels_opencl.cl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(unpacked(*FilterKernelSet::builtOpenCLImage.image), text);
  EXPECT_STREQ(FilterKernelSet::builtOpenCLImage.kind, "LLVMIR");
  EXPECT_EQ(text.find("#include"), std::string::npos);
  EXPECT_NE(text.find("FP_CONTRACT OFF"), std::string::npos);
  // The opening parenthesis keeps a name from being found merely as the start of a longer one.
  for (const char* name : FilterKernelSet::kernelNames)
    EXPECT_NE(text.find(std::string(name) + "("), std::string::npos) << name;
}

TEST(FilterKernelImages, HostArgumentListsHaveTheKernelsCounts) {
  // Indexed by kernel number: entry 20 is 11, for two buffers with their two offsets, width,
  // height, radius, dx, dy, group width and lines per group.
  const std::vector<int> counts{1, 7,  6,  8,  8,  9,  9, 7, 7, 8, 7, 7, 7, 7, 6, 6, 7,  8,  8,
                                9, 11, 11, 10, 10, 11, 6, 6, 7, 6, 6, 7, 9, 9, 8, 8, 13, 13, 20};
  const std::vector<std::vector<int>> sizes = hostArgumentSizes();
  // Must stop the test on a mismatch, since the loop indexes counts by the size of the other list.
  ASSERT_EQ(sizes.size(), 38u);
  for (size_t k = 0; k < sizes.size(); ++k) EXPECT_EQ(int(sizes[k].size()), counts[k]) << "kernel " << k;
}

#if VV_HAVE_CUDA_IMAGES
TEST(FilterKernelImages, PtxEntriesTakeTheHostsArguments) {
  const std::string ptx = readFile(VV_KERNEL_OUT "/filter_kernels.ptx");
  std::map<std::string, std::vector<int>> entries;  // name -> parameter sizes
  const std::regex entry(R"(\.entry\s+([A-Za-z0-9_]+)\s*\(([^)]*)\))");
  const std::regex param(R"(\.param\s+\.([usbf])(\d+)\s)");
  for (auto it = std::sregex_iterator(ptx.begin(), ptx.end(), entry); it != std::sregex_iterator(); ++it) {
    // A named copy, because the inner iterator keeps pointing into the string while it runs.
    const std::string list = (*it)[2];
    // Indexing creates the entry even when no parameter matches, so it still counts towards the
    // 38.
    std::vector<int>& sizes = entries[(*it)[1]];
    // PTX gives widths in bits: .u64 is stored as 8 bytes, .f32 as 4.
    for (auto p = std::sregex_iterator(list.begin(), list.end(), param); p != std::sregex_iterator(); ++p)
      sizes.push_back(std::stoi((*p)[2]) / 8);
  }
  EXPECT_EQ(entries.size(), 38u);
  const std::vector<std::vector<int>> host = hostArgumentSizes();
  for (int k = 0; k < kFilterKernelSetSize; ++k) {
    const auto found = entries.find(FilterKernelSet::kernelNames[k]);
    ASSERT_NE(found, entries.end()) << FilterKernelSet::kernelNames[k];
    std::vector<int> expected = host[k];
    // Leaf-batched kernels take three more parameters after the host's own, so 11 host arguments
    // become 14 in the PTX.
    if (FilterKernelSet::leafBatched(k)) expected.insert(expected.end(), {8, 8, 4});  // the leaf parameters
    EXPECT_EQ(found->second, expected) << FilterKernelSet::kernelNames[k];
  }
  EXPECT_EQ(ptx.find("fma.rn.f32"), std::string::npos);
}

TEST(FilterKernelImages, FatbinFillsOnlyTheNewestSlot) {
  const std::string fatbin = readFile(VV_KERNEL_OUT "/filter_kernels.fatbin");
  ASSERT_FALSE(fatbin.empty());
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(FilterKernelSet::builtCudaImages[slot], nullptr) << slot;
  // Stops here on null, as the next line dereferences the slot.
  ASSERT_NE(FilterKernelSet::builtCudaImages[5], nullptr);
  EXPECT_EQ(unpacked(*FilterKernelSet::builtCudaImages[5]), fatbin);
}
#endif

}  // namespace
