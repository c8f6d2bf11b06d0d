/*
 * Turns planar samples into 32-bit view pixels one row at a time. draw first works out which
 * source column each output column shows, then steps through the source rows in the same way,
 * reads the planes into float rows, puts the preview into its span or blends it there through the
 * mask, and packs the result with gain and offset. computeLevels returns gains and offsets without
 * storing them, so a caller has to copy them into the members before draw. pixelAt follows the
 * same overlay region but applies neither gains nor channel mode.
 */
#include "ui/viewer/bresenham_drawer.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "engine/filter/engine/color_space.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/window_kernels.h"
#include "host/task/image_with_levels.h"
#include "ui/widgets/application_stylist.h"

namespace {

constexpr uint32_t kScratchCode = 0x56574452u;
constexpr float kMissingSample = 127.0f;
constexpr float kOpaque = 255.0f;
constexpr float kSixteenBitScale = 0.0038910506f;  // 1 / 257
constexpr float kToUnit = 0.003921569f;             // 1 / 255, as the packing kernel takes alpha

// A plane of an image as a row source; a null plane is missing.
struct Plane {
  const void* data = nullptr;
  int64_t width = 0;
  int32_t type = stUInt8;
};

// A gap anywhere on the way to the samples gives an empty Plane, which readRow turns into its fill
// value, so draw can pass the result on without a null check.
Plane planeOf(const Image* image, int index) {
  if (!image || !image->hasBuffers || !image->planes[index]) return {};
  return {image->planes[index], image->width, image->sampleType};
}

Plane alphaOf(const Image* image) {
  if (!image || !image->hasBuffers || !image->alpha) return {};
  return {image->alpha, image->width, image->sampleType};
}

bool sameSize(const Image* a, const Image* b) { return a && b && a->width == b->width && a->height == b->height; }

// out[k] = the sample of plane row `row` at column columns[k] - shift, on the 0..255 scale.
void readRow(const Plane& plane, int64_t row, const int32_t* columns, int64_t count, int64_t shift, float* out,
             float missing) {
  // Empty spans are normal, as when the preview touches the left or right edge, and the
  // columns[count - 1] read below needs at least one entry.
  if (count <= 0) return;
  if (!plane.data) {
    std::fill(out, out + count, missing);
    return;
  }
  // shift turns source columns into the plane's own: for a preview that starts at source column
  // 100, column 103 reads plane column 3.
  const int64_t base = row * plane.width - shift;
  // At scale 1 the columns run one by one: a straight conversion the compiler vectorises.
  if (columns[count - 1] - columns[0] == count - 1) {
    const int64_t start = base + columns[0];
    switch (plane.type) {
      case stUInt8: {
        const uint8_t* s = static_cast<const uint8_t*>(plane.data) + start;
        for (int64_t k = 0; k < count; ++k) out[k] = s[k];
        return;
      }
      case stUInt16: {
        const uint16_t* s = static_cast<const uint16_t*>(plane.data) + start;
        // Full scale 65535 comes out as 255, so 16-bit and 8-bit samples can share one mask, gain
        // and offset.
        for (int64_t k = 0; k < count; ++k) out[k] = static_cast<float>(s[k]) * kSixteenBitScale;
        return;
      }
      case stFloat:
        std::copy(static_cast<const float*>(plane.data) + start, static_cast<const float*>(plane.data) + start + count, out);
        return;
      // An unlisted type leaves this switch and reaches the default of the next one, which fills
      // the row with missing.
      default:
        break;
    }
  }
  switch (plane.type) {
    case stUInt8: {
      const uint8_t* s = static_cast<const uint8_t*>(plane.data) + base;
      for (int64_t k = 0; k < count; ++k) out[k] = s[columns[k]];
      break;
    }
    case stUInt16: {
      const uint16_t* s = static_cast<const uint16_t*>(plane.data) + base;
      for (int64_t k = 0; k < count; ++k) out[k] = static_cast<float>(s[columns[k]]) * kSixteenBitScale;
      break;
    }
    case stFloat: {
      const float* s = static_cast<const float*>(plane.data) + base;
      for (int64_t k = 0; k < count; ++k) out[k] = s[columns[k]];
      break;
    }
    default:
      std::fill(out, out + count, missing);
      break;
  }
}

// value = ((255 - m) x source + m x preview) / 255, written over source.
void blendRow(float* source, const float* preview, const float* mask, int64_t count) {
  // A mask value of 0 keeps the source and 255 takes the preview. With mask 51, source 100 and
  // preview 200 the result is (204 x 100 + 51 x 200) / 255 = 120.
  for (int64_t k = 0; k < count; ++k)
    source[k] = ((255.0f - mask[k]) * source[k] + mask[k] * preview[k]) * (1.0f / 255.0f);
}

inline int channelByte(float x) {
  x = x > 0.0f ? x : 0.0f;  // NaN gives 0
  x = x < 255.0f ? x : 255.0f;
  // nearbyint rounds halves to even by default, as _mm_cvtps_epi32 does, so the leftover pixels of
  // a row round like the vector ones.
  return static_cast<int>(std::nearbyint(x));
}

inline float overBackground(float x, float alpha, float background) {
  const float a = alpha * kToUnit;
  return x * a + (background - a * background);
}

// Mode 0 of a colour source: one gain and offset for the three planes, alpha byte 0.
void rgbToRgb32(const float* r, const float* g, const float* b, const float* alpha, uint32_t* out, int64_t count,
                float gain, float offset, float background) {
  planesToRgb32(r, g, b, alpha, out, count, gain, offset, background);
  // Writes the last count mod 4 pixels: for a row of 10 the loop starts at 8. Gain and offset come
  // before alpha, so brightness acts on the image and not on the background.
  for (int64_t k = count & ~int64_t(3); k < count; ++k) {
    float c[3] = {r[k] * gain + offset, g[k] * gain + offset, b[k] * gain + offset};
    if (alpha)
      for (float& x : c) x = overBackground(x, alpha[k], background);
    out[k] = static_cast<uint32_t>(channelByte(c[0]) << 16 | channelByte(c[1]) << 8 | channelByte(c[2]));
  }
}

// One value per pixel, tinted per channel; alpha byte 255.
void valueToRgb32(const float* v, const float* alpha, uint32_t* out, int64_t count, const float* gain,
                  const float* offset, float background) {
  const __m128 g0 = _mm_set1_ps(gain[0]), g1 = _mm_set1_ps(gain[1]), g2 = _mm_set1_ps(gain[2]);
  const __m128 o0 = _mm_set1_ps(offset[0]), o1 = _mm_set1_ps(offset[1]), o2 = _mm_set1_ps(offset[2]);
  const __m128 bg = _mm_set1_ps(background), toUnit = _mm_set1_ps(kToUnit);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int64_t k = 0;
  // Whole groups of four go here and the rest to the scalar loop below, which must keep the same
  // arithmetic or the right edge would differ. The loads and stores are unaligned, so the rows
  // need no 16-byte boundary.
  for (; k + 4 <= count; k += 4) {
    const __m128 x = _mm_loadu_ps(v + k);
    __m128 c[3] = {_mm_add_ps(_mm_mul_ps(x, g0), o0), _mm_add_ps(_mm_mul_ps(x, g1), o1),
                   _mm_add_ps(_mm_mul_ps(x, g2), o2)};
    if (alpha) {
      const __m128 a = _mm_mul_ps(_mm_loadu_ps(alpha + k), toUnit);
      const __m128 under = _mm_sub_ps(bg, _mm_mul_ps(a, bg));
      for (__m128& y : c) y = _mm_add_ps(_mm_mul_ps(y, a), under);
    }
    __m128i q[3];
    // _mm_max_ps returns its second operand when the first is NaN, so zero has to stay second for
    // NaN to become 0 as in channelByte.
    for (int i = 0; i < 3; ++i) q[i] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(c[i], zero), top));
    const __m128i pixel = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(q[0], 16), _mm_slli_epi32(q[1], 8)), _mm_or_si128(q[2], opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), pixel);
  }
  for (; k < count; ++k) {
    float c[3] = {v[k] * gain[0] + offset[0], v[k] * gain[1] + offset[1], v[k] * gain[2] + offset[2]};
    if (alpha)
      for (float& x : c) x = overBackground(x, alpha[k], background);
    out[k] = 0xFF000000u | static_cast<uint32_t>(channelByte(c[0]) << 16 | channelByte(c[1]) << 8 | channelByte(c[2]));
  }
}

// Nearest integer, a half going up.
int64_t roundHalfUp64(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

// Plain division truncates toward zero, which is wrong for a view that starts left of or above the
// image: -7 / 2 gives -3, but the floor is -4. The floor leaves a remainder of 0 to b - 1, the
// range that the error stepping in draw starts from.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Scratch blocks of one draw, given back last first.
class ScratchRows {
 public:
  explicit ScratchRows(GrowingMemoryStack* stack) : stack(stack) {}
  ~ScratchRows() {
    while (count-- > 0) stack->popGroup();
  }
  template <class T>
  T* take(int64_t elements) {
    // The count tells the destructor how many groups to pop, so anything else pushed on this stack
    // during the draw must be popped before the rows go out of scope.
    ++count;
    return static_cast<T*>(stack->push(elements * static_cast<int64_t>(sizeof(T)), kScratchCode));
  }

 private:
  GrowingMemoryStack* stack;
  int count = 0;
};

// A mode out of range becomes 0, not the nearest limit: 19 gives 0 and not 18.
int clampMode(int mode) { return mode >= 0 && mode <= 18 ? mode : 0; }

}  // namespace

// In the initialisers scratch names the parameter, not the member, so ownsScratch is true exactly
// when the caller passed null and the stack was created here.
BresenhamDrawer::BresenhamDrawer(const Image* source, GrowingMemoryStack* scratch)
    : source(source), scratch(scratch ? scratch : new GrowingMemoryStack), ownsScratch(scratch == nullptr) {}

BresenhamDrawer::~BresenhamDrawer() {
  if (ownsScratch) delete scratch;
}

// A mask without pixels counts as no mask, and the preview then replaces the source over its whole
// region.
bool BresenhamDrawer::maskActive() const { return mask && mask->hasBuffers && mask->planes[0]; }

QRect BresenhamDrawer::overlayRegion() const {
  if (!overlayEnabled || !preview || !preview->hasBuffers || !source) return QRect();
  // previewRect may be larger than the preview's pixels. With a left edge of 100, a width of 300
  // and a preview 256 wide, the region ends at column 355, so column - previewRect.left() stays
  // inside the preview.
  QRect region = previewRect.intersected(
      QRect(previewRect.topLeft(), QSize(static_cast<int>(preview->width), static_cast<int>(preview->height))));
  if (maskActive()) {
    region &= maskRect;
    region &= QRect(maskRect.topLeft(), QSize(static_cast<int>(mask->width), static_cast<int>(mask->height)));
  }
  region &= QRect(0, 0, static_cast<int>(source->width), static_cast<int>(source->height));
  return region;
}

void BresenhamDrawer::draw(QImage* target, const QRectF& rect, double scale) {
  if (!target || target->isNull() || target->depth() != 32 || !source) return;
  const int64_t outW = target->width(), outH = target->height();
  const int64_t srcW = source->width, srcH = source->height;
  // Written as a negation so that a NaN scale is refused too.
  if (outW <= 0 || outH <= 0 || srcW <= 0 || srcH <= 0 || !(scale > 0.0)) return;
  // W and H are the size of the whole image at this scale, and the stepping uses the ratios srcW /
  // W and srcH / H instead of scale itself. An image that rounds to no pixels in either direction
  // is not drawn.
  const int64_t W = roundHalfUp64(static_cast<double>(srcW) * scale);
  const int64_t H = roundHalfUp64(static_cast<double>(srcH) * scale);
  if (W <= 0 || H <= 0) return;
  const int64_t x0 = roundHalfUp64(rect.x() * scale), y0 = roundHalfUp64(rect.y() * scale);
  const int mode = clampMode(channelMode);
  const bool grey = source->grey;

  // Row sources of the mode: one plane or the three colour planes.
  int planeCount = 1;
  bool previewFromSourceFreq = false;
  Plane sourcePlanes[3], previewPlanes[3];
  if ((mode >= 1 && mode <= 3) || (grey && (mode <= 6 || (mode >= 10 && mode <= 15)))) {
    const int index = mode == 2 ? 1 : (mode <= 1 ? 0 : 2);
    sourcePlanes[0] = planeOf(source, index);
    previewPlanes[0] = planeOf(preview, index);
  } else if (mode == 0 || (mode >= 4 && mode <= 6)) {
    planeCount = 3;
    for (int k = 0; k < 3; ++k) {
      sourcePlanes[k] = planeOf(source, k);
      previewPlanes[k] = planeOf(preview, k);
    }
  } else {
    // Modes 7 to 18 run in groups of three over the planes: mode 7 takes plane 0, mode 11 plane 1
    // and mode 18 plane 2.
    const int index = (mode - 7) % 3;
    // A frequency image of another size than its image is not drawn.
    const bool freqReady = freqImage && freqImage->hasBuffers && sameSize(freqImage, source);
    if (freqReady) sourcePlanes[0] = planeOf(freqImage, index);
    // Here the preview span takes its values from the source's own frequency plane, at source
    // coordinates, so the overlay brings in no other values.
    if (grey && mode >= 17) {
      // overlayRegion bounds the coordinates by preview, not by previewFreqImage, so equal sizes
      // are what keep the reads inside the latter. Otherwise the plane stays empty and the span is
      // filled with kMissingSample.
      previewFromSourceFreq = true;
    } else if (freqReady && previewFreqImage && previewFreqImage->hasBuffers && sameSize(previewFreqImage, preview)) {
      previewPlanes[0] = planeOf(previewFreqImage, index);
    }
  }
  const bool colour = !grey && (mode == 0 || (mode >= 4 && mode <= 6));

  const QRect region = overlayRegion();
  // This tests columns alone; whether a row meets the region is decided for each source row in the
  // loop.
  const bool overlay =
      !region.isEmpty() && region.left() <= rect.x() + rect.width() && region.right() >= rect.x();
  const bool masked = overlay && maskActive();
  const Plane sourceAlpha = alphaOf(source);
  const Plane previewAlpha = overlay ? alphaOf(preview) : Plane{};
  // Alpha in either image gives both an alpha row. The side without alpha is filled with kOpaque,
  // so blending and packing can treat the whole row alike.
  const bool withAlpha = sourceAlpha.data || previewAlpha.data;
  const float background =
      static_cast<float>(applicationStylist ? applicationStylist->viewerBackgroundLevel() : 255);

  ScratchRows rows(scratch);
  int32_t* columns = rows.take<int32_t>(outW);
  float* sourceRows[4] = {};
  float* previewRows[4] = {};
  const int rowCount = planeCount + (withAlpha ? 1 : 0);
  for (int k = 0; k < rowCount; ++k) sourceRows[k] = rows.take<float>(outW);
  if (masked)
    for (int k = 0; k < rowCount; ++k) previewRows[k] = rows.take<float>(outW);
  float* maskRow = masked ? rows.take<float>(outW) : nullptr;
  float* luma[3] = {};
  if (colour && mode != 0)
    for (float*& row : luma) row = rows.take<float>(outW);
  // Alpha takes the slot after the colour planes, so the mask blend over rowCount rows covers it
  // as well.
  float* alphaRow = withAlpha ? sourceRows[planeCount] : nullptr;

  // Columns by integer error stepping; a fractional translation may ask one
  // past the last column, which repeats it.
  int64_t column = floorDiv(x0 * srcW, W);
  // error is the remainder, 0 to W - 1, in units of 1 / W of a source pixel. With srcW 4, W 10 and
  // x0 0 it runs 0, 4, 8, then 12, which carries one column and leaves 2; the columns come out as
  // 0 0 0 1 1 2 2 2 3 3.
  int64_t error = x0 * srcW - column * W;
  for (int64_t i = 0; i < outW; ++i) {
    // Only the stored index is clamped. column itself runs on from a negative start or past the
    // end, so the stepping stays exact.
    columns[i] = static_cast<int32_t>(std::clamp<int64_t>(column, 0, srcW - 1));
    error += srcW;
    // A loop and not a single test, because shrinking can skip columns: with srcW 10 and W 5 each
    // output pixel moves on by two.
    while (error >= W) {
      ++column;
      error -= W;
    }
  }
  // Output columns of the three spans: [0, lead) source, [lead, inner) preview, the rest source.
  int64_t lead = 0, inner = 0;
  // columns never decreases, so binary search finds the span. Both region edges are inclusive: in
  // the columns 0 0 0 1 1 2 2 2 3 3 a region from 1 to 2 gives lead 3 and inner 8.
  if (overlay) {
    lead = std::lower_bound(columns, columns + outW, region.left()) - columns;
    inner = std::upper_bound(columns, columns + outW, region.right()) - columns;
  }

  uchar* bits = target->bits();
  const int64_t pitch = target->bytesPerLine();
  int64_t sourceRow = floorDiv(y0 * srcH, H);
  int64_t rowError = y0 * srcH - sourceRow * H;
  int64_t previousRow = -1;
  for (int64_t j = 0; j < outH; ++j) {
    const int64_t r = std::clamp<int64_t>(sourceRow, 0, srcH - 1);
    uint32_t* out = reinterpret_cast<uint32_t*>(bits + j * pitch);
    // Above scale 1 rows repeat: an output row depends on its source row only.
    if (r == previousRow) {
      // previousRow starts at -1 and r is at least 0, so the first output row cannot come here and
      // there is a finished row above to copy. The row error still has to advance before continue.
      std::copy(out - pitch / 4, out - pitch / 4 + outW, out);
      rowError += srcH;
      while (rowError >= H) {
        ++sourceRow;
        rowError -= H;
      }
      continue;
    }
    previousRow = r;
    // When the image is shrunk, a narrow region can fall between the sampled columns: region
    // column 5 with samples at 4 and 6 gives inner equal to lead, and the row is then read as
    // plain source.
    const bool split = overlay && r >= region.top() && r <= region.bottom() && inner > lead;
    if (!split) {
      for (int k = 0; k < planeCount; ++k) readRow(sourcePlanes[k], r, columns, outW, 0, sourceRows[k], kMissingSample);
      if (withAlpha) readRow(sourceAlpha, r, columns, outW, 0, alphaRow, kOpaque);
    } else {
      const int64_t innerCount = inner - lead, trail = outW - inner;
      for (int k = 0; k < planeCount; ++k) {
        readRow(sourcePlanes[k], r, columns, lead, 0, sourceRows[k], kMissingSample);
        readRow(sourcePlanes[k], r, columns + inner, trail, 0, sourceRows[k] + inner, kMissingSample);
      }
      if (withAlpha) {
        readRow(sourceAlpha, r, columns, lead, 0, alphaRow, kOpaque);
        readRow(sourceAlpha, r, columns + inner, trail, 0, alphaRow + inner, kOpaque);
      }
      const int64_t previewRow = r - previewRect.top();
      // Without a mask the preview goes straight into the source rows. With one it needs rows of
      // its own, because blendRow reads both and writes over the source.
      float* const* innerTargets = masked ? previewRows : sourceRows;
      for (int k = 0; k < planeCount; ++k) {
        if (previewFromSourceFreq)
          readRow(sourcePlanes[k], r, columns + lead, innerCount, 0, innerTargets[k] + lead, kMissingSample);
        else
          readRow(previewPlanes[k], previewRow, columns + lead, innerCount, previewRect.left(), innerTargets[k] + lead,
                  kMissingSample);
      }
      if (withAlpha)
        readRow(previewAlpha, previewRow, columns + lead, innerCount, previewRect.left(),
                innerTargets[planeCount] + lead, kOpaque);
      if (masked) {
        // The span from lead to inner has so far been read from the preview only, so the source
        // must be filled in here before blending.
        for (int k = 0; k < planeCount; ++k)
          readRow(sourcePlanes[k], r, columns + lead, innerCount, 0, sourceRows[k] + lead, kMissingSample);
        if (withAlpha) readRow(sourceAlpha, r, columns + lead, innerCount, 0, alphaRow + lead, kOpaque);
        readRow(planeOf(mask, 0), r - maskRect.top(), columns + lead, innerCount, maskRect.left(), maskRow + lead, 0.0f);
        for (int k = 0; k < rowCount; ++k) blendRow(sourceRows[k] + lead, previewRows[k] + lead, maskRow + lead, innerCount);
      }
    }

    if (colour && mode == 0) {
      rgbToRgb32(sourceRows[0], sourceRows[1], sourceRows[2], alphaRow, out, outW, gain[0], offset[0], background);
    } else {
      const float* value = sourceRows[0];
      if (colour) {
        convertRgbToLumaChroma(sourceRows[0], sourceRows[1], sourceRows[2], luma[0], luma[1], luma[2], outW);
        // Modes 4, 5 and 6 pick the first, second and third result of the conversion.
        value = luma[mode - 4];
      }
      valueToRgb32(value, alphaRow, out, outW, gain, offset, background);
    }

    rowError += srcH;
    while (rowError >= H) {
      ++sourceRow;
      rowError -= H;
    }
  }
}

void BresenhamDrawer::pixelAt(int column, int row, float* r, float* g, float* b, float* a, int* sampleType) {
  *r = *g = *b = *a = 0.0f;
  *sampleType = source ? source->sampleType : stUInt8;
  // The outputs are already zero here, so a position outside the source reports zeros with the
  // source's sample type.
  if (!source || !source->hasBuffers || column < 0 || row < 0 || column >= source->width || row >= source->height)
    return;
  const QRect region = overlayRegion();
  if (region.contains(column, row)) {
    float p[4];
    preview->pixelAt(column - previewRect.left(), row - previewRect.top(), &p[0], &p[1], &p[2], &p[3]);
    *sampleType = preview->sampleType;
    if (maskActive()) {
      float m, unused[3];
      mask->pixelAt(column - maskRect.left(), row - maskRect.top(), &m, &unused[0], &unused[1], &unused[2]);
      if (m < 255.0f) {
        float s[4];
        source->pixelAt(column, row, &s[0], &s[1], &s[2], &s[3]);
        // At mask 0 the source values are taken as they are, with the source's sample type; any
        // partial blend reports the preview's type.
        if (m == 0.0f) {
          *sampleType = source->sampleType;
          for (int k = 0; k < 4; ++k) p[k] = s[k];
        } else {
          for (int k = 0; k < 4; ++k) {
            p[k] = ((255.0f - m) * s[k] + m * p[k]) * (1.0f / 255.0f);
            // An 8-bit preview reports whole numbers: source 100 and preview 201 at mask 51 blend
            // to 120.2, reported as 120.
            if (preview->sampleType == stUInt8) p[k] = std::floor(p[k] + 0.5f);
          }
        }
      }
    }
    *r = p[0];
    *g = p[1];
    *b = p[2];
    *a = p[3];
    return;
  }
  source->pixelAt(column, row, r, g, b, a);
}

void BresenhamDrawer::computeLevels(int mode, int level, float gains[3], float offsets[3]) const {
  struct Range {
    int lo, hi;
  };
  // Output limits in the order red, green, blue. In mode 1 at level 50 a value of 255 gives red
  // 255 but green and blue 200, which makes the tint.
  static constexpr Range kFull[3] = {{0, 255}, {0, 255}, {0, 255}};
  static constexpr Range kRed[3] = {{0, 255}, {0, 200}, {0, 200}};
  static constexpr Range kGreen[3] = {{0, 200}, {0, 255}, {0, 200}};
  static constexpr Range kBlue[3] = {{0, 200}, {0, 200}, {0, 255}};
  static constexpr Range kCr[3] = {{32, 255}, {0, 215}, {0, 225}};
  static constexpr Range kCb[3] = {{0, 235}, {0, 225}, {16, 255}};
  mode = clampMode(mode);
  const double L = std::clamp(level, 0, 100);
  const Range* ranges = kFull;
  switch (mode) {
    case 1: ranges = kRed; break;
    case 2: ranges = kGreen; break;
    case 3: ranges = kBlue; break;
    case 5: case 10: case 11: case 12: case 17: ranges = kCr; break;
    case 6: case 13: case 14: case 15: case 18: ranges = kCb; break;
    default: break;
  }
  double low = 0.0, high = 255.0;
  if (mode >= 7) {
    const int index = (mode - 7) % 3;
    if (freqImage) {
      float lows[3], highs[3];
      freqImage->levels(lows, highs);
      if (lows[index] != ImageWithLevels::kLevelNotSet || highs[index] != ImageWithLevels::kLevelNotSet) {
        low = lows[index];
        high = highs[index];
      }
    }
    // Keeps the division by high - low below from being by zero. A flat level of 40 becomes 39 to
    // 41, so the value 40 lands on the middle of the output range.
    if (low == high) {
      low -= 1.0;
      high += 1.0;
    }
  }
  double minimum = 0.0, maximum = 0.0;
  if (mode <= 4 && source) {
    float mn = 0.0f, mx = 0.0f;
    // The range cache of the image is refreshed on demand.
    const_cast<Image*>(source)->valueRange(&mn, &mx);
    minimum = mn;
    maximum = mx;
    if (source->sampleType == stUInt16) {
      minimum /= 255.0;
      maximum /= 255.0;
    }
  }
  for (int c = 0; c < 3; ++c) {
    const double lo = ranges[c].lo, hi = ranges[c].hi;
    // w counts the output levels with both ends, 256 for 0 to 255, and m is the middle of the
    // range.
    const double w = hi - lo + 1.0, m = (hi + lo) / 2.0;
    double gainValue, offsetValue;
    // A is the input sent to the bottom of the output and C the one sent to the top; t grows from
    // 0 at level 50 to 1 at either end. For an image from 0 to 255 with full output, level 0
    // spreads 170.85 to 255 over -0.5 to 191.5, and level 100 spreads 0 to 84.15 over 63.5 to
    // 255.5.
    if (mode <= 4) {
      double t, A, C;
      if (L <= 50) {
        t = (50.0 - L) / 50.0;
        A = t * (maximum - 0.33 * (maximum - minimum));
        C = t * maximum + (1.0 - t) * 255.0;
      } else {
        t = (L - 50.0) / 50.0;
        A = t * minimum;
        C = t * (minimum + 0.33 * (maximum - minimum)) + (1.0 - t) * 255.0;
      }
      // C - A equals t x 0.33 x (maximum - minimum) + (1 - t) x 255, so it reaches zero for a flat
      // image at level 0 or 100.
      if (C == A) {
        gainValue = 1.0;
        offsetValue = lo;
      } else {
        gainValue = (w - 64.0 * t) / (C - A);
        offsetValue = lo - 0.5 - gainValue * A + (L > 50 ? 64.0 * t : 0.0);
      }
    } else if (mode <= 6) {
      // 128 x gainValue equals half, so the offset comes to m: an input of 0 shows as the middle
      // of the range and the level changes contrast alone. For limits 32 to 255 at level 50 the
      // gain is 0.875 and the offset 143.5, which puts -128 at 31.5 and 128 at 255.5.
      const double half = w * (L / 50.0) / 2.0;
      gainValue = 2.0 * half / 256.0;
      offsetValue = m - half + 128.0 * gainValue;
    } else {
      // g is the contrast: 1/3 at level 0, 1 at level 50 and 3 at level 100. Both branches give 1
      // at 50, so there is no jump. The middle of low to high stays at m, and what leaves the byte
      // range is clamped when packed.
      const double g = L <= 50 ? L * 0.013333334 + 0.33333334 : 0.04 * L - 1.0;
      const double half = w * g / 2.0;
      gainValue = 2.0 * half / (high - low);
      offsetValue = m - half - gainValue * low;
    }
    gains[c] = static_cast<float>(gainValue);
    offsets[c] = static_cast<float>(offsetValue);
  }
}
