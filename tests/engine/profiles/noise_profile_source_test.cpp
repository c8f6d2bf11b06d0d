// Taking a profile's source image: the EXIF block and frame facts are stored
// and the device is named from them.
#include "engine/profiles/noise_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/imagefiles/exif_info.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/profile_descriptions.h"
#include "tests/engine/imagefiles/image_test_files.h"
#include "tests/engine/tiff/tiff_test_builder.h"

namespace {

using tifftest::TiffBuilder;

// A JPEG whose EXIF block names the camera.
std::vector<uint8_t> cameraJpeg(const std::string& make, const std::string& model) {
  // Inner directory first: the main one stores its offset under tag 34665, so that offset has to
  // exist before main is built. The tags are the standard exposure time (1/125 s), ISO speed
  // (800), make and model.
  TiffBuilder b(false, 0);
  const auto exif = b.ifd({b.rationals(33434, {{1, 125}}), b.shorts(34855, {800})});
  const auto main = b.ifd({b.ascii(271, make), b.ascii(272, model), TiffBuilder::pointer(34665, exif.offset)});
  b.setFirstIfd(main.offset);
  return imagetest::encodeJpeg(16, 8, 3, imagetest::pattern(16, 8, 3), {imagetest::exifMarker(b.data())});
}

// Gives each test a folder for its input files. write returns the path by value, so a c_str()
// taken from it in a load call stays valid until that full expression ends.
class NoiseProfileSource : public ::testing::Test {
 protected:
  std::string write(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder.file(name);
    imagetest::writeFile(path, bytes);
    return path;
  }
  imagetest::TempFolder folder;
};

// The expected texts are worked out from the stored block, not from the image, so the test also
// proves that the block can be parsed on its own. They are cut to 50 and 500 characters, as the
// profile's texts are.
TEST_F(NoiseProfileSource, NamesTheDeviceFromTheExifBlock) {
  ImageIO image;
  ASSERT_EQ(image.load(write("camera.jpg", cameraJpeg("Maker Corp", "Model 7")).c_str(), false, true).code,
            ilcSuccess);
  NoiseProfile profile;
  const uint32_t before = profile.signature;
  profile.setSource(image, false);

  // A TIFF header alone takes 8 bytes, so a longer block must hold some directory data. The test
  // stops here otherwise, as parsing would tell nothing.
  ASSERT_GT(profile.exifBlock.length, 8);
  ExifInfo fromBlock;
  fromBlock.clear();
  fromBlock.parseBlob(profile.exifBlock.data, profile.exifBlock.length);
  EXPECT_EQ(std::string(profile.deviceName), exifDescription(fromBlock, 1).substr(0, 50));
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(std::string(profile.deviceName).rfind("Maker Corp", 0), 0u) << profile.deviceName;
  EXPECT_EQ(std::string(profile.deviceDescription), exifDescription(fromBlock, 2).substr(0, 500));
  EXPECT_EQ(profile.frameWidth, 16);
  EXPECT_EQ(profile.frameHeight, 8);
  EXPECT_EQ(profile.sourceSignature, image.signature);
  EXPECT_NE(profile.signature, before);
}

TEST_F(NoiseProfileSource, UnspecifiedNamesTheFrameWhateverTheExif) {
  ImageIO image;
  ASSERT_EQ(image.load(write("camera.jpg", cameraJpeg("Maker Corp", "Model 7")).c_str(), false, true).code,
            ilcSuccess);
  NoiseProfile profile;
  profile.setSource(image, true);
  EXPECT_STREQ(profile.deviceName, "Unspecified device");
  EXPECT_EQ(std::string(profile.deviceDescription),
            frameFormatDescription(16, 8, image.fieldLayout, image.gammaMode));
  EXPECT_GT(profile.exifBlock.length, 8);  // the block is still taken
}

// One profile takes two sources in turn. The second has no EXIF data, so the stored block becomes
// empty while the name from the first source remains: a name can outlast the block it came from.
TEST_F(NoiseProfileSource, WithoutExifTheNameStaysAndTheBlockEmpties) {
  ImageIO camera, plain;
  ASSERT_EQ(camera.load(write("camera.jpg", cameraJpeg("Maker Corp", "Model 7")).c_str(), false, true).code,
            ilcSuccess);
  ASSERT_EQ(plain.load(write("plain.jpg", imagetest::encodeJpeg(16, 8, 3, imagetest::pattern(16, 8, 3), {}))
                           .c_str(),
                       false, true)
                .code,
            ilcSuccess);
  NoiseProfile profile;
  profile.setSource(camera, false);
  // Copied into a string because the second setSource works on the same profile.
  const std::string name = profile.deviceName;
  profile.setSource(plain, false);
  EXPECT_EQ(profile.deviceName, name);
  EXPECT_EQ(profile.exifBlock.length, 0);
}

TEST_F(NoiseProfileSource, UpdateDeviceTextRenamesFromTheStoredBlock) {
  ImageIO image;
  ASSERT_EQ(image.load(write("camera.jpg", cameraJpeg("Maker Corp", "Model 7")).c_str(), false, true).code,
            ilcSuccess);
  NoiseProfile profile;
  profile.setSource(image, true);
  ASSERT_STREQ(profile.deviceName, "Unspecified device");
  // No image is passed: the camera name can come only from the block that setSource stored even
  // though it was told to leave the device unspecified.
  profile.updateDeviceText(false);
  EXPECT_EQ(std::string(profile.deviceName).rfind("Maker Corp", 0), 0u) << profile.deviceName;
}

}  // namespace
