// Frames the hostsim program does not write: a render that fails, a frame
// the host cannot read (and every render that asks for it), a JPEG frame
// whose data libjpeg finds damaged or cut. Such a frame is counted as failed
// with its reason, an earlier run's file of its name goes, the exit status
// says so, and one host thread or eight write the same frames.
#include "tests/support/temp_folder_test.h"
#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/tools/hostsim/program_run.h"
#include "tools/hostsim/frame_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostsimtest::ProgramRun;
using hostsimtest::run;

const std::string kFailingProbe = std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "'";
const std::string kRealPlugin = std::string("--plugin '") + VV_PLUGIN_PATH + "'";

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void putFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The frame numbers of the frame_NNNNN.tif files in a folder.
std::set<int> writtenFrames(const std::string& folder) {
  std::set<int> frames;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.size() == 15 && name.compare(0, 6, "frame_") == 0) frames.insert(std::stoi(name.substr(6, 5)));
  }
  return frames;
}

// A JPEG frame of an 8-bit TIFF frame.
std::vector<uint8_t> jpegOf(const std::string& tiff) {
  HostFrame frame;
  std::string error;
  EXPECT_TRUE(FrameFiles::read(tiff, HostPixelFormat::argb8, &frame, &error)) << error;
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < frame.height(); ++y) {
    const uint8_t* p = frame.row(y);
    for (int32_t x = 0; x < frame.width(); ++x) rgb.insert(rgb.end(), p + 4 * x + 1, p + 4 * x + 4);
  }
  imagetest::JpegOptions options;
  options.quality = 95;
  return imagetest::encodeJpeg(frame.width(), frame.height(), 3, rgb, {}, options);
}

class HostSimFailedFrames : public vvtest::TempFolderTest {
 protected:
  HostSimFailedFrames() : TempFolderTest("hostsim_failed") {}
};

// A render that fails (out of memory, after the effect filled its output)
// is not written, on one thread or eight, smart or plain: its frame is
// counted as failed, with the effect's result, an earlier run's file of its
// name is removed, and the run ends with status 1.
TEST_F(HostSimFailedFrames, AFailedRenderIsNeitherWrittenNorLeftFromAnEarlierRun) {
  const std::string reference = root + "/reference";
  ASSERT_EQ(run(kFailingProbe + " --generate 48x48x6 --output " + q(reference) + " --quiet").status, 0);
  for (const int threads : {1, 8}) {
    for (const bool plain : {false, true}) {
      const std::string out = root + "/out" + std::to_string(threads) + (plain ? "plain" : "smart");
      SCOPED_TRACE(out);
      ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
      putFile(out + "/frame_00003.tif", {'o', 'l', 'd'});
      const ProgramRun r = run(kFailingProbe + " --generate 48x48x6 --threads " + std::to_string(threads) +
                                   (plain ? " --plain" : "") + " --output " + q(out) + " --quiet",
                               "VV_PROBE_FAIL_TIME=3");
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(writtenFrames(out), (std::set<int>{0, 1, 2, 4, 5})) << r.output;
      for (int frame : {0, 1, 2, 4, 5}) {
        const std::string name = "/frame_0000" + std::to_string(frame) + ".tif";
        EXPECT_EQ(fileBytes(out + name), fileBytes(reference + name)) << name;
      }
      const std::string report = fileBytes(out + "/report.txt");
      EXPECT_NE(report.find("  failed frames:   1, not written"), std::string::npos) << report;
      EXPECT_NE(report.find("\n                   frame 3: the render failed (result 4: out of memory)\n"),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("frame_NNNNN.tif, 5 of 6 written\n"), std::string::npos) << report;
    }
  }
}

// An effect whose set-up failed (here its sequence set-up ran out of memory
// after it made its block) renders nothing the host keeps: its frames would
// pass through as if they were results.
TEST_F(HostSimFailedFrames, NothingRendersAfterAFailedSetUp) {
  const std::string out = root + "/out";
  const ProgramRun r = run(kFailingProbe + " --generate 48x48x3 --output " + q(out) + " --quiet",
                           "VV_PROBE_FAIL_SEQUENCE_SETUP=1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("hostsim: nothing rendered: the effect is not set up (sequence set-up returned 4)\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(writtenFrames(out).empty()) << r.output;
}

// A frame that passes the listing but does not decode (its JPEG names a
// quantisation table it never defines) fails every render that asks for it,
// the look-ahead of the frame before the window included; the others render
// on. One host thread or eight, smart or plain: the same frames written,
// each equal to that frame of a run on the sound clip, and status 2.
TEST_F(HostSimFailedFrames, AnUnreadableFrameFailsTheSameFramesOnOneOrEightThreads) {
  const std::string made = root + "/made", sound = root + "/sound", broken = root + "/broken";
  ASSERT_EQ(run(kRealPlugin + " --generate 160x120x8 --flat-patch 110 --write-input " + q(made) +
                " --no-render --quiet")
                .status,
            0);
  ASSERT_EQ(mkdir(sound.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(broken.c_str(), 0777), 0);
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> jpeg = jpegOf(made + "/frame_0000" + std::to_string(i) + ".tif");
    putFile(sound + "/f" + std::to_string(i) + ".jpg", jpeg);
    if (i == 4) {
      for (size_t k = 0; k + 12 < jpeg.size(); ++k) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC0) {
          jpeg[k + 12] = 3;  // the first component's quantisation table
          break;
        }
      }
    }
    putFile(broken + "/f" + std::to_string(i) + ".jpg", jpeg);
  }
  const std::string settings = root + "/settings";
  ASSERT_EQ(mkdir(settings.c_str(), 0777), 0);
  const ProgramRun profiled =
      run(q(made + "/frame_00000.tif") + " " + q(root + "/profile.dnp"), {}, VV_AUTOPROFILE_PROGRAM);
  ASSERT_EQ(profiled.status, 0) << profiled.output;
  std::ofstream(settings + "/Settings.ini") << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root
                                            << "/profile.dnp\"\n";
  const std::string environment = "VV4AE_PATH=" + q(settings) + " QT_QPA_PLATFORM=offscreen CI=true";

  for (const bool plain : {false, true}) {
    const std::string mode = plain ? " --plain" : "";
    const std::string whole = root + "/whole" + (plain ? "plain" : "smart");
    ASSERT_EQ(run(kRealPlugin + " --input " + q(sound) + mode + " --output " + q(whole) + " --quiet", environment)
                  .status,
              0);
    for (const int threads : {1, 8}) {
      const std::string out = root + "/out" + std::to_string(threads) + (plain ? "plain" : "smart");
      SCOPED_TRACE(out);
      const ProgramRun r = run(kRealPlugin + " --input " + q(broken) + mode + " --threads " + std::to_string(threads) +
                                   " --output " + q(out) + " --quiet",
                               environment);
      EXPECT_EQ(r.status, 2) << r.output;
      // The default settings' window: two frames either side, and the one after it.
      EXPECT_EQ(writtenFrames(out), (std::set<int>{0, 7})) << r.output;
      for (int frame : writtenFrames(out)) {
        const std::string name = "/frame_0000" + std::to_string(frame) + ".tif";
        EXPECT_TRUE(fileBytes(out + name) == fileBytes(whole + name)) << name;
      }
      const std::string report = fileBytes(out + "/report.txt");
      EXPECT_NE(report.find("  failed frames:   6, not written"), std::string::npos) << report;
      EXPECT_NE(report.find("the host could not give frame 4: Cannot read the image \"" + broken + "/f4.jpg\""),
                std::string::npos)
          << report;
      EXPECT_NE(r.output.find("hostsim: Cannot read the image \"" + broken + "/f4.jpg\" (code 3)"), std::string::npos)
          << r.output;
    }
  }
}

// JPEG frames whose data libjpeg reads only with warnings, which the
// listing does not see (it does not decode): data overwritten inside the
// scan, and data cut short with an end-of-image marker after it. Each is
// refused when a render asks for it, named with libjpeg's words, and the run
// ends with status 2; the profile tool refuses such a frame the same way.
TEST_F(HostSimFailedFrames, DamagedAndCutJpegFramesAreRefusedWithLibjpegsWords) {
  const std::string frames = root + "/frames";
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  const std::vector<uint8_t> sound = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3));
  size_t scan = 0;
  for (size_t i = 0; i + 3 < sound.size(); ++i)
    if (sound[i] == 0xFF && sound[i + 1] == 0xDA) scan = i + 2 + (size_t(sound[i + 2]) << 8 | sound[i + 3]);
  ASSERT_GT(scan, 0u);
  std::vector<uint8_t> damaged = sound;
  for (size_t i = 0; i < (sound.size() - scan) / 4; ++i) damaged[scan + (sound.size() - scan) / 3 + i] = uint8_t(i * 53 % 255);
  std::vector<uint8_t> cut(sound.begin(), sound.begin() + long(scan + (sound.size() - scan) / 3));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  for (int i = 0; i < 6; ++i) {
    putFile(frames + "/f" + std::to_string(i) + ".jpg", i == 2 ? damaged : i == 4 ? cut : sound);
  }
  const std::string out = root + "/out";
  const ProgramRun r = run(kFailingProbe + " --input " + q(frames) + " --output " + q(out) + " --quiet");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("Cannot read the image \"" + frames + "/f2.jpg\": the JPEG data is damaged (libjpeg"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Cannot read the image \"" + frames + "/f4.jpg\": the JPEG data is damaged (libjpeg"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Corrupt JPEG data"), std::string::npos) << r.output;
  // The probe asks for each frame's neighbours: only frame 0 needs neither.
  EXPECT_EQ(writtenFrames(out), (std::set<int>{0})) << r.output;

  for (const char* name : {"/f2.jpg", "/f4.jpg"}) {
    const ProgramRun profile =
        run(q(frames + name) + " " + q(root + "/profile.dnp"), {}, VV_AUTOPROFILE_PROGRAM);
    EXPECT_EQ(profile.status, 2) << profile.output;
    EXPECT_NE(profile.output.find("autoprofile: Cannot read the image \"" + frames + name +
                                  "\": the JPEG data is damaged (libjpeg"),
              std::string::npos)
        << profile.output;
    EXPECT_NE(profile.output.find("Corrupt JPEG data"), std::string::npos) << profile.output;
  }
}

}  // namespace
