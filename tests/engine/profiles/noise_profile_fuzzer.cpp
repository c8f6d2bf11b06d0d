// libFuzzer target for the device noise profile reader: every input is read
// as a profile file (project area form) into a profile. An accepted profile
// must be sound, its sample must unpack, and it must write and read back with
// the same signature.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/profiles/noise_profile.h"
#include "engine/profiles/noise_profile_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"

namespace {

bool sound(const NoiseProfile& p) {
  if (p.colorSpace < 0 || p.colorSpace > 2) return false;
  if (strnlen(p.deviceName, kDeviceNameBytes) >= size_t(kDeviceNameBytes)) return false;
  if (strnlen(p.deviceDescription, kDeviceDescriptionBytes) >= size_t(kDeviceDescriptionBytes)) return false;
  if (p.exifBlock.length > int64_t(kProfileMaxExifBytes)) return false;
  if (p.samplesPresent == 1 &&
      (uint32_t(p.sampleWidth) > uint32_t(kProfileMaxSampleSide) ||
       uint32_t(p.sampleHeight) > uint32_t(kProfileMaxSampleSide)))
    return false;
  for (const NoiseParameters& m : p.models) {
    for (float v : m.values)
      if (!std::isfinite(v)) return false;
    for (const auto& level : m.sadFilterParams.passOffsets)
      for (const auto& pass : level)
        for (int pair = 0; pair < kSADUsedPairCount; ++pair)
          for (int8_t c : pass[pair])
            if (c < -kProfileMaxPassOffset || c > kProfileMaxPassOffset) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  NoiseProfile profile;
  bool rebuild = false;
  const int result = profile.readFromBuffer(data, static_cast<int64_t>(size), &rebuild);
  if (result < 0 || result == 1 || result > 6) __builtin_trap();
  if (result != 0 && result != 6) return 0;
  if (!sound(profile)) __builtin_trap();
  if (profile.samplesPresent == 1) {
    Image sample;
    profile.unpackSampleImage(&sample);
  }
  MemFile again(&standardAllocator);
  profile.write(&again, true, false);
  NoiseProfile reread;
  if (reread.readFromBuffer(again.data, again.size(), &rebuild) != 0) __builtin_trap();
  if (reread.signature != profile.signature) __builtin_trap();
  return 0;
}
