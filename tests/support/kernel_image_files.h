#pragma once
// Reading what the kernel-image build wrote, and a packed image's bytes, for
// the tests that compare the two.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "gpu/device/gpu_kernel_image.h"

namespace vvtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image's unpacked bytes; empty when it does not unpack.
inline std::string unpacked(const PackedKernelImage& image) {
  uint8_t* bytes = nullptr;
  unpackKernelImage(image, &bytes);
  if (!bytes) return {};
  uint32_t size = 0;
  std::memcpy(&size, image.bytes, 4);
  std::string text(reinterpret_cast<const char*>(bytes), size);
  delete[] bytes;
  return text;
}

}  // namespace vvtest
