// Host frames: format codes and ranges, row layouts (padding, bottom-up),
// conversions, PSNR, the generated clip, and TIFF frame files read back
// through the engine's image reader.
#include "tools/hostsim/clip_generator.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_frame.h"
#include "tools/hostsim/host_sim.h"
#include "tests/support/unusable_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(HostFrame, FormatCodesAndRanges) {
  struct Case {
    HostPixelFormat format;
    const char* code;
    int32_t bytes;
    float full;
  };
  const Case cases[] = {{HostPixelFormat::argb8, "argb", 4, 255.0f},
                        {HostPixelFormat::argb16, "ae16", 8, 32768.0f},
                        {HostPixelFormat::argbFloat, "ae32", 16, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // fourCc gets a terminated string of exactly the four characters of the code.
    const char text[5] = {c.code[0], c.code[1], c.code[2], c.code[3], 0};
    EXPECT_EQ(hostPixelFormatCode(c.format), fourCc(text));
    EXPECT_EQ(hostPixelBytes(c.format), c.bytes);
    EXPECT_EQ(hostFullScale(c.format), c.full);
  }
  // The code's first character is its highest byte.
  EXPECT_EQ(fourCc("argb"), 0x61726762u);

  // Integer formats clamp to their range; 16-bit full scale is 32768.
  HostFrame f16(1, 1, HostPixelFormat::argb16);
  // Values past either end are held at that end, not wrapped: 40000 reads back as 32768 and -3 as
  // 0. The fraction of 16384.4 is lost because the format stores whole numbers.
  f16.setSample(0, 0, 1, 40000.0f);
  f16.setSample(0, 0, 2, -3.0f);
  f16.setSample(0, 0, 3, 16384.4f);
  EXPECT_EQ(f16.sample(0, 0, 1), 32768.0f);
  EXPECT_EQ(f16.sample(0, 0, 2), 0.0f);
  EXPECT_EQ(f16.sample(0, 0, 3), 16384.0f);
  HostFrame ff(1, 1, HostPixelFormat::argbFloat);
  ff.setSample(0, 0, 1, -0.25f);
  EXPECT_EQ(ff.sample(0, 0, 1), -0.25f);  // float keeps out-of-range values
}

TEST(HostFrame, PaddedAndBottomUpLayouts) {
  HostFrame tight(5, 3, HostPixelFormat::argb16);
  // Every sample gets a value of its own, at most 2403, so a swapped row, pixel or channel shows
  // up and nothing is clamped at 32768.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) tight.setSample(x, y, c, float(1000 * y + 100 * x + c));
  HostFrame flipped = tight.converted(HostPixelFormat::argb16, 12, true);
  // Five pixels of 8 bytes and 12 bytes of padding make 52. The minus sign marks the bottom-up
  // layout, so stepping to the next row down the picture moves back in memory.
  EXPECT_EQ(flipped.rowbytes(), -(5 * 8 + 12));
  // The pixel comparison has to go by position and not by raw memory, as the two frames differ in
  // padding and row direction.
  EXPECT_TRUE(flipped.samePixels(tight));
  // Row 0 is the top row: the world's base address, rows running upwards in memory.
  const EffectWorld w = flipped.world();
  EXPECT_EQ(w.rowbytes, flipped.rowbytes());
  uint16_t red = 0;
  // Two steps of -52 reach the bottom row, 104 bytes below the base address. Then 4 * 8 bytes lead
  // to the last pixel and 2 more skip its alpha to reach red.
  std::memcpy(&red, static_cast<const uint8_t*>(w.data) + 2 * w.rowbytes + 4 * 8 + 2, 2);
  EXPECT_EQ(red, 2000 + 400 + 1);
  // Reading a world back must follow the sign of its rowbytes. Taking the size alone would walk up
  // past the top row and out of the buffer.
  HostFrame copy = HostFrame::fromWorld(w, HostPixelFormat::argb16);
  EXPECT_TRUE(copy.samePixels(tight));
}

TEST(HostFrame, ConversionsBetweenFormats) {
  HostFrame f8(2, 1, HostPixelFormat::argb8);
  f8.setSample(0, 0, 0, 255);
  f8.setSample(0, 0, 1, 51);
  f8.setSample(1, 0, 2, 255);
  const HostFrame f16 = f8.converted(HostPixelFormat::argb16);
  EXPECT_EQ(f16.sample(0, 0, 0), 32768.0f);
  // 51 * 32768 / 255 is 6553.6, so the stored value must be the rounded 6554 and not the truncated
  // 6553.
  EXPECT_EQ(f16.sample(0, 0, 1), std::round(51.0f * 32768.0f / 255.0f));
  const HostFrame ff = f8.converted(HostPixelFormat::argbFloat);
  EXPECT_FLOAT_EQ(ff.sample(0, 0, 1), 0.2f);
  // The way back through float is exact for 8-bit values: 0.2 * 255 may miss 51 by a tiny float
  // error, which rounding to the nearest value removes.
  EXPECT_TRUE(ff.converted(HostPixelFormat::argb8).samePixels(f8));
}

TEST(HostFrame, PsnrOfIdenticalAndNoisyFrames) {
  GeneratedClipSettings settings;
  settings.width = 48;
  settings.height = 32;
  settings.frames = 2;
  settings.noiseSigma = 0.05;
  std::vector<HostFrame> noisy, clean;
  ClipGenerator(settings).generate(&noisy, &clean);
  ASSERT_EQ(noisy.size(), 2u);
  // Identical frames have no error, for which the ratio would be infinite, so the function reports
  // 99 instead.
  EXPECT_EQ(hostFramePsnr(clean[0], clean[0]), 99.0);
  // Gaussian noise of sigma 0.05 gives about 20 log10(1/0.05) = 26 dB.
  const double psnr = hostFramePsnr(noisy[0], clean[0]);
  // The window leaves about 1.5 dB on either side of the expected 26, enough for noise drawn over
  // a small frame while still catching a wrong sigma.
  EXPECT_GT(psnr, 24.5);
  EXPECT_LT(psnr, 27.5);
  // Frames of different sizes cannot be compared and give 0, the opposite end from identical ones.
  EXPECT_EQ(hostFramePsnr(noisy[0], HostFrame(3, 3, HostPixelFormat::argb8)), 0.0);
  // The scene moves between frames; the generator is deterministic.
  EXPECT_FALSE(clean[0].samePixels(clean[1]));
  std::vector<HostFrame> again, againClean;
  ClipGenerator(settings).generate(&again, &againClean);
  EXPECT_TRUE(again[1].samePixels(noisy[1]));
  // A frame made alone equals the one made as part of the whole clip, so it must not depend on the
  // frames before it.
  EXPECT_TRUE(clean[1].samePixels(ClipGenerator(settings).cleanFrame(1)));
  // Channel 0 is alpha. It stays at full scale even in the noisy frame, so the noise goes into the
  // colours only.
  EXPECT_EQ(noisy[0].sample(5, 5, 0), 255.0f);  // opaque
}

// Adds nothing to the base class but the pixel format as parameter, which each run reads with
// GetParam.
class FrameFileTest : public ::testing::TestWithParam<HostPixelFormat> {};
INSTANTIATE_TEST_SUITE_P(Formats, FrameFileTest,
                         ::testing::Values(HostPixelFormat::argb8, HostPixelFormat::argb16,
                                           HostPixelFormat::argbFloat),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these name
                           // endings, and each must be unique within the suite.
                           return std::string("Bits") + hostPixelFormatName(info.param);
                         });

TEST_P(FrameFileTest, TiffRoundTripThroughTheEngineReader) {
  GeneratedClipSettings settings;
  settings.width = 21;
  settings.height = 9;
  settings.frames = 1;
  settings.format = GetParam();
  const HostFrame frame = ClipGenerator(settings).cleanFrame(0);
  // The process id keeps test processes running side by side apart. The three format runs within
  // one process share the name, however, so each must empty and remove the folder at its end or
  // the next mkdir fails.
  const std::string dir = ::testing::TempDir() + "hostsim_frames_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  const std::string path = dir + "/frame.tif";
  std::string error;
  ASSERT_TRUE(FrameFiles::writeTiff(path, frame, &error)) << error;
  std::vector<std::string> listed;
  ASSERT_TRUE(FrameFiles::listImages(dir, &listed, &error));
  // The listing gives full paths, not bare file names, so its entries can be passed straight to
  // read.
  ASSERT_EQ(listed, std::vector<std::string>{path});  // no temporary file left behind
  HostFrame back;
  ASSERT_TRUE(FrameFiles::read(path, GetParam(), &back, &error)) << error;
  ASSERT_EQ(back.width(), 21);
  ASSERT_EQ(back.height(), 9);
  // An 8-bit frame must come back unchanged apart from the float error that 1e-6 allows. The
  // deeper formats may differ by one 8-bit step, 1/255. Alpha is left out, as the channel loop
  // starts at 1.
  const double tolerance = GetParam() == HostPixelFormat::argb8 ? 0.0 : 1.0 / 255.0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_NEAR(back.normalized(x, y, c), frame.normalized(x, y, c), tolerance + 1e-6);
  // The file goes first because rmdir removes only empty folders.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(FrameFiles, ClearErrors) {
  std::string error;
  HostFrame frame;
  const vvtest::UnusablePath unusable;
  const std::string missing = unusable.missing("x.tif");
  EXPECT_FALSE(FrameFiles::read(missing, HostPixelFormat::argb8, &frame, &error));
  // The message must name the path, so that a user can tell which file failed.
  EXPECT_NE(error.find(missing), std::string::npos);
  std::vector<std::string> paths;
  EXPECT_FALSE(FrameFiles::listImages(unusable.missing("folder"), &paths, &error));
  EXPECT_FALSE(FrameFiles::writeTiff(unusable.underFile("out.tif"),
                                     HostFrame(2, 2, HostPixelFormat::argb8), &error));
  // This folder can normally be written to, so the refusal has to come from the frame having no
  // pixels.
  EXPECT_FALSE(FrameFiles::writeTiff("/tmp/empty.tif", HostFrame(), &error));
}

TEST(FrameFiles, ImageFolderBecomesAClipInNameOrder) {
  const std::string dir = ::testing::TempDir() + "hostsim_folder_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  GeneratedClipSettings settings;
  settings.width = 10;
  settings.height = 6;
  settings.frames = 2;
  const ClipGenerator generator(settings);
  std::string error;
  // The second frame is written first, under the later name, so creation order and name order
  // disagree and only sorting by name passes.
  ASSERT_TRUE(FrameFiles::writeTiff(dir + "/b.tif", generator.cleanFrame(1), &error)) << error;
  // The upper-case ending checks that file endings are matched without regard to case.
  ASSERT_TRUE(FrameFiles::writeTiff(dir + "/a.TIF", generator.cleanFrame(0), &error)) << error;
  // A file that is no image must be passed over: the clip below still counts two frames.
  FILE* note = std::fopen((dir + "/notes.txt").c_str(), "w");
  ASSERT_NE(note, nullptr);
  std::fclose(note);

  HostSim host;
  const int32_t clip = host.addImageFolderClip(dir, HostPixelFormat::argbFloat, &error);
  ASSERT_EQ(clip, 0) << error;
  EXPECT_EQ(host.clipFrameCount(clip), 2);
  EXPECT_EQ(host.clipFormat(clip), HostPixelFormat::argbFloat);
  // The tolerance is a little over half an 8-bit step. It is far too small to hide swapped frames
  // wherever the scene differs by more at this pixel.
  EXPECT_NEAR(host.clipFrame(clip, 0).normalized(3, 2, 1), generator.cleanFrame(0).normalized(3, 2, 1),
              0.6 / 255.0);
  EXPECT_NEAR(host.clipFrame(clip, 1).normalized(3, 2, 2), generator.cleanFrame(1).normalized(3, 2, 2),
              0.6 / 255.0);
  // Only the picture itself comes from files, so such a clip has no clean counterpart and returns
  // an empty frame.
  EXPECT_TRUE(host.cleanFrame(clip, 0).empty());

  // A frame of another size is refused with its name.
  ASSERT_TRUE(FrameFiles::writeTiff(dir + "/c.tif", HostFrame(4, 4, HostPixelFormat::argb8), &error));
  // The new frame is 4 by 4 among frames of 10 by 6. Failure is -1 because 0 is a valid clip, the
  // first one added.
  EXPECT_EQ(host.addImageFolderClip(dir, HostPixelFormat::argb8, &error), -1);
  EXPECT_NE(error.find("c.tif"), std::string::npos) << error;
  EXPECT_EQ(host.addImageFolderClip(dir + "/missing", HostPixelFormat::argb8, &error), -1);
  // Only the files are removed here. The folder stays, so the next call meets an empty folder, a
  // different failure from the missing one above.
  for (const char* name : {"/a.TIF", "/b.tif", "/c.tif", "/notes.txt"}) std::remove((dir + name).c_str());
  EXPECT_EQ(host.addImageFolderClip(dir, HostPixelFormat::argb8, &error), -1);
  EXPECT_NE(error.find("No image frames in the folder"), std::string::npos) << error;
  rmdir(dir.c_str());
}

}  // namespace
