// Row conversions in bulk give, for every 8 and 16-bit value and for float
// values around and outside the range, the samples that converting each
// sample on its own through HostFrame::setSample gives.
#include "tools/hostsim/frame_rows.h"

#include "engine/runtime/image.h"
#include "tools/hostsim/host_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Both tests loop over this list, the second for source and target alike, which makes nine pairs.
// A format added here lands in the else branches below, which treat it as float.
const HostPixelFormat kFormats[] = {HostPixelFormat::argb8, HostPixelFormat::argb16, HostPixelFormat::argbFloat};

// Every value of a sample type as one row (float: a spread over 0..255 and
// past it, with the values that are not numbers).
std::vector<uint8_t> everyValue(int32_t sampleType, int32_t* width) {
  // The bytes are samples in the machine's own byte order, and width receives the number of
  // samples, not of bytes.
  std::vector<uint8_t> bytes;
  if (sampleType == stUInt8) {
    for (int v = 0; v < 256; ++v) bytes.push_back(uint8_t(v));
    *width = 256;
  } else if (sampleType == stUInt16) {
    for (int v = 0; v < 65536; ++v) {
      const uint16_t s = uint16_t(v);
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2);
    }
    *width = 65536;
  } else {
    // The picked values sit below the range, on its ends, just inside and past it. Full scale for
    // float planes is 255 here, not 1.
    std::vector<float> values = {-1.0f, 0.0f, 254.999f, 255.0f, 300.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
    // The steps run from exactly 0 to exactly 255 (4095 * 255 / 4095), so with the seven values
    // above the row has 4103 samples.
    for (int v = 0; v < 4096; ++v) values.push_back(float(v) * 255.0f / 4095.0f);
    bytes.resize(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    *width = int32_t(values.size());
  }
  return bytes;
}

// Brings a sample to a scale where 1.0 is full: an 8-bit 51 and a float 51.0 both give 0.2, as
// float planes share the 8-bit range.
double planeSample(const uint8_t* plane, int32_t sampleType, int32_t x) {
  switch (sampleType) {
    case stUInt8:
      return plane[x] / 255.0;
    case stUInt16: {
      uint16_t v;
      // The plane is a plain byte buffer, so wider samples are copied out instead of read through
      // a cast pointer.
      std::memcpy(&v, plane + 2 * x, 2);
      return v / 65535.0;
    }
    default: {
      float v;
      std::memcpy(&v, plane + 4 * x, 4);
      return double(v) / 255.0;
    }
  }
}

// Bit-equal samples (float NaN equals NaN).
bool sameBytes(const HostFrame& a, const HostFrame& b) {
  // Only row 0 is compared and the byte count comes from the first frame's format, so both frames
  // must be one row high and of the same format.
  return a.width() == b.width() && std::memcmp(a.row(0), b.row(0), size_t(a.width()) * hostPixelBytes(a.format())) == 0;
}

TEST(FrameRows, EngineRowsIntoHostFormats) {
  for (int32_t type : {int32_t(stUInt8), int32_t(stUInt16), int32_t(stFloat)}) {
    int32_t width = 0;
    const std::vector<uint8_t> plane = everyValue(type, &width);
    for (HostPixelFormat format : kFormats) {
      SCOPED_TRACE(std::to_string(type) + " into " + hostPixelFormatName(format));
      HostFrame bulk(width, 1, format), single(width, 1, format);
      framerows::fromPlanes(plane.data(), plane.data(), plane.data(), type, width, format, bulk.row(0));
      const float full = hostFullScale(format);
      for (int32_t x = 0; x < width; ++x) {
        // Planes carry no alpha, so the bulk conversion is expected to fill channel 0 with full
        // scale.
        single.setSample(x, 0, 0, full);
        // The product is formed in double and narrowed to float once. Since the comparison is bit
        // for bit, narrowing earlier could change a float result.
        for (int32_t c = 1; c < 4; ++c) single.setSample(x, 0, c, float(planeSample(plane.data(), type, x) * full));
      }
      EXPECT_TRUE(sameBytes(bulk, single));
    }
  }
}

TEST(FrameRows, HostRowsIntoFileSamplesAndOtherFormats) {
  for (HostPixelFormat from : kFormats) {
    // Every stored value of the integer formats (also those above 16-bit full scale).
    const int32_t width = from == HostPixelFormat::argb8 ? 64 : from == HostPixelFormat::argb16 ? 16384 : 1024;
    // With four samples a pixel, 64 pixels hold the 256 8-bit values and 16384 pixels hold the
    // 65536 16-bit ones.
    HostFrame frame(width, 1, from);
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < 4; ++c) {
        const int32_t i = 4 * x + c;
        if (from == HostPixelFormat::argb8) {
          frame.row(0)[i] = uint8_t(i);
        } else if (from == HostPixelFormat::argb16) {
          const uint16_t v = uint16_t(i);
          // Written straight into the row because setSample clamps to 32768 and could never store
          // the values above it.
          std::memcpy(frame.row(0) + 2 * i, &v, 2);
        } else {
          // Sample 5 is channel 1 of pixel 1, so the NaN reaches a colour channel. The others run
          // from about -0.026 to 1.051, past both ends of the range.
          const float v = i == 5 ? std::numeric_limits<float>::quiet_NaN() : float(i - 100) / 3800.0f;
          std::memcpy(frame.row(0) + 4 * i, &v, 4);
        }
      }
    }
    const float full = hostFullScale(from);
    for (int32_t bits : {8, 16}) {
      SCOPED_TRACE(std::string(hostPixelFormatName(from)) + " into " + std::to_string(bits) + "-bit file samples");
      std::vector<uint8_t> rgb(size_t(width) * 3 * (bits / 8));
      framerows::toRgb(frame.row(0), from, width, bits, rgb.data());
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
          const double v = std::clamp(double(frame.sample(x, 0, c + 1)) / full, 0.0, 1.0);
          // lround has no defined result for NaN, so it is caught first and expected as 0. Halves
          // round away from zero: 16384 of 32768 is 0.5, which gives 32767.5 and then 32768 in 16
          // bits.
          const long want = std::isnan(v) ? 0 : std::lround(v * (bits == 8 ? 255.0 : 65535.0));
          long got = rgb[size_t(3 * x + c)];
          if (bits == 16) {
            uint16_t s;
            std::memcpy(&s, &rgb[size_t(2 * (3 * x + c))], 2);
            got = s;
          }
          ASSERT_EQ(got, want) << "pixel " << x << " channel " << c;
        }
      }
    }
    for (HostPixelFormat to : kFormats) {
      SCOPED_TRACE(std::string(hostPixelFormatName(from)) + " into " + hostPixelFormatName(to));
      HostFrame bulk(width, 1, to), single(width, 1, to);
      framerows::convert(frame.row(0), from, bulk.row(0), to, width);
      // From argb8 to argb16 this is 32768 / 255, so 51 becomes 6553.6 and is stored as 6554.
      // Clamping and rounding are left to setSample.
      const float scale = hostFullScale(to) / full;
      // The same format is a copy of what is stored.
      if (from == to) {
        // Compared with the source and not with setSample's result, since a stored 16-bit 65535
        // must survive the copy while setSample would cut it to 32768.
        EXPECT_TRUE(sameBytes(bulk, frame));
        continue;
      }
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < 4; ++c) single.setSample(x, 0, c, frame.sample(x, 0, c) * scale);
      }
      EXPECT_TRUE(sameBytes(bulk, single));
    }
  }
}

}  // namespace
