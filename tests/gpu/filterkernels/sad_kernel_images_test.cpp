// The built block-matching kernel images: the OpenCL program text is the
// source with the dialect inlined; the CUDA PTX holds the 8 entries with the
// parameters the host passes and the two table globals of 30720 and 128
// bytes, without contracted multiply-add; the fatbin fills only the newest
// slot.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gpu/filterkernels/sad_kernel_set.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/kernel_image_files.h"

namespace {

using vvtest::argumentSizes;
using vvtest::readFile;
using vvtest::unpacked;

// Casts a null pointer to a function type with each kernel's parameter list, so the sizes come
// from the types alone and nothing is called. Grid and block are not part of P and are not
// counted.
std::vector<std::vector<int>> sadHostArgumentSizes() {
#define VV_SIZES(N, P, A) argumentSizes(static_cast<void(*) P>(nullptr)),
  return {VV_SAD_KERNELS(VV_SIZES)};
#undef VV_SIZES
}

TEST(SadKernelImages, OpenCLImageIsTheInlinedSourceAndHostListsHaveTheKernelsCounts) {
  const std::string text = readFile(VV_KERNEL_OUT "/sad_kernels_opencl.cl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(unpacked(*SADKernelSet::builtOpenCLImage.image), text);
  EXPECT_EQ(text.find("#include"), std::string::npos);
  for (const char* name : SADKernelSet::kernelNames)
    EXPECT_NE(text.find(std::string(name) + "("), std::string::npos) << name;
  // CUDA counts: the OpenCL launchers of kernels 0 and 4 add the table.
  const std::vector<int> counts{9, 11, 11, 16, 16, 10, 12, 17};
  // Kernel 5 shows how the counts arise: two buffers with their indices, the block count, three
  // floats and the output pair make 10.
  const std::vector<std::vector<int>> sizes = sadHostArgumentSizes();
  ASSERT_EQ(sizes.size(), 8u);
  for (size_t k = 0; k < sizes.size(); ++k) EXPECT_EQ(int(sizes[k].size()), counts[k]) << "kernel " << k;
}

#if VV_HAVE_CUDA_IMAGES
// Reads the entries back from the PTX text and compares parameter sizes in bytes with the host's.
// A missing or resized parameter would shift the ones after it at launch.
TEST(SadKernelImages, PtxEntriesTakeTheHostsArgumentsAndDefineBothTables) {
  const std::string ptx = readFile(VV_KERNEL_OUT "/sad_kernels.ptx");
  std::map<std::string, std::vector<int>> entries;
  const std::regex entry(R"(\.entry\s+([A-Za-z0-9_]+)\s*\(([^)]*)\))");
  // Matches scalar parameters only, capturing the width in bits: .u64 becomes 8 bytes. The type
  // letter is captured but not compared, so signedness is not checked.
  const std::regex param(R"(\.param\s+\.([usbf])(\d+)\s)");
  for (auto it = std::sregex_iterator(ptx.begin(), ptx.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string list = (*it)[2];
    // Indexing the map creates the entry at once, so a kernel without parameters would still be
    // counted below.
    std::vector<int>& sizes = entries[(*it)[1]];
    for (auto p = std::sregex_iterator(list.begin(), list.end(), param); p != std::sregex_iterator(); ++p)
      sizes.push_back(std::stoi((*p)[2]) / 8);
  }
  EXPECT_EQ(entries.size(), 8u);
  const std::vector<std::vector<int>> host = sadHostArgumentSizes();
  for (int k = 0; k < kSADKernelSetSize; ++k) {
    // Looked up by name, so the order of the entries in the PTX does not matter.
    const auto found = entries.find(SADKernelSet::kernelNames[k]);
    ASSERT_NE(found, entries.end()) << SADKernelSet::kernelNames[k];
    std::vector<int> expected = host[k];
    if (SADKernelSet::leafBatched(k)) expected.insert(expected.end(), {8, 8, 4});  // the leaf parameters
    EXPECT_EQ(found->second, expected) << SADKernelSet::kernelNames[k];
  }
  EXPECT_NE(ptx.find(std::string(SADKernelSet::constantNames[0]) + "[30720]"), std::string::npos);
  EXPECT_NE(ptx.find(std::string(SADKernelSet::constantNames[1]) + "[128]"), std::string::npos);
  // A fused multiply-add rounds once where a separate multiply and add round twice, so its
  // presence could change float results.
  EXPECT_EQ(ptx.find("fma.rn.f32"), std::string::npos);

  const std::string fatbin = readFile(VV_KERNEL_OUT "/sad_kernels.fatbin");
  ASSERT_FALSE(fatbin.empty());
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(SADKernelSet::builtCudaImages[slot], nullptr) << slot;
  // Must stop the test on null, because the next line dereferences the slot.
  ASSERT_NE(SADKernelSet::builtCudaImages[5], nullptr);
  EXPECT_EQ(unpacked(*SADKernelSet::builtCudaImages[5]), fatbin);
}
#endif

}  // namespace
