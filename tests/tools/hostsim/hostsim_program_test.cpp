// The probe plug-in loaded with dlopen, and the hostsim program: its help,
// its refusals of bad arguments and files, a generated clip rendered and
// written as TIFF frames, and the main job in small: the real plug-in with a
// default profile that autoprofile built from the written first frame.
#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/project_file.h"
#include "tools/hostsim/host_sim.h"
#include "tests/tools/hostsim/program_run.h"
#include "tests/support/temp_folder_test.h"
#include "tests/support/unusable_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using hostsimtest::ProgramRun;
using hostsimtest::run;

// The quotes keep the path one argument in the command text that run takes as a single string,
// even if the path holds blanks. Code that loads the library directly, as the first test does,
// uses the bare macro instead.
const std::string kPlugin = std::string("'") + VV_PROBE_PLUGIN_PATH + "'";

// Works on HostSim inside the test process, without starting the hostsim program. The order
// matters: the plug-in is loaded first, then globalSetup runs, and only then are the registered
// name and the last command read.
TEST(HostSimPlugin, LoadsThePlugInWithDlopen) {
  HostSim host;
  std::string error;
  // An assertion that stops the test, because the calls below go through the entry point that this
  // load finds.
  ASSERT_TRUE(host.loadPlugin(VV_PROBE_PLUGIN_PATH, &error)) << error;
  ASSERT_NE(host.entryPoint(), nullptr);
  EXPECT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.registeredName(), "Probe ");
  EXPECT_EQ(host.lastCommand().myVersion, 0x10001u);
  // The bad load is tried on a host that already holds a working plug-in, so the earlier success
  // must not hide the new failure.
  EXPECT_FALSE(host.loadPlugin("/bin/sh", &error));  // not a library with the entry function
  EXPECT_FALSE(error.empty());
}

// Each bad command line must end with status 2 and name its own mistake. The rows of the table
// need no real plug-in; the two runs after it cover a plug-in and an input folder that are not
// there.
TEST(HostSimProgram, HelpAndBadArguments) {
  ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: hostsim --plugin PATH"), std::string::npos);
  EXPECT_NE(help.output.find("--generate WxHxN"), std::string::npos);
  // Every extension a frame may have.
  EXPECT_NE(help.output.find("(jpg, jpe, jpeg, tif, tiff)"), std::string::npos) << help.output;

  struct Case {
    const char* arguments;
    const char* message;
  };
  // The plug-in "x" in these rows cannot be loaded, so finding the message about the argument
  // shows that the arguments are checked before the plug-in is opened.
  const Case cases[] = {
      {"", "no plug-in given"},
      {"--plugin", "needs a value"},
      {"--plugin x --bogus 1", "unknown option --bogus"},
      {"--plugin x --format 12", "--format needs 8, 16 or 32"},
      {"--plugin x --generate 10x10", "--generate needs WxHxN"},
      {"--plugin x --generate 0x10x2", "--generate needs WxHxN"},
      {"--plugin x --api 13", "--api needs MAJOR.MINOR"},
      {"--plugin x --host TOOLONG", "--host needs four characters"},
      {"--plugin x --threads 0", "--threads needs 1 to 64"},
      {"--plugin x --generate 4x4x1 --input /tmp", "exclude each other"},
      {"--plugin x --generate 4x4x1 --no-render --output /tmp/x", "--no-render and --output exclude"},
      {"--plugin x --input /tmp --flat-patch 8", "--flat-patch needs --generate"},
      {"--plugin x --generate 4x4x1 --flat-patch 0", "--flat-patch needs a side"},
      {"--plugin x --write-input /tmp/x", "--write-input needs a clip"},
      {"--plugin x --generate 4x4x1 --edit nope", "--edit needs profile, settings or options"},
      {"--plugin x --edit settings", "--edit needs a clip"},
      {"--plugin x --generate 4x4x1 --screenshot /tmp/x.png", "--screenshot needs --edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2);
    // A plug-in that does not load also gives status 2, so the status alone would not tell which
    // refusal happened. The message does.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  const vvtest::UnusablePath unusable;
  const std::string noPlugin = unusable.missing("p.so");
  const ProgramRun absent = run("--plugin '" + noPlugin + "'");
  EXPECT_EQ(absent.status, 2);
  EXPECT_NE(absent.output.find("Cannot load the plug-in \"" + noPlugin + "\""), std::string::npos) << absent.output;
  const std::string noFolder = unusable.missing("folder");
  // The probe is named here, not "x", so that the plug-in loads and the missing input folder is
  // the one thing left to refuse.
  const ProgramRun missing = run("--plugin " + kPlugin + " --input '" + noFolder + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find(noFolder), std::string::npos) << missing.output;
}

// The third argument of run picks the program and the second, empty here, is the environment.
// Mistakes in the arguments give status 1 and an image that cannot be read gives 2, whereas
// hostsim answers both kinds with 2.
TEST(AutoprofileProgram, HelpAndBadArguments) {
  const ProgramRun help = run("--help", {}, VV_AUTOPROFILE_PROGRAM);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: autoprofile"), std::string::npos) << help.output;
  struct Case {
    const char* arguments;
    int status;
    const char* message;
  };
  // The first two rows have too few file names and get the usage text. The others have a mistake
  // of their own, which must be named.
  const Case cases[] = {
      {"", 1, "usage: autoprofile"},
      {"frame.tif", 1, "usage: autoprofile"},
      {"frame.tif out.dnp --device", 1, "--device needs a name"},
      {"--bogus frame.tif out.dnp", 1, "unknown option --bogus"},
      {"a.tif b.dnp c", 1, "too many arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun r = run(c.arguments, {}, VV_AUTOPROFILE_PROGRAM);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  const vvtest::UnusablePath unusable;
  const std::string noFrame = unusable.missing("frame.tif");
  const ProgramRun missing =
      run("'" + noFrame + "' '" + unusable.missing("never.dnp") + "'", {}, VV_AUTOPROFILE_PROGRAM);
  EXPECT_EQ(missing.status, 2);
  // The message has to carry the path, the numeric code and the reason in words, so a change to
  // any of the three shows up here.
  EXPECT_NE(missing.output.find("Cannot read the image \"" + noFrame + "\" (code 1): the file does not exist"),
            std::string::npos)
      << missing.output;
}

// Returns the whole file as one string. A file that does not open gives an empty string, not an
// error, so callers check for an empty result where the file has to exist.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The two figures of a report line "NAME: A WORD, B WORD".
bool reportFigures(const std::string& report, const std::string& name, double* a, double* b) {
  // The two blanks and the colon belong to the search text, so a name is found only as the label
  // of an indented line and not where it turns up inside other words. The first such line counts.
  const size_t at = report.find("  " + name + ":");
  if (at == std::string::npos) return false;
  // Skips the two blanks, the name and the colon. For "PSNR" that is 4 + 3 = 7 characters, which
  // leaves p just behind the colon; strtod passes over the padding that follows.
  const char* p = report.c_str() + at + name.size() + 3;
  char* end = nullptr;
  *a = std::strtod(p, &end);
  // No number was read. A line such as "flat-area noise: not measured" ends here with false, so a
  // caller cannot take it for a figure of zero.
  if (end == p) return false;
  // The search starts behind the first number and passes over its unit word to the comma. In "1.20
  // s, 6.67 frames" the second strtod therefore starts at " 6.67".
  const char* comma = std::strchr(end, ',');
  if (!comma) return false;
  *b = std::strtod(comma + 1, &end);
  // False when no number follows the comma. By then the first figure is already stored, so the
  // outputs count only when the result is true.
  return end != comma + 1;
}

// Folders of one run, removed afterwards.
class DemoFolders : public vvtest::TempFolderTest {
 protected:
  DemoFolders() : TempFolderTest("hostsim_demo") {}
};

// Three programs' runs build on each other: hostsim writes the noisy frames, autoprofile makes a
// profile from the first one, and hostsim renders the clip with that profile and once more without
// it. The run without a profile shows that the gain comes from the profile.
TEST_F(DemoFolders, DefaultProfileFromTheWrittenFirstFrameDenoisesTheClip) {
  const std::string plugin = std::string("'") + VV_PLUGIN_PATH + "'";
  // The same arguments serve the writing run and the renders, so the profile describes the noise
  // of the clip that is rendered later. The patch of side 110 fits into the height of 120 and
  // gives autoprofile a uniform area to find.
  const std::string clip = " --generate 160x120x6 --flat-patch 110";
  const ProgramRun inputs =
      run("--plugin " + plugin + clip + " --write-input '" + root + "/input' --no-render --quiet");
  ASSERT_EQ(inputs.status, 0) << inputs.output;
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(FrameFiles::listImages(root + "/input", &files, &error)) << error;
  ASSERT_EQ(files.size(), 6u);
  // This file goes to autoprofile next, so the test makes sure that the list starts with the first
  // frame of the clip.
  EXPECT_EQ(files[0], root + "/input/frame_00000.tif");

  const ProgramRun profiled = run("'" + files[0] + "' '" + root + "/profile.dnp'", {}, VV_AUTOPROFILE_PROGRAM);
  ASSERT_EQ(profiled.status, 0) << profiled.output;
  EXPECT_NE(profiled.output.find("uniform area found"), std::string::npos) << profiled.output;

  // The preferences as the demo writes them: the profile file is the
  // default profile (a quoted INI value); without it the effect has no
  // profile and leaves the noise alone.
  struct Case {
    const char* name;
    bool withProfile;
  };
  for (const Case c : {Case{"with", true}, Case{"without", false}}) {
    SCOPED_TRACE(c.name);
    const std::string settings = root + "/settings_" + c.name, out = root + "/out_" + c.name;
    // Each case has its own settings and output folder, so nothing from the first render can reach
    // the second. mkdir fails on a folder that exists, which makes this a check for a fresh start
    // as well.
    ASSERT_EQ(mkdir(settings.c_str(), 0777), 0);
    {
      // The braces around the stream close it at their end, so the whole text is in the file
      // before the program starts and reads it.
      std::ofstream ini(settings + "/Settings.ini");
      if (c.withProfile) {
        ini << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root << "/profile.dnp\"\n";
      } else {
        ini << "DefProfileMethod=0\n";
      }
    }
    const ProgramRun r = run("--plugin " + plugin + clip + " --threads 2 --output '" + out + "'",
                             "VV4AE_PATH='" + settings + "' QT_QPA_PLATFORM=offscreen CI=true");
    // Without a profile the program still writes its frames and report, but says with status 3
    // that nothing was filtered. The checks below therefore apply to both cases.
    ASSERT_EQ(r.status, c.withProfile ? 0 : 3) << r.output;
    EXPECT_NE(r.output.find("[6/6] frame"), std::string::npos) << r.output;  // progress
    const std::string report = readFile(out + "/report.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_NE(r.output.find(report), std::string::npos) << r.output;  // printed as written
    EXPECT_NE(report.find("6 frame(s) of 160x120, 8-bit"), std::string::npos) << report;
    EXPECT_NE(report.find("frames per second"), std::string::npos) << report;
    double psnrBefore = 0, psnrAfter = 0, noiseBefore = 0, noiseAfter = 0;
    ASSERT_TRUE(reportFigures(report, "PSNR", &psnrBefore, &psnrAfter)) << report;
    ASSERT_TRUE(reportFigures(report, "flat-area noise", &noiseBefore, &noiseAfter)) << report;
    // Noise of sigma 0.04 is about 10.2 on the 0..255 scale.
    EXPECT_NEAR(noiseBefore, 10.2, 0.5);
    if (c.withProfile) {
      // With about 10.2 before, the noise has to fall below about 10.2 / 2.5 = 4.1.
      EXPECT_LT(noiseAfter, noiseBefore / 2.5) << report;
      EXPECT_GT(psnrAfter, psnrBefore + 4.0) << report;
    } else {
      // The frames pass through unchanged, so both figures measure the same noise.
      EXPECT_NEAR(noiseAfter, noiseBefore, 0.1) << report;
    }
    HostFrame joined;
    ASSERT_TRUE(FrameFiles::read(out + "/side_by_side.tif", HostPixelFormat::argb8, &joined, &error)) << error;
    // Two pictures of 160 columns and 4 columns more, 324 in all; the height stays that of one
    // frame.
    EXPECT_EQ(joined.width(), 2 * 160 + 4);
    EXPECT_EQ(joined.height(), 120);
    ASSERT_TRUE(FrameFiles::listImages(out, &files, &error)) << error;
    // The vector still holds the names of an earlier listing, so listImages has to replace its
    // content: appending would give more than 7. The report in the same folder is no image and
    // does not count.
    EXPECT_EQ(files.size(), 7u);  // six frames and the side-by-side picture
  }
}

// The flat-area figure measures noise with or without a clean clip: six
// 1080p frames rendered as a generated clip (figures against its clean
// frames) and from their files (no clean frames) give figures within 10 %,
// and the report says where it measured.
TEST_F(DemoFolders, FlatAreaNoiseFromFilesAgreesWithTheGeneratedClip) {
  // Both renders use the same profile and the same noisy frames, once generated and once read from
  // the files written here. What differs is whether the program has clean frames to measure
  // against.
  const std::string plugin = std::string("'") + VV_PLUGIN_PATH + "'";
  const std::string clip = " --generate 1920x1080x6 --flat-patch 360";
  const std::string input = root + "/input";
  ASSERT_EQ(run("--plugin " + plugin + clip + " --write-input '" + input + "' --no-render --quiet").status, 0);
  const ProgramRun profiled =
      run("'" + input + "/frame_00000.tif' '" + root + "/profile.dnp'", {}, VV_AUTOPROFILE_PROGRAM);
  ASSERT_EQ(profiled.status, 0) << profiled.output;
  {
    std::ofstream ini(root + "/Settings.ini");
    ini << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root << "/profile.dnp\"\n";
  }
  const std::string environment = "VV4AE_PATH='" + root + "' QT_QPA_PLATFORM=offscreen CI=true";
  // The first index is the source of the frames, 0 for generated and 1 for files; the second is 0
  // for the noise before filtering and 1 for the noise after it.
  double figures[2][2] = {};
  const char* where[2] = {"measured where the clean frames are flat\n",
                          "measured in the 16 x 16 blocks of the input that vary as noise alone does (no clean "
                          "clip)\n"};
  // The loop value serves as the index into figures and where, and it names the output folder. The
  // run from files gets no --generate, so it has no clean clip.
  for (int fromFiles = 0; fromFiles < 2; ++fromFiles) {
    const std::string out = root + "/out" + std::to_string(fromFiles);
    const ProgramRun r = run("--plugin " + plugin + (fromFiles ? " --input '" + input + "'" : clip) +
                                 " --threads 2 --output '" + out + "' --quiet",
                             environment);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string report = readFile(out + "/report.txt");
    ASSERT_TRUE(reportFigures(report, "flat-area noise", &figures[fromFiles][0], &figures[fromFiles][1])) << report;
    EXPECT_NE(report.find(where[fromFiles]), std::string::npos) << report;
  }
  // Ties the generated clip's figure to the known noise, 0.04 * 255 = 10.2. Without this check the
  // two measurements could agree with each other and both be wrong.
  EXPECT_NEAR(figures[0][0], 10.2, 0.5);  // noise of sigma 0.04
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "before" : "after");
    // Compared as a ratio, because the noise after filtering is much smaller than before it and
    // one absolute tolerance would not suit both. For 10.2 from the generated clip, the files may
    // give about 9.2 to 11.2.
    EXPECT_NEAR(figures[1][i] / figures[0][i], 1.0, 0.1) << figures[1][i] << " from files, " << figures[0][i];
  }
}

// Binary, so the bytes reach the file as given. The stream closes when the function returns, and
// an empty string still creates a file, of zero bytes, which the case of the empty profile needs.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Frames the effect hands back unchanged: the program says so and why, in a
// line of its own and in the report, and ends with status 3.
// The report's speed is the job's: frames over the wall-clock time from the
// start of the render to the last frame written, however the host's own
// work (making the frames here) overlaps the effect's. The probe works
// 150 ms a frame, so no render of 8 frames on N threads takes less than
// 1.2 s / N; the render is nearly all of the run.
TEST_F(DemoFolders, TheReportsFramesPerSecondComeFromTheWallClock) {
  constexpr int kFrames = 8;
  constexpr double kWorkSeconds = 0.15;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    // The clock starts before the program does, so the measured time also holds its start and its
    // end. That makes it an upper bound for the render time in the report.
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun r = run("--plugin " + kPlugin + " --generate 640x360x" + std::to_string(kFrames) +
                                 " --threads " + std::to_string(threads) + " --quiet",
                             "VV_PROBE_RENDER_MS=150");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.output;
    double seconds = 0, fps = 0;
    // Read from the program's printed text, since this run names no output folder.
    ASSERT_TRUE(reportFigures(r.output, "render time", &seconds, &fps)) << r.output;
    // Frames per second times seconds must give back the 8 frames. The 5 % allow 0.4 of a frame
    // for figures that are rounded when printed.
    EXPECT_NEAR(fps * seconds, kFrames, 0.05 * kFrames) << r.output;
    // One thread needs at least 8 * 0.15 = 1.2 s and four threads at least 0.3 s. A smaller figure
    // would mean that part of the render was left out of the time.
    EXPECT_GE(seconds, kFrames * kWorkSeconds / threads) << r.output;
    EXPECT_LE(seconds, wall) << r.output;
    // The lower bound leaves room for starting and ending the program: of a run of 2 s, the report
    // must count at least 0.8 * 2 - 0.3 = 1.3 s.
    EXPECT_GE(seconds, 0.8 * wall - 0.3) << "the run took " << wall << " s\n" << r.output;
    EXPECT_NE(r.output.find("the render waited "), std::string::npos) << r.output;
  }
}

// Each row sets up one cause in a folder of its own, and the same sentence has to appear in the
// printed text and in the report. The last row is the counter-check, a clip that is filtered.
TEST_F(DemoFolders, FramesThatPassThroughUnfilteredSayWhyAndExitWithThree) {
  const std::string plugin = std::string("'") + VV_PLUGIN_PATH + "'";
  const std::string ini = "/Settings.ini";
  struct Case {
    const char* name;
    const char* plugin;   // "real" or "probe"
    const char* clip;
    const char* settings;  // Settings.ini, null for none
    const char* profile;   // bytes of the profile file it names, null for none
    const char* reason;    // null: filtered, status 0
    // Rows leave this out unless a side is under 16. The clips of 400x1 and 7x5 set it to false,
    // while 24x16 just reaches the limit and is measured.
    bool flatMeasured = true;  // frames of 16 x 16 and more
  };
  // An "@" in the settings stands for the folder of the case, which is known only when the test
  // runs. The rows of 47x47 and 48x48 mark the two sides of the smallest size: the first is passed
  // through, the second is filtered.
  const Case cases[] = {
      // The plug-in writes its preferences file with its defaults.
      {"no preferences", "real", "64x48x2", nullptr, nullptr, "Settings.ini\" name no default profile (DefProfileMethod is missing;"},
      {"no default profile", "real", "64x48x2", "DefProfileMethod=0\n", nullptr,
       "name no default profile (DefProfileMethod is 0; 3 names the file in DefaultNoiseProfile)"},
      {"random preferences", "real", "64x48x2", "\x01\x7fgarbage\xff\n", nullptr, "(DefProfileMethod is missing;"},
      {"missing profile", "real", "64x48x2", "DefProfileMethod=3\nDefaultNoiseProfile=\"@/p.dnp\"\n", nullptr,
       "/p.dnp\", which does not read (No such file or directory)"},
      {"empty profile", "real", "64x48x2", "DefProfileMethod=3\nDefaultNoiseProfile=\"@/p.dnp\"\n", "",
       "/p.dnp\", which does not read (the file is empty)"},
      {"damaged profile", "real", "64x48x2", "DefProfileMethod=3\nDefaultNoiseProfile=\"@/p.dnp\"\n",
       "not a profile at all", "/p.dnp\", which does not read (it is not a noise profile file)"},
      {"tiny frames", "probe", "24x16x2", nullptr, nullptr,
       "the frames (24x16) are under the smallest size the filters work on (48x48)"},
      {"one row", "probe", "400x1x2", nullptr, nullptr, "the frames (400x1) are under the smallest size", false},
      // The size alone: no profile makes frames that small filter, so the
      // missing profile (of preferences the user may never have made) is
      // not said.
      {"tiny frames, no profile", "real", "7x5x2", nullptr, nullptr,
       "the frames (7x5) are under the smallest size the filters work on (48x48)", false},
      {"just under the smallest size, no profile", "real", "47x47x2", nullptr, nullptr,
       "the frames (47x47) are under the smallest size the filters work on (48x48)"},
      {"smallest size", "probe", "48x48x2", nullptr, nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, because the plug-in may write its own preferences there and the next
    // case must not find them.
    const std::string folder = root + "/case" + std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // Works on a copy of the text, so the table stays as it is; a text without "@" comes back
    // unchanged.
    auto here = [&](std::string text) {
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, folder);
      return text;
    };
    if (c.settings) writeFile(folder + ini, here(c.settings));
    // The test is for a null pointer and not for an empty text: null leaves the file missing, ""
    // creates an empty one, and the two have to be reported with different reasons.
    if (c.profile) writeFile(folder + "/p.dnp", c.profile);
    const std::string out = folder + "/out";
    const ProgramRun r = run("--plugin " + (std::string(c.plugin) == "real" ? plugin : kPlugin) + " --generate " +
                                 c.clip + " --output '" + out + "'",
                             "VV4AE_PATH='" + folder + "' QT_QPA_PLATFORM=offscreen CI=true");
    const std::string report = readFile(out + "/report.txt");
    // A row without a reason expects filtering, so the checks for the unfiltered line below do not
    // apply to it.
    if (!c.reason) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("unfiltered"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 3) << r.output;
    // Each clip in the table has two frames, hence "2 of 2".
    const std::string line = "the frames passed through unfiltered (2 of 2 rendered frame(s) unchanged): ";
    EXPECT_NE(r.output.find("\nhostsim: " + line), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(here(c.reason)), std::string::npos) << r.output;
    EXPECT_NE(report.find("  unfiltered:      " + line), std::string::npos) << report;
    EXPECT_NE(report.find(here(c.reason)), std::string::npos) << report;
    // Searching backwards from position 0 can match at the very start only, so this asks whether
    // the reason begins with the frame size.
    const bool small = std::string(c.reason).rfind("the frames (", 0) == 0;
    if (small) {
      // The reason must follow the line directly, which makes the size the first thing said. The
      // two checks after it make sure that neither the effect's own text nor the preferences are
      // brought in as a further cause.
      EXPECT_NE(r.output.find(line + c.reason), std::string::npos) << "the size is not the reason:\n" << r.output;
      EXPECT_EQ(r.output.find("the effect reports"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("DefProfileMethod"), std::string::npos) << r.output;
    }
    // Figures only where they were measured.
    EXPECT_EQ(report.find("flat-area noise: 0.00 before"), std::string::npos) << report;
    // Compares two truth values, so it fails both when the sentence is missing for small frames
    // and when it appears for frames that were measured.
    EXPECT_EQ(report.find("flat-area noise: not measured (the frames are under 16 x 16 pixels)") != std::string::npos,
              !c.flatMeasured)
        << report;
    EXPECT_EQ(r.output.find("flat-area noise 0.00 -> 0.00"), std::string::npos) << r.output;
    // The quoted text is what the real plug-in shows in its parameter 2; the probe has a button
    // there. For frames that are too small the effect's text is left out, as checked above.
    if (std::string(c.plugin) == "real" && !small) {
      EXPECT_NE(report.find("the effect reports \"< Profile Not Ready >\" (parameter 2), "), std::string::npos)
          << report;
    }
  }
}

// A range of --frames outside the clip is refused before anything is done.
TEST_F(DemoFolders, FramesOutsideTheClipAreRefused) {
  const std::string input = root + "/input";
  ASSERT_EQ(run("--plugin " + kPlugin + " --generate 48x48x6 --write-input '" + input + "' --no-render").status, 0);
  struct Case {
    const char* clip;
    const char* range;
    const char* message;
  };
  // A range is the first frame and a count. 10:5 and 6:1 start behind the last frame, 5, and lie
  // outside; 4:5 would need frames 4 to 8 and 2:9 frames 2 to 10, so they start inside and run
  // past the end.
  const Case cases[] = {
      {"--generate 48x48x6", "10:5", "--frames 10:5 lies outside the clip, which has 6 frame(s) (0 to 5)"},
      {"--generate 48x48x6", "6:1", "--frames 6:1 lies outside the clip, which has 6 frame(s) (0 to 5)"},
      {"--generate 48x48x6", "4:5", "--frames 4:5 runs past the end of the clip, which has 6 frame(s) (0 to 5)"},
      {"--input '@'", "2:9", "--frames 2:9 runs past the end of the clip, which has 6 frame(s) (0 to 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string clip = c.clip;
    // The input folder is known only at run time, so the row holds a mark for it. The quotes
    // around the mark stay and enclose the path.
    if (const size_t at = clip.find('@'); at != std::string::npos) clip.replace(at, 1, input);
    const std::string out = root + "/out";
    const ProgramRun r = run("--plugin " + kPlugin + " " + clip + " --frames " + c.range + " --output '" + out + "'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(std::string("hostsim: ") + c.message + "\n"), std::string::npos) << r.output;
    // This line is printed once the plug-in has been set up, so its absence shows that the refusal
    // came earlier.
    EXPECT_EQ(r.output.find("global set-up"), std::string::npos) << r.output;
    struct stat st{};
    EXPECT_NE(stat(out.c_str(), &st), 0) << "the output folder was made";
  }
  // The counterpart at the limit: 5:1 is the last frame alone and has to be accepted.
  const ProgramRun inside = run("--plugin " + kPlugin + " --input '" + input + "' --frames 5:1 --quiet");
  EXPECT_EQ(inside.status, 0) << inside.output;
  EXPECT_NE(inside.output.find("rendered 1 of 1 frames"), std::string::npos) << inside.output;
}

// With a render, --write-input writes each input frame beside the render
// (the frame is made once): the same files as a run that renders nothing.
TEST_F(DemoFolders, InputFramesWrittenBesideTheRenderAreTheClipsFrames) {
  // The first run writes the input frames and renders nothing; the second writes them while two
  // threads render. Frame by frame, the bytes must be the same.
  const std::string alone = root + "/alone", beside = root + "/beside";
  const std::string clip = " --generate 64x48x4 --flat-patch 20 --format 16";
  ASSERT_EQ(run("--plugin " + kPlugin + clip + " --write-input '" + alone + "' --no-render --quiet").status, 0);
  const ProgramRun r =
      run("--plugin " + kPlugin + clip + " --write-input '" + beside + "' --output '" + root + "/out' --threads 2");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("4 input frame(s) written to " + beside), std::string::npos) << r.output;
  for (const char* name : {"frame_00000.tif", "frame_00001.tif", "frame_00002.tif", "frame_00003.tif"}) {
    const std::string a = readFile(alone + "/" + name), b = readFile(beside + "/" + name);
    // Two missing files would both read as empty strings and compare as equal, so the comparison
    // below needs this check.
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_EQ(a, b) << name;
  }
}

// Two ways to lose input frames are refused with status 2: rendering into the folder that is read,
// and writing the input and the rendered frames, which use the same file names, into one folder.
TEST_F(DemoFolders, RefusesToWriteOverTheFramesItReads) {
  const std::string input = root + "/input";
  const ProgramRun written = run("--plugin " + kPlugin + " --generate 24x16x2 --write-input '" + input + "' --no-render");
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_NE(written.output.find("2 input frame(s) written"), std::string::npos) << written.output;
  // The "/." spells the same folder in another way, so comparing the two paths as plain text would
  // not find the clash.
  const ProgramRun same = run("--plugin " + kPlugin + " --input '" + input + "' --output '" + input + "/.'");
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.output.find("is or lies in the input folder"), std::string::npos) << same.output;
  const ProgramRun both = run("--plugin " + kPlugin + " --generate 24x16x2 --write-input '" + input +
                              "' --output '" + input + "'");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.output.find("name the same folder"), std::string::npos) << both.output;
}

// The editing window on the real plug-in where nobody could close it: the
// command runs and reports, the window stays closed (Cancel), and a
// screenshot asked for is missing.
TEST(HostSimProgram, EditsWithoutADisplay) {
  const std::string plugin = std::string("'") + VV_PLUGIN_PATH + "'";
  // This test does not use the fixture, so it makes its own folder and removes it at the end. The
  // process number keeps runs at the same time apart.
  const std::string settings = ::testing::TempDir() + "hostsim_edit_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(settings.c_str(), 0777), 0);
  const std::string environment = "VV4AE_PATH='" + settings + "' QT_QPA_PLATFORM=offscreen CI=true";
  for (const char* which : {"profile", "settings", "options"}) {
    SCOPED_TRACE(which);
    const ProgramRun r = run("--plugin " + plugin + " --generate 64x48x12 --no-render --edit " + which, environment);
    // From here on the checks do not stop the test when they fail, so the removal of the folder at
    // the end is always reached.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("editor (") + which +
                            "): result 0, changed parameters: none, re-render forced (out_flags bit 22): no"),
              std::string::npos)
        << r.output;
  }
  const ProgramRun shot = run("--plugin " + plugin + " --generate 64x48x12 --no-render --edit settings --screenshot '" +
                                  settings + "/editor.png'",
                              environment);
  // The same edit without a screenshot ends with 0 above; here a picture was asked for and cannot
  // be made, which is an error of its own.
  EXPECT_EQ(shot.status, 1) << shot.output;
  EXPECT_NE(shot.output.find("the editing window was not shown"), std::string::npos) << shot.output;
  std::filesystem::remove_all(settings);
}

TEST(HostSimProgram, RendersAGeneratedClipIntoTiffFrames) {
  // The folder is not made here; the program has to create it. The project file lies beside it and
  // not in it, so it needs its own removal at the end.
  const std::string dir = ::testing::TempDir() + "hostsim_program_" + std::to_string(getpid());
  const std::string project = dir + ".prj";
  const ProgramRun r = run("--plugin " + kPlugin + " --generate 48x48x3 --format 16 --threads 2 --output '" +
                    dir + "' --save-project '" + project + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("global set-up: 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("parameter 2 \"Go\" button  Press "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rendered 3 of 3 frames, 3 written"), std::string::npos) << r.output;
  // One line a frame, counted up, with its figures; no bare result codes.
  for (const char* line : {"  [1/3] frame ", "  [2/3] frame ", "  [3/3] frame "}) {
    const size_t at = r.output.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.output;
    // The search starts at the frame's own line, so figures printed before that line cannot
    // satisfy it.
    EXPECT_NE(r.output.find(" rendered, PSNR input ", at), std::string::npos) << r.output;
  }
  EXPECT_EQ(r.output.find("first error"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(": 0, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("PSNR input"), std::string::npos) << r.output;
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(FrameFiles::listImages(dir, &files, &error)) << error;
  ASSERT_EQ(files.size(), 4u);  // three frames and the side-by-side picture
  EXPECT_EQ(files[0], dir + "/frame_00000.tif");
  EXPECT_EQ(files[3], dir + "/side_by_side.tif");
  struct stat st{};
  EXPECT_EQ(stat((dir + "/report.txt").c_str(), &st), 0);
  HostFrame frame;
  // Read in the 16-bit format that the clip was rendered in; files[2] is the last frame, before
  // the side-by-side picture.
  ASSERT_TRUE(FrameFiles::read(files[2], HostPixelFormat::argb16, &frame, &error)) << error;
  EXPECT_EQ(frame.width(), 48);
  EXPECT_EQ(frame.height(), 48);

  // The saved project restores the clip's sequence data on the next run.
  const ProgramRun again = run("--plugin " + kPlugin + " --generate 48x48x1 --plain --quiet --load-project '" +
                        project + "'");
  EXPECT_EQ(again.status, 0) << again.output;
  // Sequence data restored from the project makes a new set-up needless, so no line about one may
  // appear.
  EXPECT_EQ(again.output.find("sequence set-up"), std::string::npos) << again.output;
  std::filesystem::remove_all(dir);
  std::remove(project.c_str());
}

}  // namespace

namespace {

// A project saved by the program, with the clip's sequence data changed by
// change, written to path.
void damageProject(const std::string& saved, const std::string& path,
                   const std::function<void(SequenceData&)>& change) {
  ProjectFile project;
  std::string error;
  // A failed assertion leaves this helper only, not the test that called it. The test then goes
  // on, and its next run has no damaged project to load.
  ASSERT_TRUE(project.read(saved, &error)) << error;
  ASSERT_EQ(project.entries.size(), 1u);
  // The size is checked before the bytes are treated as SequenceData, so that change works on a
  // complete block.
  ASSERT_EQ(project.entries[0].bytes.size(), size_t(kSequenceDataBytes));
  // The cast gives change the project's own bytes and not a copy, so its edits are in what write
  // stores.
  change(*reinterpret_cast<SequenceData*>(project.entries[0].bytes.data()));
  ASSERT_TRUE(project.write(path, &error)) << error;
}


// Damage in a saved project, as the program shows it: settings that held a
// value that is no number render with it at its factory value, and the
// effect's log line says so (status 0, the frames are filtered); a profile
// area or a default profile file whose fine-tune levels are damaged is
// refused, the frames pass through unfiltered, and the line says why
// (status 3).
TEST_F(DemoFolders, DamagedProjectsAndProfilesSayWhatWasDamaged) {
  // A sound profile and a sound project come first, and each damaged project is made from that
  // saved one with a single part changed. A different result can then be put down to that part.
  const std::string plugin = std::string("'") + VV_PLUGIN_PATH + "'";
  const std::string clip = " --generate 160x120x3 --flat-patch 110";
  ASSERT_EQ(run("--plugin " + plugin + clip + " --write-input '" + root + "/input' --no-render --quiet").status, 0);
  ASSERT_EQ(run("'" + root + "/input/frame_00000.tif' '" + root + "/profile.dnp'", {}, VV_AUTOPROFILE_PROGRAM).status,
            0);
  const std::string settings = root + "/settings";
  ASSERT_EQ(mkdir(settings.c_str(), 0777), 0);
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // next run reads it.
  std::ofstream(settings + "/Settings.ini") << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root
                                            << "/profile.dnp\"\n";
  const std::string environment = "VV4AE_PATH='" + settings + "' QT_QPA_PLATFORM=offscreen CI=true";
  const std::string saved = root + "/sound.prj";
  const ProgramRun sound = run("--plugin " + plugin + clip + " --quiet --save-project '" + saved + "'", environment);
  ASSERT_EQ(sound.status, 0) << sound.output;
  // The sound project must not bring up the message, or finding it in the next run would prove
  // nothing.
  EXPECT_EQ(sound.output.find("held damaged values"), std::string::npos) << sound.output;

  const std::string nanSettings = root + "/nan_settings.prj";
  damageProject(saved, nanSettings, [](SequenceData& block) {
    // Only one filter setting is damaged and the profile stays sound, so the frames can still be
    // filtered. The value comes back as its factory value, 1.
    block.clipSettings.frequencyReductionAmounts[0] = std::numeric_limits<float>::quiet_NaN();
  });
  const ProgramRun mended = run("--plugin " + plugin + clip + " --quiet --load-project '" + nanSettings + "'",
                                environment);
  EXPECT_EQ(mended.status, 0) << mended.output;
  EXPECT_NE(mended.output.find("The clip's stored filter settings held damaged values"), std::string::npos)
      << mended.output;
  EXPECT_NE(mended.output.find("frequencyReductionAmounts[0] nan -> 1 (factory value)"), std::string::npos)
      << mended.output;
  double before = 0, after = 0;
  ASSERT_TRUE(reportFigures(mended.output, "flat-area noise", &before, &after)) << mended.output;
  EXPECT_LT(after, before / 2.5) << mended.output;

  NoiseProfile damagedProfile;
  bool rebuild = false;
  ASSERT_EQ(damagedProfile.loadFromFile((root + "/profile.dnp").c_str(), &rebuild), 0);
  // Two kinds of damage, a value that is no number and a negative factor, at different levels of
  // the profile. Writing accepts both; the refusal comes when the profile is read.
  damagedProfile.levels[0][4].value = std::numeric_limits<float>::quiet_NaN();
  damagedProfile.levels[2][1].bandFactors[0] = -2.0f;
  const std::string nanProfile = root + "/nan_profile.prj";
  damageProject(saved, nanProfile, [&](SequenceData& block) {
    int64_t size = 0;
    // Puts the damaged profile into the project's own profile area, limited to its size, and
    // leaves the filter settings beside it as they were saved.
    ASSERT_EQ(damagedProfile.writeToBuffer(block.profileArea, kProfileAreaBytes, &size, false), 0);
  });
  const ProgramRun refused = run("--plugin " + plugin + clip + " --quiet --load-project '" + nanProfile + "'",
                                 environment);
  // The preferences still name a sound default profile at this point, and the status is 3 all the
  // same: the default does not step in for a clip whose own profile is damaged.
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find("whose profile area does not read: it is damaged (a read or format error)"),
            std::string::npos)
      << refused.output;
  ASSERT_TRUE(reportFigures(refused.output, "flat-area noise", &before, &after)) << refused.output;
  EXPECT_NEAR(after, before, 0.01) << refused.output;

  // Overwrites the default profile only now, because the preferences of all the runs above name
  // this file and loadFromFile needed it sound.
  ASSERT_EQ(damagedProfile.saveToFile((root + "/profile.dnp").c_str(), false), 0);
  // No project is loaded, so the clip has no stored profile and depends on the default one. The
  // same damage is now met in the file and reported in the words used for default profiles.
  const ProgramRun defaultRefused = run("--plugin " + plugin + clip + " --quiet", environment);
  EXPECT_EQ(defaultRefused.status, 3) << defaultRefused.output;
  EXPECT_NE(defaultRefused.output.find("which does not read (it is damaged (a read or format error))"),
            std::string::npos)
      << defaultRefused.output;
}

}  // namespace
