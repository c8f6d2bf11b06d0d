// A clip's profile and settings travel through flattening, the project file
// and re-set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tests/host/unit/host_unit_fixtures.h"

namespace {

using namespace render_fixtures;

using host_unit::expectSameProfile;

// Checks that a clip's sequence block carries its profile and settings through flattening, a
// project file and re-set-up. The block is handled both as a SequenceData and as raw bytes, with
// the profile area starting at byte 8; the live state beside it has a profile and settings of its
// own. profileFile loads the expected profile from disk, profileInArea parses the one inside saved
// bytes, and expectSameProfile compares two of them. Flattening clears the state pointer,
// re-set-up builds a new state from the block, and a render brings the block's settings into that
// state.
std::unique_ptr<NoiseProfile> profileFile() {
  auto p = std::make_unique<NoiseProfile>();
  bool rebuild = false;
  EXPECT_EQ(p->loadFromFile(defaultProfilePath().c_str(), &rebuild), 0);
  return p;
}

// Reads a fixed kProfileAreaBytes from byte 8 on, so the caller must pass a whole block; the test
// asserts its size first.
std::unique_ptr<NoiseProfile> profileInArea(const std::vector<uint8_t>& block) {
  auto p = std::make_unique<NoiseProfile>();
  bool rebuild = false;
  EXPECT_EQ(p->readFromBuffer(block.data() + 8, kProfileAreaBytes, &rebuild), 0);
  return p;
}

TEST(SequenceProject, SavedAndRestoredClipKeepsProfileAndSettings) {
  // The process id keeps test runs going on at the same time from sharing one project file.
  const std::string project = testing::TempDir() + "sequence_project_" + std::to_string(getpid()) + ".vvp";
  std::vector<uint8_t> saved;
  {
    PluginHost host(true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    auto* block = reinterpret_cast<SequenceData*>(host.blockBytes(clip));
    block->clipSettings.temporalRadius = 3;
    std::snprintf(block->clipSettings.description, sizeof block->clipSettings.description, "clip settings");
    ASSERT_EQ(host.sim.renderSmart(clip, 4), 0);
    std::string error;
    ASSERT_TRUE(host.sim.saveProject(project, &error)) << error;
    // A copy, since the host and its block are gone at the end of this scope.
    saved = host.sim.sequenceBytes(clip);
    ASSERT_EQ(saved.size(), 62968u);
    EXPECT_NE(reinterpret_cast<const SequenceData*>(saved.data())->statePointer, 0u);  // re-set-up gave a new state
    expectSameProfile(*profileInArea(saved), *profileFile());
  }
  // This host starts without a ready profile, so the noise reduction measured below can only come
  // from the project.
  PluginHost host(false);
  const int32_t clip = host.sim.addFrameClip(makeClip(HostPixelFormat::argb8));
  std::string error;
  ASSERT_TRUE(host.sim.loadProject(project, &error)) << error;
  std::remove(project.c_str());
  const std::vector<uint8_t> restored = host.sim.sequenceBytes(clip);
  ASSERT_EQ(restored.size(), 62968u);
  // Compares 62968 - 8 = 62960 bytes, from the profile area to the end. The state pointer is left
  // out: it is a live address that differs from one host to the next.
  EXPECT_EQ(std::memcmp(restored.data() + 8, saved.data() + 8, 62968 - 8), 0);
  auto* block = reinterpret_cast<const SequenceData*>(restored.data());
  EXPECT_EQ(block->clipSettings.temporalRadius, 3);
  EXPECT_STREQ(block->clipSettings.description, "clip settings");
  // The restored state filters with the stored profile.
  const HostFrame out = host.render(clip, 4, true);
  // A ratio above 3 means that input noise of 9 has to come out below 3, which an unfiltered frame
  // cannot reach.
  EXPECT_GT(noiseOf(host.sim.clipFrame(clip, 4), true) / noiseOf(out, true), 3.0);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST(SequenceProject, FlattenAndResetupRebuildTheStateFromTheBlock) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argbFloat));
  auto* block = reinterpret_cast<SequenceData*>(host.blockBytes(clip));
  SequenceRuntimeState* first = runtimeStateOf(block);
  ASSERT_TRUE(first);
  expectSameProfile(*first->profile, *profileFile());
  // These go into the block after set-up, so the live state does not have them yet.
  block->clipSettings.temporalRadius = 4;
  block->clipSettings.mixAmount = 0.5f;

  ASSERT_EQ(host.sim.sequenceFlatten(clip), 0);
  EXPECT_EQ(block->statePointer, 0u);
  ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
  // The address is fetched again because re-set-up may have given the clip another block.
  block = reinterpret_cast<SequenceData*>(host.blockBytes(clip));
  SequenceRuntimeState* state = runtimeStateOf(block);
  ASSERT_TRUE(state);
  expectSameProfile(*state->profile, *profileFile());
  EXPECT_TRUE(FilterSettings::equals(*state->settings, defaultFilterSettings));  // until the first render
  // The render is the step that copies the block's settings into the new state.
  ASSERT_EQ(host.sim.renderSmart(clip, 6), 0);
  EXPECT_EQ(state->settings->temporalRadius, 4);
  EXPECT_EQ(state->settings->mixAmount, 0.5f);
  // All 2048 bytes must match, not just the text up to its terminator.
  EXPECT_EQ(std::memcmp(state->settings->description, block->clipSettings.description, 2048), 0);
  // Re-set-up of a block with a live state changes nothing.
  ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
  EXPECT_EQ(runtimeStateOf(reinterpret_cast<SequenceData*>(host.blockBytes(clip))), state);
}

// A block the host hands back after a project load may be short, long or
// garbage: re-set-up gives the clip a whole block, never crashes, and the
// clip renders on with both render paths.
TEST(SequenceProject, ShortLongOrGarbageBlocksLeaveAClipThatRenders) {
  PluginHost host(true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  ASSERT_EQ(host.sim.sequenceFlatten(clip), 0);
  // Taken after the flatten, so its state pointer is 0 and re-set-up has to build a state when
  // these bytes come back.
  const std::vector<uint8_t> whole = host.sim.sequenceBytes(clip);
  ASSERT_EQ(whole.size(), 62968u);
  // A fixed seed gives the same garbage in every run, so a failure can be repeated.
  std::mt19937 rng(21);
  std::vector<uint8_t> garbage(62968);
  for (uint8_t& b : garbage) b = uint8_t(rng());
  std::vector<uint8_t> garbageSettings = whole;  // a stored profile, settings of a current tag but random values
  // Overwrites bytes 60008 to 60783; the stored profile before them stays as it was.
  for (size_t i = 60008; i < 60008 + 776; ++i) garbageSettings[i] = uint8_t(rng());
  std::vector<uint8_t> longer = whole;
  longer.resize(whole.size() + 64, 0xEE);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The lengths tried are 0, 1000, 62967, 62968 and 63032, so both sides of the exact size are
  // covered, and the full size is tried with bad content as well.
  const Case cases[] = {
      {"empty", {}},
      {"short", std::vector<uint8_t>(whole.begin(), whole.begin() + 1000)},
      {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
      {"long", longer},
      {"garbage", garbage},
      {"garbage settings", garbageSettings},
      {"all ones", std::vector<uint8_t>(62968, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's state before the new bytes are put in place.
    host.sim.sequenceSetdown(clip);
    host.sim.setSequenceBytes(clip, c.bytes);
    ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
    // Whatever length went in, the clip ends up with a block of the full size.
    EXPECT_EQ(host.sim.sequenceBytes(clip).size(), 62968u);
    EXPECT_EQ(host.sim.renderSmart(clip, 4), 0);
    EXPECT_EQ(host.sim.renderPlain(clip, 5), 0);
    HostFrame out;
    EXPECT_TRUE(host.sim.outputFrame(clip, 5, &out));
  }
  // The whole block, restored last, still filters with its profile.
  host.sim.sequenceSetdown(clip);
  host.sim.setSequenceBytes(clip, whole);
  ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
  const HostFrame out = host.render(clip, 4, true);
  EXPECT_GT(noiseOf(host.sim.clipFrame(clip, 4), true) / noiseOf(out, true), 3.0);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

}  // namespace
