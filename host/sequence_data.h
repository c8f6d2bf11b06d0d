#pragma once
// The per-clip block the host keeps in its project (62,968 bytes,
// little-endian) and the four sequence commands that create, restore,
// flatten and drop it.
//
//   offset      size  field
//   0              8  run-time state pointer (0 after flattening; meaningless when stored)
//   8         60,000  profile area (the profile in profile-file form, no sample planes)
//   60,008     2,828  clip settings (FilterSettings, in the version it was stored)
//   62,836         4  checksum: hashBytes(settings) + hashBytes(profile area)
//   62,840        32  reserved, zero in a new block
//   62,872        96  reserved
#include <cstddef>
#include <cstdint>

#include "engine/profiles/filter_settings.h"

struct InData;
struct OutData;
struct NoiseProfile;
class SequenceRuntimeState;

inline constexpr int64_t kSequenceDataBytes = 62968;
inline constexpr int64_t kProfileAreaBytes = 60000;

struct SequenceData {
  uint64_t statePointer;
  uint8_t profileArea[kProfileAreaBytes];
  FilterSettings clipSettings;
  uint32_t checksum;
  uint8_t reserved1[32];
  uint8_t reserved2[96];
};

static_assert(sizeof(SequenceData) == kSequenceDataBytes);
static_assert(offsetof(SequenceData, profileArea) == 8);
static_assert(offsetof(SequenceData, clipSettings) == 60008);
static_assert(offsetof(SequenceData, checksum) == 62836);
static_assert(offsetof(SequenceData, reserved1) == 62840);
static_assert(offsetof(SequenceData, reserved2) == 62872);

// hashBytes of the settings plus hashBytes of the profile area, mod 2^32.
uint32_t sequenceChecksum(const SequenceData& block);

// Writes the profile into the block's profile area without sample planes.
// A profile too large for the area is written again without its EXIF block;
// when even that does not fit, the area is left as it was and the failure is
// logged. Returns the profile writer's result (0 done, 3 too large).
int storeProfileInArea(SequenceData& block, const NoiseProfile& profile);

// The block the commands work on: that of the out-data's handle (the
// in-data's when the out-data has none), provided the in-data has a handle;
// null when the host reports a size other than one block's (a block of
// another version).
SequenceData* currentSequenceBlock(const InData* in, const OutData* out);
// The live run-time state whose address the block holds, or null when the
// pointer word is 0 or names no live state of this block (a stale word from
// a stored project, or a copy of another clip's block).
SequenceRuntimeState* runtimeStateOf(const SequenceData* block);

// Command 5: a new block with the default settings and, when the preferences
// name one, the default profile. 0, or 512 when the host gives no handle.
int32_t sequenceSetup(InData* in, OutData* out);
// Command 6: restores the run-time state of a block read back from a project.
int32_t sequenceResetup(InData* in, OutData* out);
// Command 7: drops the run-time state; 512 without a sequence handle.
int32_t sequenceFlatten(InData* in, OutData* out);
// Command 8: drops the run-time state and the handle.
int32_t sequenceSetdown(InData* in, OutData* out);
