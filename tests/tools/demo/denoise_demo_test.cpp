// scripts/denoise-demo run as a user runs it, on small frame folders, with
// the plug-in and tools of this build (VV_DEMO_PREBUILT: nothing is
// installed or built): the depth of the frames kept, no path into the
// frames folder written, the host's rule for what a frame is, the profile
// from the first frame, a pass-through render reported as a failure, one
// run at a time per output folder, an unwritable output refused first.
// And autoprofile refusing to write its profile over its own frame.
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/tools/hostsim/program_run.h"
#include "tools/hostsim/frame_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Outcome = hostsimtest::ProgramRun;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Outcome shell(const std::string& command) { return hostsimtest::runCommand(command); }

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every entry below a folder (links not followed) with what it holds: the
// bytes of a file, the target of a link.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) {
      out[name] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[name] = readBytes(e.path().string());
    } else {
      out[name] = "folder";
    }
  }
  return out;
}

std::string names(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ", ") + e.first;
  return out;
}

// Sample bits of an image file from its header (32 for float).
int fileBits(const std::string& path) {
  int32_t width = 0, height = 0, bits = 0;
  std::string why;
  return FrameFiles::probe(path, &width, &height, &bits, &why) ? bits : 0;
}

// A float TIFF of a 16-bit frame file: the same values, 1.0 full scale.
bool writeFloatTiff(const std::string& from, const std::string& to) {
  HostFrame frame;
  std::string why;
  if (!FrameFiles::read(from, HostPixelFormat::argb16, &frame, &why)) return false;
  const uint32_t w = uint32_t(frame.width()), h = uint32_t(frame.height());
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(w) * h * 12);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 1; c <= 3; ++c) {
        const float v = float(frame.normalized(int32_t(x), int32_t(y), c));
        uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        pixels.insert(pixels.end(), bytes, bytes + 4);
      }
    }
  }
  tifftest::TiffBuilder b(false);
  b.addBytes(pixels);
  const tifftest::Ifd ifd = b.ifd({b.longs(256, {w}), b.longs(257, {h}), b.shorts(258, {32, 32, 32}),
                                   b.shorts(259, {1}), b.shorts(262, {2}), b.longs(273, {8}),
                                   b.shorts(277, {3}), b.longs(278, {h}),
                                   b.longs(279, {uint32_t(pixels.size())}), b.shorts(284, {1}),
                                   b.shorts(339, {3, 3, 3})});
  b.setFirstIfd(ifd.offset);
  std::ofstream out(to, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data().data()), std::streamsize(b.size()));
  return bool(out);
}

class DenoiseDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "vv_denoise_demo_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name.data();
    build = root + "/build";
    makeBuild(build, "");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& e : fs::recursive_directory_iterator(root, ignored)) {
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
  }

  // A build folder as the demo expects one, its files links to this build's;
  // a host script given replaces the stand-in host (it can call the real one
  // as "$REAL_HOSTSIM").
  void makeBuild(const std::string& folder, const std::string& hostScript) {
    fs::create_directories(folder + "/host");
    fs::create_directories(folder + "/tools");
    fs::create_symlink(VV_PLUGIN_PATH, folder + "/host/VornVideo4.so");
    fs::create_symlink(VV_AUTOPROFILE_PROGRAM, folder + "/tools/autoprofile");
    if (hostScript.empty()) {
      fs::create_symlink(VV_HOSTSIM_PROGRAM, folder + "/tools/hostsim");
    } else {
      writeText(folder + "/tools/hostsim",
                "#!/usr/bin/env bash\nREAL_HOSTSIM=" + quoted(VV_HOSTSIM_PROGRAM) + "\n" + hostScript);
      chmod((folder + "/tools/hostsim").c_str(), 0755);
    }
  }

  // Noisy frames of a generated clip with a flat patch, written as TIFF
  // (8-bit files for format 8, else 16-bit).
  void makeFrames(const std::string& folder, int format, int frames = 3, const std::string& more = "") {
    const Outcome r = shell("QT_QPA_PLATFORM=offscreen CI=true " + quoted(VV_HOSTSIM_PROGRAM) + " --plugin " +
                        quoted(VV_PLUGIN_PATH) + " --generate 160x120x" + std::to_string(frames) +
                        " --flat-patch 64 --format " + std::to_string(format) + " " + more +
                        " --write-input " + quoted(folder) + " --no-render --quiet");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  Outcome demo(const std::string& arguments, const std::string& buildFolder = {}) {
    return shell("VV_DEMO_PREBUILT=1 VV_DEMO_BUILD=" + quoted(buildFolder.empty() ? build : buildFolder) +
                 " bash " + quoted(VV_DEMO_SCRIPT) + " " + arguments);
  }

  std::string root;
  std::string build;
};

TEST_F(DenoiseDemo, KeepsTheDepthOfItsFrames) {
  struct Case {
    const char* name;
    int format;        // of the generated frames
    bool asFloat;      // the frames rewritten as float TIFF files
    int inputBits;
    int resultBits;
  };
  const Case cases[] = {
      {"8-bit", 8, false, 8, 8},
      {"16-bit", 16, false, 16, 16},
      {"float", 16, true, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frames = root + "/frames-" + c.name;
    const std::string out = root + "/out-" + c.name;
    makeFrames(frames, c.format);
    if (c.asFloat) {
      for (int i = 0; i < 3; ++i) {
        const std::string path = frames + "/frame_0000" + std::to_string(i) + ".tif";
        ASSERT_TRUE(writeFloatTiff(path, path + ".f"));
        fs::rename(path + ".f", path);
      }
    }
    ASSERT_EQ(fileBits(frames + "/frame_00000.tif"), c.inputBits);
    const Outcome r = demo("--output " + quoted(out) + " " + quoted(frames));
    ASSERT_EQ(r.status, 0) << r.output;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fileBits(out + "/frame_0000" + std::to_string(i) + ".tif"), c.resultBits) << i;
    }
    // Said with the clip, before the profile is built.
    const size_t note = r.output.find("\nnote: float frames are read with the values they hold");
    EXPECT_EQ(note != std::string::npos && note < r.output.find("== 4/5"), c.asFloat) << r.output;
  }
}

TEST_F(DenoiseDemo, WritesNothingIntoTheFramesFolderWhateverPathLeadsThere) {
  // Each case sets up links in a fresh place and gives the frames folder and
  // the output folder as the demo's arguments.
  struct Case {
    const char* name;
    void (*setUp)(const std::string& place, const std::string& frames);
    const char* framesArgument;  // relative to the place
    const char* outputArgument;
  };
  const Case cases[] = {
      {"output a link to the frames folder",
       [](const std::string& p, const std::string& f) { fs::create_symlink(f, p + "/out"); }, "frames", "out"},
      {"frames folder a link, output the folder itself",
       [](const std::string& p, const std::string& f) { fs::create_symlink(f, p + "/clip"); }, "clip", "frames"},
      {"output inside the frames folder", [](const std::string&, const std::string&) {}, "frames",
       "frames/results"},
      {"output inside the frames folder through a link",
       [](const std::string& p, const std::string& f) { fs::create_symlink(f, p + "/clip"); }, "frames",
       "clip/results"},
      {"the output's settings folder a link to the frames folder",
       [](const std::string& p, const std::string& f) {
         fs::create_directory(p + "/out");
         fs::create_symlink(f, p + "/out/settings");
       },
       "frames", "out"},
      {"a result file a link to a frame",
       [](const std::string& p, const std::string& f) {
         fs::create_directory(p + "/out");
         fs::create_symlink(f + "/frame_00001.tif", p + "/out/frame_00000.tif");
       },
       "frames", "out"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string place = root + "/case" + std::to_string(index++);
    const std::string frames = place + "/frames";
    fs::create_directories(place);
    makeFrames(frames, 8);
    c.setUp(place, frames);
    const auto before = snapshot(frames);
    const Outcome r = demo("--output " + quoted(place + "/" + c.outputArgument) + " " +
                       quoted(place + "/" + c.framesArgument));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("frames folder"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("== "), std::string::npos) << "refused only after starting:\n" << r.output;
    EXPECT_TRUE(snapshot(frames) == before) << "the frames folder changed; it holds " << names(snapshot(frames));
  }
}

TEST_F(DenoiseDemo, FramesAreTheOnesTheHostRendersAndTheProfileComesFromTheFirst) {
  // The folder is given as a link; of its frames in name order the first and
  // the last are links to files elsewhere; hidden files, other files and a
  // folder named like a frame are not frames. The first frame is noisier
  // than the others, so a profile of another frame differs from it.
  const std::string store = root + "/store";
  const std::string noisy = root + "/noisy";
  makeFrames(store, 8);
  makeFrames(noisy, 8, 1, "--noise 0.08 --seed 7");
  const std::string real = root + "/real";
  fs::create_directory(real);
  fs::create_symlink(noisy + "/frame_00000.tif", real + "/a.tif");
  fs::copy_file(store + "/frame_00001.tif", real + "/b.tif");
  fs::create_symlink(store + "/frame_00002.tif", real + "/c.TIF");
  fs::copy_file(store + "/frame_00000.tif", real + "/.hidden.tif");
  writeText(real + "/notes.txt", "not a frame");
  fs::create_directory(real + "/d.tif");
  fs::create_symlink(real, root + "/clip");

  const std::string out = root + "/out";
  const Outcome r = demo("--output " + quoted(out) + " " + quoted(root + "/clip"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("(the profile comes from a.tif)"), std::string::npos) << r.output;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(out + "/frame_0000" + std::to_string(i) + ".tif")) << i;
  EXPECT_FALSE(fs::exists(out + "/frame_00003.tif"));
  EXPECT_NE(readBytes(out + "/report.txt").find("3 frame(s)"), std::string::npos);

  // The profile is the one autoprofile builds from the first frame, not from the second.
  const Outcome first = shell(quoted(VV_AUTOPROFILE_PROGRAM) + " " + quoted(real + "/a.tif") + " " +
                          quoted(root + "/first.dnp"));
  const Outcome second = shell(quoted(VV_AUTOPROFILE_PROGRAM) + " " + quoted(real + "/b.tif") + " " +
                           quoted(root + "/second.dnp"));
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_FALSE(readBytes(root + "/first.dnp") == readBytes(root + "/second.dnp"));
  EXPECT_TRUE(readBytes(out + "/profile.dnp") == readBytes(root + "/first.dnp"))
      << "the profile is not the first frame's";
}

TEST_F(DenoiseDemo, FramesPassedThroughUnfilteredFailTheRun) {
  // The real host, but its render reads the preferences of an empty folder:
  // the effect has no default profile and passes the frames through.
  const std::string empty = root + "/empty";
  fs::create_directory(empty);
  const std::string passing = root + "/passing";
  makeBuild(passing,
            "for a; do [ \"$a\" = --output ] && export VV4AE_PATH=" + quoted(empty) + "; done\n"
            "exec \"$REAL_HOSTSIM\" \"$@\"\n");
  makeFrames(root + "/frames", 8);
  const Outcome r = demo("--output " + quoted(root + "/out") + " " + quoted(root + "/frames"), passing);
  EXPECT_EQ(r.status, 3) << r.output;
  const size_t said = r.output.find("\ndenoise-demo: the frames passed through unfiltered (3 of 3");
  ASSERT_NE(said, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("< Profile Not Ready >", said), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("== done"), std::string::npos) << r.output;
}

// A render the effect could not finish for want of memory ends the demo
// with the stand-in host's own reason, as other failures do (the probe
// effect stands in for the plug-in in the render and fails frame 1 so).
TEST_F(DenoiseDemo, AnEffectOutOfMemoryGivesTheHostsReason) {
  const std::string failing = root + "/failing";
  makeBuild(failing,
            "render=\"\"; for a; do [ \"$a\" = --output ] && render=1; done\n"
            "[ -n \"$render\" ] || exec \"$REAL_HOSTSIM\" \"$@\"\n"
            "args=(); prev=\"\"\n"
            "for a; do [ \"$prev\" = --plugin ] && a=" + quoted(VV_PROBE_PLUGIN_PATH) + "; args+=(\"$a\"); prev=$a; done\n"
            "VV_PROBE_FAIL_TIME=1 exec \"$REAL_HOSTSIM\" \"${args[@]}\"\n");
  makeFrames(root + "/frames", 8);
  const Outcome r = demo("--output " + quoted(root + "/out") + " " + quoted(root + "/frames"), failing);
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string said =
      "denoise-demo: denoising failed (hostsim exit status 1): 1 frame(s) failed, not written: frame 1: the render "
      "failed (result 4: out of memory)\n";
  ASSERT_GE(r.output.size(), said.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - said.size()), said) << r.output;
}

// The good frames with the first one black: no area there shows only noise.
void blackFirstFrame(const std::string& frames, const std::string& good) {
  fs::copy(good, frames);
  std::string why;
  ASSERT_TRUE(FrameFiles::writeTiff(frames + "/frame_00000.tif", HostFrame(160, 120, HostPixelFormat::argb8), &why))
      << why;
}

// Frames the demo cannot use end it with the stand-in host's reason and
// status, or name the frame the profile was to come from and how to choose
// another; an output folder the run made is not left holding only its lock.
TEST_F(DenoiseDemo, FramesItCannotUseGiveTheReasonAndTheStatus) {
  const std::string good = root + "/good";
  makeFrames(good, 8, 4);
  struct Case {
    const char* name;
    void (*setUp)(const std::string& frames, const std::string& good);
    const char* options;
    int status;
    const char* message;  // "@" for the frames folder
  };
  const Case cases[] = {
      {"small frames",
       [](const std::string& f, const std::string&) {
         const Outcome r = shell(quoted(VV_HOSTSIM_PROGRAM) + " --plugin " + quoted(VV_PLUGIN_PATH) +
                                 " --generate 40x40x2 --write-input " + quoted(f) + " --no-render --quiet");
         ASSERT_EQ(r.status, 0) << r.output;
       },
       "", 3, "frame(s) unchanged): the frames (40x40) are under the smallest size the filters work on (48x48)"},
      {"a truncated first frame of five",
       [](const std::string& f, const std::string& g) {
         fs::copy(g, f);
         fs::copy_file(g + "/frame_00000.tif", f + "/frame_00004.tif");
         const std::string bytes = readBytes(g + "/frame_00000.tif");
         writeText(f + "/frame_00000.tif", bytes.substr(0, bytes.size() / 2));
       },
       "", 2, "the stand-in host refuses the frames of \"@\": Cannot read the image \"@/frame_00000.tif\""},
      {"mixed depths",
       [](const std::string& f, const std::string& g) {
         fs::copy(g, f);
         HostFrame deep;
         std::string why;
         ASSERT_TRUE(FrameFiles::read(g + "/frame_00002.tif", HostPixelFormat::argb16, &deep, &why)) << why;
         ASSERT_TRUE(FrameFiles::writeTiff(f + "/frame_00002.tif", deep, &why)) << why;
       },
       "", 2, "The image \"@/frame_00002.tif\" is 16-bit, the first image \"@/frame_00000.tif\" 8-bit"},
      {"a frame name with a line break",
       [](const std::string& f, const std::string& g) {
         fs::copy(g, f);
         fs::rename(f + "/frame_00001.tif", f + "/frame\n00001.tif");
       },
       "", 2,
       "the stand-in host refuses the frames of \"@\": The frame \"@/frame\\n00001.tif\" holds a control "
       "character (such as a line break) in its name"},
      {"a black first frame",
       blackFirstFrame,
       "", 1,
       "frame 0 \"@/frame_00000.tif\" has no area that shows only noise; choose a frame that has one with "
       "--profile-frame N"},
      {"a black first frame, the profile from the second",
       blackFirstFrame,
       "--profile-frame 1", 0, "(the profile comes from frame_00001.tif)"},
      {"a profile frame past the end",
       [](const std::string& f, const std::string& g) { fs::copy(g, f); }, "--profile-frame 4", 2,
       "--profile-frame 4: the clip has 4 frame(s) (0 to 3)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frames = root + "/frames" + std::to_string(index);
    const std::string out = root + "/out" + std::to_string(index++);
    c.setUp(frames, good);
    const Outcome r = demo(std::string(c.options) + " --output " + quoted(out) + " " + quoted(frames));
    EXPECT_EQ(r.status, c.status) << r.output;
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, frames);
    EXPECT_NE(r.output.find(c.status == 0 ? message : "denoise-demo: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    // Small frames: the size is the whole reason, not the demo's own preferences.
    EXPECT_EQ(r.output.find("DefProfileMethod"), std::string::npos) << r.output;
    if (c.status == 2 && r.output.find("== 5/5") == std::string::npos) {
      EXPECT_FALSE(fs::exists(out)) << "left: " << names(snapshot(out));
    }
  }
  // The profile came from the frame chosen.
  const Outcome second = shell(quoted(VV_AUTOPROFILE_PROGRAM) + " " + quoted(root + "/frames5/frame_00001.tif") +
                               " " + quoted(root + "/second.dnp"));
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(readBytes(root + "/out5/profile.dnp") == readBytes(root + "/second.dnp"));
}

TEST_F(DenoiseDemo, AMissingPrebuiltToolIsNamed) {
  makeFrames(root + "/frames", 8);
  const std::string empty = root + "/empty-build";
  fs::create_directory(empty);
  const std::string out = root + "/out";
  const Outcome r = demo("--output " + quoted(out) + " " + quoted(root + "/frames"), empty);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("denoise-demo: VV_DEMO_PREBUILT=1, but \"" + empty + "/host/VornVideo4.so\" is missing"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(out)) << "left: " << names(snapshot(out));
}

// A live process holding the preferences' lock makes the plug-in wait: the
// demo says so before it starts the host.
TEST_F(DenoiseDemo, SaysWhoHoldsThePreferencesLock) {
  const std::string quick = root + "/quick";
  makeBuild(quick, "for a; do [ \"$a\" = --output ] && exit 0; done\nexec \"$REAL_HOSTSIM\" \"$@\"\n");
  makeFrames(root + "/frames", 8);
  const std::string out = root + "/out";
  fs::create_directories(out + "/settings");
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  writeText(out + "/settings/Settings.ini.lock", std::to_string(getpid()) + "\n" + self + "\nhost\n");
  const Outcome r = demo("--output " + quoted(out) + " " + quoted(root + "/frames"), quick);
  EXPECT_NE(r.output.find("denoise-demo: warning: process " + std::to_string(getpid()) + " (" + self + ") holds \"" +
                          out + "/settings/Settings.ini.lock\"; the plug-in waits for it"),
            std::string::npos)
      << r.output;
  const size_t warned = r.output.find("holds \"" + out);
  const size_t rendering = r.output.find("== 5/5");
  EXPECT_TRUE(warned < rendering) << r.output;
}

TEST_F(DenoiseDemo, OneRunAtATimeWritesIntoAnOutputFolder) {
  // The first run's host stays in its render until it is killed.
  const std::string slow = root + "/slow";
  makeBuild(slow,
            "for a; do [ \"$a\" = --output ] && exec sleep 60; done\n"
            "exec \"$REAL_HOSTSIM\" \"$@\"\n");
  const std::string frames = root + "/frames";
  const std::string out = root + "/out";
  makeFrames(frames, 8);
  const std::string log = root + "/first.log";
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("VV_DEMO_PREBUILT", "1", 1);
    setenv("VV_DEMO_BUILD", slow.c_str(), 1);
    execlp("bash", "bash", VV_DEMO_SCRIPT, "--output", out.c_str(), frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(first, first);
  bool rendering = false;
  for (int i = 0; i < 600 && !rendering; ++i) {
    rendering = readBytes(log).find("== 5/5") != std::string::npos;
    if (!rendering) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(rendering) << readBytes(log);

  const Outcome second = demo("--output " + quoted(out) + " " + quoted(frames));
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("another run is writing into"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("== "), std::string::npos) << second.output;

  // A killed run leaves its lock file, but no lock.
  kill(-first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Outcome third = demo("--output " + quoted(out) + " " + quoted(frames));
  EXPECT_EQ(third.status, 0) << third.output;
}

// A host killed during its render: the demo says so, with the frames it
// wrote of the clip's (not those of an earlier run), and nothing else.
TEST_F(DenoiseDemo, AKilledHostIsNamedWithTheFramesItWrote) {
  const std::string killed = root + "/killed";
  makeBuild(killed,
            "out=\"\"; prev=\"\"; for a; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n"
            "[ -n \"$out\" ] || exec \"$REAL_HOSTSIM\" \"$@\"\n"
            "echo 'hostsim: note: the numbered frames skip 1 number(s): 3 (between a and b)' >&2\n"
            "for i in 0 1; do : >\"$out/frame_0000$i.tif\"; done\n"
            "kill -9 $$\n");
  const std::string frames = root + "/frames", out = root + "/out";
  makeFrames(frames, 8);
  fs::create_directory(out);
  writeText(out + "/frame_00007.tif", "an earlier run's");
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (out + "/frame_00007.tif").c_str(), past, 0);
  const Outcome r = demo("--output " + quoted(out) + " " + quoted(frames), killed);
  EXPECT_EQ(r.status, 137) << r.output;
  const std::string said = "denoise-demo: hostsim was killed (signal 9) after writing 2 of 3 frames\n";
  ASSERT_GE(r.output.size(), said.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - said.size()), said) << r.output;
  EXPECT_EQ(r.output.find("Killed"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("denoising failed"), std::string::npos) << r.output;
}

// Where a folder or a lock file of the demo's own goes in the output folder,
// a link is refused before anything is written, never followed: the user's
// files it leads to stay as they are, and so does the output folder.
TEST_F(DenoiseDemo, LinksWhereItsFoldersAndLocksGoAreRefusedFirst) {
  const std::string mine = root + "/mine";
  fs::create_directory(mine);
  for (int i = 0; i < 3; ++i) writeText(mine + "/frame_0000" + std::to_string(i) + ".tif", "user frame " + std::to_string(i));
  writeText(mine + "/notes.txt", "the user's notes");
  const std::string frames = root + "/frames";
  makeFrames(frames, 8);
  struct Case {
    const char* name;  // in the output folder
    const char* target;  // "@" the user's folder
    bool generated;      // the demo's own clip (no frames folder given)
  };
  const Case cases[] = {
      {"input", "@", true},
      {"settings", "@", true},
      {"settings", "@", false},
      {".denoise-demo.lock", "@/notes.txt", false},
      {".denoise-demo.lock", "@/new.lock", true},
      {".hostsim-lock", "@/notes.txt", false},
      {"input/.hostsim-lock", "@/notes.txt", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.generated ? ", generated clip" : ", frames folder"));
    const std::string out = root + "/out" + std::to_string(index++);
    const std::string link = out + "/" + c.name;
    fs::create_directories(fs::path(link).parent_path());
    std::string target = c.target;
    target.replace(0, 1, mine);
    fs::create_symlink(target, link);
    const auto userBefore = snapshot(mine);
    const auto outBefore = snapshot(out);
    const Outcome r = demo("--output " + quoted(out) + (c.generated ? "" : " " + quoted(frames)));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("denoise-demo: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"" + link + "\""), std::string::npos) << "the link is not named:\n" << r.output;
    EXPECT_EQ(r.output.find("== "), std::string::npos) << "refused only after starting:\n" << r.output;
    EXPECT_TRUE(snapshot(mine) == userBefore) << "the user's folder changed; it holds " << names(snapshot(mine));
    EXPECT_TRUE(snapshot(out) == outBefore) << "the output folder changed; it holds " << names(snapshot(out));
  }
}

TEST_F(DenoiseDemo, UnwritableOutputRefusedBeforeAnythingStarts) {
  makeFrames(root + "/frames", 8);
  writeText(root + "/plain", "a file");
  fs::create_directory(root + "/locked");
  chmod((root + "/locked").c_str(), 0555);
  struct Case {
    const char* output;
    const char* what;
    const char* reason;     // the system's own words
    bool permissionsApply;  // needs a user whom permissions bind
  };
  const Case cases[] = {
      {"plain/out", "cannot create the output folder", "Not a directory", false},
      {"locked", "cannot write into the output folder", "Permission denied", true},
      {"locked/out", "cannot create the output folder", "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    if (c.permissionsApply && geteuid() == 0) continue;
    const std::string output = root + "/" + c.output;
    const Outcome r = demo("--output " + quoted(output) + " " + quoted(root + "/frames"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(c.what) + " \"" + output + "\": " + c.reason), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("== "), std::string::npos) << r.output;
  }
}

TEST_F(DenoiseDemo, AutoprofileNeverWritesOverItsFrame) {
  makeFrames(root + "/frames", 8, 1);
  const std::string frame = root + "/frames/frame_00000.tif";
  const std::string original = readBytes(frame);
  fs::create_symlink(frame, root + "/link.tif");
  fs::create_hard_link(frame, root + "/hard.tif");
  for (const char* output : {"frames/frame_00000.tif", "link.tif", "hard.tif", "frames/../frames/frame_00000.tif"}) {
    SCOPED_TRACE(output);
    const Outcome r = shell(quoted(VV_AUTOPROFILE_PROGRAM) + " " + quoted(frame) + " " + quoted(root + "/" + output));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("is the frame"), std::string::npos) << r.output;
    EXPECT_TRUE(readBytes(frame) == original) << "the frame was written over";
    EXPECT_TRUE(fs::is_symlink(root + "/link.tif"));
  }
  // A profile that cannot be written says why, before the frame is searched.
  writeText(root + "/plain", "a file");
  fs::create_directory(root + "/folder.dnp");
  struct Case {
    const char* output;
    const char* reason;
  };
  for (const Case& c : {Case{"plain/p.dnp", "Not a directory"}, Case{"folder.dnp", "Is a directory"},
                        Case{"missing/p.dnp", "No such file or directory"}}) {
    SCOPED_TRACE(c.output);
    const Outcome r = shell(quoted(VV_AUTOPROFILE_PROGRAM) + " " + quoted(frame) + " " + quoted(root + "/" + c.output));
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find("cannot write the profile \"" + root + "/" + c.output + "\": " + c.reason),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("(code "), std::string::npos) << "searched before the output was checked: " << r.output;
  }
}

}  // namespace
