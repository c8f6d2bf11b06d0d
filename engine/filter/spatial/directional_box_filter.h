#pragma once
// Moving average along straight lines of one direction over a width x height
// float plane: rows for angle 0, columns for angle pi/2 and digital lines for
// every other angle. Set up once per plane size and angle (the line geometry
// is precomputed), then applied any number of times with any radius.
//
// The line tables are sized from the plane and kept across re-initialisation
// while they are large enough, so apply never allocates.
#include <cstdint>

// One digital line: sample k (k < count) lies at src[start + lineOffsets[first + k]].
struct DirectionalLine {
  int32_t start;  // sample index of the line's origin; negative when it begins outside the plane
  int32_t first;  // index into lineOffsets of the first sample inside the plane
  int32_t count;  // samples of the line inside the plane
};

class DirectionalBoxFilter {
 public:
  DirectionalBoxFilter() = default;
  ~DirectionalBoxFilter();
  DirectionalBoxFilter(const DirectionalBoxFilter& other);
  DirectionalBoxFilter& operator=(const DirectionalBoxFilter& other);
  DirectionalBoxFilter(DirectionalBoxFilter&& other) noexcept;
  DirectionalBoxFilter& operator=(DirectionalBoxFilter&& other) noexcept;

  // Sets up the filter for a width x height plane and an angle in radians,
  // 0 .. pi. Within 0.01 of 0 the filter runs along rows, within 0.01 of pi/2
  // along columns. Throws std::invalid_argument for a negative size or an
  // angle outside that range (NaN included), std::length_error when an angled
  // filter's sample offsets would not fit 32 bits (lines over ~46000 samples).
  void init(int64_t width, int64_t height, float angle);
  // clear, then init.
  void reinit(int64_t width, int64_t height, float angle);
  // Sets width, height and angle to 0 (the tables stay for reuse).
  void clear();

  // Filters the width x height plane src into dst (a different plane of the
  // same size) with windows of 2 * radius + 1 samples. Beyond the plane a
  // sample counts as 0 with zeroPad. Rows and columns: without zeroPad a
  // sample beyond the edge counts as the nearest edge sample, and every
  // output is divided by 2 * radius + 1. Angled lines: with zeroPad the sum of
  // the window's samples on the line inside the plane divided by 2 * radius +
  // 1, without it their mean. radius 0 copies. Throws std::invalid_argument
  // for a negative radius or one of 2^30 or more.
  void apply(const float* src, float* dst, int64_t radius, bool zeroPad) const;

  int64_t lineLength = 0;            // samples per line
  int32_t* lineOffsets = nullptr;    // lineLength offsets from a line's origin
  DirectionalLine* lines = nullptr;  // lineCount lines, in filter order
  int64_t lineCount = 0;
  int64_t width = 0;
  int64_t height = 0;
  float angle = 0.0f;
  bool horizontal = false;
  bool vertical = false;

 private:
  void reserve(int64_t offsets, int64_t lineRecords);
  void release();
  void copyFrom(const DirectionalBoxFilter& other);

  int64_t offsetCapacity = 0;
  int64_t lineCapacity = 0;
};
