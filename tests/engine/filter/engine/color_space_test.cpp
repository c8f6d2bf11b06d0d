/*
 * Runs the conversions of colorSpaceTable on small float planes and compares them with the same
 * matrices in double precision. That reference serves the forward conversions directly, the
 * variance coefficients once squared, and the brightness planes through its first output. Inverse
 * conversions are judged by a round trip instead. Planes supplies buffers of chosen alignment,
 * prefilled with a marker outside the sample range so that stray writes show.
 */
#include "engine/filter/engine/color_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Three planes of n floats at a chosen offset from a 16-byte boundary.
struct Planes {
  Planes(size_t n, size_t offsetFloats) : n(n) {
    // The eight spare floats cover up to three lost to rounding and up to three of offset. Index n
    // thus stays inside the buffer, and the write guard can read it.
    for (auto& s : storage) s.assign(n + 8, -999.0f);
    for (int k = 0; k < 3; ++k) {
      auto base = reinterpret_cast<uintptr_t>(storage[k].data());
      p[k] = reinterpret_cast<float*>(((base + 15) & ~uintptr_t{15})) + offsetFloats;
    }
  }
  std::vector<float> storage[3];
  // These point into storage, so a copied Planes would still refer to the buffers of its source.
  float* p[3];
  size_t n;
};

void fillRandom(Planes& planes, uint32_t seed) {
  // A fixed seed makes each failure repeatable.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 255.0f);
  for (float* plane : planes.p)
    for (size_t i = 0; i < planes.n; ++i) plane[i] = d(rng);
}

// The conversions in double precision, from the matrices.
void forwardReference(int space, double r, double g, double b, double out[3]) {
  if (space == csRGB) {
    out[0] = r, out[1] = g, out[2] = b;
  } else if (space == csLumaChroma) {
    // The weights sum to 1, so grey keeps its value and has no chroma. The scales bring a unit of
    // red or blue to 0.5 in its own chroma: (1 - 0.2989) x 0.71316504 = 0.5.
    const double y = 0.2989 * r + 0.5866 * g + 0.1145 * b;
    out[0] = y, out[1] = (r - y) * 0.71316504, out[2] = (b - y) * 0.56465274;
  } else {
    const double y = (r + g + b) / 3;
    // Scaled to the same range: a unit of red gives (1 - 1/3) x 0.75 = 0.5.
    out[0] = y, out[1] = (r - y) * 0.75, out[2] = (b - y) * 0.75;
  }
}

TEST(ColorSpace, ForwardMatchesMatricesAndInverseRestores) {
  for (int space = 0; space < kColorSpaceCount; ++space) {
    // The counts include fewer than four samples, whole groups of four, and groups with one or
    // three left over; the offsets cover each float position within 16 bytes.
    for (size_t n : {1, 2, 3, 4, 5, 8, 13, 67}) {
      for (size_t offset : {0, 1, 2, 3}) {
        Planes in(n, offset), out(n, offset), back(n, offset);
        fillRandom(in, static_cast<uint32_t>(n * 10 + offset));
        colorSpaceTable.forward[space](in.p[0], in.p[1], in.p[2], out.p[0], out.p[1], out.p[2],
                                       static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i) {
          double want[3];
          forwardReference(space, in.p[0][i], in.p[1][i], in.p[2][i], want);
          for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.p[k][i], want[k], 2e-4) << space << " " << n << " " << i;
        }
        // The input is the forward result and not the reference, so the tolerance has to absorb
        // the rounding of both directions.
        colorSpaceTable.inverse[space](out.p[0], out.p[1], out.p[2], back.p[0], back.p[1], back.p[2],
                                       static_cast<int64_t>(n));
        // The luma/chroma inverse uses four-digit constants: about 1e-4 of full scale.
        const double tolerance = space == csLumaChroma ? 0.02 : 1e-4;
        for (int k = 0; k < 3; ++k)
          for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(back.p[k][i], in.p[k][i], tolerance) << "space " << space << " n " << n << " plane " << k;
        // Nothing beyond the count is written.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(out.p[k][n], -999.0f);
      }
    }
  }
}

TEST(ColorSpace, GreyGivesZeroChroma) {
  for (int space : {csLumaChroma, csOpponent}) {
    Planes in(11, 0), out(11, 0);
    for (size_t i = 0; i < 11; ++i)
      for (float* plane : in.p) plane[i] = 23.0f * static_cast<float>(i);
    colorSpaceTable.forward[space](in.p[0], in.p[1], in.p[2], out.p[0], out.p[1], out.p[2], 11);
    for (size_t i = 0; i < 11; ++i) {
      // The tolerance scales with the grey value, so the first sample, 0, must convert to exactly
      // 0.
      const float v = in.p[0][i];
      EXPECT_NEAR(out.p[0][i], v, 1e-5f * v) << space << " " << i;
      EXPECT_NEAR(out.p[1][i], 0.0f, 1e-5f * v) << space << " " << i;
      EXPECT_NEAR(out.p[2][i], 0.0f, 1e-5f * v) << space << " " << i;
    }
  }
}

TEST(ColorSpace, InPlaceEqualsSeparateOutputs) {
  for (int space = 0; space < kColorSpaceCount; ++space) {
    for (ColorConvertFunc convert : {colorSpaceTable.forward[space], colorSpaceTable.inverse[space]}) {
      Planes in(23, 0), out(23, 0);
      fillRandom(in, 7);
      // The separate run must come first, because the in-place run overwrites its own input. The
      // results have to agree bit for bit.
      convert(in.p[0], in.p[1], in.p[2], out.p[0], out.p[1], out.p[2], 23);
      convert(in.p[0], in.p[1], in.p[2], in.p[0], in.p[1], in.p[2], 23);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(in.p[k], out.p[k], 23 * sizeof(float)), 0) << space << " plane " << k;
    }
  }
}

TEST(ColorSpace, CountZeroWritesNothing) {
  Planes in(4, 0), out(4, 0);
  fillRandom(in, 1);
  for (int space = 0; space < kColorSpaceCount; ++space) {
    colorSpaceTable.forward[space](in.p[0], in.p[1], in.p[2], out.p[0], out.p[1], out.p[2], 0);
    colorSpaceTable.inverse[space](in.p[0], in.p[1], in.p[2], out.p[0], out.p[1], out.p[2], 0);
    colorSpaceTable.brightnessPlane[space](in.p[0], in.p[1], in.p[2], out.p[0], 0);
  }
  for (float* plane : out.p) EXPECT_EQ(plane[0], -999.0f);
}

// Each coefficient is the square of how much input channel j moves output
// channel i, to the precision of the stored rounded values.
TEST(ColorSpace, VarianceTransferIsSquaredMatrix) {
  for (int space = 0; space < kColorSpaceCount; ++space) {
    float m[9];
    // The nine outputs are taken row by row, output channel first, so the entry for output i and
    // input j is m[3 * i + j].
    colorSpaceTable.varianceTransfer[space](&m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8]);
    for (int j = 0; j < 3; ++j) {
      double unit[3] = {0, 0, 0}, out[3];
      // A unit input on channel j reads out column j of the matrix. Red moves luma by 0.2989,
      // giving a coefficient near 0.0893.
      unit[j] = 1;
      forwardReference(space, unit[0], unit[1], unit[2], out);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[3 * i + j], out[i] * out[i], 1.5e-3) << space << " " << i << j;
    }
  }
}

TEST(ColorSpace, BrightnessPlanes) {
  Planes in(9, 1);
  fillRandom(in, 3);
  std::vector<float> out(9);
  for (int space = 0; space < kColorSpaceCount; ++space) {
    colorSpaceTable.brightnessPlane[space](in.p[0], in.p[1], in.p[2], out.data(), 9);
    for (size_t i = 0; i < 9; ++i) {
      double want[3];
      forwardReference(space, in.p[0][i], in.p[1][i], in.p[2][i], want);
      if (space == csRGB) {
        // Exact equality holds because csRGB copies a plane rather than computing a weighted sum.
        EXPECT_EQ(out[i], in.p[1][i]);  // the green plane
      } else {
        EXPECT_NEAR(out[i], want[0], 1e-4) << space << " " << i;
      }
    }
  }
}

}  // namespace
