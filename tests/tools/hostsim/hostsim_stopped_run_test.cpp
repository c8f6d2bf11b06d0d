// Runs that end early: out of memory (the engine allocator's fault hook, set
// through the environment of the tools' test builds) or a frame that cannot
// be written, into a folder that holds a whole earlier run of another clip.
// Afterwards every file at one of the run's names is the run's own, and the
// report's counts and lists are those of the files on disk. The profile tool
// out of memory at any step ends with status 4 and keeps the old profile.
#include "tests/support/temp_folder_test.h"
#include "tests/tools/hostsim/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace stoppedruntest {

using hostsimtest::ProgramRun;
using hostsimtest::run;

const std::string kProbe = std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "'";

// The environment of a run with the allocator's fault hook. Under the
// sanitizers a build given up for want of memory is not checked for blocks
// left at exit: what is asked here is its status and its words.
std::string faulty(const std::string& settings) {
#ifdef VV_ASAN_BUILD
  return "ASAN_OPTIONS=detect_leaks=0 " + settings;
#else
  return settings;
#endif
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::string frameName(int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%05d.tif", frame);
  return name;
}

class HostSimStoppedRun : public vvtest::TempFolderTest {
 protected:
  HostSimStoppedRun() : TempFolderTest("hostsim_stopped") {}

  // A whole run of another clip (its frames, side_by_side.tif, report.txt) into a new folder.
  std::string earlierRun(const std::string& name) {
    const std::string out = root + "/" + name;
    EXPECT_EQ(run(kProbe + " --generate 48x48x8 --seed 9 --output " + q(out) + " --quiet").status, 0);
    return out;
  }

  // The folder against its report: each frame file is the reference run's
  // frame and counted as written; every other frame of the eight is on the
  // failed or the unfinished list, once; the side-by-side picture is there
  // only when the report names it; the clip line, the rate, the figures'
  // basis and the input table count the frames written.
  void expectFolderAsReported(const std::string& out, const std::string& reference, bool inputTable) {
    const std::string report = fileBytes(out + "/report.txt");
    ASSERT_FALSE(report.empty()) << out;
    SCOPED_TRACE(report);
    std::set<int> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename();
      if (name.compare(0, 6, "frame_") == 0 && entry.is_regular_file()) files.insert(std::stoi(name.substr(6, 5)));
    }
    for (int frame : files) {
      EXPECT_TRUE(fileBytes(out + "/" + frameName(frame)) == fileBytes(reference + "/" + frameName(frame)))
          << frameName(frame) << " is not this run's";
    }
    const int written = int(files.size());
    EXPECT_NE(report.find("frame_NNNNN.tif, " + std::to_string(written) + " of 8 written\n"), std::string::npos);
    EXPECT_NE(report.find(", 8 frame(s) of 48x48,"), std::string::npos);
    EXPECT_NE(report.find("frames per second (" + std::to_string(written) + " frame(s) written;"), std::string::npos);
    if (written > 0) {
      EXPECT_NE(report.find(", over " + std::to_string(written) + " frame(s) written\n"), std::string::npos);
    }
    if (written > 0 && report.find("  PSNR:            no clean clip") == std::string::npos) {
      EXPECT_NE(report.find("(mean over " + std::to_string(written) + " frame(s) written)"), std::string::npos);
    }
    EXPECT_EQ(exists(out + "/side_by_side.tif"),
              report.find("  side by side:    " + out + "/side_by_side.tif (") != std::string::npos);
    // The lists: "frame N: why" and "frames A to B: why" under their headings.
    std::set<int> listed;
    const std::regex group("\n {19}frames? ([0-9]+)(?: to ([0-9]+))?: ");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), group); it != std::sregex_iterator(); ++it) {
      const int from = std::stoi((*it)[1]), to = (*it)[2].matched ? std::stoi((*it)[2]) : from;
      for (int frame = from; frame <= to; ++frame) {
        EXPECT_TRUE(listed.insert(frame).second) << "frame " << frame << " is listed twice";
        EXPECT_EQ(files.count(frame), 0u) << "frame " << frame << " is written and listed";
      }
    }
    EXPECT_EQ(int(listed.size()) + written, 8);
    if (inputTable) {
      std::set<int> tabled;
      const std::regex row("\n  frame_([0-9]{5})\\.tif  ");
      for (auto it = std::sregex_iterator(report.begin(), report.end(), row); it != std::sregex_iterator(); ++it) {
        tabled.insert(std::stoi((*it)[1]));
      }
      EXPECT_EQ(tabled, files);
    }
  }
};

// The host runs out of memory while it reads the frames (at the first,
// a middle and a late read), on one host thread and on eight.
TEST_F(HostSimStoppedRun, OutOfMemoryLeavesNoEarlierFileAtTheRunsNames) {
  const std::string frames = root + "/frames", reference = root + "/reference";
  ASSERT_EQ(run(kProbe + " --generate 48x48x8 --write-input " + q(frames) + " --no-render --quiet").status, 0);
  const ProgramRun counted = run(kProbe + " --input " + q(frames) + " --output " + q(reference) + " --quiet",
                                 "VV_COUNT_ALLOCATIONS=1", VV_HOSTSIM_FAULTS_PROGRAM);
  ASSERT_EQ(counted.status, 0) << counted.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(counted.output, m, std::regex("allocation attempts: ([0-9]+)"))) << counted.output;
  const long attempts = std::stol(m[1]);
  ASSERT_GE(attempts, 8);
  for (const int threads : {1, 8}) {
    for (const long from : {1L, attempts / 2, attempts * 7 / 8}) {
      const std::string out = earlierRun("out" + std::to_string(threads) + "_" + std::to_string(from));
      SCOPED_TRACE(out);
      const ProgramRun r = run(kProbe + " --input " + q(frames) + " --threads " + std::to_string(threads) +
                                   " --output " + q(out) + " --quiet",
                               faulty("VV_FAIL_ALLOCATIONS_FROM=" + std::to_string(from)), VV_HOSTSIM_FAULTS_PROGRAM);
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("hostsim: the host ran out of memory for the frames"), std::string::npos) << r.output;
      expectFolderAsReported(out, reference, true);
      const std::string report = fileBytes(out + "/report.txt");
      EXPECT_NE(report.find("  stopped:         the host ran out of memory for the frames"), std::string::npos)
          << report;
      // Out of memory from the first read on, one frame at a time: the first
      // render fails and the run stops there.
      if (from == 1 && threads == 1) {
        EXPECT_NE(report.find("frames 1 to 7: not rendered: the run stopped after the host ran out of memory"),
                  std::string::npos)
            << report;
      }
    }
  }
}

// A frame that cannot be written (a folder stands at its name) stops the
// run there, on one host thread and on eight; the later frames an earlier
// run left are gone, and the report counts what is on disk.
TEST_F(HostSimStoppedRun, AWriteFailureLeavesNoEarlierFileAtTheRunsNames) {
  const std::string reference = root + "/reference";
  ASSERT_EQ(run(kProbe + " --generate 48x48x8 --output " + q(reference) + " --quiet").status, 0);
  for (const int threads : {1, 8}) {
    const std::string out = earlierRun("out" + std::to_string(threads));
    SCOPED_TRACE(out);
    const std::string blocked = out + "/frame_00003.tif";
    ASSERT_TRUE(std::filesystem::remove(blocked));
    ASSERT_TRUE(std::filesystem::create_directories(blocked + "/kept"));
    const ProgramRun r = run(kProbe + " --generate 48x48x8 --threads " + std::to_string(threads) + " --output " +
                             q(out) + " --quiet");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("hostsim: Cannot write \"" + blocked + "\": "), std::string::npos) << r.output;
    EXPECT_TRUE(exists(blocked + "/kept"));  // what is not a file of the run stays
    std::filesystem::remove_all(blocked);
    expectFolderAsReported(out, reference, false);
    const std::string report = fileBytes(out + "/report.txt");
    EXPECT_NE(report.find("                   frame 3: not written: Cannot write \"" + blocked + "\""),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(" frame(s) rendered, "), std::string::npos) << report;
  }
}

// Out of memory at each step of building a profile (reading the frame, the
// uniform-area search, measuring the noise, tuning) is named as such, ends
// with status 4, and an existing profile file stays as it was.
TEST_F(HostSimStoppedRun, TheProfileToolOutOfMemoryAtAnyStepSaysSoAndKeepsTheOldProfile) {
  const std::string frames = root + "/frames", profile = root + "/profile.dnp";
  ASSERT_EQ(run(kProbe + " --generate 160x120x1 --flat-patch 110 --write-input " + q(frames) + " --no-render --quiet")
                .status,
            0);
  const std::string frame = q(frames + "/frame_00000.tif");
  ASSERT_EQ(run(frame + " " + q(profile), {}, VV_AUTOPROFILE_PROGRAM).status, 0);
  const std::string old = fileBytes(profile);
  ASSERT_FALSE(old.empty());
  const ProgramRun counted = run(frame + " " + q(root + "/counted.dnp"), "VV_COUNT_ALLOCATIONS=1",
                                 VV_AUTOPROFILE_FAULTS_PROGRAM);
  ASSERT_EQ(counted.status, 0) << counted.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(counted.output, m, std::regex("allocation attempts: ([0-9]+)"))) << counted.output;
  const long attempts = std::stol(m[1]);
  // Attempts spread over the whole build, so that each step has some (the
  // count varies a little with the workers' timing: the last stays short of it).
  std::set<std::string> steps;
  for (int k = 0; k <= 12; ++k) {
    const long from = std::max(1L, k < 12 ? attempts * k / 12 : attempts * 39 / 40);
    SCOPED_TRACE(from);
    const ProgramRun r = run(frame + " " + q(profile), faulty("VV_FAIL_ALLOCATIONS_FROM=" + std::to_string(from)),
                             VV_AUTOPROFILE_FAULTS_PROGRAM);
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_EQ(r.output.find("cancelled"), std::string::npos) << r.output;
    std::smatch said;
    const bool named = std::regex_search(
        r.output, said, std::regex("autoprofile: building the profile failed: out of memory \\(([a-z ]+)"));
    EXPECT_TRUE(named) << r.output;
    if (named) steps.insert(said[1]);
    EXPECT_TRUE(fileBytes(profile) == old) << "the old profile was replaced";
  }
  for (const char* step : {"reading the frame", "searching the frame for a uniform area",
                           "measuring the noise of the area", "tuning the profile on the frame"}) {
    EXPECT_EQ(steps.count(step), 1u) << step;
  }
}

}  // namespace stoppedruntest
