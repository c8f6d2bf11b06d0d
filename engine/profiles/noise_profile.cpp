/*
 * Manages the life of a noise profile and derives figures from it: a signature, completed
 * fine-tune levels, a noise summary and a quality score. Copying and hashing treat runs of plain
 * fields as byte ranges, while the sample planes and the EXIF block own memory and are handled
 * separately. The clear and drop operations end with updateSignature because it hashes whatever
 * content is left at that moment. Completed levels feed fineTuneCompleteness and
 * noiseLevelSummary, and the completeness in turn scales overallQuality.
 */
#include "engine/profiles/noise_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/analysis/noise_equalizer.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/hash.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/range_coder.h"
#include "engine/runtime/statistics.h"

namespace {

constexpr uint32_t kSamplePlaneCopyCode = 0x4E50C0A1u;

// Going through memcpy lets one function reverse integers and floats at unaligned addresses. A
// second call restores the word.
void swapWord(void* word) {
  uint32_t v;
  std::memcpy(&v, word, 4);
  v = __builtin_bswap32(v);
  std::memcpy(word, &v, 4);
}

void swapWords(void* words, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(words);
  for (int64_t i = 0; i < count; ++i) swapWord(bytes + 4 * i);
}

// Byte ranges copied and hashed as blocks.
constexpr size_t kAnalysisBegin = offsetof(NoiseProfile, colorSpace);
// The three clipping flags end the range. padding1 lies inside it and is hashed too, so its bytes
// must stay defined; the constructor zeroes them.
constexpr size_t kAnalysisEnd = offsetof(NoiseProfile, clipping) + 3;
constexpr size_t kFineTuneBegin = offsetof(NoiseProfile, levelsSnapshot);
// Ends just before samplesPresent, which copyFrom sets separately once the planes exist.
constexpr size_t kFineTuneEnd = offsetof(NoiseProfile, snapshotValid) + 1;
constexpr size_t kFrameFactsBegin = offsetof(NoiseProfile, sourceSignature);
// Stops at exifBlock, which owns memory: a byte copy would leave two profiles holding the same
// block.
constexpr size_t kFrameFactsEnd = offsetof(NoiseProfile, reservedTail) + kProfileReservedTailBytes;

uint8_t* bytesOf(NoiseProfile* p) { return reinterpret_cast<uint8_t*>(p); }
const uint8_t* bytesOf(const NoiseProfile* p) { return reinterpret_cast<const uint8_t*>(p); }

// Keeps table lookups in bounds: an out-of-range value is read as csLumaChroma, and the stored
// field is not changed.
int validColorSpace(int32_t colorSpace) {
  return colorSpace >= 0 && colorSpace < kColorSpaceCount ? colorSpace : csLumaChroma;
}

// Frees every plane the profile holds, also one left by a partial read.
void freeSamplePlanes(NoiseProfile* p) {
  // The loop takes the pointers by reference so that nulling them sticks, which makes a second
  // call harmless. Lengths and sample size keep their old values, so they mean nothing while
  // samplesPresent is 0.
  for (uint8_t*& plane : p->samplePlanes) {
    if (plane != nullptr) freeMemory(plane);
    plane = nullptr;
  }
  p->samplesPresent = 0;
}

void replaceLevel(NoiseLevelRecord& record, double p) {
  // A fitted curve can dip below zero; such a level becomes 0.
  record.value = static_cast<float>(std::max(0.0, p));
  for (float& factor : record.bandFactors) factor = 1.0f;
  record.measurementCount = 0;
  // Marks the level as filled in, so a later completion with overwriteSet false leaves it alone.
  record.setWithoutMeasurement = 1;
  record.aboveThree = record.value > 3.0f ? 1 : 0;
}

}  // namespace

NoiseProfile::NoiseProfile() {
  // Stops before exifBlock, which its own constructor has already set up. The planes must be null
  // before reset runs, because reset frees whatever pointers it finds.
  std::memset(static_cast<void*>(this), 0, offsetof(NoiseProfile, exifBlock));
  std::memset(deviceName, 0, sizeof(deviceName));
  std::memset(deviceDescription, 0, sizeof(deviceDescription));
  signature = 0;
  reset();
}

NoiseProfile::~NoiseProfile() { release(); }

void NoiseProfile::reset() {
  for (NoiseParameters& model : models) model.reset();
  ready = 0;
  colorSpace = csLumaChroma;
  sizeClass = 0;
  std::memset(clipping, 0, sizeof(clipping));
  resetNoiseEqualizer(this);
  fineTuneMergeMode = 3;
  exifBlock.clear();
  std::memset(deviceName, 0, sizeof(deviceName));
  std::memset(deviceDescription, 0, sizeof(deviceDescription));
  // A profile reused without release would otherwise leak its sample.
  freeSamplePlanes(this);
  sourceSignature = 0;
  fieldLayout = 0;
  frameWidth = 0;
  frameHeight = 0;
  gammaMode = 0;
  areaWidth = 0;
  areaHeight = 0;
  std::memset(reservedTail, 0, sizeof(reservedTail));
  signature = 0;
  byteSwapped = 0;
}

void NoiseProfile::release() {
  // The swap comes first because updateSignature uses the EXIF length as a byte count. The
  // signature is taken between the two frees, so it covers the EXIF block but not the sample.
  if (byteSwapped != 0) swapByteOrder();
  freeSamplePlanes(this);
  updateSignature();
  exifBlock.clear();
}

void NoiseProfile::copyFrom(const NoiseProfile& source) {
  // Without this test a self-copy would free the planes it is about to duplicate.
  if (&source == this) return;
  freeSamplePlanes(this);
  // Byte copies work here because the fields in these ranges own no memory.
  std::memcpy(bytesOf(this) + kAnalysisBegin, bytesOf(&source) + kAnalysisBegin, kAnalysisEnd - kAnalysisBegin);
  std::memcpy(bytesOf(this) + kFineTuneBegin, bytesOf(&source) + kFineTuneBegin, kFineTuneEnd - kFineTuneBegin);
  if (source.samplesPresent == 1) {
    for (int i = 0; i < 3; ++i) {
      // The length is copied even when the plane is null, so readers have to test both.
      sampleLengths[i] = source.sampleLengths[i];
      if (source.samplePlanes[i] != nullptr && source.sampleLengths[i] > 0) {
        samplePlanes[i] = static_cast<uint8_t*>(Malloc(source.sampleLengths[i], kSamplePlaneCopyCode));
        std::memcpy(samplePlanes[i], source.samplePlanes[i], static_cast<size_t>(source.sampleLengths[i]));
      }
    }
    sampleWidth = source.sampleWidth;
    sampleHeight = source.sampleHeight;
  }
  samplesPresent = source.samplesPresent;
  exifBlock.copyFrom(source.exifBlock);
  std::memcpy(bytesOf(this) + kFrameFactsBegin, bytesOf(&source) + kFrameFactsBegin,
              kFrameFactsEnd - kFrameFactsBegin);
  std::memcpy(deviceName, source.deviceName, sizeof(deviceName));
  std::memcpy(deviceDescription, source.deviceDescription, sizeof(deviceDescription));
  // Taken over rather than recomputed, so it is as current or as stale as the source's own.
  signature = source.signature;
}

void NoiseProfile::clear() {
  // The texts go first: clearAnalysis ends by recomputing the signature, which covers them.
  std::memset(deviceName, 0, sizeof(deviceName));
  std::memset(deviceDescription, 0, sizeof(deviceDescription));
  clearAnalysis();
}

void NoiseProfile::clearAnalysis() {
  resetNoiseEqualizer(this);
  ready = 0;
  freeSamplePlanes(this);
  exifBlock.clear();
  sourceSignature = 0;
  fieldLayout = 0;
  frameWidth = 0;
  frameHeight = 0;
  gammaMode = 0;
  updateSignature();
}

void NoiseProfile::dropSamples() {
  // areaWidth and areaHeight stay, so overallQuality can still score the area by its size.
  freeSamplePlanes(this);
  updateSignature();
}

bool NoiseProfile::unpackSampleImage(Image* image) const {
  if (samplesPresent != 1 || sampleWidth <= 0 || sampleHeight <= 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (samplePlanes[i] == nullptr || sampleLengths[i] <= 0) return false;
  }
  // The checks above run before the old buffers go. If allocate fails after this point, the image
  // has already lost its previous content.
  image->freeBuffers();
  if (!image->allocate(sampleWidth, sampleHeight, stUInt8, false, false, false)) return false;
  // Widening the first factor makes the product 64-bit; 65536 x 65536 would overflow an int.
  const int64_t n = int64_t{sampleWidth} * sampleHeight;
  for (int i = 0; i < 3; ++i) {
    rangeDecompress(samplePlanes[i], sampleLengths[i], static_cast<uint8_t*>(image->planes[i]), n);
  }
  return true;
}

bool NoiseProfile::saveExifToFile(const char* path) const {
  if (exifBlock.data == nullptr || exifBlock.length <= 0) return false;
  // Through a memory file: written beside the path and renamed over it.
  MemFile file(exifBlock.length, &standardAllocator);
  file.write(exifBlock.data, exifBlock.length);
  return file.saveToFile(path) == 0;
}

void NoiseProfile::updateSignature() {
  // Adds up separate hashes, with unsigned wrap-around. The undo copy, the merge mode,
  // sourceSignature, the sample's width and height and reservedTail are left out, so a change to
  // one of them alone does not show.
  uint32_t s = 1;
  s += hashMemory(bytesOf(this) + kAnalysisBegin, kAnalysisEnd - kAnalysisBegin);
  uint32_t levelSum = 0;
  // The levels need their own pass because they lie outside the analysis block.
  for (const auto& channel : levels) levelSum += hashMemory(channel, sizeof(channel));
  s += levelSum + 1;
  for (const int32_t* field : {&fieldLayout, &frameWidth, &frameHeight, &gammaMode, &areaWidth, &areaHeight}) {
    s += hashMemory(field, 4);
  }
  s += hashString(deviceName);
  s += hashString(deviceDescription);
  if (exifBlock.data != nullptr && exifBlock.length > 0) {
    s += hashMemory(exifBlock.data, static_cast<uint64_t>(exifBlock.length));
  }
  if (samplesPresent == 1) {
    for (int i = 0; i < 3; ++i) {
      if (samplePlanes[i] != nullptr && sampleLengths[i] > 0) {
        s += hashMemory(samplePlanes[i], static_cast<uint64_t>(sampleLengths[i]));
      }
    }
  }
  signature = s;
}

void NoiseProfile::swapModels() {
  for (NoiseParameters& model : models) model.swapBytes();
  // The three blocks lie back to back, so one call runs through them as plain 4-byte words.
  swapWords(auxiliaryBlocks, 3 * AFT_NoiseParams::kFloatCount);
  swapWords(auxiliaryWords, 3);
  swapWord(&sizeClass);
}

void NoiseProfile::swapLevelRecords() {
  for (auto& channel : levels) {
    for (NoiseLevelRecord& record : channel) record.swapBytes();
  }
}

// While the flag is set, lengths are in the other byte order and must not be used as byte counts,
// so convert back before copying or hashing.
void NoiseProfile::swapByteOrder() {
  swapModels();
  swapLevelRecords();
  exifBlock.swapLengthBytes();
  swapWords(sampleLengths, 3);
  swapWord(&sampleWidth);
  swapWord(&sampleHeight);
  swapWord(&sourceSignature);
  for (int32_t* field : {&fieldLayout, &frameWidth, &frameHeight, &gammaMode, &areaWidth, &areaHeight}) {
    swapWord(field);
  }
  // The swap is its own inverse, so the flag toggles: a second call returns both data and flag to
  // the start.
  byteSwapped ^= 1;
}

// ---- Fine-tune levels ----

void NoiseProfile::autoComplete(bool overwriteSet) {
  for (auto& channel : levels) completeChannelLevels(channel, overwriteSet);
}

// Takes the usable measurements as points, with the level index 0..8 as x. Points at 2, 4 and 7,
// for example, give a parabola for levels 3, 5 and 6, a line through 2 and 4 for levels 0 and 1,
// and a line through 4 and 7 for level 8.
void NoiseProfile::completeChannelLevels(NoiseLevelRecord* records, bool overwriteSet) {
  float xs[kProfileLevelCount];
  float ys[kProfileLevelCount];
  int n = 0;
  for (int i = 0; i < kProfileLevelCount; ++i) {
    if (records[i].usableAsDataPoint()) {
      // Indices are collected in ascending order, so xs[0] and xs[n - 1] are the lowest and
      // highest measured levels.
      xs[n] = static_cast<float>(i);
      ys[n] = records[i].value;
      ++n;
    }
  }
  // With no measurement there is nothing to fit, and the records stay as they are.
  if (n == 0) return;
  // A level outside the points is never a data point: only the hand-set test applies.
  auto mayOverwrite = [&](const NoiseLevelRecord& r) { return overwriteSet || r.setWithoutMeasurement != 1; };
  // A usable measurement is kept even when overwriteSet is true.
  auto replaceable = [&](const NoiseLevelRecord& r) { return !r.usableAsDataPoint() && mayOverwrite(r); };

  if (n == 1) {
    for (int i = 0; i < kProfileLevelCount; ++i) {
      if (!replaceable(records[i])) continue;
      // Called for its side effects on factors, count and flags; the value is set on the next
      // line.
      replaceLevel(records[i], 0.0);
      records[i].value = ys[0];  // the point itself, not clamped
      records[i].aboveThree = ys[0] > 3.0f ? 1 : 0;
    }
    return;
  }

  const int first = static_cast<int>(xs[0]);
  const int last = static_cast<int>(xs[n - 1]);
  double coefficients[3];
  // m counts coefficients: a parabola from three points up, a line for two.
  const int m = n >= 3 ? 3 : 2;
  fitPolynomialF(xs, ys, n, coefficients, m);
  for (int i = first + 1; i < last; ++i) {
    if (replaceable(records[i])) replaceLevel(records[i], evalPolynomial(coefficients, m, i));
  }
  if (first > 0) {
    // A line through the two lowest points reaches down at most two levels; from first = 3 on, the
    // lowest value is held flat instead. With 0.5 at level 1 and 1.5 at level 2, level 0 comes out
    // as -0.5 and is clamped to 0.
    const int mb = first < 3 ? 2 : 1;
    fitPolynomialF(xs, ys, mb, coefficients, mb);
    for (int i = 0; i < first; ++i) {
      if (mayOverwrite(records[i])) replaceLevel(records[i], evalPolynomial(coefficients, mb, i));
    }
  }
  if (last < kProfileLevelCount - 1) {
    // The mirror of the lower end: last = 6 extends a line to levels 7 and 8, while last = 5 holds
    // its value flat over 6 to 8.
    const int mc = last > 5 ? 2 : 1;
    fitPolynomialF(xs + n - mc, ys + n - mc, mc, coefficients, mc);
    for (int i = last + 1; i < kProfileLevelCount; ++i) {
      if (mayOverwrite(records[i])) replaceLevel(records[i], evalPolynomial(coefficients, mc, i));
    }
  }
}

void NoiseProfile::saveLevelsSnapshot() {
  std::memcpy(levelsSnapshot, levels, sizeof(levelsSnapshot));
  snapshotValid = 1;
}

// Does not look at snapshotValid, so the caller has to test it first. Saving holds one step of
// undo.
void NoiseProfile::restoreLevelsSnapshot() {
  std::memcpy(levels, levelsSnapshot, sizeof(levels));
  snapshotValid = 0;
}

// ---- Quality measures ----

float NoiseProfile::fineTuneCompleteness() const {
  // The 27 levels weigh 1/27 each when measured and a third of that when filled in: 18 measured
  // and 9 filled give 18/27 + 9/81, about 0.78.
  float sum = 0.0f;
  for (const auto& channel : levels) {
    for (const NoiseLevelRecord& r : channel) {
      // Tested first, so a doubtful or high level counts against the profile even if it was
      // measured.
      if (r.aboveThree != 0 || r.doubtful != 0) {
        sum -= 1.0f / 27.0f;
      } else if (r.value == 0.0f) {
        sum -= 1.0f / 81.0f;
      } else if (r.measurementCount != 0) {
        sum += 1.0f / 27.0f;
      } else if (r.setWithoutMeasurement != 0) {
        sum += 1.0f / 81.0f;
      }
    }
  }
  return sum < 0.0f ? 0.0f : sum;
}

// Example: 100 x 300 has the smaller side 100, between 64 and 128, so the score is 3 + 36/64 =
// 3.5625.
float sampleSizeScore(int64_t width, int64_t height) {
  static constexpr int64_t kThresholds[6] = {0, 16, 32, 64, 128, 256};
  const int64_t m = std::min(width, height);
  if (m <= 0) return 0.0f;
  for (int i = 1; i < 6; ++i) {
    if (m < kThresholds[i]) {
      return static_cast<float>(i - 1) +
             static_cast<float>(m - kThresholds[i - 1]) / static_cast<float>(kThresholds[i] - kThresholds[i - 1]);
    }
  }
  return 5.0f;
}

NoiseLevelSummary NoiseProfile::noiseLevelSummary() const {
  NoiseLevelSummary out{};
  float t[3][3];
  colorSpaceTable.varianceTransfer[validColorSpace(colorSpace)](&t[0][0], &t[0][1], &t[0][2], &t[1][0], &t[1][1],
                                                                &t[1][2], &t[2][0], &t[2][1], &t[2][2]);
  for (int b = 0; b < 5; ++b) {
    float a[3][kProfileLevelCount];
    float bandSum = 0.0f;
    for (int i = 0; i < kProfileLevelCount; ++i) {
      for (int c = 0; c < 3; ++c) {
        const NoiseLevelRecord& r = levels[c][i];
        a[c][i] = std::fabs(models[c].values[b] * r.bandFactors[b] * r.value);
      }
      bandSum += a[0][i] * a[0][i] + a[1][i] * a[1][i] + a[2][i] * a[2][i];
    }
    out.bands[b] = std::sqrt(bandSum / 9.0f);
    // Sums mean squares over the bands; the root taken after the loop makes total the root sum of
    // squares of bands.
    out.total += bandSum / 9.0f;
    const float vr = models[0].values[b], vg = models[1].values[b], vb = models[2].values[b];
    // Equals the squared total when the level values and band factors are all 1.
    out.modelOnly += vr * vr + vg * vg + vb * vb;
    float s[3];
    for (int j = 0; j < 3; ++j) s[j] = models[j].values[b] * models[j].values[b];
    for (int k = 0; k < 3; ++k) {
      const float d = t[k][0] * s[0] + t[k][1] * s[1] + t[k][2] * s[2];
      if (d == 0.0f) continue;  // no model noise in this band: nothing to distribute
      const float ck = models[3 + k].values[b];
      for (int i = 0; i < kProfileLevelCount; ++i) {
        const float mixed = t[k][0] * a[0][i] * a[0][i] + t[k][1] * a[1][i] * a[1][i] + t[k][2] * a[2][i] * a[2][i];
        // mixed / d is the factor by which the levels change this channel's variance. It scales
        // the channel's own model variance, averaged over the nine levels.
        out.channels[k] += mixed * (ck * ck) / d / 9.0f;
      }
    }
  }
  out.total = std::sqrt(out.total);
  out.modelOnly = std::sqrt(out.modelOnly);
  for (float& c : out.channels) c = std::sqrt(c);
  const float norm = std::sqrt(out.channels[0] * out.channels[0] + out.channels[1] * out.channels[1] +
                               out.channels[2] * out.channels[2]);
  // Rescales the channels to agree with total; the test avoids dividing by zero.
  if (norm != 0.0f) {
    for (float& c : out.channels) c *= out.total / norm;
  }
  return out;
}

float NoiseProfile::overallQuality() const {
  if (ready == 0) return 0.0f;
  // Maps completeness to 0.5..1, so missing fine-tuning at most halves the score.
  const float completeness = fineTuneCompleteness() * 0.5f + 0.5f;
  const int cs = validColorSpace(colorSpace);
  float q[3];
  for (int c = 0; c < 3; ++c) {
    const NoiseParameters& model = models[3 + c];
    const bool lum = luminanceChannelFlags[cs][c] != 0;
    float sum = 0.0f;
    int count = 0;
    for (int j = lum ? 1 : 2; j < 5; ++j) {
      const float a = model.values[5 + j];
      if (a < 0.00001f) break;
      float h = 1.0f;
      // The tolerance shrinks by 0.6 per step: 0.3, 0.18, 0.108 for luminance, twice that
      // otherwise. h keeps the worst excess and starts at 1.
      float s = lum ? 0.3f : 0.6f;
      for (int k = 1; k <= 7; ++k) {
        const float w = model.values[15 + 8 * j + k];
        if (w < 0.0f) break;
        h = std::max(h, std::fabs(w) / s);
        s *= 0.6f;
      }
      const float d = lum ? 1.8f : 2.6999998f;
      const float r = std::fabs(a / model.values[10 + j]) / d;
      sum += std::max(r, h);
      ++count;
    }
    const float mean = count > 0 ? sum / static_cast<float>(count) : 1.0f;
    // A mean of up to 1.5 gives full marks, 2 gives 0.5, and 2.5 or more gives 0.
    q[c] = std::clamp(2.5f - mean, 0.0f, 1.0f);
    if (!lum) q[c] = q[c] * 0.5f + 0.5f;
  }
  // With the three q at 1 this is (3.375 + 0.25) / 3.625 = 1.
  float quality = ((q[0] + 0.5f) * (q[1] + 0.5f) * (q[2] + 0.5f) + 0.25f) / 3.625f * completeness;
  if (areaWidth != 0 && areaHeight != 0) {
    quality = quality * sampleSizeScore(areaWidth, areaHeight) / 5.0f;
  } else {
    // Without an area size, the stored whole-number score stands in: 3 where the exact one would
    // be 3.5625.
    quality = quality * static_cast<float>(sizeClass) / 5.0f;
  }
  for (uint8_t flag : clipping) {
    // Halves once per clipped channel, down to an eighth for three.
    if (flag != 0) quality *= 0.5f;
  }
  return quality;
}
