// Frames that cannot be read say why, in words next to the reader's code:
// one line of its own for each cause, from the stand-in host's frame reading
// and the folder of a clip.
#include "tools/hostsim/frame_diagnosis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/support/temp_folder_test.h"
#include "tests/tools/hostsim/program_run.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"

namespace {

using hostsimtest::ProgramRun;
using hostsimtest::run;
using tifftest::Entry;
using tifftest::TiffBuilder;

// A 4 x 2 TIFF whose first directory holds these entries beside the strip
// of `strip` bytes (24: 8-bit RGB), which follows the directory; `cut` bytes
// of it are missing.
std::vector<uint8_t> tiff(std::vector<Entry> entries, uint32_t cut = 0, uint32_t strip = 24) {
  TiffBuilder b(false, 8);
  entries.push_back(b.longs(256, {4}));
  entries.push_back(b.longs(257, {2}));
  entries.push_back(b.longs(273, {0}));
  entries.push_back(b.longs(278, {2}));
  entries.push_back(b.longs(279, {strip}));
  std::sort(entries.begin(), entries.end(), [](const Entry& p, const Entry& q) { return p.tag < q.tag; });
  const tifftest::Ifd d = b.ifd(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].tag == 273) b.put32(d.offset + 2 + 12 * uint32_t(i) + 8, b.size());
  }
  b.pad(strip - cut, 0x55);
  return b.data();
}

class FrameReasons : public vvtest::TempFolderTest {
 protected:
  FrameReasons() : TempFolderTest("vv_frame_reasons") {}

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
      {write("short-strip.tif", tiff(rgb, 10)),
       " (code 5): the TIFF file is truncated (its pixel data ends at byte 140, past the end of the file of 130 "
       "bytes)"},
      {write("text.tif", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}),
       " (code 5): the file is not a TIFF file"},
      {write("big.tif", std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       " (code 5): BigTIFF files are not read, only classic TIFF files"},
      {write("cut-header.tif", std::vector<uint8_t>{'I', 'I', 42, 0, 8}),
       " (code 5): the TIFF file is truncated (it ends inside its 8-byte header)"},
      {write("no-directory.tif", std::vector<uint8_t>{'I', 'I', 42, 0, 0, 1, 0, 0, 0, 0}),
       " (code 5): the TIFF file is truncated (its image directory at byte 256 lies past the end of the file of "
       "10 bytes)"},
      // The reader decodes a file whose data ends early; a frame must be whole.
      {write("half.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))),
       ": the JPEG file is truncated (its data ends before the end-of-image marker; libjpeg: Corrupt JPEG data: "
       "premature end of data segment; Premature end of JPEG file)"},
      {write("header.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)),
       " (code 3): the JPEG file is truncated (its data ends before the end-of-image marker"},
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
  EXPECT_EQ(reasons.size(), cases.size());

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
                       "\" (frames are files named *.jpg, *.jpe, *.jpeg, *.tif or *.tiff); skipped 1 file(s) "
                       "that are not frames (notes.txt): only JPEG and TIFF files (jpg, jpe, jpeg, tif, tiff) are read");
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
                          "\": the JPEG file is truncated (its data ends before the end-of-image marker; libjpeg: "
                          "Corrupt JPEG data: premature end of data segment; Premature end of JPEG file)\n"),
            std::string::npos)
      << r.output;
}

// What a frame is, as --list-frames prints it and --input reads it: regular
// files after following links (the folder and the frames may be links), the
// image extensions in any case, not hidden, in name order with numbers by
// value; what is passed over is named on standard error.
TEST_F(FrameReasons, ListFramesFollowsLinksAndNamesWhatItSkips) {
  const TiffBuilder b(false);
  auto rgb = [&](uint16_t bits, bool floating) {
    std::vector<Entry> e = {b.shorts(258, {bits, bits, bits}), b.shorts(262, {2}), b.shorts(277, {3})};
    if (floating) e.push_back(b.shorts(339, {3, 3, 3}));
    return tiff(e, 0, 24u * bits / 8);
  };
  const std::string elsewhere = root + "/elsewhere", frames = root + "/frames";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(frames.c_str(), 0777), 0);
  write("elsewhere/deep.tif", rgb(16, false));
  write("frames/f2.tif", rgb(16, false));
  ASSERT_EQ(symlink((elsewhere + "/deep.tif").c_str(), (frames + "/f10.TIF").c_str()), 0);
  write("frames/f1.tif", rgb(16, false));
  write("frames/.hidden.tif", rgb(8, false));
  write("frames/d.png", {1});
  write("frames/notes.txt", {1});
  ASSERT_EQ(symlink((root + "/gone.tif").c_str(), (frames + "/e.tif").c_str()), 0);  // leads nowhere
  ASSERT_EQ(mkdir((frames + "/f.tif").c_str(), 0777), 0);
  ASSERT_EQ(symlink(frames.c_str(), (root + "/link").c_str()), 0);

  for (const std::string& folder : {frames, root + "/link"}) {
    SCOPED_TRACE(folder);
    // The slashes are not repeated.
    const ProgramRun r = hostsimtest::runCommand("{ '" VV_HOSTSIM_PROGRAM "' --list-frames '" + folder + "//' 2>/dev/null; }");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "16 " + folder + "/f1.tif\n16 " + folder + "/f2.tif\n16 " + folder + "/f10.TIF\n");
  }
  const ProgramRun told = hostsimtest::runCommand("{ '" VV_HOSTSIM_PROGRAM "' --list-frames '" + frames + "' >/dev/null; }");
  EXPECT_EQ(told.output,
            "hostsim: note: skipped 2 file(s) that are not frames (d.png, notes.txt): only JPEG and TIFF files "
            "(jpg, jpe, jpeg, tif, tiff) are read\n"
            "hostsim: note: skipped 1 frame name(s) that lead to no file (e.tif): a link to a file that does not "
            "exist, or one that may not be read\n"
            "hostsim: note: skipped 1 folder(s) named like frames (f.tif)\n"
            "hostsim: note: the numbered frames skip 7 number(s): 3 to 9 (between f2.tif and f10.TIF); the clip "
            "runs on without them\n");
}

TEST(FrameOrder, NumbersInNamesSortByValue) {
  const std::vector<std::string> sorted = {"a.tif",    "f0.tif",  "f1.tif",   "f01a.tif", "f2.tif", "f9.tif",
                                           "f10.tif",  "f11.tif", "f100.tif", "g1.tif",   "g1x2.tif", "g1x10.tif"};
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      EXPECT_EQ(FrameFiles::framesInOrder(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
    }
  }
  // Equal but for leading zeros: still one order.
  EXPECT_NE(FrameFiles::framesInOrder("f01.tif", "f1.tif"), FrameFiles::framesInOrder("f1.tif", "f01.tif"));
}

// A clip is one size and one depth: a folder of frames that differ is
// refused naming the first frame that differs and both sizes or depths;
// frames whose data is not all in the file are refused by the listing,
// status 2, before anything renders.
TEST_F(FrameReasons, ListingRefusesFramesThatDoNotMakeOneClip) {
  const TiffBuilder b(false);
  auto rgb = [&](uint16_t bits, uint32_t cut = 0) {
    std::vector<Entry> e = {b.shorts(258, {bits, bits, bits}), b.shorts(262, {2}), b.shorts(277, {3})};
    return tiff(e, cut, 24u * bits / 8);
  };
  const std::vector<uint8_t> jpeg = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3));
  const std::vector<uint8_t> small = imagetest::encodeJpeg(4, 2, 3, imagetest::pattern(4, 2, 3));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::string message;  // after "hostsim: ", with @ for the folder
  };
  const Case cases[] = {
      {"depths", {{"f1.tif", rgb(8)}, {"f2.tif", rgb(8)}, {"f10.tif", rgb(16)}},
       "The image \"@/f10.tif\" is 16-bit, the first image \"@/f1.tif\" 8-bit: the frames of a clip share one "
       "depth"},
      {"sizes", {{"a.jpg", jpeg}, {"b.jpg", small}},
       "The image \"@/b.jpg\" is 4 x 2 pixels, the first image \"@/a.jpg\" 96 x 96: the frames of a clip share "
       "one size"},
      {"cut tiff", {{"a.tif", rgb(8)}, {"b.tif", rgb(8, 5)}},
       "Cannot read the image \"@/b.tif\": the TIFF file is truncated (its pixel data ends at byte 140, past "
       "the end of the file of 135 bytes)"},
      {"cut jpeg", {{"a.jpg", jpeg}, {"b.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 200)}},
       "Cannot read the image \"@/b.jpg\": the JPEG file is truncated (its data ends before the end-of-image "
       "marker; libjpeg: Corrupt JPEG data: premature end of data segment; Premature end of JPEG file)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root + "/case" + std::to_string(index++);
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (const auto& [name, bytes] : c.files) write(folder.substr(root.size() + 1) + "/" + name, bytes);
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, folder);
    for (const std::string& option : {"--list-frames '" + folder + "'",
                                     std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "' --input '" + folder + "'"}) {
      const ProgramRun r = run(option);
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_EQ(r.output, "hostsim: " + message + "\n") << option;
    }
  }
}

// A float frame keeps the values of its file in every format (1.0 full
// scale), and the listing says so; an EXIF orientation is named as not applied.
TEST_F(FrameReasons, FloatFramesKeepTheirValuesAndOrientationIsNamed) {
  const TiffBuilder b(false);
  const float values[] = {0.0f, 0.1f, 0.5f, 1.0f, 0.25f, 0.75f, 0.02f, 0.9f};  // 4 x 2 grey-ish RGB
  std::vector<uint8_t> pixels;
  for (float v : values) {
    for (int c = 0; c < 3; ++c) {
      uint8_t bytes[4];
      std::memcpy(bytes, &v, 4);
      pixels.insert(pixels.end(), bytes, bytes + 4);
    }
  }
  std::vector<uint8_t> file = tiff({b.shorts(258, {32, 32, 32}), b.shorts(262, {2}), b.shorts(277, {3}),
                                    b.shorts(339, {3, 3, 3}), b.shorts(274, {6})},
                                   0, uint32_t(pixels.size()));
  std::copy(pixels.begin(), pixels.end(), file.end() - long(pixels.size()));
  ASSERT_EQ(mkdir((root + "/frames").c_str(), 0777), 0);
  const std::string path = write("frames/f1.tif", file);

  for (const HostPixelFormat format : {HostPixelFormat::argbFloat, HostPixelFormat::argb16, HostPixelFormat::argb8}) {
    SCOPED_TRACE(hostPixelFormatName(format));
    // Within the rounding of the format's steps.
    const double tolerance = (format == HostPixelFormat::argbFloat ? 0.0 : 0.5 / hostFullScale(format)) + 1e-6;
    HostFrame frame;
    std::string error;
    ASSERT_TRUE(FrameFiles::read(path, format, &frame, &error)) << error;
    for (int i = 0; i < 8; ++i) {
      for (int ch = 1; ch <= 3; ++ch) EXPECT_NEAR(frame.normalized(i % 4, i / 4, ch), values[i], tolerance) << i;
    }
  }
  const ProgramRun told = hostsimtest::runCommand("{ '" VV_HOSTSIM_PROGRAM "' --list-frames '" + root +
                                                  "/frames' >/dev/null; }");
  EXPECT_EQ(told.output,
            "hostsim: note: 1 frame(s) carry an EXIF orientation other than upright (f1.tif): frames are rendered "
            "as stored, the orientation is not applied and the output frames carry none\n"
            "hostsim: note: float frames are read with the values they hold (1.0 is full scale, no gamma "
            "applied)\n");
}

}  // namespace
