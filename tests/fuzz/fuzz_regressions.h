#pragma once
// Inputs the fuzz targets found, kept as regression cases of the plain suite
// (fuzz_inputs_test runs each through its target's check). Each names the
// fault it showed; the reader's own tests hold a case for the fix as well.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/imagefiles/jpeg_test_encoder.h"

namespace fuzzregressions {

struct Input {
  const char* target;  // as in fuzz_seeds.h
  const char* fault;
  std::vector<uint8_t> bytes;
};

// A grey JPEG of 16 x 16 pixels whose frame header says 16384 x 16384.
inline std::vector<uint8_t> jpegClaimingAHugeFrame() {
  std::vector<uint8_t> jpeg = imagetest::encodeJpeg(16, 16, 1, imagetest::pattern(16, 16, 1));
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0x40;
      jpeg[i + 6] = jpeg[i + 8] = 0x00;
      break;
    }
  }
  return jpeg;
}

inline const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {
      {"jpeg_image",
       "a 300-byte file whose frame header claims 16384 x 16384 pixels loaded as a success: 768 MB of planes "
       "filled with grey, 9 s under the sanitizers (the hang limit is 10 s)",
       jpegClaimingAHugeFrame()},
  };
  return list;
}

}  // namespace fuzzregressions
