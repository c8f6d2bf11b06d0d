/*
 * Turns one row of samples at a time from one layout and depth into another: engine planes to
 * interleaved ARGB, ARGB to RGB file samples, and ARGB to ARGB. Conversions between integer depths
 * of different scale read a shared set of tables, while conversions with float on either side
 * compute each sample as they go. Rounded results come from one of two helpers, one for host units
 * and one for file samples, and the tables are filled through the same helpers. The rows
 * themselves share no state beyond those tables, which are constant once built.
 */
#include "tools/hostsim/frame_rows.h"

#include "engine/runtime/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace framerows {
namespace {

// A value in host units stored as the integer formats store it: rounded,
// clamped to 0..max, 0 where it is not a number.
template <class T>
T hostInteger(float value, float max) {
  // Not a number and both infinities store 0.
  if (!(value > 0.0f) || value == std::numeric_limits<float>::infinity()) return 0;
  // Clamping comes before the cast because converting a float beyond the range of T is undefined.
  // With max 255, 300 stops here as 255, and 254.5 reaches 255 through the rounding below.
  if (value >= max) return T(max);
  // Half away from zero as std::round does; value + 0.5 is exact in double.
  return T(double(value) + 0.5);
}

// A sample on the 0..1 scale as a file sample of 0..max, rounded (not a number: 0).
template <class T>
T fileInteger(double v, double max) {
  // The negated test also catches not-a-number, which fails every comparison; written as v <= 0.0
  // it would let one through to lround.
  if (!(v > 0.0)) return 0;
  // Positive infinity ends here as max, unlike in hostInteger, where it stores 0.
  if (v >= 1.0) return T(max);
  // With max 255, 0.5 becomes 127.5 and rounds to 128.
  return T(std::lround(v * max));
}

// The result of each value of a source type under one conversion.
template <class Out, size_t N, class F>
std::vector<Out> table(F f) {
  // N has to cover every value of the source type (256 or 65536), because the row loops index the
  // table with raw samples and check no bounds.
  std::vector<Out> t(N);
  for (size_t v = 0; v < N; ++v) t[v] = f(v);
  return t;
}

template <class T>
const T* typed(const void* p) {
  return static_cast<const T*>(p);
}

// Stores the four channels of pixel x of an ARGB row.
template <class T>
void put(uint8_t* row, int32_t x, T a, T r, T g, T b) {
  // x counts pixels, and is widened before the multiplication so that the offset is formed in 64
  // bits. The row must be aligned for T.
  T* p = reinterpret_cast<T*>(row) + int64_t(x) * 4;
  p[0] = a;
  p[1] = r;
  p[2] = g;
  p[3] = b;
}

// Engine planes through a table into an integer host row.
template <class In, class Out>
void planesThrough(const Out* lut, const void* red, const void* green, const void* blue, int32_t width, Out alpha,
                   uint8_t* argb) {
  // In must be the type the table was built for: each sample is used directly as the index. Alpha
  // does not go through the table, so it is passed in the units of Out.
  const In* r = typed<In>(red);
  const In* g = typed<In>(green);
  const In* b = typed<In>(blue);
  for (int32_t x = 0; x < width; ++x) put<Out>(argb, x, alpha, lut[r[x]], lut[g[x]], lut[b[x]]);
}

// Engine planes scaled one sample at a time (float sources, float formats).
template <class In, class Out, class F>
void planesBy(F f, const void* red, const void* green, const void* blue, int32_t width, Out alpha, uint8_t* argb) {
  // f sees the colour samples only; alpha is stored as given and must already be at the full scale
  // of Out.
  const In* r = typed<In>(red);
  const In* g = typed<In>(green);
  const In* b = typed<In>(blue);
  for (int32_t x = 0; x < width; ++x) put<Out>(argb, x, alpha, f(r[x]), f(g[x]), f(b[x]));
}

// The colour channels of an ARGB row into an RGB row through a table (none: a copy).
template <class In, class Out>
void rgbThrough(const Out* lut, const In* argb, Out* rgb, int32_t width) {
  // The + 1 skips alpha: pixel 2 is read from argb[9] to argb[11] and written to rgb[6] to rgb[8].
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t c = 0; c < 3; ++c) {
      const In v = argb[4 * x + 1 + c];
      // Without a table the value is cast unscaled, which is right only where both sides share a
      // scale, as in the 8-bit to 8-bit call.
      rgb[3 * x + c] = lut ? lut[v] : Out(v);
    }
  }
}

// The tables of the integer conversions; built on first use.
struct Tables {
  // Engine samples to host units: file8 and file16 into argb8 and argb16.
  std::vector<uint8_t> file16To8 = table<uint8_t, 65536>(
      [](size_t v) { return hostInteger<uint8_t>(float(double(v) / 65535.0 * 255.0), 255.0f); });
  std::vector<uint16_t> file8To16 = table<uint16_t, 256>(
      [](size_t v) { return hostInteger<uint16_t>(float(double(v) / 255.0 * kHostMax16), float(kHostMax16)); });
  std::vector<uint16_t> file16To16 = table<uint16_t, 65536>(
      [](size_t v) { return hostInteger<uint16_t>(float(double(v) / 65535.0 * kHostMax16), float(kHostMax16)); });
  // Host units to file samples: argb16 (any stored value) into 8 and 16 bits.
  std::vector<uint8_t> host16ToFile8 =
      table<uint8_t, 65536>([](size_t v) { return fileInteger<uint8_t>(double(v) / kHostMax16, 255.0); });
  // 65535 / 255 is 257, so each entry is v * 257: 1 gives 257, 128 gives 32896 and 255 gives
  // 65535.
  std::vector<uint16_t> host8ToFile16 =
      table<uint16_t, 256>([](size_t v) { return fileInteger<uint16_t>(double(v) / 255.0, 65535.0); });
  // The table spans all 16-bit values, so a stored sample above kHostMax16 still finds an entry,
  // clamped to 65535.
  std::vector<uint16_t> host16ToFile16 =
      table<uint16_t, 65536>([](size_t v) { return fileInteger<uint16_t>(double(v) / kHostMax16, 65535.0); });
  // Between the host's integer formats.
  std::vector<uint16_t> host8To16 = table<uint16_t, 256>([](size_t v) {
    // One float factor times the value, the same form as the per-sample path at the end of
    // convert; the file tables above divide in double instead.
    return hostInteger<uint16_t>(float(v) * (float(kHostMax16) / 255.0f), float(kHostMax16));
  });
  std::vector<uint8_t> host16To8 = table<uint8_t, 65536>(
      [](size_t v) { return hostInteger<uint8_t>(float(v) * (255.0f / float(kHostMax16)), 255.0f); });
};

// The first caller builds all the tables together; initialisation of a local static runs once even
// when several threads arrive at the same time.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

// Any sample type other than the two integer ones is read as float planes. floatFull matters only
// there and must not be 0, since it is the divisor.
void fromPlanes(const void* red, const void* green, const void* blue, int32_t sampleType, int32_t width,
                HostPixelFormat format, uint8_t* argb, float floatFull) {
  const float full = hostFullScale(format);
  if (sampleType == stUInt8 || sampleType == stUInt16) {
    const bool eight = sampleType == stUInt8;
    const double max = eight ? 255.0 : 65535.0;
    switch (format) {
      case HostPixelFormat::argb8:
        if (eight) {
          planesBy<uint8_t, uint8_t>([](uint8_t v) { return v; }, red, green, blue, width, 255, argb);
        } else {
          // The rounding step lies at 128 / 257: sample 128 gives 0.498 and stores 0, sample 129
          // gives 0.502 and stores 1.
          planesThrough<uint16_t, uint8_t>(tables().file16To8.data(), red, green, blue, width, 255, argb);
        }
        return;
      case HostPixelFormat::argb16:
        if (eight) {
          planesThrough<uint8_t, uint16_t>(tables().file8To16.data(), red, green, blue, width, kHostMax16, argb);
        } else {
          planesThrough<uint16_t, uint16_t>(tables().file16To16.data(), red, green, blue, width, kHostMax16, argb);
        }
        return;
      case HostPixelFormat::argbFloat:
        if (eight) {
          planesBy<uint8_t, float>([max](uint8_t v) { return float(double(v) / max); }, red, green, blue, width,
                                   1.0f, argb);
        } else {
          planesBy<uint16_t, float>([max](uint16_t v) { return float(double(v) / max); }, red, green, blue, width,
                                    1.0f, argb);
        }
        return;
    }
    return;
  }
  // Float planes (0..floatFull).
  const double top = floatFull;
  switch (format) {
    case HostPixelFormat::argb8:
      planesBy<float, uint8_t>([top](float v) { return hostInteger<uint8_t>(float(double(v) / top * 255.0), 255.0f); },
                               red, green, blue, width, 255, argb);
      return;
    case HostPixelFormat::argb16:
      planesBy<float, uint16_t>(
          [full, top](float v) { return hostInteger<uint16_t>(float(double(v) / top * full), full); }, red, green,
          blue, width, kHostMax16, argb);
      return;
    case HostPixelFormat::argbFloat:
      // No clamp here: a sample above floatFull comes out above 1.0, and a negative one stays
      // negative.
      planesBy<float, float>([top](float v) { return float(double(v) / top); }, red, green, blue, width, 1.0f, argb);
      return;
  }
}

// For the integer formats, bits chooses between 8 and everything else, which is written as 16-bit
// samples; 32 has a meaning of its own only for float rows.
void toRgb(const uint8_t* argb, HostPixelFormat format, int32_t width, int32_t bits, uint8_t* rgb) {
  const bool eight = bits == 8;
  // i counts samples, not bytes. The copy through memcpy asks no alignment of rgb; only the float
  // branch stores this way, while the integer branches write through out16.
  auto store = [&](int64_t i, auto sample) {
    if (eight) {
      rgb[i] = uint8_t(sample);
    } else {
      const uint16_t s = uint16_t(sample);
      std::memcpy(rgb + 2 * i, &s, 2);
    }
  };
  const auto* in16 = reinterpret_cast<const uint16_t*>(argb);
  auto* out16 = reinterpret_cast<uint16_t*>(rgb);
  switch (format) {
    case HostPixelFormat::argb8:
      if (eight) {
        rgbThrough<uint8_t, uint8_t>(nullptr, argb, rgb, width);
      } else {
        rgbThrough<uint8_t, uint16_t>(tables().host8ToFile16.data(), argb, out16, width);
      }
      return;
    case HostPixelFormat::argb16:
      if (eight) {
        rgbThrough<uint16_t, uint8_t>(tables().host16ToFile8.data(), in16, rgb, width);
      } else {
        rgbThrough<uint16_t, uint16_t>(tables().host16ToFile16.data(), in16, out16, width);
      }
      return;
    case HostPixelFormat::argbFloat: {
      const auto* in = reinterpret_cast<const float*>(argb);
      if (bits == 32) {
        // Skips the alpha float and copies the next three, 12 bytes, with no clamping, so values
        // outside 0..1 reach the file.
        for (int32_t x = 0; x < width; ++x) std::memcpy(rgb + 12 * int64_t(x), in + 4 * int64_t(x) + 1, 12);
        return;
      }
      const double max = eight ? 255.0 : 65535.0;
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
          const double v = double(in[4 * x + 1 + c]);
          if (eight) {
            store(3 * int64_t(x) + c, fileInteger<uint8_t>(v, max));
          } else {
            store(3 * int64_t(x) + c, fileInteger<uint16_t>(v, max));
          }
        }
      }
      return;
    }
  }
}

void convert(const uint8_t* from, HostPixelFormat fromFormat, uint8_t* to, HostPixelFormat toFormat,
             int32_t width) {
  // Four samples a pixel: alpha is scaled by the same rule as the colours.
  const int64_t samples = int64_t(width) * 4;
  if (fromFormat == toFormat) {
    // A plain copy, so from and to must not overlap.
    std::memcpy(to, from, size_t(width) * size_t(hostPixelBytes(fromFormat)));
    return;
  }
  if (fromFormat == HostPixelFormat::argb8 && toFormat == HostPixelFormat::argb16) {
    const uint16_t* lut = tables().host8To16.data();
    auto* out = reinterpret_cast<uint16_t*>(to);
    for (int64_t i = 0; i < samples; ++i) out[i] = lut[from[i]];
    return;
  }
  if (fromFormat == HostPixelFormat::argb16 && toFormat == HostPixelFormat::argb8) {
    const uint8_t* lut = tables().host16To8.data();
    const auto* in = reinterpret_cast<const uint16_t*>(from);
    for (int64_t i = 0; i < samples; ++i) to[i] = lut[in[i]];
    return;
  }
  // To or from float: each sample scaled in float, as one sample on its own.
  const float scale = hostFullScale(toFormat) / hostFullScale(fromFormat);
  auto value = [&](int64_t i) {
    switch (fromFormat) {
      case HostPixelFormat::argb8:
        return float(from[i]);
      case HostPixelFormat::argb16:
        return float(reinterpret_cast<const uint16_t*>(from)[i]);
      case HostPixelFormat::argbFloat:
        return reinterpret_cast<const float*>(from)[i];
    }
    return 0.0f;
  };
  for (int64_t i = 0; i < samples; ++i) {
    // With full scales of 1 and 255, a float 0.5 becomes 127.5 and is stored as 128. Only the
    // integer targets clamp.
    const float v = value(i) * scale;
    switch (toFormat) {
      case HostPixelFormat::argb8:
        to[i] = hostInteger<uint8_t>(v, 255.0f);
        break;
      case HostPixelFormat::argb16:
        reinterpret_cast<uint16_t*>(to)[i] = hostInteger<uint16_t>(v, float(kHostMax16));
        break;
      case HostPixelFormat::argbFloat:
        reinterpret_cast<float*>(to)[i] = v;
        break;
    }
  }
}

// The values must already be in the units of the format: nothing is scaled here, only rounded and
// clamped for the integer formats and copied as they are for float.
void fromHostUnits(const float* values, int32_t width, HostPixelFormat format, uint8_t* argb) {
  const int64_t samples = int64_t(width) * 4;
  switch (format) {
    case HostPixelFormat::argb8:
      for (int64_t i = 0; i < samples; ++i) argb[i] = hostInteger<uint8_t>(values[i], 255.0f);
      return;
    case HostPixelFormat::argb16: {
      auto* out = reinterpret_cast<uint16_t*>(argb);
      for (int64_t i = 0; i < samples; ++i) out[i] = hostInteger<uint16_t>(values[i], float(kHostMax16));
      return;
    }
    case HostPixelFormat::argbFloat:
      std::memcpy(argb, values, size_t(samples) * sizeof(float));
      return;
  }
}

}  // namespace framerows
