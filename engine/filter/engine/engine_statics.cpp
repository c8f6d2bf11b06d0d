/*
 * Supplies the constant settings and temporal amounts for the tuning assists, and averages 16-bit
 * planes block by block into floats.
 */
#include "engine/filter/engine/engine_statics.h"

namespace {

constexpr FilterSettings makeTuningAssistSettings() {
  // Fields not set below keep their factory values.
  FilterSettings s = factoryFilterSettings;
  s.channelReductionAmounts[0] = 0.9f;
  s.channelReductionAmounts[1] = 0.9f;
  s.channelReductionAmounts[2] = 0.9f;
  s.frequencyReductionAmounts[3] = 1.0f;
  s.frequencyReductionAmounts[4] = 1.0f;
  return s;
}

}  // namespace

// Constant initialisation: built by the compiler, never written at run time.
constinit const FilterSettings tuningAssistSettings = makeTuningAssistSettings();
constinit const float noiseAssistTemporalAmount = 0.0f;
constinit const float slowShutterAssistTemporalAmount = 1.0f;

void blockMeansU16(const uint16_t* plane, float* out, int64_t rowLength, int64_t rowCount, int64_t n) {
  // Avoids dividing by zero below; out is left untouched.
  if (n < 1) return;
  const int64_t columns = rowLength / n, rows = rowCount / n;
  // With n = 2, four samples of 65535 sum to 262140, and 262140 / 1028 gives 255.
  const double norm = 1.0 / (257.0 * static_cast<double>(n * n));
  for (int64_t j = 0; j < rows; ++j) {
    for (int64_t i = 0; i < columns; ++i) {
      uint64_t sum = 0;
      // Input rows stay rowLength apart, leftover samples included, while out is packed at columns
      // per row.
      const uint16_t* start = plane + j * n * rowLength + i * n;
      for (int64_t r = 0; r < n; ++r) {
        for (int64_t c = 0; c < n; ++c) sum += start[r * rowLength + c];
      }
      out[j * columns + i] = static_cast<float>(static_cast<double>(sum) * norm);
    }
  }
}
