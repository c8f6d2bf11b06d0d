// The hostsim program's outputs and messages: every folder it writes into
// checked before anything is done (resolved paths, parents made, the lock of
// a run), frame files of an earlier run named, write failures with the
// system's reason stopping the run, the host's own allocation failures
// ending it with its message, and a message of its own for each kind of bad
// argument.
#include "tests/support/temp_folder_test.h"
#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/tools/hostsim/program_run.h"
#include "tools/hostsim/frame_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostsimtest::ProgramRun;
using hostsimtest::run;

const std::string kProbeRun = std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "'";

bool pathExists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::string readRunText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> entryNames(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path().filename());
  return found;
}

class HostSimRun : public vvtest::TempFolderTest {
 protected:
  HostSimRun() : TempFolderTest("hostsim_run") {}
};

// Whatever path leads to the frames folder or a folder in it, nothing is
// written there (not even the lock or the folder), and nothing is set up.
TEST_F(HostSimRun, RefusesEveryPathToTheFramesFolderBeforeWritingAnything) {
  const std::string input = root + "/input";
  ASSERT_EQ(run(kProbeRun + " --generate 48x48x2 --write-input " + q(input) + " --no-render --quiet").status, 0);
  ASSERT_EQ(symlink(input.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink(root.c_str(), (root + "/up").c_str()), 0);
  const std::set<std::string> before = entryNames(input);
  for (const std::string option : {"--output", "--write-input"}) {
    for (const std::string& path : {input + "/.", root + "/link", root + "/link/", root + "/up/input",
                                    root + "/input/../link", root + "/missing/../input", root + "/link/sub",
                                    input + "/sub/deeper"}) {
      SCOPED_TRACE(option + " " + path);
      const ProgramRun r = run(kProbeRun + " --input " + q(root + "/link") + " " + option + " " + q(path));
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_NE(r.output.find(option == "--output" ? "is or lies in the input folder" : "names the input folder"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find("global set-up"), std::string::npos) << r.output;
      EXPECT_EQ(entryNames(input), before);
    }
  }
  EXPECT_FALSE(pathExists(root + "/missing"));
}

// Output folders are made with their parents before any work; one that
// cannot be made is refused before anything is set up.
TEST_F(HostSimRun, MakesMissingParentsAndChecksEveryOutputFirst) {
  const ProgramRun made = run(kProbeRun + " --generate 48x48x2 --write-input " + q(root + "/a/b/in") + " --output " +
                              q(root + "/c/d/out") + " --quiet");
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(pathExists(root + "/a/b/in/frame_00001.tif"));
  EXPECT_TRUE(pathExists(root + "/c/d/out/frame_00001.tif"));

  std::ofstream(root + "/file") << "x";
  struct Case {
    std::string arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--write-input " + q(root + "/file/in"), "\"" + root + "/file\" is not a folder"},
      {"--output " + q(root + "/file/x/out"), "\"" + root + "/file\" is not a folder"},
      {"--output " + q(root + "/file"), "\"" + root + "/file\" is not a folder"},
      {"--output " + q(root + "/ok") + " --save-project " + q(root + "/file/p.prj"),
       "Cannot write \"" + root + "/file/p.prj\": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun r = run(kProbeRun + " --generate 48x48x2 " + c.arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("hostsim: " + c.message + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("global set-up"), std::string::npos) << r.output;
  }
}

// Frame files of an earlier run that this run does not write over stay,
// and the run says how many there are.
TEST_F(HostSimRun, NamesTheFramesAnEarlierRunLeft) {
  const std::string out = root + "/out";
  ASSERT_EQ(run(kProbeRun + " --generate 48x48x5 --output " + q(out) + " --quiet").status, 0);
  std::ofstream(out + "/frame_00009.tiff") << "not one of ours";
  const ProgramRun again = run(kProbeRun + " --generate 48x48x5 --frames 1:2 --output " + q(out) + " --quiet");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("hostsim: warning: \"" + out +
                              "\" holds 3 frame file(s) of an earlier run that this run does not replace; they "
                              "are left as they are\n"),
            std::string::npos)
      << again.output;
  EXPECT_NE(readRunText(out + "/report.txt").find("  earlier frames:  3 frame file(s) of an earlier run left in " + out),
            std::string::npos);
  for (const char* name : {"frame_00000.tif", "frame_00003.tif", "frame_00004.tif", "frame_00009.tiff"}) {
    EXPECT_TRUE(pathExists(out + "/" + name)) << name;
  }
  const ProgramRun same = run(kProbeRun + " --generate 48x48x5 --output " + q(out) + " --quiet");
  EXPECT_EQ(same.output.find("warning"), std::string::npos) << same.output;
}

// A second run into a folder another run writes refuses it; a lock file a
// finished or killed run left holds nothing.
TEST_F(HostSimRun, ASecondRunRefusesAFolderAnotherRunWrites) {
  const std::string out = root + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  std::ofstream(out + "/.hostsim-lock") << "12345\n";  // left behind
  const int held = open((out + "/.hostsim-lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  for (const std::string option : {"--output", "--write-input"}) {
    SCOPED_TRACE(option);
    const ProgramRun r = run(kProbeRun + " --generate 48x48x2 " + option + " " + q(out) + (option == "--write-input" ? " --no-render" : ""));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("hostsim: another run is writing into the folder \"" + out +
                            "\" (process 12345); wait until it ends or choose another folder\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("global set-up"), std::string::npos) << r.output;
  }
  EXPECT_FALSE(pathExists(out + "/frame_00000.tif"));
  close(held);
  const ProgramRun free = run(kProbeRun + " --generate 48x48x2 --output " + q(out) + " --quiet");
  EXPECT_EQ(free.status, 0) << free.output;
  EXPECT_TRUE(pathExists(out + "/frame_00001.tif"));
}

// A frame that cannot be written stops the run there, with the system's
// reason; the report says how many frames were written of how many, and no
// temporary file is left.
TEST_F(HostSimRun, AFrameThatCannotBeWrittenStopsTheRun) {
  const std::string out = root + "/out";
  // No file may grow past 3 KiB (a frame takes 7 KiB, the report less); the
  // signal a longer write raises is ignored, so the write fails instead.
  const ProgramRun r = run(kProbeRun + " --generate 48x48x6 --output " + q(out) + " --quiet",
                           "trap '' XFSZ; ulimit -f 6;");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("hostsim: Cannot write \"" + out + "/frame_00000.tif\": File too large\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("hostsim: stopped: 0 of 6 frame(s) written to " + out + "\n"), std::string::npos)
      << r.output;
  const std::string report = readRunText(out + "/report.txt");
  EXPECT_NE(report.find("  stopped:         Cannot write \"" + out + "/frame_00000.tif\": File too large\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("frame_NNNNN.tif, 0 of 6 written\n"), std::string::npos) << report;
  EXPECT_EQ(entryNames(out), (std::set<std::string>{".hostsim-lock", "report.txt"}));
}

// A link planted in the output folder, at any name the run writes or once
// wrote through, never leads the run to write into the frames it reads.
TEST_F(HostSimRun, LinksInTheOutputFolderAreNeverWrittenThrough) {
  const std::string frames = root + "/frames";
  ASSERT_EQ(run(kProbeRun + " --generate 48x48x4 --write-input " + q(frames) + " --no-render --quiet").status, 0);
  std::map<std::string, std::string> before;
  for (const std::string& name : entryNames(frames)) before[name] = readRunText(frames + "/" + name);
  struct Case {
    std::string name;  // in the output folder, a link to frame 3
    int status;
  };
  const Case cases[] = {
      {"frame_00001.tif.partial", 0}, {"report.txt.partial", 0}, {"side_by_side.tif.partial", 0},
      {"frame_00001.tif", 0},         {"report.txt", 0},         {"side_by_side.tif", 0},
      {".hostsim-lock", 2},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = root + "/out" + std::to_string(index++);
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(symlink((frames + "/frame_00003.tif").c_str(), (out + "/" + c.name).c_str()), 0);
    const ProgramRun r = run(kProbeRun + " --input " + q(frames) + " --output " + q(out) + " --quiet");
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const auto& [name, bytes] : before) EXPECT_TRUE(readRunText(frames + "/" + name) == bytes) << name;
    EXPECT_EQ(entryNames(frames).size(), before.size());
    if (c.status == 2) {
      EXPECT_NE(r.output.find("is a link or not a plain file; remove it and run again"), std::string::npos)
          << r.output;
    }
  }
}

// A lock file that is a link, in any folder the run writes into, is refused
// before any folder is made or written.
TEST_F(HostSimRun, ALockThatIsALinkIsRefusedBeforeAnythingIsWritten) {
  const std::string in = root + "/in", out = root + "/out", mine = root + "/mine.txt";
  ASSERT_EQ(mkdir(in.c_str(), 0777), 0);
  std::ofstream(mine) << "the user's file";
  for (const std::string& target : {mine, root + "/nowhere"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(in + "/.hostsim-lock");
    ASSERT_EQ(symlink(target.c_str(), (in + "/.hostsim-lock").c_str()), 0);
    const ProgramRun r = run(kProbeRun + " --generate 48x48x2 --output " + q(out) + " --write-input " + q(in));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("hostsim: the lock file \"" + in + "/.hostsim-lock\" is a link or not a plain file"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(pathExists(out)) << "the output folder was made before the refusal";
    EXPECT_EQ(entryNames(in), std::set<std::string>{".hostsim-lock"});
    EXPECT_EQ(readRunText(mine), "the user's file");
    EXPECT_FALSE(pathExists(root + "/nowhere"));
  }
}

// Frames from files render and are written in their own depth unless
// --format names another, which the run says before anything else.
TEST_F(HostSimRun, FramesFromFilesKeepTheirDepth) {
  auto bits = [](const std::string& path) {
    int32_t width = 0, height = 0, depth = 0;
    std::string why;
    return FrameFiles::probe(path, &width, &height, &depth, &why) ? int(depth) : 0;
  };
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const std::string frames = root + "/frames" + std::to_string(depth);
    const std::string out = root + "/out" + std::to_string(depth);
    const std::string copy = root + "/copy" + std::to_string(depth);
    ASSERT_EQ(run(kProbeRun + " --generate 48x48x2 --format " + std::to_string(depth) + " --write-input " +
                  q(frames) + " --no-render --quiet")
                  .status,
              0);
    ASSERT_EQ(bits(frames + "/frame_00001.tif"), depth);
    const ProgramRun rendered = run(kProbeRun + " --input " + q(frames) + " --output " + q(out));
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    EXPECT_NE(rendered.output.find("rendering 2 frames of 48x48, " + std::to_string(depth) + "-bit"),
              std::string::npos)
        << rendered.output;
    EXPECT_EQ(rendered.output.find("note: --format"), std::string::npos) << rendered.output;
    EXPECT_EQ(bits(out + "/frame_00001.tif"), depth);
    const ProgramRun written =
        run(kProbeRun + " --input " + q(frames) + " --write-input " + q(copy) + " --no-render --quiet");
    EXPECT_EQ(written.status, 0) << written.output;
    EXPECT_EQ(bits(copy + "/frame_00001.tif"), depth);
  }
  const ProgramRun asked = run(kProbeRun + " --input " + q(root + "/frames16") + " --format 8 --output " +
                               q(root + "/asked"));
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(asked.output.rfind("hostsim: note: --format 8 renders the 16-bit frames of \"" + root +
                                   "/frames16\" as 8-bit frames\n",
                               0),
            0u)
      << asked.output;
  EXPECT_EQ(bits(root + "/asked/frame_00001.tif"), 8);
}

// Every progress line reaches a pipe as its frame ends: the probe's second
// frame waits until the test has read the first frame's line.
TEST_F(HostSimRun, ProgressLinesReachAPipeAsEachFrameEnds) {
  const std::string gate = root + "/gate";
  FILE* pipe = popen(("VV_PROBE_GATE=" + q(gate) + " '" + VV_HOSTSIM_PROGRAM + "' " + kProbeRun +
                      " --generate 48x48x3 --output " + q(root + "/out") + " 2>&1")
                         .c_str(),
                     "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  bool opened = false;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    output += line;
    if (!opened && std::string(line).find("[1/3] frame 0 rendered") != std::string::npos) {
      std::ofstream(gate) << "go";
      opened = true;
    }
  }
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(opened) << output;
  EXPECT_FALSE(pathExists(gate + ".timeout")) << "the first frame's line came only after the render:\n" << output;
  const size_t first = output.find("[1/3]"), last = output.find("[3/3]"), report = output.find("Denoising report");
  EXPECT_TRUE(first < last && last < report && report != std::string::npos) << output;
}

// Numbered frames render in the order of their numbers, and the report file
// names the input file of each output frame.
TEST_F(HostSimRun, TheReportNamesTheInputOfEachOutputFrame) {
  const std::string made = root + "/made", frames = root + "/frames", out = root + "/out";
  ASSERT_EQ(run(kProbeRun + " --generate 48x48x3 --write-input " + q(made) + " --no-render --quiet").status, 0);
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  const char* const names[] = {"shot1.tif", "shot2.tif", "shot10.tif"};  // in frame order
  for (int i = 0; i < 3; ++i) {
    std::filesystem::copy_file(made + "/frame_0000" + std::to_string(i) + ".tif", frames + "/" + names[i]);
  }
  const ProgramRun r = run(kProbeRun + " --input " + q(frames) + " --output " + q(out) + " --quiet");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string report = readRunText(out + "/report.txt");
  EXPECT_NE(report.find("\nInput files of the output frames:\n  frame_00000.tif  " + frames + "/shot1.tif\n  frame_00001.tif  " +
                        frames + "/shot2.tif\n  frame_00002.tif  " + frames + "/shot10.tif\n"),
            std::string::npos)
      << report;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readRunText(out + "/frame_0000" + std::to_string(i) + ".tif"),
              readRunText(made + "/frame_0000" + std::to_string(i) + ".tif"))
        << "the probe effect passes frame " << i << " through";
  }
}

// Where an allocation of the host fails, the program ends with its own
// message and status 1, and the report is written; the process is not
// aborted.
TEST_F(HostSimRun, AHostAllocationThatFailsEndsTheRunWithItsMessage) {
#ifdef VV_SANITIZER_BUILD
  GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
  // A float frame of 16384 x 4096 takes 1 GiB, more than the whole process may map.
  const std::string out = root + "/out";
  const ProgramRun r = run(kProbeRun + " --generate 16384x4096x2 --format 32 --output " + q(out) + " --quiet",
                           "ulimit -v 1000000;");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("hostsim: the host ran out of memory for the frames (its allocations failed)\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
  const std::string report = readRunText(out + "/report.txt");
  EXPECT_NE(report.find("frame_NNNNN.tif, 0 of 2 written\n"), std::string::npos) << report;
}

// An intact frame whose pixels do not fit in memory is not called damaged:
// the stand-in host ends as it does for its other allocations, and the
// profile tool names the memory.
TEST_F(HostSimRun, NoMemoryForAFramesPixelsIsNotADamagedFile) {
#ifdef VV_SANITIZER_BUILD
  GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
  // An uncompressed 8-bit RGB TIFF of 12000 x 9000 (324 MB of planes, more
  // than the limit), its pixel data a hole in a sparse file.
  const uint32_t width = 12000, height = 9000, bytes = width * height * 3;
  std::vector<uint8_t> head = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) head.push_back(uint8_t(v >> (8 * i)));
  };
  const uint16_t entries = 10;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, dataAt = bitsAt + 8;
  put(entries, 2);
  const uint32_t tags[entries][4] = {{256, 4, 1, width}, {257, 4, 1, height},  {258, 3, 3, bitsAt},
                                     {259, 3, 1, 1},     {262, 3, 1, 2},       {273, 4, 1, dataAt},
                                     {277, 3, 1, 3},     {278, 4, 1, height},  {279, 4, 1, bytes},
                                     {284, 3, 1, 1}};
  for (const auto& t : tags) {
    put(t[0], 2);
    put(t[1], 2);
    put(t[2], 4);
    put(t[3], 4);
  }
  put(0, 4);
  put(8, 2);
  put(8, 2);
  put(8, 2);
  put(0, 2);
  ASSERT_EQ(head.size(), dataAt);
  const std::string frames = root + "/frames", frame = frames + "/frame_0.tif";
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  {
    std::ofstream out(frame, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  }
  ASSERT_EQ(truncate(frame.c_str(), off_t(dataAt) + bytes), 0);

  const ProgramRun r = run(kProbeRun + " --input " + q(frames) + " --plain --quiet", "ulimit -v 300000;");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("hostsim: the host ran out of memory for the frames (its allocations failed)\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("damaged"), std::string::npos) << r.output;
  const ProgramRun profile = hostsimtest::runCommand("ulimit -v 300000; '" + std::string(VV_AUTOPROFILE_PROGRAM) +
                                                     "' " + q(frame) + " " + q(root + "/p.dnp"));
  EXPECT_NE(profile.output.find("there is not enough memory to read its 12000 x 9000 pixels"), std::string::npos)
      << profile.output;
}

// A render thread the system cannot start (each thread's stack takes more
// address space than is left after the first) ends the run with status 1
// and its report, never with the process aborted.
TEST_F(HostSimRun, ARenderThreadThatCannotStartEndsTheRunWithItsReport) {
#ifdef VV_SANITIZER_BUILD
  GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
  const std::string out = root + "/out";
  const ProgramRun r = run(kProbeRun + " --generate 64x48x6 --threads 8 --output " + q(out) + " --quiet",
                           "ulimit -s 1000000; ulimit -v 1500000;");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("hostsim: the host ran out of memory"), std::string::npos) << r.output;
  const std::string report = readRunText(out + "/report.txt");
  EXPECT_NE(report.find("Denoising report"), std::string::npos) << report;
}

TEST_F(HostSimRun, EachBadArgumentHasItsOwnMessage) {
  ASSERT_EQ(mkdir((root + "/folder").c_str(), 0777), 0);
  struct Case {
    std::string arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--plugin x --bogus", "unknown option --bogus"},
      {"--plugin x --generate 4x4x1 -x", "unknown option -x"},
      {"--plugin x stray", "unexpected argument \"stray\" (every value follows its option)"},
      {"--plugin x --generate 4x4x1 stray --quiet", "unexpected argument \"stray\" (every value follows its option)"},
      {"--plugin x --input a --input b", "--input is given twice"},
      {"--plugin x --generate 4x4x1 --generate 8x8x1", "--generate is given twice"},
      {"--plugin x --generate 4x4x1 --output a --output b", "--output is given twice"},
      {"--plugin x --output", "option --output needs a value"},
      {kProbeRun + " --generate 48x48x1 --load-project " + q(root + "/none.prj"),
       "The project \"" + root + "/none.prj\" does not exist"},
      {kProbeRun + " --generate 48x48x1 --load-project " + q(root + "/folder"),
       "The project \"" + root + "/folder\" is a folder, not a project file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("hostsim: " + c.message + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("global set-up"), std::string::npos) << r.output;
  }
}

// libjpeg's own warnings do not reach standard error: the reader's reason
// does, with libjpeg's words in it.
TEST_F(HostSimRun, JpegWarningsGoThroughTheReader) {
  const std::string frames = root + "/frames";
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  const std::vector<uint8_t> jpeg = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3));
  std::ofstream(frames + "/a.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
  std::ofstream(frames + "/b.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size() - 200));
  const ProgramRun r = run(kProbeRun + " --input " + q(frames) + " --quiet");
  EXPECT_EQ(r.status, 2) << r.output;
  const std::string line = "hostsim: Cannot read the image \"" + frames +
                           "/b.jpg\": the JPEG file is truncated (its data ends before the end-of-image marker; "
                           "libjpeg: Corrupt JPEG data: premature end of data segment; Premature end of JPEG file)\n";
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  // Only in that line: libjpeg itself prints nothing.
  for (const char* words : {"Premature end of JPEG file", "Corrupt JPEG data"}) {
    const size_t at = r.output.find(words);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(words, at + 1), std::string::npos) << r.output;
  }
}

}  // namespace
