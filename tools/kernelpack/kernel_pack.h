#pragma once
// The build-time packer of kernel images: raw LZMA1 (lc 3, lp 0, pb 2,
// 4 MiB dictionary, no end marker) behind the 16-byte header that
// unpackKernelImage reads (gpu/device/gpu_kernel_image.h), and the C++
// source that compiles packed images into the program.
#include <cstdint>
#include <string>
#include <vector>

namespace kernelpack {

// The packed image of the bytes; empty when the encoder fails or the input
// is 4 GiB or more.
std::vector<uint8_t> packKernelImage(const uint8_t* data, size_t size);

struct NamedImage {
  std::string name;             // a C++ identifier, optionally qualified by namespaces ("a::b::image")
  std::vector<uint8_t> packed;  // from packKernelImage
};

// A source file defining `extern const PackedKernelImage <name>` for each
// image, with its bytes in a constant array.
std::string imageSource(const std::vector<NamedImage>& images);
// A header declaring them.
std::string imageHeader(const std::vector<NamedImage>& images);

// True for names imageSource accepts.
bool validImageName(const std::string& name);

}  // namespace kernelpack
