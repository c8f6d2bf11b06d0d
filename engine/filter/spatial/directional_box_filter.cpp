#include "engine/filter/spatial/directional_box_filter.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/runtime/allocator.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/window_kernels.h"

namespace {

constexpr uint32_t kLineTablesCode = 0x6D1B42C9u;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr double kQuarterPi = 0.78539816339744830962;
// Radii up to this use reciprocal weights from a table on the stack; larger
// ones compute the same reciprocals as they go.
constexpr int64_t kTableRadius = 31;

// Row offset of the k-th sample of a digital line of slope t.
int64_t lineStep(int64_t k, double t) { return int64_t(std::nearbyint(double(k) * t + 0.26)); }

// The running mean of one angled line of n samples (n >= 1); sample k is
// element start + offsets[k] of the plane. recip[c] is 1 / c for c up to
// 2r + 1, or null to divide as we go.
void filterLine(const float* planeIn, float* planeOut, int64_t start, const int32_t* offsets, int64_t n,
                int64_t r, bool zeroPad, const float* recip) {
  auto src = [&](int64_t k) { return planeIn[start + offsets[k]]; };
  auto dst = [&](int64_t k) -> float& { return planeOut[start + offsets[k]]; };
  const int64_t window = 2 * r + 1;
  const float padWeight = recip ? recip[window] : 1.0f / float(window);
  auto weight = [&](int64_t c) { return zeroPad ? padWeight : recip ? recip[c] : 1.0f / float(c); };
  // Window of sample k on the line: [k - r, k + r] within [0, n).
  const int64_t firstEnd = r < n - 1 ? r : n - 1;
  float sum = 0.0f;
  for (int64_t j = 0; j <= firstEnd; ++j) sum += src(j);
  dst(0) = sum * weight(firstEnd + 1);
  for (int64_t k = 1; k < n; ++k) {
    const int64_t leaving = k - r - 1, entering = k + r;
    if (leaving >= 0) sum = sum - src(leaving);
    if (entering < n) sum = sum + src(entering);
    const int64_t lo = k - r > 0 ? k - r : 0;
    const int64_t hi = entering < n ? entering : n - 1;
    dst(k) = sum * weight(hi - lo + 1);
  }
}

// The same running mean for 4 * G neighbouring lines whose samples lie side
// by side in memory (starts one apart, same run of offsets): lane i of
// register g follows the line starting at start + 4 g + i with exactly the
// scalar operations, so the results are the same bit for bit.
template <int G>
void filterLineGroup(const float* planeIn, float* planeOut, int64_t start, const int32_t* offsets, int64_t n,
                     int64_t r, bool zeroPad, const float* recip) {
  const int64_t window = 2 * r + 1;
  const float padWeight = recip ? recip[window] : 1.0f / float(window);
  auto weight = [&](int64_t c) { return zeroPad ? padWeight : recip ? recip[c] : 1.0f / float(c); };
  auto load = [&](int64_t k, int g) { return _mm_loadu_ps(planeIn + start + offsets[k] + 4 * g); };
  auto store = [&](int64_t k, const __m128* sum, float w) {
    const __m128 wv = _mm_set1_ps(w);
    for (int g = 0; g < G; ++g) _mm_storeu_ps(planeOut + start + offsets[k] + 4 * g, _mm_mul_ps(sum[g], wv));
  };
  __m128 sum[G];
  for (int g = 0; g < G; ++g) sum[g] = _mm_setzero_ps();
  const int64_t firstEnd = r < n - 1 ? r : n - 1;
  for (int64_t j = 0; j <= firstEnd; ++j)
    for (int g = 0; g < G; ++g) sum[g] = _mm_add_ps(sum[g], load(j, g));
  store(0, sum, weight(firstEnd + 1));
  for (int64_t k = 1; k < n; ++k) {
    const int64_t leaving = k - r - 1, entering = k + r;
    if (leaving >= 0)
      for (int g = 0; g < G; ++g) sum[g] = _mm_sub_ps(sum[g], load(leaving, g));
    if (entering < n)
      for (int g = 0; g < G; ++g) sum[g] = _mm_add_ps(sum[g], load(entering, g));
    const int64_t lo = k - r > 0 ? k - r : 0;
    const int64_t hi = entering < n ? entering : n - 1;
    store(k, sum, weight(hi - lo + 1));
  }
}

// Whether lines l .. l + count - 1 run side by side: starts one apart, same run.
bool sideBySide(const DirectionalLine* lines, int64_t l, int64_t count) {
  for (int64_t i = 1; i < count; ++i)
    if (lines[l + i].start != lines[l].start + i || lines[l + i].first != lines[l].first ||
        lines[l + i].count != lines[l].count)
      return false;
  return true;
}

}  // namespace

DirectionalBoxFilter::~DirectionalBoxFilter() { release(); }

DirectionalBoxFilter::DirectionalBoxFilter(const DirectionalBoxFilter& other) { copyFrom(other); }

DirectionalBoxFilter& DirectionalBoxFilter::operator=(const DirectionalBoxFilter& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

DirectionalBoxFilter::DirectionalBoxFilter(DirectionalBoxFilter&& other) noexcept
    : lineLength(other.lineLength),
      lineOffsets(std::exchange(other.lineOffsets, nullptr)),
      lines(std::exchange(other.lines, nullptr)),
      lineCount(other.lineCount),
      width(other.width),
      height(other.height),
      angle(other.angle),
      horizontal(other.horizontal),
      vertical(other.vertical),
      offsetCapacity(std::exchange(other.offsetCapacity, 0)),
      lineCapacity(std::exchange(other.lineCapacity, 0)) {
  other.lineLength = other.lineCount = 0;
}

DirectionalBoxFilter& DirectionalBoxFilter::operator=(DirectionalBoxFilter&& other) noexcept {
  if (this != &other) {
    release();
    lineLength = std::exchange(other.lineLength, 0);
    lineOffsets = std::exchange(other.lineOffsets, nullptr);
    lines = std::exchange(other.lines, nullptr);
    lineCount = std::exchange(other.lineCount, 0);
    width = other.width;
    height = other.height;
    angle = other.angle;
    horizontal = other.horizontal;
    vertical = other.vertical;
    offsetCapacity = std::exchange(other.offsetCapacity, 0);
    lineCapacity = std::exchange(other.lineCapacity, 0);
  }
  return *this;
}

void DirectionalBoxFilter::release() {
  if (lineOffsets) freeMemory(lineOffsets);
  if (lines) freeMemory(lines);
  lineOffsets = nullptr;
  lines = nullptr;
  offsetCapacity = lineCapacity = 0;
}

void DirectionalBoxFilter::reserve(int64_t offsets, int64_t lineRecords) {
  if (offsets > offsetCapacity) {
    if (lineOffsets) freeMemory(lineOffsets);
    lineOffsets = nullptr;
    offsetCapacity = 0;
    lineOffsets = static_cast<int32_t*>(Malloc(offsets * int64_t(sizeof(int32_t)), kLineTablesCode));
    offsetCapacity = offsets;
  }
  if (lineRecords > lineCapacity) {
    if (lines) freeMemory(lines);
    lines = nullptr;
    lineCapacity = 0;
    lines = static_cast<DirectionalLine*>(Malloc(lineRecords * int64_t(sizeof(DirectionalLine)), kLineTablesCode));
    lineCapacity = lineRecords;
  }
}

void DirectionalBoxFilter::copyFrom(const DirectionalBoxFilter& other) {
  const bool angled = !other.horizontal && !other.vertical && other.lineLength > 0;
  if (angled) {
    reserve(other.lineLength, other.lineCount);
    std::memcpy(lineOffsets, other.lineOffsets, size_t(other.lineLength) * sizeof(int32_t));
    if (other.lineCount > 0)
      std::memcpy(lines, other.lines, size_t(other.lineCount) * sizeof(DirectionalLine));
  }
  lineLength = angled ? other.lineLength : 0;
  lineCount = angled ? other.lineCount : 0;
  width = other.width;
  height = other.height;
  angle = other.angle;
  horizontal = other.horizontal;
  vertical = other.vertical;
}

void DirectionalBoxFilter::clear() {
  width = 0;
  height = 0;
  angle = 0.0f;
}

void DirectionalBoxFilter::reinit(int64_t width_, int64_t height_, float angle_) {
  clear();
  init(width_, height_, angle_);
}

void DirectionalBoxFilter::init(int64_t width_, int64_t height_, float angle_) {
  if (width_ < 0 || height_ < 0) throw std::invalid_argument("DirectionalBoxFilter::init: negative plane size");
  if (!(std::fabs(angle_) < 0.01f || (angle_ >= 0.0f && angle_ <= kPi)))
    throw std::invalid_argument("DirectionalBoxFilter::init: angle outside 0..pi");
  width = width_;
  height = height_;
  angle = angle_;
  horizontal = false;
  vertical = false;
  lineLength = 0;
  lineCount = 0;
  if (std::fabs(angle_) < 0.01f) {
    horizontal = true;
    return;
  }
  if (std::fabs(kHalfPi - angle_) < 0.01f) {
    vertical = true;
    return;
  }
  if (width == 0 || height == 0) return;  // no samples, no lines

  const bool mirrored = angle_ > kHalfPi;
  const float a = mirrored ? kPi - angle_ : angle_;
  const bool shallow = double(a) <= kQuarterPi;
  const double t = shallow ? std::tan(double(a)) : std::tan(double(kHalfPi - a));
  const int64_t length = shallow ? width : height;  // samples per line
  const int64_t across = shallow ? height : width;  // lines crossing the plane straight
  const int64_t lastStep = lineStep(length - 1, t);

  // Every index the tables hold must fit their 32-bit fields.
  const int64_t lowestStart = shallow ? -lastStep * width : -lastStep;
  const int64_t highestOffset = shallow ? lastStep * width + (width - 1) : (height - 1) * width + lastStep;
  const int64_t highestStart = shallow ? (height - 1) * width : width - 1;
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  if (lowestStart < -kLimit || highestOffset > kLimit || highestStart > kLimit ||
      across + lastStep > kLimit)
    throw std::length_error("DirectionalBoxFilter::init: plane too large for an angled filter");

  reserve(length, across + lastStep);
  lineLength = length;
  lineCount = across + lastStep;
  for (int64_t k = 0; k < length; ++k) {
    const int64_t step = lineStep(k, t);
    const int64_t along = mirrored ? length - 1 - k : k;
    lineOffsets[k] = int32_t(shallow ? step * width + along : along * width + step);
  }
  // Lines start at j = -lastStep .. across - 1; sample k of line j lies at
  // across-position j + step(k). The steps never fall and rise by at most
  // one, so the samples inside the plane are one run of k.
  int64_t first = length;  // smallest k with j + step(k) >= 0
  int64_t end = length;    // smallest k with j + step(k) >= across
  int64_t index = 0;
  for (int64_t j = -lastStep; j < across; ++j, ++index) {
    if (j == -lastStep) {
      first = 0;
      while (first < length && j + lineStep(first, t) < 0) ++first;
      end = first;
      while (end < length && j + lineStep(end, t) < across) ++end;
    } else {
      while (first > 0 && j + lineStep(first - 1, t) >= 0) --first;
      while (end > 0 && j + lineStep(end - 1, t) >= across) --end;
    }
    DirectionalLine& line = lines[index];
    line.start = int32_t(shallow ? j * width : j);
    line.first = int32_t(first);
    line.count = int32_t(end - first);
  }
}

void DirectionalBoxFilter::apply(const float* src, float* dst, int64_t radius, bool zeroPad) const {
  if (radius < 0 || radius >= (int64_t{1} << 30))
    throw std::invalid_argument("DirectionalBoxFilter::apply: radius outside 0..2^30 - 1");
  if (width <= 0 || height <= 0) return;
  const int64_t n = width * height;
  if (radius == 0) {
    copyMemory(dst, src, n * int64_t(sizeof(float)), false);
    return;
  }
  const auto r = int32_t(radius);
  if (horizontal) {
    if (r == 1 && width % 4 == 0 && width >= 12) {
      for (int64_t y = 0; y < height; ++y) boxFilter3Tap(src + y * width, dst + y * width, width, zeroPad);
      return;
    }
    int64_t y = 0;
    for (; y + 3 <= height; y += 3) boxFilterRow3(src + y * width, dst + y * width, width, r, zeroPad);
    for (; y < height; ++y) boxFilterRow(src + y * width, dst + y * width, width, r, zeroPad);
    return;
  }
  if (vertical) {
    int64_t x = 0;
    if (width % 4 == 0 && width >= 8)
      for (; x + 8 <= width; x += 8) boxFilterColumns8(src + x, dst + x, width, height, r, zeroPad);
    for (; x + 4 <= width; x += 4) boxFilterColumns4(src + x, dst + x, width, height, r, zeroPad);
    for (; x < width; ++x) boxFilterStrided(src + x, dst + x, width, height, r, zeroPad);
    return;
  }
  float table[2 * kTableRadius + 2];
  const float* recip = nullptr;
  if (radius <= kTableRadius) {
    for (int64_t c = 1; c <= 2 * radius + 1; ++c) table[c] = 1.0f / float(c);
    recip = table;
  }
  // Steep lines next to each other are contiguous in memory: run 8 or 4 at a time where they match.
  for (int64_t l = 0; l < lineCount;) {
    const DirectionalLine& line = lines[l];
    const int32_t* offsets = lineOffsets + line.first;
    if (line.count > 0 && l + 8 <= lineCount && sideBySide(lines, l, 8)) {
      filterLineGroup<2>(src, dst, line.start, offsets, line.count, radius, zeroPad, recip);
      l += 8;
    } else if (line.count > 0 && l + 4 <= lineCount && sideBySide(lines, l, 4)) {
      filterLineGroup<1>(src, dst, line.start, offsets, line.count, radius, zeroPad, recip);
      l += 4;
    } else {
      if (line.count > 0) filterLine(src, dst, line.start, offsets, line.count, radius, zeroPad, recip);
      ++l;
    }
  }
}
