// Projects whose sequence data holds damaged values, restored through the
// entry function as a host restores a saved project: a damaged settings
// record renders as the checked record does (values brought into their
// controls' ranges, values that are no numbers and unknown modes at their
// factory values) and is logged once; a profile whose fine-tune levels are
// damaged is refused, so the frames pass through unfiltered. A sound project
// saved and reloaded renders the same frames byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tests/support/alert_sinks.h"

namespace {

using namespace render_fixtures;

constexpr const char* kDamageLogged = "The clip's stored filter settings held damaged values";

SequenceData& blockIn(std::vector<uint8_t>& bytes) { return *reinterpret_cast<SequenceData*>(bytes.data()); }

// The flattened block of a clip set up with the default profile: what a
// saved project holds for it.
std::vector<uint8_t> storedBlock(PluginHost& host, int32_t clip) {
  EXPECT_EQ(host.sim.sequenceFlatten(clip), 0);
  std::vector<uint8_t> bytes = host.sim.sequenceBytes(clip);
  EXPECT_EQ(bytes.size(), size_t(kSequenceDataBytes));
  EXPECT_EQ(host.sim.sequenceResetup(clip), 0);
  return bytes;
}

// A new clip of the same frames restored from the given block, as after
// loading a project.
int32_t restoredClip(PluginHost& host, const std::vector<uint8_t>& bytes) {
  const int32_t clip = host.sim.addFrameClip(makeClip(HostPixelFormat::argb8));
  host.sim.setSequenceBytes(clip, bytes);
  EXPECT_EQ(host.sim.sequenceResetup(clip), 0);
  return clip;
}

// The frames of a smart render at time 5 and a plain render at time 6.
std::vector<HostFrame> renderTwo(PluginHost& host, int32_t clip) {
  std::vector<HostFrame> frames;
  int32_t result = -1;
  frames.push_back(host.render(clip, 5, true, 0, &result));
  EXPECT_EQ(result, 0);
  frames.push_back(host.render(clip, 6, false, 0, &result));
  EXPECT_EQ(result, 0);
  return frames;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DamagedProject, SettingsRenderAsTheirCheckedRecordAndAreLoggedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(FilterSettings&)> damage;
    std::function<void(FilterSettings&)> mend;  // the record the frames must be those of
    const char* field;                          // named by the log line
  };
  const std::vector<Case> cases = {
      {"high-band reduction amount NaN", [nan](FilterSettings& s) { s.frequencyReductionAmounts[0] = nan; },
       [](FilterSettings& s) { s.frequencyReductionAmounts[0] = 1.0f; }, "frequencyReductionAmounts[0] nan -> 1"},
      {"luminance reduction amount -5", [](FilterSettings& s) { s.channelReductionAmounts[0] = -5.0f; },
       [](FilterSettings& s) { s.channelReductionAmounts[0] = 0.0f; }, "channelReductionAmounts[0] -5 -> 0"},
      {"overall noise level NaN", [nan](FilterSettings& s) { s.overallNoiseLevel = nan; },
       [](FilterSettings& s) { s.overallNoiseLevel = 1.0f; }, "overallNoiseLevel nan -> 1"},
      {"overall noise level 1e30", [](FilterSettings& s) { s.overallNoiseLevel = 1e30f; },
       [](FilterSettings& s) { s.overallNoiseLevel = 2.5f; }, "overallNoiseLevel 1e+30 -> 2.5"},
      {"a channel's noise level 1e30, temporal level inf",
       [inf](FilterSettings& s) {
         s.channelNoiseLevels[1] = 1e30f;
         s.temporalNoiseLevel = inf;
       },
       [](FilterSettings& s) {
         s.channelNoiseLevels[1] = 2.5f;
         s.temporalNoiseLevel = 1.0f;
       },
       "temporalNoiseLevel inf -> 1"},
      {"temporal amount -inf", [inf](FilterSettings& s) { s.temporalAmount = -inf; },
       [](FilterSettings& s) { s.temporalAmount = 1.0f; }, "temporalAmount -inf -> 1"},
      {"temporal radius 1000000", [](FilterSettings& s) { s.temporalRadius = 1000000; },
       [](FilterSettings& s) { s.temporalRadius = 5; }, "temporalRadius 1000000 -> 5"},
      {"spatial quality mode 9 and a switch byte 3",
       [](FilterSettings& s) {
         s.spatialQualityMode = 9;
         s.mixWithOriginalOn = 3;
       },
       [](FilterSettings& s) {
         s.spatialQualityMode = 0;
         s.mixWithOriginalOn = 0;
       },
       "spatialQualityMode 9 -> 0"},
      {"a value no filter reads NaN", [nan](FilterSettings& s) { s.auxiliaryStageValues[2] = nan; },
       [](FilterSettings& s) { s.auxiliaryStageValues[2] = 0.0f; }, "auxiliaryStageValues[2] nan -> 0"},
  };

  vvtest::RecordingLog log;
  PluginHost host(true, true);
  const int32_t first = host.addClip(makeClip(HostPixelFormat::argb8));
  const std::vector<uint8_t> sound = storedBlock(host, first);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = sound;
    c.damage(blockIn(damaged).clipSettings);
    std::vector<uint8_t> mended = sound;
    c.mend(blockIn(mended).clipSettings);

    const size_t entriesBefore = log.entries.size();
    const int32_t wantedClip = restoredClip(host, mended);
    const std::vector<HostFrame> wanted = renderTwo(host, wantedClip);
    ASSERT_EQ(log.entries.size(), entriesBefore) << log.text();  // the mended record is sound

    const int32_t clip = restoredClip(host, damaged);
    const std::vector<HostFrame> got = renderTwo(host, clip);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].samePixels(wanted[i])) << "frame " << i;
    // Filtered, not passed through, black or amplified.
    EXPECT_GT(noiseOf(host.sim.clipFrame(clip, 5), true) / noiseOf(got[0], true), 2.0);

    std::string entries;
    for (size_t i = entriesBefore; i < log.entries.size(); ++i) entries += log.entries[i];
    EXPECT_EQ(countOf(entries, kDamageLogged), 1u) << entries;  // once for two renders
    EXPECT_NE(entries.find(c.field), std::string::npos) << entries;
    // The block keeps its bytes until new settings are applied.
    EXPECT_EQ(std::memcmp(host.sim.sequenceBytes(clip).data() + 8, damaged.data() + 8, kSequenceDataBytes - 8), 0);
    host.sim.sequenceSetdown(wantedClip);
    host.sim.sequenceSetdown(clip);
  }
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

// A profile area whose fine-tune levels are no numbers or negative is
// refused like other damage: the clip has no ready profile, its frames pass
// through unfiltered, and the effect says so in parameter 2.
TEST(DamagedProject, ProfileWithDamagedFineTuneLevelsFiltersNoFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(NoiseProfile&)> damage;
  };
  const Case cases[] = {
      {"a level NaN", [nan](NoiseProfile& p) { p.levels[0][3].value = nan; }},
      {"a level negative", [](NoiseProfile& p) { p.levels[2][8].value = -0.5f; }},
      {"a band factor negative", [](NoiseProfile& p) { p.levels[1][4].bandFactors[2] = -1.0f; }},
  };
  PluginHost host(true, true);
  const int32_t first = host.addClip(makeClip(HostPixelFormat::argb8));
  std::vector<uint8_t> sound = storedBlock(host, first);
  NoiseProfile stored;
  bool rebuild = false;
  ASSERT_EQ(stored.readFromBuffer(blockIn(sound).profileArea, kProfileAreaBytes, &rebuild), 0);
  ASSERT_EQ(stored.ready, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseProfile damaged;
    damaged.copyFrom(stored);
    c.damage(damaged);
    std::vector<uint8_t> bytes = sound;
    int64_t size = 0;
    ASSERT_EQ(damaged.writeToBuffer(blockIn(bytes).profileArea, kProfileAreaBytes, &size, false), 0);
    const int32_t clip = restoredClip(host, bytes);
    const std::vector<HostFrame> got = renderTwo(host, clip);
    EXPECT_TRUE(got[0].samePixels(host.sim.clipFrame(clip, 5)));
    EXPECT_TRUE(got[1].samePixels(host.sim.clipFrame(clip, 6)));
    host.sim.clearParamUiUpdates();
    ASSERT_EQ(host.sim.updateParamsUi(clip), 0);
    std::string name;
    for (const ParamUiUpdate& u : host.sim.paramUiUpdates())
      if (u.clip == clip && u.index == 2) name = u.param.name;
    EXPECT_EQ(name, "< Profile Not Ready >");
    host.sim.sequenceSetdown(clip);
  }
  // The sound area still filters.
  const int32_t clip = restoredClip(host, sound);
  const std::vector<HostFrame> got = renderTwo(host, clip);
  EXPECT_GT(noiseOf(host.sim.clipFrame(clip, 5), true) / noiseOf(got[0], true), 2.0);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

// Records the product writes pass the check untouched: a project saved with
// settings the page can set, reloaded in another host, renders the frames
// the clip rendered before it was saved, byte for byte, and logs nothing.
TEST(DamagedProject, SoundProjectReloadsToTheSameFrames) {
  const std::string project = testing::TempDir() + "damaged_project_" + std::to_string(getpid()) + ".vvp";
  vvtest::RecordingLog log;
  std::vector<HostFrame> before;
  {
    PluginHost host(true, true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb16));
    FilterSettings& s = reinterpret_cast<SequenceData*>(host.blockBytes(clip))->clipSettings;
    s.temporalRadius = 1;
    s.spatialQualityMode = 2;
    s.temporalQualityMode = 1;
    s.overallNoiseLevel = 2.5f;
    s.channelReductionAmounts[0] = 0.0f;
    s.sharpeningOn = 1;
    s.mixWithOriginalOn = 1;
    s.dustAndScratchesOn = 1;
    s.dustAndScratchesMode = 1;
    s.dustAndScratchesThreshold = 5.0f;
    before = renderTwo(host, clip);
    std::string error;
    ASSERT_TRUE(host.sim.saveProject(project, &error)) << error;
  }
  PluginHost host(false, true);
  const int32_t clip = host.sim.addFrameClip(makeClip(HostPixelFormat::argb16));
  std::string error;
  ASSERT_TRUE(host.sim.loadProject(project, &error)) << error;
  std::remove(project.c_str());
  const std::vector<HostFrame> after = renderTwo(host, clip);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(after[i].samePixels(before[i])) << "frame " << i;
  EXPECT_EQ(log.text().find(kDamageLogged), std::string::npos) << log.text();
}

}  // namespace
