#pragma once
// Small test frames for the viewer tests: planes held in exact-size vectors
// (so that AddressSanitizer sees any sample read past an edge) and attached
// to an Image, in 8-bit, 16-bit or float, with values given on the 0..255
// scale (16-bit samples are value x 257).
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/runtime/image.h"
#include "host/task/image_with_levels.h"

template <class ImageType = Image>
class TestFrame {
 public:
  // value(plane, x, y) on the 0..255 scale; plane 3 is alpha.
  TestFrame(int width, int height, int sampleType, bool grey, bool withAlpha,
            const std::function<double(int, int, int)>& value)
      : image(std::make_unique<ImageType>()) {
    const int planeCount = grey ? 1 : 3;
    const size_t bytes = static_cast<size_t>(width) * height * sampleTypeBytes(sampleType);
    for (int p = 0; p < planeCount + (withAlpha ? 1 : 0); ++p) {
      buffers.emplace_back(bytes);
      const int plane = p < planeCount ? p : 3;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) write(buffers.back().data(), sampleType, y * width + x, value(plane, x, y));
    }
    attachPlanes(width, height, sampleType, grey, withAlpha);
  }

  // One value per plane, no alpha: each plane is its first sample copied
  // over in doubling blocks, so that even very large frames are made fast
  // in the unoptimised checked builds.
  TestFrame(int width, int height, int sampleType, bool grey, const std::array<double, 3>& values)
      : image(std::make_unique<ImageType>()) {
    const size_t sampleBytes = sampleTypeBytes(sampleType);
    const size_t bytes = static_cast<size_t>(width) * height * sampleBytes;
    for (int p = 0; p < (grey ? 1 : 3); ++p) {
      buffers.emplace_back(bytes);
      uint8_t* data = buffers.back().data();
      if (bytes == 0) continue;
      write(data, sampleType, 0, values[p]);
      for (size_t filled = sampleBytes; filled < bytes; filled *= 2)
        std::memcpy(data + filled, data, std::min(filled, bytes - filled));
    }
    attachPlanes(width, height, sampleType, grey, false);
  }

  static void write(uint8_t* plane, int sampleType, size_t index, double value) {
    switch (sampleType) {
      case stUInt8: plane[index] = static_cast<uint8_t>(std::lround(value)); break;
      case stUInt16: reinterpret_cast<uint16_t*>(plane)[index] = static_cast<uint16_t>(std::lround(value * 257)); break;
      default: reinterpret_cast<float*>(plane)[index] = static_cast<float>(value); break;
    }
  }

  ImageType* get() const { return image.get(); }
  ImageType* operator->() const { return image.get(); }

 private:
  void attachPlanes(int width, int height, int sampleType, bool grey, bool withAlpha) {
    void* planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = buffers[grey ? 0 : p].data();
    image->attach(planes[0], planes[1], planes[2], withAlpha ? buffers.back().data() : nullptr, width, height,
                  sampleType, grey);
    image->updateSignature();
  }

  std::vector<std::vector<uint8_t>> buffers;
  std::unique_ptr<ImageType> image;
};

// A uniform frame: the same value in each plane (alpha 255 when present).
inline TestFrame<> uniformFrame(int width, int height, int sampleType, bool grey, double r, double g, double b) {
  return TestFrame<>(width, height, sampleType, grey, std::array<double, 3>{r, g, b});
}
