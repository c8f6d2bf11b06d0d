// Taking a profile's source image: its EXIF block, its frame facts and the
// device name and description built from them.
#include <exception>

#include "engine/imagefiles/exif_info.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/noise_profile.h"
#include "engine/profiles/profile_descriptions.h"
#include "engine/runtime/allocator.h"

namespace {

constexpr uint32_t kExifScratchCode = 0x3E7A51C4u;

}  // namespace

// Runs in a fixed order: the EXIF block first, then the frame facts, because updateDeviceText at
// the end reads these members and not the source.
void NoiseProfile::setSource(ImageIO& source, bool unspecified) {
  char* scratch = static_cast<char*>(Malloc(kProfileExifCapacity, kExifScratchCode));
  try {
    // The capacity passed here bounds the write into scratch, and the returned count is what
    // assign takes as the block's length.
    const uint32_t bytes = source.exifBlob(scratch, static_cast<int32_t>(kProfileExifCapacity));
    exifBlock.assign(scratch, static_cast<int64_t>(bytes));
  } catch (...) {
    // The block cannot be produced: the old one stays.
  }
  // Reached on both paths, since the handler swallows every exception, so the scratch block is
  // released exactly once.
  freeMemory(scratch);

  sourceSignature = source.signature;
  fieldLayout = source.fieldLayout;
  frameWidth = static_cast<int32_t>(source.width);
  frameHeight = static_cast<int32_t>(source.height);
  gammaMode = source.gammaMode;
  updateDeviceText(unspecified);
}

void NoiseProfile::updateDeviceText(bool unspecified) {
  // The unspecified case ignores the EXIF block and describes the frame alone.
  if (unspecified) {
    copyToCharBuffer("Unspecified device", deviceName, kDeviceNameBytes);
    copyToCharBuffer(frameFormatDescription(frameWidth, frameHeight, fieldLayout, gammaMode), deviceDescription,
                     kDeviceDescriptionBytes);
  } else {
    ExifInfo info;
    info.clear();
    info.parseBlob(exifBlock.data, exifBlock.length);
    // With nothing found in the block, both texts keep what they held. With something found but
    // maker or model missing, exifDescription returns an empty part 1 and deviceName is cleared.
    if (info.anyFound) {
      copyToCharBuffer(exifDescription(info, 1), deviceName, kDeviceNameBytes);
      copyToCharBuffer(exifDescription(info, 2), deviceDescription, kDeviceDescriptionBytes);
    }
  }
  updateSignature();
}
