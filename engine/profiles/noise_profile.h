#pragma once
// The device noise profile: the measured noise of one camera or clip. Six
// noise models, 3 x 9 fine-tune level records, a ready flag, an optional
// packed sample of the profiled area, the source image's EXIF block, facts
// about the source frame, a device name and description, and a 32-bit
// signature that changes whenever the hashed content changes.
//
// The profile's own operations recompute the signature after changing hashed
// content, except reset (signature 0) and copyFrom (which takes the source's);
// the level operations (init, autoComplete, snapshots) do not. Consumers
// compare signatures to notice a changed profile; it is never stored.
//
// Profiles are little-endian. byteSwapped marks a record held in the other
// byte order; nothing in this system sets it, and release converts back when
// it finds it set.
//
// No lock guards a profile: each owner uses it from one thread at a time.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/profiles/noise_level_record.h"
#include "engine/runtime/byte_blob.h"

class Image;
class MemFile;

inline constexpr int kProfileChannelCount = 3;
inline constexpr int kProfileLevelCount = 9;  // signal levels 0, 32, ..., 256
inline constexpr int kProfileModelCount = 6;
inline constexpr int kDeviceNameBytes = 51;          // at most 50 bytes and a NUL
inline constexpr int kDeviceDescriptionBytes = 501;  // at most 500 bytes and a NUL
inline constexpr int kProfileReservedTailBytes = 52;
// Largest EXIF block a profile takes from its source image.
inline constexpr int64_t kProfileExifCapacity = 786432;

// Noise levels shown on the profile page and in the profile viewer.
struct NoiseLevelSummary {
  float total;
  float bands[5];  // High, Mid, Low, Very Low, Ultra Low
  float modelOnly;  // of the R, G, B models without the fine-tune levels
  float channels[3];  // channels of the colour space; their root sum of squares is total
};

class ImageIO;

struct NoiseProfile {
  // Packed sample: the R, G, B planes of the profiled area as 8-bit samples,
  // each range-coded; engine allocator; valid only while samplesPresent is 1.
  uint8_t* samplePlanes[3];
  int32_t sampleLengths[3];  // packed bytes per plane
  int32_t sampleWidth;
  int32_t sampleHeight;
  uint8_t byteSwapped;
  uint8_t padding0[3];
  // --- hashed as one block: colorSpace .. clipping ---
  int32_t colorSpace;  // ColorSpace of models 3..5; 1 after reset
  // 0..2: the R, G, B planes; 3..5: the planes converted to colorSpace.
  NoiseParameters models[kProfileModelCount];
  // Analysis corrections of the R, G and B planes, written by profile building.
  AFT_NoiseParams auxiliaryBlocks[3];
  // Mean of the R, G and B channel of the profiled area (0..255 scale).
  float auxiliaryWords[3];
  uint8_t ready;  // 1: a usable analysis; the filter runs only then
  uint8_t padding1[3];
  int32_t sizeClass;    // integer part of sampleSizeScore of the profiled area, 0..5
  uint8_t clipping[3];  // clipping found in the R, G, B channel of the area
  // --- end of the block ---
  uint8_t padding2;
  // Fine-tune area: the undo copy, the merge mode, the levels, the undo flag.
  NoiseLevelRecord levelsSnapshot[kProfileChannelCount * kProfileLevelCount];
  // How a new measurement merges into a level record: 0 keep the larger
  // value, 1 keep the smaller, 2 average, 3 replace; 3 after reset.
  int32_t fineTuneMergeMode;
  // Channel-major: levels[c][k] is channel c (R, G, B) at signal level 32k.
  NoiseLevelRecord levels[kProfileChannelCount][kProfileLevelCount];
  uint8_t snapshotValid;
  uint8_t samplesPresent;  // samplePlanes are allocated
  uint8_t padding3[2];
  // Facts of the source frame and of the profiled area.
  uint32_t sourceSignature;  // content signature of the source frame (not hashed)
  int32_t fieldLayout;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t gammaMode;
  int32_t areaWidth;  // size of the profiled area; kept when the sample is not
  int32_t areaHeight;
  uint8_t reservedTail[kProfileReservedTailBytes];  // carried unchanged in files; zero after reset
  ByteBlob exifBlock;  // the source image's EXIF block (a small TIFF structure); may be empty
  char deviceName[kDeviceNameBytes];
  char deviceDescription[kDeviceDescriptionBytes];
  uint32_t signature;  // 0 after reset

  // All fields zero, then reset.
  NoiseProfile();
  ~NoiseProfile();  // release
  NoiseProfile(const NoiseProfile&) = delete;
  NoiseProfile& operator=(const NoiseProfile&) = delete;

  // Empties the profile: models not set, not ready, colour space 1, levels
  // reset with merge mode 3, no EXIF block, no texts, no sample, frame facts,
  // tail and signature 0. The auxiliary blocks and words stay.
  void reset();
  // Converts back when byteSwapped is set, frees the sample, recomputes the
  // signature and frees the EXIF block.
  void release();
  // Makes this profile a deep copy of source (sample planes and EXIF block
  // duplicated), signature included; byteSwapped is not copied.
  void copyFrom(const NoiseProfile& source);
  // Clears name and description, resets the levels, sets ready 0, drops the
  // sample and the EXIF block and zeroes the source frame facts. The models,
  // colour space, size class, clipping, area size and tail stay.
  void clear();
  // clear, keeping the name and the description.
  void clearAnalysis();
  // Frees the sample planes; samplesPresent 0.
  void dropSamples();
  // Unpacks the sample into image as three 8-bit planes of sampleWidth x
  // sampleHeight. False, with the image untouched, when there is no sample.
  bool unpackSampleImage(Image* image) const;
  // Writes the EXIF block to path. False when the block is empty or the file
  // cannot be written; an existing file is then left as it was.
  bool saveExifToFile(const char* path) const;
  void updateSignature();
  // Takes the EXIF block (at most 786,432 bytes) and the frame facts of the
  // source image and names the device: "Unspecified device" with the frame
  // description when `unspecified` is set, else from the block's EXIF data
  // when it has any (the previous texts stay otherwise). Recomputes the
  // signature. A block that cannot be produced leaves the old one.
  void setSource(ImageIO& source, bool unspecified);
  // Names the device again from the stored block and frame facts.
  void updateDeviceText(bool unspecified);

  // Byte order: the six models, the auxiliary blocks and words and sizeClass;
  // the value, factors and count of the 27 level records (the snapshot is not
  // touched); and the whole conversion, which also covers the EXIF block's
  // length, the sample lengths and size and sourceSignature .. areaHeight, and
  // flips byteSwapped.
  void swapModels();
  void swapLevelRecords();
  void swapByteOrder();

  // Fine-tune levels. None recomputes the signature.
  // Completes channels 0, 1, 2 with completeChannelLevels.
  void autoComplete(bool overwriteSet);
  // Fills the levels of one channel that hold no usable measurement from a
  // curve fitted through those that do.
  static void completeChannelLevels(NoiseLevelRecord* records, bool overwriteSet);
  void saveLevelsSnapshot();     // levels -> levelsSnapshot; snapshotValid 1
  void restoreLevelsSnapshot();  // levelsSnapshot -> levels; snapshotValid 0

  // Quality measures.
  // 0 for an untuned profile, 1 when every level holds a sound measurement.
  float fineTuneCompleteness() const;
  NoiseLevelSummary noiseLevelSummary() const;
  // 0..1 for every profile this system builds; 0 when not ready.
  float overallQuality() const;

  // Profile files and the project profile area (defined with the file format).
  // Results: 0 done, 1 cannot open or create, 2 read, format or write error,
  // 3 not a profile file (for the area: the buffer is too small), 4 too old,
  // 5 newer version, 6 an older profile without sample planes.
  int write(MemFile* storage, bool withSamples, bool randomKey) const;
  int saveToFile(const char* path, bool withSamples) const;
  int read(MemFile* storage, bool* rebuildNeeded);
  int loadFromFile(const char* path, bool* rebuildNeeded);
  int writeToBuffer(void* buffer, int64_t capacity, int64_t* size, bool withSamples) const;
  int readFromBuffer(const void* buffer, int64_t length, bool* rebuildNeeded);
};

static_assert(std::is_standard_layout_v<NoiseProfile>);
static_assert(offsetof(NoiseProfile, colorSpace) == 48);
static_assert(offsetof(NoiseProfile, models) == 52);
static_assert(offsetof(NoiseProfile, auxiliaryBlocks) == 52 + 6 * 8020);
static_assert(offsetof(NoiseProfile, auxiliaryWords) == offsetof(NoiseProfile, auxiliaryBlocks) + 3 * 204);
static_assert(offsetof(NoiseProfile, ready) == offsetof(NoiseProfile, auxiliaryWords) + 12);
static_assert(offsetof(NoiseProfile, sizeClass) == offsetof(NoiseProfile, ready) + 4);
static_assert(offsetof(NoiseProfile, clipping) == offsetof(NoiseProfile, sizeClass) + 4);
static_assert(offsetof(NoiseProfile, levelsSnapshot) == offsetof(NoiseProfile, clipping) + 4);
static_assert(offsetof(NoiseProfile, fineTuneMergeMode) == offsetof(NoiseProfile, levelsSnapshot) + 27 * 32);
static_assert(offsetof(NoiseProfile, levels) == offsetof(NoiseProfile, fineTuneMergeMode) + 4);
static_assert(offsetof(NoiseProfile, snapshotValid) == offsetof(NoiseProfile, levels) + 27 * 32);
static_assert(offsetof(NoiseProfile, sourceSignature) == offsetof(NoiseProfile, snapshotValid) + 4);
static_assert(offsetof(NoiseProfile, areaHeight) == offsetof(NoiseProfile, sourceSignature) + 24);
static_assert(offsetof(NoiseProfile, reservedTail) == offsetof(NoiseProfile, areaHeight) + 4);
static_assert(offsetof(NoiseProfile, exifBlock) == offsetof(NoiseProfile, reservedTail) + 52);
static_assert(offsetof(NoiseProfile, deviceDescription) == offsetof(NoiseProfile, deviceName) + 51);
static_assert(offsetof(NoiseProfile, signature) == offsetof(NoiseProfile, deviceDescription) + 501);

// Per ColorSpace, whether each of its channels is luminance-like.
inline constexpr uint8_t luminanceChannelFlags[3][3] = {{1, 1, 1}, {1, 0, 0}, {1, 0, 0}};

// Score 0..5 of a profiling area by its smaller side: piecewise linear through
// (0, 0), (16, 1), (32, 2), (64, 3), (128, 4), (256, 5); 5 from 256 up.
float sampleSizeScore(int64_t width, int64_t height);
