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

// The offset of the first marker `code` after the start of a JPEG file's
// bytes (the marker segments are walked, so data bytes are not taken for it).
size_t markerAt(const std::vector<uint8_t>& b, uint8_t code, size_t from = 2) {
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  }
  return std::string::npos;
}

std::vector<uint8_t> inserted(std::vector<uint8_t> b, size_t at, const std::vector<uint8_t>& bytes) {
  b.insert(b.begin() + long(at), bytes.begin(), bytes.end());
  return b;
}

// libjpeg's warnings by where it raised them, on every road a frame takes
// (reading it for the render, the listing, autoprofile): warnings before the
// image data and a missing end marker after whole scans read the frame, equal
// to the sound file's, with a note naming the file and libjpeg's words; a
// warning while the scans are decoded and a cut scan refuse it with libjpeg's
// words; so does an error on which libjpeg stops. Baseline and progressive alike.
TEST_F(FrameReasons, JpegWarningsDecideByWhereLibjpegRaisedThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool read;         // the frame is read
    std::string says;  // the note, or the reason after the path, with @ for the path
  };
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    imagetest::JpegOptions options;
    options.progressive = progressive;
    const std::vector<uint8_t> sound = imagetest::encodeJpeg(96, 96, 3, imagetest::pattern(96, 96, 3), {}, options);
    const size_t quantisation = markerAt(sound, 0xDB);
    const size_t firstScan = markerAt(sound, 0xDA);
    ASSERT_NE(quantisation, std::string::npos);
    ASSERT_NE(firstScan, std::string::npos);
    // Overwritten in the middle of the image data (no 0xFF: no marker).
    std::vector<uint8_t> scrambled = sound;
    const size_t data = firstScan + 4, length = sound.size() - 2 - data;
    for (size_t i = 0; i < length / 8; ++i) scrambled[data + length / 2 + i] = uint8_t(i * 37 % 255);
    const std::string truncated = "\": the JPEG file is truncated (its data ends before the end-of-image marker; libjpeg: ";
    std::vector<Case> cases = {
        {"stray bytes", inserted(sound, quantisation, std::vector<uint8_t>(8, 0)), true,
         "the JPEG file \"@\" is read whole, libjpeg warned before its image data: Corrupt JPEG data: 8 extraneous "
         "bytes before marker 0xdb"},
        {"no end marker", std::vector<uint8_t>(sound.begin(), sound.end() - 2), true,
         "the JPEG file \"@\" lacks its end-of-image marker; its image data is whole, so it is read (libjpeg: "
         "Premature end of JPEG file)"},
        {"scrambled scan data", scrambled, false, "\": the JPEG data is damaged (libjpeg: Corrupt JPEG data"},
        {"cut in a scan", std::vector<uint8_t>(sound.begin(), sound.begin() + long(data + length / 2)), false,
         truncated + "Corrupt JPEG data: premature end of data segment"},
        {"unknown marker", inserted(sound, quantisation, {0xFF, 0x09}), false,
         "\" (code 3): the JPEG data is damaged (libjpeg: Unsupported marker type 0x09)"},
    };
    if (progressive) {
      // Cut between two scans: an image without its finer detail.
      const size_t lastScan = sound.size() - 200 > firstScan ? markerAt(sound, 0xDA, sound.size() / 2) : 0;
      ASSERT_NE(lastScan, std::string::npos);
      cases.push_back({"cut between scans", std::vector<uint8_t>(sound.begin(), sound.begin() + long(lastScan)), false,
                       truncated + "Premature end of JPEG file)"});
    }
    const std::string soundPath = write("sound.jpg", sound);
    HostFrame reference;
    std::string error;
    ASSERT_TRUE(FrameFiles::read(soundPath, HostPixelFormat::argb8, &reference, &error)) << error;
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string folder = root + "/" + (progressive ? "p" : "b") + std::to_string(n++);
      ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
      const std::string path = write(folder.substr(root.size() + 1) + "/frame.jpg", c.bytes);
      std::string says = c.says;
      for (size_t at; (at = says.find('@')) != std::string::npos;) says.replace(at, 1, path);
      // The frame the render reads.
      HostFrame frame;
      error.clear();
      ImageIO image;
      std::string note;
      EXPECT_EQ(framediagnosis::loadImage(path, &image, &error, &note), c.read) << error;
      EXPECT_EQ(FrameFiles::read(path, HostPixelFormat::argb8, &frame, &error), c.read) << error;
      if (c.read) {
        EXPECT_EQ(note, says);
        EXPECT_TRUE(frame.samePixels(reference));
      } else {
        EXPECT_EQ(error.rfind("Cannot read the image \"" + path + says, 0), 0u) << error;
      }
      // The listing, and the profile tool.
      const ProgramRun listed = run("--list-frames '" + folder + "'");
      const ProgramRun profiled = run("'" + path + "' '" + folder + "/p.dnp'", {}, VV_AUTOPROFILE_PROGRAM);
      if (c.read) {
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(listed.output.find("hostsim: note: " + says + "\n"), std::string::npos) << listed.output;
        EXPECT_NE(profiled.status, 2) << profiled.output;
        EXPECT_NE(profiled.output.find("autoprofile: note: " + says + "\n"), std::string::npos) << profiled.output;
      } else {
        // The listing decodes no file that reaches its end marker: scrambled
        // data shows when the render reads it.
        if (std::string(c.name) != "scrambled scan data") {
          EXPECT_EQ(listed.status, 2) << listed.output;
          EXPECT_NE(listed.output.find("hostsim: Cannot read the image \"" + path + says), std::string::npos)
              << listed.output;
        }
        EXPECT_EQ(profiled.status, 2) << profiled.output;
        EXPECT_NE(profiled.output.find("autoprofile: Cannot read the image \"" + path + says), std::string::npos)
            << profiled.output;
      }
    }
  }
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

namespace {

// A 4 x 2 float RGB TIFF of these 24 samples (pixel by pixel).
std::vector<uint8_t> floatTiff(const std::vector<float>& samples) {
  const TiffBuilder b(false);
  std::vector<uint8_t> pixels(samples.size() * 4);
  std::memcpy(pixels.data(), samples.data(), pixels.size());
  std::vector<uint8_t> file = tiff({b.shorts(258, {32, 32, 32}), b.shorts(262, {2}), b.shorts(277, {3}),
                                    b.shorts(339, {3, 3, 3})},
                                   0, uint32_t(pixels.size()));
  std::copy(pixels.begin(), pixels.end(), file.end() - long(pixels.size()));
  return file;
}

// A float clip keeps its values through --write-input and --output: both
// write 32-bit float TIFF files that the host's own reader gives back sample
// for sample, values above 1.0 and below 0 included.
TEST_F(FrameReasons, FloatFramesAreWrittenAsTheyAreHeld) {
  ASSERT_EQ(mkdir((root + "/frames").c_str(), 0777), 0);
  std::vector<std::string> inputs;
  for (int f = 0; f < 2; ++f) {
    std::vector<float> samples;
    for (int i = 0; i < 24; ++i) samples.push_back(float(i) * 0.173f - 0.5f + float(f) * 1.0e-7f);  // -0.5 .. 3.48
    samples[5] = 1.0f / 3.0f;
    samples[7] = 65504.25f;
    inputs.push_back(write("frames/f" + std::to_string(f) + ".tif", floatTiff(samples)));
  }
  const std::string written = root + "/written", out = root + "/out";
  const ProgramRun r = run(std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "' --input '" + root +
                           "/frames' --write-input '" + written + "' --output '" + out + "' --quiet");
  ASSERT_EQ(r.status, 3) << r.output;  // written, unfiltered: frames this small pass through
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    HostFrame original;
    std::string error;
    ASSERT_TRUE(FrameFiles::read(inputs[size_t(f)], HostPixelFormat::argbFloat, &original, &error)) << error;
    // The file's own values.
    EXPECT_EQ(original.sample(1, 0, 3), 1.0f / 3.0f);
    EXPECT_EQ(original.sample(3, 1, 3), 23.0f * 0.173f - 0.5f + float(f) * 1.0e-7f);
    EXPECT_EQ(original.sample(2, 0, 2), 65504.25f);
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%05d.tif", f);
    for (const std::string& folder : {written, out}) {
      SCOPED_TRACE(folder);
      int32_t width = 0, height = 0, bits = 0;
      ASSERT_TRUE(FrameFiles::probe(folder + name, &width, &height, &bits, &error)) << error;
      EXPECT_EQ(bits, 32);
      HostFrame back;
      ASSERT_TRUE(FrameFiles::read(folder + name, HostPixelFormat::argbFloat, &back, &error)) << error;
      ASSERT_EQ(back.width(), 4);
      ASSERT_EQ(back.height(), 2);
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
          for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(back.sample(x, y, c), original.sample(x, y, c)) << x << "," << y;
    }
  }
}

// Every frame's kind is said on the run's first lines: grey frames become
// RGB, an alpha channel is not kept. A frame name holding a control
// character (a line break would make a listing of one frame a line show
// two) is refused before anything is done, naming the file.
TEST_F(FrameReasons, EveryFramesKindIsSaidAndNamesStayWhole) {
  const TiffBuilder b(false);
  ASSERT_EQ(mkdir((root + "/kinds").c_str(), 0777), 0);
  write("kinds/f1.tif", tiff({b.shorts(258, {8}), b.shorts(262, {1}), b.shorts(277, {1})}, 0, 8));
  write("kinds/f2.tif", tiff({b.shorts(258, {8, 8, 8, 8}), b.shorts(262, {2}), b.shorts(277, {4}),
                              b.shorts(338, {2})},
                             0, 32));
  write("kinds/f3.jpg", imagetest::encodeJpeg(4, 2, 1, imagetest::pattern(4, 2, 1)));
  const std::string grey = "hostsim: note: 2 grey frame(s) (f1.tif, f3.jpg): grey frames are rendered and written as RGB\n";
  const std::string alpha = "hostsim: note: 1 frame(s) with an alpha channel (f2.tif): the alpha channel is not kept "
                            "(frames are rendered opaque and written as RGB)\n";
  ProgramRun r = hostsimtest::runCommand("{ '" VV_HOSTSIM_PROGRAM "' --list-frames '" + root + "/kinds' >/dev/null; }");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, grey + alpha);
  r = run(std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "' --input '" + root + "/kinds'");
  EXPECT_EQ(r.status, 3) << r.output;  // rendered, unfiltered: frames this small pass through
  EXPECT_EQ(r.output.rfind(grey + alpha, 0), 0u) << r.output;

  ASSERT_EQ(mkdir((root + "/names").c_str(), 0777), 0);
  const std::vector<uint8_t> frame = imagetest::encodeJpeg(4, 2, 3, imagetest::pattern(4, 2, 3));
  write("names/a.jpg", frame);
  write("names/b\nc.jpg", frame);
  write("names/d\te.jpg", frame);
  const std::string refused = "hostsim: The frame \"" + root +
                              "/names/b\\nc.jpg\" and 1 more holds a control character (such as a line break) in "
                              "its name: frames are listed one a line, so rename it\n";
  for (const std::string& option : {"--list-frames '" + root + "/names'",
                                   std::string("--plugin '") + VV_PROBE_PLUGIN_PATH + "' --input '" + root + "/names'"}) {
    SCOPED_TRACE(option);
    r = run(option);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, refused);
  }
}

}  // namespace
