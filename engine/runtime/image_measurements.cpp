/*
 * Measures the sample planes of an image: means, value ranges, the share of samples piled up in
 * one histogram bin, and single pixels. Means, ranges and fractions pass each plane to a helper
 * chosen by sampleType, and both fraction helpers leave the verdict on their 256 bins to
 * spikeFraction. Only the ranges are cached, and valueRange refreshes them before reading. Means
 * and pixels of 16-bit images are scaled to 0..255, while their ranges stay in 0..65535.
 */
#include "engine/runtime/image_measurements.h"

#include <cmath>
#include <cstring>

#include "engine/runtime/image.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr double kWordToFloatScale = static_cast<double>(0.0038910506f);  // 1/257 in single precision

// Sum of n samples in double precision over eight partial sums.
template <typename T>
double sumSamples(const T* p, int64_t n) {
  // Whole blocks of eight feed the partial sums and the rest goes to partial[0]: n = 19 makes two
  // blocks, then three samples. Regrouping the additions can change the last bits for float
  // samples.
  double partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 8; ++k) partial[k] += static_cast<double>(p[i + k]);
  }
  for (; i < n; ++i) partial[0] += static_cast<double>(p[i]);
  return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
         ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

// The search starts from start and 0, so a float plane of all 300 gives 255..300 and one of all -5
// gives -5..0. An empty plane gives start and 0. NaN fails both comparisons and is skipped.
template <typename T>
void planeRange(const T* p, int64_t n, float start, float* outMin, float* outMax) {
  T lo = static_cast<T>(start);
  T hi = 0;
  for (int64_t i = 0; i < n; ++i) {
    const T v = p[i];
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  *outMin = static_cast<float>(lo);
  *outMax = static_cast<float>(hi);
}

// The spike rule over a 256-bin histogram of n samples.
float spikeFraction(const int64_t (&bins)[256], int64_t n) {
  if (n <= 0) return 0.0f;
  int fullest = 0;
  for (int b = 1; b < 256; ++b) {
    if (bins[b] > bins[fullest]) fullest = b;  // ties keep the lower bin
  }
  int64_t below = 0;
  int64_t above = 0;
  for (int b = 0; b < fullest; ++b) below += bins[b];
  for (int b = fullest + 1; b < 256; ++b) above += bins[b];
  const int64_t m = bins[fullest];
  // A side more than ten times the other puts the spike at an end. Of 100 samples, 30 in bin 255
  // and 70 below give 0.3, as 70 > 10 * 0; 30 in bin 128 with 40 below and 30 above meet no
  // condition and give 0.
  if (above > 10 * below || below > 10 * above || 2 * m > n) {
    return static_cast<float>(m) / static_cast<float>(n);
  }
  return 0.0f;
}

// Two samples per step into two histograms, added at the end.
template <typename T, int Shift>
float integerPlaneClippedFraction(const T* p, int64_t n) {
  // Shift must bring the largest T down to 255, because the shifted sample indexes the tables
  // directly: 65535 >> 8 is 255.
  int64_t a[256] = {};
  int64_t b[256] = {};
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    ++a[p[i] >> Shift];
    ++b[p[i + 1] >> Shift];
  }
  if (i < n) ++a[p[i] >> Shift];
  for (int k = 0; k < 256; ++k) a[k] += b[k];
  return spikeFraction(a, n);
}

}  // namespace

float floatPlaneClippedFraction(const Image& image, const float* plane) {
  const int64_t n = image.width * image.height;
  if (n <= 0) return 0.0f;
  float mn = 3.4028235e38f;
  float mx = -3.4028235e38f;
  if ((reinterpret_cast<uintptr_t>(plane) & 15) == 0) {
    minMaxArray(plane, &mn, &mx, n);
  } else {
    for (int64_t i = 0; i < n; ++i) {
      mn = plane[i] < mn ? plane[i] : mn;
      mx = plane[i] > mx ? plane[i] : mx;
    }
  }
  if (mn == mx) return 1.0f;
  // The bins span at least 0..255 and stretch only for samples outside it, so the divisor cannot
  // be 0. A plane of -45..210 gives lo = -45, hi = 255 and k = 0.85, which puts the value 55 in
  // bin 85.
  const float lo = mn < 0.0f ? mn : 0.0f;
  const float hi = mx > 255.0f ? mx : 255.0f;
  const float k = 255.0f / (hi - lo);
  int64_t bins[256] = {};
  for (int64_t i = 0; i < n; ++i) {
    // NaN and overflowing products land in an end bin instead of outside the table.
    const float x = (plane[i] - lo) * k;
    long b = x > 0.0f ? std::lrintf(x < 255.0f ? x : 255.0f) : 0;
    ++bins[b];
  }
  return spikeFraction(bins, n);
}

void Image::channelMeans(float* mean0, float* mean1, float* mean2) const {
  // The outputs keep what the caller put there when this returns early.
  if (!hasBuffers || pixelsDropped) return;
  const int64_t n = width * height;
  float* outs[3] = {mean0, mean1, mean2};
  for (int k = 0; k < 3; ++k) {
    double sum = 0.0;
    switch (sampleType) {
      case stUInt8: sum = sumSamples(static_cast<const uint8_t*>(planes[k]), n); break;
      case stUInt16: sum = sumSamples(static_cast<const uint16_t*>(planes[k]), n); break;
      case stFloat: sum = sumSamples(static_cast<const float*>(planes[k]), n); break;
      default: break;
    }
    double mean = sum / static_cast<double>(n);
    if (sampleType == stUInt16) mean *= kWordToFloatScale;
    *outs[k] = static_cast<float>(mean);
  }
}

void Image::updateChannelRanges() {
  // Code that alters samples must change signature too, or the old ranges are returned.
  if (hasBuffers && rangeSignature == signature) return;
  for (int k = 0; k < 3; ++k) minValues[k] = maxValues[k] = 0.0f;
  if (!hasBuffers) {
    rangeSignature = 0;
    return;
  }
  const int64_t n = width * height;
  for (int k = 0; k < 3; ++k) {
    switch (sampleType) {
      case stUInt8:
        planeRange(static_cast<const uint8_t*>(planes[k]), n, 255.0f, &minValues[k], &maxValues[k]);
        break;
      case stUInt16:
        planeRange(static_cast<const uint16_t*>(planes[k]), n, 65535.0f, &minValues[k], &maxValues[k]);
        break;
      case stFloat:
        planeRange(static_cast<const float*>(planes[k]), n, 255.0f, &minValues[k], &maxValues[k]);
        break;
      default:
        break;
    }
  }
  rangeSignature = signature;
}

void Image::valueRange(float* minimum, float* maximum) {
  updateChannelRanges();
  *minimum = std::fmin(minValues[0], std::fmin(minValues[1], minValues[2]));
  *maximum = std::fmax(maxValues[0], std::fmax(maxValues[1], maxValues[2]));
}

void Image::clippedFractions(float* fraction0, float* fraction1, float* fraction2) const {
  if (!hasBuffers) return;
  const int64_t n = width * height;
  float* outs[3] = {fraction0, fraction1, fraction2};
  for (int k = 0; k < 3; ++k) {
    switch (sampleType) {
      case stUInt8:
        *outs[k] = integerPlaneClippedFraction<uint8_t, 0>(static_cast<const uint8_t*>(planes[k]), n);
        break;
      case stUInt16:
        *outs[k] = integerPlaneClippedFraction<uint16_t, 8>(static_cast<const uint16_t*>(planes[k]), n);
        break;
      case stFloat:
        *outs[k] = floatPlaneClippedFraction(*this, static_cast<const float*>(planes[k]));
        break;
      default:
        break;
    }
  }
}

void Image::pixelAt(int64_t column, int64_t row, float* value0, float* value1, float* value2,
                    float* alphaValue) const {
  // Rows follow each other without padding: in an image 100 wide, column 5 of row 2 is sample 205.
  // The caller must keep column and row inside the image.
  const int64_t index = row * width + column;
  auto read = [&](const void* plane) -> float {
    switch (sampleType) {
      case stUInt8: return static_cast<const uint8_t*>(plane)[index];
      case stUInt16: return static_cast<float>(static_cast<const uint16_t*>(plane)[index]) * (1.0f / 257.0f);
      case stFloat: return static_cast<const float*>(plane)[index];
      default: return 0.0f;
    }
  };
  *value0 = read(planes[0]);
  *value1 = read(planes[1]);
  *value2 = read(planes[2]);
  *alphaValue = alpha ? read(alpha) : 255.0f;
}
