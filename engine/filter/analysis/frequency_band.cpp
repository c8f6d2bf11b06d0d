#include "engine/filter/analysis/frequency_band.h"

#include <stdexcept>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr uint32_t kBandScratchCode = 0x2F8E5A13u;
constexpr int kBandCount = 5;
constexpr float kHalfPi = 1.5707964f;

// 3 x 3 box mean with edge replication: rows, then columns.
struct BoxBlur {
  DirectionalBoxFilter rows, columns;
  void setSize(int64_t width, int64_t height) {
    rows.reinit(width, height, 0.0f);
    columns.reinit(width, height, kHalfPi);
  }
  void apply(const float* in, float* spare, float* out) const {
    rows.apply(in, spare, 1, false);
    columns.apply(spare, out, 1, false);
  }
};

}  // namespace

void extractFrequencyBand(float* plane, float* out, int32_t mode, bool normalize, int64_t width,
                          int64_t height, GrowingMemoryStack* stack) {
  if (mode != 0 && mode != 1) throw std::invalid_argument("extractFrequencyBand: mode must be 0 or 1");
  if (width < 0 || height < 0) throw std::invalid_argument("extractFrequencyBand: negative plane size");
  if (!stack) throw std::invalid_argument("extractFrequencyBand: no scratch stack");
  const int64_t fullSize = width * height;
  if (fullSize == 0) return;

  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);

  MemoryStackScope scope(stack);
  float* scratch[3] = {};
  const int64_t planeBytes = fullSize * int64_t(sizeof(float));
  scope.take(kBandScratchCode, &scratch[0], planeBytes, &scratch[1], planeBytes, &scratch[2], planeBytes,
             nullptr);

  // Four full-size work planes in rotation: the current level, the next
  // level, and two for blurring, band building and bringing bands to full size.
  float* level = plane;
  float* work[3] = {scratch[0], scratch[1], scratch[2]};
  BoxBlur blur;
  const int lastBand = mode == 0 ? 2 : kBandCount - 1;

  for (int p = 0; p <= lastBand; ++p) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    float* a = work[0];
    float* b = work[1];
    float* next = work[2];

    // Next level: the 2 x 2 mean of the blurred level; band = level - its upsampled next level.
    blur.setSize(w, h);
    blur.apply(level, a, b);
    downsamplePlane2x(b, next, w, h);
    upsamplePlane2x(next, a, geometry.width[p + 1], geometry.height[p + 1], geometry.widthOdd[p] != 0,
                    geometry.heightOdd[p] != 0);
    subtractArrays(level, a, a, n);
    float* band = a;
    float* spare0 = b;
    float* spare1 = level;  // the level itself is no longer needed

    if (normalize && mode == 1) {
      // band / (sqrt(local RMS) + 0.01), the RMS from two successive 3 x 3 box means of band^2.
      squareArray(band, spare0, n);
      blur.apply(spare0, spare1, spare0);
      blur.apply(spare0, spare1, spare0);
      sqrtAbsArray(spare0, spare0, n);
      sqrtAbsArray(spare0, spare0, n);
      divideOffsetArrays(band, spare0, band, n, 0.01f);
    }

    // Up through levels p - 1 .. 0; the last step goes to its destination.
    float* target = mode == 0 ? out + p * fullSize : p == 0 ? out : nullptr;
    if (p == 0) {
      copyMemory(target, band, n * int64_t(sizeof(float)), false);
    } else {
      float* from = band;
      for (int q = p - 1; q >= 0; --q) {
        float* to = q == 0 && target ? target : from == spare0 ? spare1 : spare0;
        upsamplePlane2x(from, to, geometry.width[q + 1], geometry.height[q + 1], geometry.widthOdd[q] != 0,
                        geometry.heightOdd[q] != 0);
        from = to;
      }
      if (!target) {
        float gain = 1.0f;
        if (normalize)
          for (int k = 0; k < p; ++k) gain *= 1.25f;
        addScaledArray(out, from, out, fullSize, gain);
      }
    }

    // Rotate: the next level becomes the current one; the three others are free.
    work[0] = band;
    work[1] = level;
    work[2] = b;
    level = next;
  }
}
