// The parameter interface follows the clip's profile: parameter 2 is renamed
// on every update, parameter 3's disabled bit is sent only when it changes.
#include <gtest/gtest.h>

#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

// Drives the plug-in's parameter update through the simulated host and checks what the host was
// told. The host keeps a running record of the updates sent to it, and updatesOf condenses that
// record into counts plus the newest name and flags. Since the record accumulates, a test that
// looks at one phase empties it with clearParamUiUpdates first. currentParam is read beside the
// record to confirm the flags the clip is left with.
struct Updates {
  int param2 = 0;
  int param3 = 0;
  std::string lastName2;
  int32_t lastFlags3 = 0;
};

// A later record overwrites an earlier one, so the name and flags are those of the newest update.
// A parameter with no record leaves an empty name or zero flags, so the count tells "not sent"
// from "sent as zero".
Updates updatesOf(const HostSim& sim) {
  Updates u;
  for (const ParamUiUpdate& update : sim.paramUiUpdates()) {
    if (update.index == 2) {
      ++u.param2;
      u.lastName2 = update.param.name;
    } else if (update.index == 3) {
      ++u.param3;
      u.lastFlags3 = update.param.def.ui_flags;
    }
  }
  return u;
}

TEST(ParamsUi, RepeatedUpdatesWithoutAReadyProfile) {
  PluginHost host(false);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  const Updates u = updatesOf(host.sim);
  EXPECT_EQ(u.param2, 3);
  EXPECT_EQ(u.lastName2, "< Profile Not Ready >");
  // Three calls, one flag update: the first sets the disabled bit and the other two find it set
  // already.
  EXPECT_EQ(u.param3, 1);
  EXPECT_TRUE(u.lastFlags3 & kParamUiFlagDisabled);
  EXPECT_TRUE(host.sim.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST(ParamsUi, ReadyProfileNamesTheButtonAndLeavesTheSettingsButtonEnabled) {
  PluginHost host(true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  const Updates u = updatesOf(host.sim);
  EXPECT_EQ(u.param2, 2);
  EXPECT_EQ(u.lastName2, "< Profile Ready >");
  // The parameter starts out enabled, so a ready profile leaves nothing to send.
  EXPECT_EQ(u.param3, 0);
  EXPECT_FALSE(host.sim.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled);
}

// The clip's profile becomes ready (as after an Apply) and not ready again:
// parameter 3's disabled bit follows, sent once per change.
TEST(ParamsUi, SettingsButtonFollowsTheProfileBothWays) {
  PluginHost host(false, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  SequenceRuntimeState* state = runtimeStateOf(reinterpret_cast<SequenceData*>(host.blockBytes(clip)));
  ASSERT_TRUE(state);
  EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  ASSERT_EQ(updatesOf(host.sim).param3, 1);

  bool rebuild = false;
  // Loading straight into the live state's profile changes its readiness without a flatten or
  // re-set-up, so the next update meets the same state.
  ASSERT_EQ(state->profile->loadFromFile(defaultProfilePath().c_str(), &rebuild), 0);
  ASSERT_EQ(state->profile->ready, 1);
  // Without this the count below would be 2, the earlier disabling included.
  host.sim.clearParamUiUpdates();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  Updates u = updatesOf(host.sim);
  EXPECT_EQ(u.param2, 2);
  EXPECT_EQ(u.lastName2, "< Profile Ready >");
  EXPECT_EQ(u.param3, 1);
  EXPECT_FALSE(u.lastFlags3 & kParamUiFlagDisabled);
  EXPECT_FALSE(host.sim.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled);

  state->profile->ready = 0;
  host.sim.clearParamUiUpdates();
  EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  u = updatesOf(host.sim);
  EXPECT_EQ(u.lastName2, "< Profile Not Ready >");
  EXPECT_EQ(u.param3, 1);
  EXPECT_TRUE(u.lastFlags3 & kParamUiFlagDisabled);
}

TEST(ParamsUi, ChangedParametersAndGates) {
  PluginHost host(true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  // The hidden data parameter opens nothing; the buttons' editor result is
  // not the command's.
  for (int32_t index : {1, 2, 3}) EXPECT_EQ(host.sim.userChangedParam(clip, index), 0) << index;
  EXPECT_EQ(updatesOf(host.sim).param2, 3);
  host.sim.clearParamUiUpdates();
  host.sim.refuseSuite("PF Param Utils Suite", 2);
  EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  EXPECT_EQ(updatesOf(host.sim).param2, 0);
  // Lifts the suite's refusal, so that the result after the flatten comes from the clip having no
  // live state.
  host.sim.clearInjections();
  ASSERT_EQ(host.sim.sequenceFlatten(clip), 0);
  EXPECT_EQ(host.sim.updateParamsUi(clip), 512);
}

TEST(ParamsUi, OlderHostsGetNoUpdates) {
  PluginHost host(false);
  // Set before the clip is added, so the clip's set-up meets the older version too.
  host.sim.setApiVersion(13, 1);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  EXPECT_EQ(host.sim.userChangedParam(clip, 2), 0);
  EXPECT_TRUE(host.sim.paramUiUpdates().empty());
}

}  // namespace
