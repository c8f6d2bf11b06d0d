// The device noise profile reader: every input is read as a profile in the
// project area form. An accepted profile must be sound, its sample must
// unpack, and it must write and read back with the same signature.
#include <cmath>
#include <cstring>

#include "engine/profiles/noise_profile.h"
#include "engine/profiles/noise_profile_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

// Works through the rules in order and returns the text of the first one broken, or an empty text
// when all hold. The main check calls it only for profiles the reader accepted, and before the
// sample is unpacked, so that the sides are known to be within bounds by then.
std::string unsound(const NoiseProfile& p) {
  if (p.colorSpace < 0 || p.colorSpace > 2) return "colour space out of range";
  // strnlen stops at the end of the array, so a text without NUL yields the full array size and is
  // caught here instead of running on into the next fields.
  if (strnlen(p.deviceName, kDeviceNameBytes) >= size_t(kDeviceNameBytes)) return "device name without NUL";
  if (strnlen(p.deviceDescription, kDeviceDescriptionBytes) >= size_t(kDeviceDescriptionBytes))
    return "device description without NUL";
  if (p.exifBlock.length > int64_t(kProfileMaxExifBytes)) return "EXIF block too long";
  // The unsigned casts let one comparison cover both ends: a side of -1 becomes 4294967295 and
  // fails the upper limit.
  if (p.samplesPresent == 1 && (uint32_t(p.sampleWidth) > uint32_t(kProfileMaxSampleSide) ||
                                uint32_t(p.sampleHeight) > uint32_t(kProfileMaxSampleSide)))
    return "sample too large";
  for (const auto& channel : p.levels)
    for (const NoiseLevelRecord& r : channel) {
      if (!std::isfinite(r.value) || r.value < 0.0f) return "fine-tune level not finite or negative";
      for (float f : r.bandFactors)
        if (!std::isfinite(f) || f < 0.0f) return "band factor not finite or negative";
    }
  for (const NoiseParameters& m : p.models) {
    for (float v : m.values)
      if (!std::isfinite(v)) return "model value not finite";
    // Only the first kSADUsedPairCount pairs of each pass are held to the range; later pairs are
    // not looked at.
    for (const auto& level : m.sadFilterParams.passOffsets)
      for (const auto& pass : level)
        for (int pair = 0; pair < kSADUsedPairCount; ++pair)
          for (int8_t c : pass[pair])
            if (c < -kProfileMaxPassOffset || c > kProfileMaxPassOffset) return "pass offset out of range";
  }
  return {};
}

}  // namespace

namespace fuzzcheck {

std::string noiseProfile(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return {};
  NoiseProfile profile;
  bool rebuild = false;
  const int result = profile.readFromBuffer(data, static_cast<int64_t>(size), &rebuild);
  // The reader may answer 0 or 2 to 6; any other number is itself a failure.
  if (result < 0 || result == 1 || result > 6) return "reader result " + std::to_string(result);
  // Both 0 and 6 count as accepted and go on; 2 to 5 are refusals, after which the profile is not
  // examined.
  if (result != 0 && result != 6) return {};
  if (std::string why = unsound(profile); !why.empty()) return why;
  if (profile.samplesPresent == 1) {
    Image sample;
    profile.unpackSampleImage(&sample);
  }
  MemFile again(&standardAllocator);
  profile.write(&again, true, false);
  NoiseProfile reread;
  // Stricter than the first read: a profile we wrote ourselves must give 0, and 6 is a failure
  // here.
  const int second = reread.readFromBuffer(again.data, again.size(), &rebuild);
  if (second != 0) return "a written profile reads back with " + std::to_string(second);
  if (reread.signature != profile.signature) return "a written profile reads back with another signature";
  return {};
}

}  // namespace fuzzcheck
