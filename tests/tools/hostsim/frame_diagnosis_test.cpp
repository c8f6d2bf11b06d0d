// Frames that cannot be read say why, in words next to the reader's code:
// one line of its own for each cause, from the stand-in host's frame reading
// and the folder of a clip.
#include "tools/hostsim/frame_diagnosis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/tools/hostsim/program_run.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"

namespace {

using hostsimtest::ProgramRun;
using hostsimtest::run;
using tifftest::Entry;
using tifftest::TiffBuilder;

// A 4 x 2 TIFF whose first directory holds these entries beside the strip
// of 24 bytes, which follows the directory; `cut` bytes of it are missing.
std::vector<uint8_t> tiff(std::vector<Entry> entries, uint32_t cut = 0) {
  TiffBuilder b(false, 8);
  entries.push_back(b.longs(256, {4}));
  entries.push_back(b.longs(257, {2}));
  entries.push_back(b.longs(273, {0}));
  entries.push_back(b.longs(278, {2}));
  entries.push_back(b.longs(279, {24}));
  std::sort(entries.begin(), entries.end(), [](const Entry& p, const Entry& q) { return p.tag < q.tag; });
  const tifftest::Ifd d = b.ifd(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].tag == 273) b.put32(d.offset + 2 + 12 * uint32_t(i) + 8, b.size());
  }
  b.pad(24 - cut, 0x55);
  return b.data();
}

class FrameReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv_frame_reasons_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = root + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  std::string root;
};

TEST_F(FrameReasons, EachCauseHasItsOwnLine) {
  const TiffBuilder b(false);
  const std::vector<Entry> rgb = {b.shorts(258, {8, 8, 8}), b.shorts(262, {2}), b.shorts(277, {3})};
  auto with = [&](std::vector<Entry> extra) {
    std::vector<Entry> e = rgb;
    for (const Entry& x : extra) {
      std::erase_if(e, [&](const Entry& y) { return y.tag == x.tag; });
      e.push_back(x);
    }
    return tiff(e);
  };
  // Large enough that half of it ends inside the image data.
  const std::vector<uint8_t> jpeg = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3));
  ASSERT_EQ(mkdir((root + "/folder.tif").c_str(), 0777), 0);

  struct Case {
    std::string path;
    std::string line;  // the whole error text after the path
  };
  const std::vector<Case> cases = {
      {root + "/missing.tif", " (code 1): the file does not exist"},
      {write("lzw.tif", with({b.shorts(259, {5})})),
       " (code 6): only uncompressed and PackBits TIFF files are read (this one uses LZW compression)"},
      {write("deflate.tif", with({b.shorts(259, {8})})),
       " (code 6): only uncompressed and PackBits TIFF files are read (this one uses Deflate compression)"},
      {write("twelve-bit.tif", with({b.shorts(258, {12, 12, 12})})),
       " (code 5): only 8-bit, 16-bit and 32-bit samples are read (this file has 12 bits per sample)"},
      {write("palette.tif", with({b.shorts(262, {3})})),
       " (code 5): only grey and RGB TIFF files are read (this one is palette colour)"},
      {write("int32.tif", with({b.shorts(258, {32, 32, 32}), b.shorts(339, {1, 1, 1})})),
       " (code 5): 32-bit samples are read only as floating point (this file stores integers)"},
      {write("two-samples.tif", with({b.shorts(277, {2})})),
       " (code 9): an RGB TIFF file must have 3 or 4 samples per pixel (this one has 2)"},
      {write("tiled.tif", with({b.shorts(322, {16}), b.shorts(323, {16})})),
       " (code 5): tiled TIFF files are not read, only TIFF files in strips"},
      {write("no-photometric.tif", tiff({b.shorts(258, {8})})),
       " (code 5): the TIFF file does not say whether it is grey or RGB (no PhotometricInterpretation)"},
      {write("short-strip.tif", tiff(rgb, 10)), " (code 5): the TIFF image data is damaged or truncated"},
      {write("text.tif", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}),
       " (code 5): the file is not a readable TIFF file ("},
      // The reader decodes a file whose data ends early (half of it, or all
      // but its end marker); a frame must be whole.
      {write("half.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))),
       ": the JPEG file is truncated (its data ends before the end-of-image marker)"},
      {write("no-end.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2)),
       ": the JPEG file is truncated (its data ends before the end-of-image marker)"},
      {write("header.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)),
       " (code 3): the JPEG file is truncated (its data ends before the end-of-image marker)"},
      {write("cmyk.jpg", imagetest::encodeJpeg(8, 8, 4, imagetest::pattern(8, 8, 4))),
       " (code 3): only grey and RGB JPEG files are read (this one has 4 colour components)"},
      {write("text.jpg", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}), " (code 3): the file is not a JPEG file"},
      {write("empty.jpg", {}), " (code 3): the file is empty"},
      {root + "/folder.tif", " (code 5): it is a folder, not an image file"},
      {write("picture.png", {1, 2, 3}), " (code 12): PNG files are not read, only JPEG and TIFF files"},
      {write("picture.bmp", {1, 2, 3}),
       " (code 12): only JPEG and TIFF files are read (extensions jpg, jpe, jpeg, tif, tiff)"},
  };
  std::set<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HostFrame frame;
    std::string error;
    EXPECT_FALSE(FrameFiles::read(c.path, HostPixelFormat::argb8, &frame, &error));
    const std::string opening = "Cannot read the image \"" + c.path + "\"";
    ASSERT_EQ(error.substr(0, opening.size()), opening);
    const std::string line = error.substr(opening.size());
    EXPECT_EQ(line.substr(0, c.line.size()), c.line);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    reasons.insert(line.substr(line.find(':')));  // the reason without the code
  }
  EXPECT_EQ(reasons.size(), cases.size() - 2);  // the three truncated JPEG files share their reason

  // The file as a whole is fine: a JPEG of full length loads.
  HostFrame frame;
  std::string error;
  EXPECT_TRUE(FrameFiles::read(write("whole.jpg", jpeg), HostPixelFormat::argb8, &frame, &error)) << error;
}

TEST_F(FrameReasons, UnreadableFileAndFolders) {
  const std::string locked = write("locked.tif", {1, 2, 3});
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  HostFrame frame;
  std::string error;
  if (access(locked.c_str(), R_OK) != 0) {  // root reads everything
    EXPECT_FALSE(FrameFiles::read(locked, HostPixelFormat::argb8, &frame, &error));
    EXPECT_NE(error.find("(code 2): the file may not be read (permission denied)"), std::string::npos) << error;
  }
  EXPECT_EQ(framediagnosis::loadFailureReason(locked, ilcNotReadable), "the file may not be read (permission denied)");
  EXPECT_EQ(framediagnosis::loadFailureReason(root, ilcUnsupported), "it is a folder, not an image file");

  const std::string folder = root + "/frames";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  write("frames/notes.txt", {'x'});
  HostSim host;
  EXPECT_EQ(host.addImageFolderClip(folder, HostPixelFormat::argb8, &error), -1);
  EXPECT_EQ(error, "No image frames in the folder \"" + folder +
                       "\" (frames are files named *.jpg, *.jpe, *.jpeg, *.tif or *.tiff)");
}

// The programs print the line and keep their documented exit status: 2 for
// frames that cannot be read.
TEST_F(FrameReasons, ProgramsNameTheReasonAndExitWithTwo) {
  const TiffBuilder b(false);
  const std::string lzw =
      write("lzw.tif", tiff({b.shorts(258, {8, 8, 8}), b.shorts(259, {5}), b.shorts(262, {2}), b.shorts(277, {3})}));
  ProgramRun r = run("'" + lzw + "' '" + root + "/p.dnp'", {}, VV_AUTOPROFILE_PROGRAM);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("autoprofile: Cannot read the image \"" + lzw +
                          "\" (code 6): only uncompressed and PackBits TIFF files are read (this one uses LZW "
                          "compression)\n"),
            std::string::npos)
      << r.output;

  const std::string frames = root + "/frames";
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  const std::string plugin = std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "'";
  r = run(plugin + " --input '" + frames + "'");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("hostsim: No image frames in the folder"), std::string::npos) << r.output;

  const std::vector<uint8_t> jpeg = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3));
  write("frames/a.jpg", jpeg);
  const std::string cut = write("frames/b.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 200));
  r = run(plugin + " --input '" + frames + "'");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("hostsim: Cannot read the image \"" + cut +
                          "\": the JPEG file is truncated (its data ends before the end-of-image marker)\n"),
            std::string::npos)
      << r.output;
}

// What a frame is, as --list-frames prints it and --input reads it: regular
// files after following links (the folder and the frames may be links), the
// image extensions in any case, not hidden, in name order, each with the
// depth of its samples.
TEST_F(FrameReasons, ListFramesFollowsLinksAndNamesEachDepth) {
  const TiffBuilder b(false);
  auto rgb = [&](uint16_t bits, bool floating) {
    std::vector<Entry> e = {b.shorts(258, {bits, bits, bits}), b.shorts(262, {2}), b.shorts(277, {3})};
    if (floating) e.push_back(b.shorts(339, {3, 3, 3}));
    return tiff(e);
  };
  const std::string elsewhere = root + "/elsewhere", frames = root + "/frames";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  write("elsewhere/deep.tif", rgb(16, false));
  write("frames/a.tif", rgb(8, false));
  ASSERT_EQ(symlink((elsewhere + "/deep.tif").c_str(), (frames + "/b.TIF").c_str()), 0);
  write("frames/c.tiff", rgb(32, true));
  write("frames/.hidden.tif", rgb(8, false));
  write("frames/d.png", {1});
  write("frames/notes.txt", {1});
  ASSERT_EQ(symlink((root + "/gone.tif").c_str(), (frames + "/e.tif").c_str()), 0);  // leads nowhere
  ASSERT_EQ(mkdir((frames + "/f.tif").c_str(), 0777), 0);
  ASSERT_EQ(symlink(frames.c_str(), (root + "/link").c_str()), 0);

  for (const std::string& folder : {frames, root + "/link"}) {
    SCOPED_TRACE(folder);
    const ProgramRun r = run("--list-frames '" + folder + "//'");  // the slashes are not repeated
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "8 " + folder + "/a.tif\n16 " + folder + "/b.TIF\n32 " + folder + "/c.tiff\n");
  }

  // Nothing to list: status 2 with the reason, nothing on the list.
  const std::string empty = root + "/empty", odd = root + "/odd";
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(odd.c_str(), 0777), 0);
  write("odd/a.tif", rgb(8, false));
  write("odd/b.tif", tiff({b.shorts(258, {8, 8, 8}), b.shorts(259, {5}), b.shorts(262, {2}), b.shorts(277, {3})}));
  struct Case {
    std::string folder;
    std::string message;
  };
  const Case cases[] = {
      {root + "/none", "hostsim: Cannot read the folder \"" + root + "/none\": No such file or directory\n"},
      {empty, "hostsim: No image frames in the folder \"" + empty + "\""},
      {odd, "hostsim: Cannot read the image \"" + odd + "/b.tif\" (code 6): only uncompressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const ProgramRun r = run("--list-frames '" + c.folder + "'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
  }
}

}  // namespace
