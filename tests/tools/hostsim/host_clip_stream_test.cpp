// Frames come to the host when the effect asks for them: a generated clip
// makes each frame then (the same frames in any order of asking), a clip of
// image files reads it then, and the host keeps only the frames renders near
// them may ask for again, so its frame memory does not grow with the clip.
#include "tests/tools/hostsim/probe_effect.h"
#include "tools/hostsim/clip_generator.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A host driving the probe effect, set up globally and with its parameters.
void setUpProbe(HostSim& host) {
  host.setEntryPoint(probe::probeEntry);
  EXPECT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.paramsSetup(), 0);
}

TEST(HostClipStream, GeneratedFramesAreTheSameInAnyOrderOfAsking) {
  GeneratedClipSettings settings;
  settings.width = 24;
  settings.height = 16;
  settings.frames = 21;
  std::vector<HostFrame> noisy, clean;
  ClipGenerator(settings).generate(&noisy, &clean);
  HostSim host;
  const int32_t clip = host.addGeneratedClip(settings);
  // Backwards, forwards and jumps both ways: each frame is made alone.
  for (int32_t i : {20, 3, 17, 0, 9, 8, 16, 15, 1, 20, 19, 2}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(host.clipFrame(clip, i).samePixels(noisy[size_t(i)]));
    EXPECT_TRUE(host.cleanFrame(clip, i).samePixels(clean[size_t(i)]));
  }
  EXPECT_TRUE(host.clipFrame(clip, 21).empty());
  EXPECT_TRUE(host.clipError(clip).empty());
}

TEST(HostClipStream, GeneratedFramesAreTheSameOnAnyNumberOfThreads) {
  // Bands of rows with noise streams of their own, shared out among the
  // threads that make a frame: 12 bands, a last one of 4 rows.
  GeneratedClipSettings settings;
  settings.width = 90;
  settings.height = 92;
  settings.frames = 3;
  settings.flatPatchSide = 30;
  settings.format = HostPixelFormat::argb16;
  std::vector<HostFrame> noisy, clean;
  settings.makerThreads = 1;
  ClipGenerator(settings).generate(&noisy, &clean);
  for (int32_t threads : {2, 8, 0}) {
    SCOPED_TRACE(threads);
    settings.makerThreads = threads;
    const ClipGenerator generator(settings);
    for (int32_t i : {2, 0, 1}) {
      HostFrame n, c;
      generator.makeFrame(i, &n, &c);
      EXPECT_TRUE(n.samePixels(noisy[size_t(i)])) << i;
      EXPECT_TRUE(c.samePixels(clean[size_t(i)])) << i;
    }
  }
}

// The host's own frame bytes at their peak over a whole render, the outputs
// handed over as they come (as the program does).
int64_t renderPeak(int32_t frames, int32_t threads) {
  HostSim host;
  setUpProbe(host);
  // From before the clip is added: what it holds counts too.
  const int64_t start = HostFrameBytes::live();
  HostFrameBytes::resetPeak();
  GeneratedClipSettings settings;
  settings.width = 32;
  settings.height = 32;
  settings.frames = frames;
  const int32_t clip = host.addGeneratedClip(settings);
  EXPECT_EQ(host.sequenceSetup(clip), 0);
  ClipRenderOptions options;
  options.threads = threads;
  int32_t taken = 0;
  options.progress = [&](int32_t frame, int32_t result, const std::string&) {
    HostFrame out;
    EXPECT_EQ(result, 0);
    if (host.takeOutputFrame(clip, frame, &out) && !out.empty()) ++taken;
  };
  const ClipRenderReport report = host.renderClip(clip, options);
  EXPECT_EQ(report.framesRendered, frames);
  EXPECT_EQ(taken, frames);
  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  return HostFrameBytes::peak() - start;
}

// The peak is a race between the render threads and the reading ahead, so
// two clips are not compared with each other: each stays under what the
// host may hold at once, which does not depend on the clip's length (a host
// that kept the long clip's frames would hold 800).
TEST(HostClipStream, TheHostsFramePeakDoesNotGrowWithTheClip) {
  const int64_t frameBytes = 32 * 32 * hostPixelBytes(HostPixelFormat::argb8);
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    // The cache (noisy and clean: 12 frames, 3 a thread and 2 more), a frame
    // being read for each thread and the reading ahead (noisy and clean),
    // each render's worlds (input, next frame, output and its copy) and the
    // output being handed over.
    const int64_t bound = (2 * (14 + 3 * threads) + 2 * (threads + 1) + 4 * threads + 2) * frameBytes;
    for (int32_t frames : {40, 400}) {
      SCOPED_TRACE(frames);
      EXPECT_LE(renderPeak(frames, threads), bound);
    }
  }
}

// A frame file is read when the effect asks for it: one that no longer reads
// fails that frame's checkout, and the host says which file and why.
TEST(HostClipStream, AFrameFileThatNoLongerReadsFailsItsFrame) {
  const std::string dir = ::testing::TempDir() + "hostsim_stream_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  GeneratedClipSettings settings;
  settings.width = 20;
  settings.height = 10;
  const ClipGenerator generator(settings);
  std::string error;
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(FrameFiles::writeTiff(dir + "/f" + std::to_string(i) + ".tif", generator.cleanFrame(i), &error))
        << error;
  }
  HostSim host;
  setUpProbe(host);
  const int32_t clip = host.addImageFolderClip(dir, HostPixelFormat::argb16, &error);
  ASSERT_GE(clip, 0) << error;
  ASSERT_EQ(host.sequenceSetup(clip), 0);
  std::filesystem::resize_file(dir + "/f2.tif", 40);  // the pixels are gone
  EXPECT_EQ(host.renderPlain(clip, 0), 0);
  EXPECT_TRUE(host.clipError(clip).empty());
  EXPECT_EQ(host.renderPlain(clip, 2), errInternalStructDamaged);
  EXPECT_EQ(host.clipError(clip).rfind("Cannot read the image \"" + dir + "/f2.tif\"", 0), 0u) << host.clipError(clip);
  EXPECT_NEAR(host.clipFrame(clip, 1).normalized(4, 3, 2), generator.cleanFrame(1).normalized(4, 3, 2), 1e-4);
  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  std::filesystem::remove_all(dir);
}

// A render reads the frames of files ahead of the effect on a thread of its
// own: on one thread or several, every output is the one the same frames
// held in memory give, and a frame read ahead that does not read is told
// only when the effect asks for it.
TEST(HostClipStream, FramesReadAheadAreTheFramesAskedFor) {
  const std::string dir = ::testing::TempDir() + "hostsim_ahead_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  GeneratedClipSettings settings;
  settings.width = 24;
  settings.height = 16;
  settings.frames = 10;
  std::vector<HostFrame> noisy, clean;
  ClipGenerator(settings).generate(&noisy, &clean);
  std::vector<std::string> paths;
  std::string error;
  for (size_t i = 0; i < noisy.size(); ++i) {
    paths.push_back(dir + "/f" + std::to_string(i) + ".tif");
    ASSERT_TRUE(FrameFiles::writeTiff(paths.back(), noisy[i], &error)) << error;
  }
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    HostSim host;
    setUpProbe(host);
    const int32_t files = host.addImageFilesClip(paths, HostPixelFormat::argb8, &error);
    ASSERT_GE(files, 0) << error;
    std::vector<HostFrame> read;
    for (const std::string& path : paths) {
      read.emplace_back();
      ASSERT_TRUE(FrameFiles::read(path, HostPixelFormat::argb8, &read.back(), &error)) << error;
    }
    const int32_t held = host.addFrameClip(read);
    ASSERT_EQ(host.sequenceSetup(files), 0);
    ASSERT_EQ(host.sequenceSetup(held), 0);
    ClipRenderOptions options;
    options.threads = threads;
    EXPECT_EQ(host.renderClip(files, options).firstError, 0);
    EXPECT_EQ(host.renderClip(held, options).firstError, 0);
    for (int32_t t = 0; t < settings.frames; ++t) {
      HostFrame a, b;
      ASSERT_TRUE(host.outputFrame(files, t, &a) && host.outputFrame(held, t, &b)) << t;
      EXPECT_TRUE(a.samePixels(b)) << t;
    }
    EXPECT_GE(host.frameWaitSeconds(), 0.0);
    EXPECT_EQ(host.sequenceSetdown(files), 0);
    EXPECT_EQ(host.sequenceSetdown(held), 0);
  }

  // Frame 7 no longer reads. The render of the clip stopped after frames 0
  // to 3: the reading ahead may reach frame 7 (three past the 4 the effect
  // asked for), the effect does not ask for it, and nothing fails.
  HostSim host;
  setUpProbe(host);
  const int32_t clip = host.addImageFilesClip(paths, HostPixelFormat::argb8, &error);
  ASSERT_GE(clip, 0) << error;
  std::filesystem::resize_file(paths[7], 40);
  ASSERT_EQ(host.sequenceSetup(clip), 0);
  ClipRenderOptions options;
  int32_t done = 0;
  options.progress = [&](int32_t, int32_t, const std::string&) { ++done; };
  options.stop = [&] { return done >= 4; };
  const ClipRenderReport stopped = host.renderClip(clip, options);
  EXPECT_EQ(stopped.firstError, 0);
  EXPECT_EQ(stopped.framesRendered, 4);
  options.stop = nullptr;
  EXPECT_TRUE(host.clipError(clip).empty()) << host.clipError(clip);
  // The plain render of frame 7 gets it as its input.
  options.smart = false;
  options.firstFrame = 7;
  options.frameCount = 1;
  EXPECT_EQ(host.renderClip(clip, options).firstError, errInternalStructDamaged);
  EXPECT_EQ(host.clipError(clip).rfind("Cannot read the image \"" + paths[7] + "\"", 0), 0u) << host.clipError(clip);
  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
