// kernelpack: packs kernel images into a C++ source file at build time.
//
//   kernelpack --output images.cpp [--header images.h] name=file [name=file ...]
//
// Each name (a C++ identifier, optionally qualified by namespaces) becomes an
// `extern const PackedKernelImage` holding the packed bytes of its file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/kernelpack/kernel_pack.h"

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary file, so a failed run leaves no half-written output.
bool writeFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage() {
  std::fprintf(stderr, "usage: kernelpack --output file.cpp [--header file.h] name=input [name=input ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, header;
  std::vector<kernelpack::NamedImage> images;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--output" || argument == "--header") && i + 1 < argc) {
      (argument == "--output" ? output : header) = argv[++i];
      continue;
    }
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) return usage();
    kernelpack::NamedImage image;
    image.name = argument.substr(0, equals);
    const std::string path = argument.substr(equals + 1);
    if (!kernelpack::validImageName(image.name)) {
      std::fprintf(stderr, "kernelpack: not a usable image name: %s\n", image.name.c_str());
      return 1;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes)) {
      std::fprintf(stderr, "kernelpack: cannot read %s\n", path.c_str());
      return 1;
    }
    image.packed = kernelpack::packKernelImage(bytes.data(), bytes.size());
    if (image.packed.empty()) {
      std::fprintf(stderr, "kernelpack: cannot pack %s\n", path.c_str());
      return 1;
    }
    images.push_back(std::move(image));
  }
  if (output.empty() || images.empty()) return usage();
  if (!writeFile(output, kernelpack::imageSource(images)) ||
      (!header.empty() && !writeFile(header, kernelpack::imageHeader(images)))) {
    std::fprintf(stderr, "kernelpack: cannot write the output\n");
    return 1;
  }
  return 0;
}
