/*
 * Holds one frame of ARGB pixels in a block of bytes and reads, writes, converts and compares it
 * in one of three sample formats. Row addresses come from the offset of the top row and a signed
 * row stride, so the pixel loops work alike for padded, tight and bottom-up storage. The format
 * helpers supply the pixel size and full scale that the frame stores at allocation. Byte totals
 * are kept in two atomics shared by the whole process, which the storage allocator updates on each
 * allocation and release.
 */
#include "tools/hostsim/host_frame.h"

#include "tools/hostsim/frame_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

uint32_t hostPixelFormatCode(HostPixelFormat format) {
  switch (format) {
    case HostPixelFormat::argb8:
      return kPixelFormatArgb32;
    case HostPixelFormat::argb16:
      return kPixelFormatArgb64;
    case HostPixelFormat::argbFloat:
      return kPixelFormatArgb128;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return 0;
}

int32_t hostPixelBytes(HostPixelFormat format) {
  switch (format) {
    case HostPixelFormat::argb8:
      return 4;
    case HostPixelFormat::argb16:
      return 8;
    case HostPixelFormat::argbFloat:
      return 16;
  }
  return 4;
}

float hostFullScale(HostPixelFormat format) {
  switch (format) {
    case HostPixelFormat::argb8:
      return 255.0f;
    case HostPixelFormat::argb16:
      return float(kHostMax16);
    case HostPixelFormat::argbFloat:
      return 1.0f;
  }
  return 1.0f;
}

const char* hostPixelFormatName(HostPixelFormat format) {
  switch (format) {
    case HostPixelFormat::argb8:
      return "8";
    case HostPixelFormat::argb16:
      return "16";
    case HostPixelFormat::argbFloat:
      return "32";
  }
  return "?";
}

namespace {
std::atomic<int64_t> gLiveFrameBytes{0};
std::atomic<int64_t> gPeakFrameBytes{0};
}  // namespace

int64_t HostFrameBytes::live() { return gLiveFrameBytes.load(); }
int64_t HostFrameBytes::peak() { return gPeakFrameBytes.load(); }
void HostFrameBytes::resetPeak() { gPeakFrameBytes.store(gLiveFrameBytes.load()); }

void HostFrameBytes::add(int64_t bytes) {
  const int64_t now = gLiveFrameBytes.fetch_add(bytes) + bytes;
  int64_t seen = gPeakFrameBytes.load();
  // A failed exchange reloads seen with the current peak, so the loop ends either when this total
  // is stored or when another thread has stored one at least as high.
  while (now > seen && !gPeakFrameBytes.compare_exchange_weak(seen, now)) {
  }
}

void HostFrameBytes::remove(int64_t bytes) { gLiveFrameBytes.fetch_sub(bytes); }

HostFrame::HostFrame(int32_t width, int32_t height, HostPixelFormat format, int32_t rowPadding,
                     bool bottomUp) {
  allocate(width, height, format, rowPadding, bottomUp);
}

void HostFrame::allocate(int32_t width, int32_t height, HostPixelFormat format, int32_t rowPadding,
                         bool bottomUp) {
  // Negative sizes and padding count as 0, which gives an empty frame with no storage instead of a
  // huge unsigned allocation.
  width = std::max(width, 0);
  height = std::max(height, 0);
  rowPadding = std::max(rowPadding, 0);
  format_ = format;
  pixelBytes_ = hostPixelBytes(format);
  fullScale_ = double(hostFullScale(format));
  width_ = width;
  height_ = height;
  // Computed in 64 bits so that large frames do not overflow. An 8-bit frame 3 wide with 4 bytes
  // of padding has a stride of 3 * 4 + 4 = 16. With 2 rows stored bottom-up, row 0 starts at byte
  // 16, rowbytes_ is -16, and row 1 lands at byte 0.
  const int64_t stride = int64_t(width) * hostPixelBytes(format) + rowPadding;
  storage_.assign(size_t(stride * height), 0);
  rowbytes_ = int32_t(bottomUp ? -stride : stride);
  firstRowOffset_ = bottomUp && height > 0 ? stride * (height - 1) : 0;
  if (storage_.empty()) firstRowOffset_ = 0;
}

void HostFrame::setSample(int32_t x, int32_t y, int32_t channel, float value) {
  uint8_t* p = row(y) + int64_t(x) * pixelBytes_;
  switch (format_) {
    case HostPixelFormat::argb8: {
      // Converting an out-of-range float to an integer is undefined, so the clamp comes first. NaN
      // and both infinities become 0, so positive infinity does not turn into full scale.
      const float v = std::isfinite(value) ? std::clamp(std::round(value), 0.0f, 255.0f) : 0.0f;
      p[channel] = uint8_t(v);
      break;
    }
    case HostPixelFormat::argb16: {
      const float v =
          std::isfinite(value) ? std::clamp(std::round(value), 0.0f, float(kHostMax16)) : 0.0f;
      const uint16_t s = uint16_t(v);
      std::memcpy(p + 2 * channel, &s, 2);
      break;
    }
    case HostPixelFormat::argbFloat:
      std::memcpy(p + 4 * channel, &value, 4);
      break;
  }
}

void HostFrame::fillBytes(uint8_t value) { std::fill(storage_.begin(), storage_.end(), value); }

bool HostFrame::samePixels(const HostFrame& other) const {
  if (width_ != other.width_ || height_ != other.height_ || format_ != other.format_) return false;
  const size_t bytes = size_t(width_) * size_t(hostPixelBytes(format_));
  for (int32_t y = 0; y < height_; ++y) {
    // Compares bytes, not numbers: in the float format 0.0 and -0.0 count as different.
    if (std::memcmp(row(y), other.row(y), bytes) != 0) return false;
  }
  return true;
}

bool HostFrame::opaque() const {
  const float full = hostFullScale(format_);
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      if (sample(x, y, 0) < full) return false;
    }
  }
  return true;
}

HostFrame HostFrame::converted(HostPixelFormat format, int32_t rowPadding, bool bottomUp) const {
  HostFrame out(width_, height_, format, rowPadding, bottomUp);
  if (format == format_) {
    // Rows are copied one by one because the two frames may differ in padding and row order.
    const size_t bytes = size_t(width_) * size_t(hostPixelBytes(format_));
    for (int32_t y = 0; y < height_; ++y) std::memcpy(out.row(y), row(y), bytes);
    return out;
  }
  for (int32_t y = 0; y < height_; ++y) framerows::convert(row(y), format_, out.row(y), format, width_);
  return out;
}

HostFrame HostFrame::fromWorld(const EffectWorld& world, HostPixelFormat format) {
  HostFrame out(world.width, world.height, format);
  // A world without pixels gives a zero-filled frame of its size, or an empty one if a dimension
  // is not positive.
  if (!world.data || world.width <= 0 || world.height <= 0) return out;
  const size_t bytes = size_t(world.width) * size_t(hostPixelBytes(format));
  for (int32_t y = 0; y < world.height; ++y) {
    std::memcpy(out.row(y), static_cast<const uint8_t*>(world.data) + int64_t(y) * world.rowbytes,
                bytes);
  }
  return out;
}

EffectWorld HostFrame::world() {
  EffectWorld w{};
  w.data = data();
  w.rowbytes = rowbytes_;
  w.width = width_;
  w.height = height_;
  return w;
}

double hostFramePsnr(const HostFrame& a, const HostFrame& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.empty()) return 0.0;
  double sum = 0.0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      // Starts at 1 to leave alpha out, which is why the mean below divides by 3 samples per
      // pixel.
      for (int32_t c = 1; c < 4; ++c) {
        const double d = a.normalized(x, y, c) - b.normalized(x, y, c);
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * double(a.width()) * double(a.height()));
  // Keeps log10 away from a division by zero. If every colour sample differs by 1/255, the mean is
  // 1/65025 and the result about 48.1 dB.
  if (mse <= 1e-20) return 99.0;
  return std::min(99.0, 10.0 * std::log10(1.0 / mse));
}
