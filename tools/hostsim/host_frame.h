#pragma once
// One frame of the stand-in host in a host pixel format: interleaved ARGB
// rows (alpha, red, green, blue in memory order), optionally padded and
// optionally stored bottom-up (negative row bytes), as the host hands worlds
// to the effect.
#include "platform/hostapi/effect_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Bytes of host frame pixel storage alive in the process, and their peak:
// the stand-in host's own share of a render's memory, told apart from the
// effect's.
struct HostFrameBytes {
  static int64_t live();
  static int64_t peak();
  // Starts a new peak from what is alive now.
  static void resetPeak();
  static void add(int64_t bytes);
  static void remove(int64_t bytes);
};

// The allocator of host frame storage: counts what it hands out.
template <class T>
struct HostFrameAllocator {
  using value_type = T;
  HostFrameAllocator() = default;
  template <class U>
  HostFrameAllocator(const HostFrameAllocator<U>&) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    HostFrameBytes::add(int64_t(n * sizeof(T)));
    return p;
  }
  void deallocate(T* p, size_t n) {
    HostFrameBytes::remove(int64_t(n * sizeof(T)));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const HostFrameAllocator<U>&) const { return true; }
};

enum class HostPixelFormat : int32_t {
  argb8 = 0,      // "argb": 0..255
  argb16 = 1,     // "ae16": 0..32768
  argbFloat = 2,  // "ae32": nominally 0..1
};

// The world suite's code of a format ("argb", "ae16", "ae32").
uint32_t hostPixelFormatCode(HostPixelFormat format);
// Bytes of one ARGB pixel: 4, 8 or 16.
int32_t hostPixelBytes(HostPixelFormat format);
// Full scale of a sample: 255, 32768 or 1.
float hostFullScale(HostPixelFormat format);
// "8", "16" or "32" (bits per channel).
const char* hostPixelFormatName(HostPixelFormat format);

class HostFrame {
 public:
  HostFrame() = default;
  // A zero-filled frame. rowPadding adds bytes after each row; bottomUp stores
  // the last row first, so that rowbytes() is negative.
  HostFrame(int32_t width, int32_t height, HostPixelFormat format, int32_t rowPadding = 0,
            bool bottomUp = false);

  void allocate(int32_t width, int32_t height, HostPixelFormat format, int32_t rowPadding = 0,
                bool bottomUp = false);
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  HostPixelFormat format() const { return format_; }
  // Signed distance in bytes from one row to the next.
  int32_t rowbytes() const { return rowbytes_; }
  // Address of row 0 (the top row).
  uint8_t* data() { return storage_.empty() ? nullptr : storage_.data() + firstRowOffset_; }
  const uint8_t* data() const {
    return storage_.empty() ? nullptr : storage_.data() + firstRowOffset_;
  }
  uint8_t* row(int32_t y) { return data() + int64_t(y) * rowbytes_; }
  const uint8_t* row(int32_t y) const { return data() + int64_t(y) * rowbytes_; }

  // A sample in host units (0..255, 0..32768, float); channel 0 alpha, 1 red,
  // 2 green, 3 blue.
  float sample(int32_t x, int32_t y, int32_t channel) const {
    const uint8_t* p = row(y) + int64_t(x) * pixelBytes_;
    switch (format_) {
      case HostPixelFormat::argb8:
        return float(p[channel]);
      case HostPixelFormat::argb16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * channel, 2);
        return float(v);
      }
      case HostPixelFormat::argbFloat: {
        float v;
        std::memcpy(&v, p + 4 * channel, 4);
        return v;
      }
    }
    return 0.0f;
  }
  // Stores a value in host units, rounded and clamped to the format's range
  // for the integer formats.
  void setSample(int32_t x, int32_t y, int32_t channel, float value);
  // A sample divided by the full scale.
  double normalized(int32_t x, int32_t y, int32_t channel) const {
    return double(sample(x, y, channel)) / fullScale_;
  }

  // Fills every byte of the pixel storage (padding included).
  void fillBytes(uint8_t value);
  // Equal size, format and pixel samples (padding and row order ignored).
  bool samePixels(const HostFrame& other) const;
  // Every alpha sample at full scale.
  bool opaque() const;
  // The same pixels in another format (and layout).
  HostFrame converted(HostPixelFormat format, int32_t rowPadding = 0, bool bottomUp = false) const;
  // A copy of a world's pixels given its format.
  static HostFrame fromWorld(const EffectWorld& world, HostPixelFormat format);

  // A world describing this frame's pixels (valid while the frame lives and
  // is not reallocated). host_private is left null.
  EffectWorld world();

 private:
  std::vector<uint8_t, HostFrameAllocator<uint8_t>> storage_;
  int64_t firstRowOffset_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowbytes_ = 0;
  HostPixelFormat format_ = HostPixelFormat::argb8;
  int32_t pixelBytes_ = 4;    // hostPixelBytes(format_)
  double fullScale_ = 255.0;  // hostFullScale(format_)
};

// Peak signal-to-noise ratio in dB of the colour channels of two frames of
// equal size, on the normalised scale (peak 1); 99 for identical frames, 0 for
// frames of different sizes.
double hostFramePsnr(const HostFrame& a, const HostFrame& b);
