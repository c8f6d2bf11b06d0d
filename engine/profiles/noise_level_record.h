#pragma once
// One fine-tune level record of a noise profile: the noise multiplier of one
// channel at one signal level, with the shape of the measurement over the five
// frequency bands. A profile holds 3 channels x 9 levels; level k stands for
// the signal value 32k on the 0..255 scale. The in-memory record is also the
// 32-byte record of the profile file, byte for byte (little-endian).
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The 28-byte level record of profile files of versions "20q" to "502": four
// band factors instead of five.
struct OldNoiseLevelRecord {
  float value;
  float bandFactors[4];
  int32_t measurementCount;
  uint8_t setWithoutMeasurement;
  uint8_t doubtful;
  uint8_t aboveThree;
  uint8_t spare;
};

static_assert(sizeof(OldNoiseLevelRecord) == 28);
static_assert(std::is_trivially_copyable_v<OldNoiseLevelRecord>);
static_assert(offsetof(OldNoiseLevelRecord, bandFactors) == 4);
static_assert(offsetof(OldNoiseLevelRecord, measurementCount) == 20);
static_assert(offsetof(OldNoiseLevelRecord, setWithoutMeasurement) == 24);
static_assert(offsetof(OldNoiseLevelRecord, spare) == 27);

struct NoiseLevelRecord {
  float value;                    // 0: multiplier of the channel's noise; 1.0 after reset
  float bandFactors[5];           // 4: High, Mid, Low, Very Low, Ultra Low; 1.0 after reset
  int32_t measurementCount;       // 24: measurements merged in; 0 when none
  uint8_t setWithoutMeasurement;  // 28: value set by hand or by completion
  uint8_t doubtful;               // 29: the fine-tune operation flagged its measurement
  uint8_t aboveThree;             // 30: value > 3
  uint8_t spare;                  // 31: 0

  // Sets the value by hand: the five factors 1.0, no measurement, marked as
  // set without measurement, aboveThree from v; doubtful keeps its value.
  void init(float v);
  // Holds a measurement that level completion may use as a data point.
  bool usableAsDataPoint() const {
    return measurementCount != 0 && doubtful == 0 && aboveThree == 0 && setWithoutMeasurement == 0;
  }
  // Reverses the byte order of the value, the five factors and the count.
  void swapBytes();

  // The current form of an old record: value, four factors, count and marks
  // copied; the fifth factor 1.0; spare 0.
  static NoiseLevelRecord fromOldRecord(const OldNoiseLevelRecord& old);
};

static_assert(sizeof(NoiseLevelRecord) == 32);
static_assert(std::is_trivially_copyable_v<NoiseLevelRecord> && std::is_standard_layout_v<NoiseLevelRecord>);
static_assert(offsetof(NoiseLevelRecord, value) == 0);
static_assert(offsetof(NoiseLevelRecord, bandFactors) == 4);
static_assert(offsetof(NoiseLevelRecord, measurementCount) == 24);
static_assert(offsetof(NoiseLevelRecord, setWithoutMeasurement) == 28);
static_assert(offsetof(NoiseLevelRecord, doubtful) == 29);
static_assert(offsetof(NoiseLevelRecord, aboveThree) == 30);
static_assert(offsetof(NoiseLevelRecord, spare) == 31);
