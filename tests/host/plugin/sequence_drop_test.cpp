// Users of a clip's state waiting for its lock while the clip is flattened,
// set up again or set down: the state they wait on stays alive until they
// have seen that the clip let it go; a render then goes on with the clip's
// new state, or ends as a render with no state does when the clip is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "platform/hostapi/effect_types.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

TEST(SequenceStateDrop, RenderWaitingOnTheLockOutlivesFlattenAndSetDown) {
  for (bool smart : {true, false}) {
    PluginHost host(false, true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    SequenceRuntimeState* state = runtimeStateOf(reinterpret_cast<SequenceData*>(host.blockBytes(clip)));
    ASSERT_NE(state, nullptr);

    // This thread holds the lock, as the editor does while its window is open.
    state->lock.enter();
    std::atomic<int32_t> result{-1};
    std::thread render([&] { result = smart ? host.sim.smartRender(clip, 0) : host.sim.renderPlain(clip, 0); });
    while (runtimeStatePins(state) == 0) std::this_thread::yield();

    EXPECT_EQ(host.sim.sequenceFlatten(clip), errNone);
    EXPECT_EQ(host.sim.sequenceSetdown(clip), errNone);
    EXPECT_EQ(host.sim.sequenceHandle(clip), nullptr);
    EXPECT_EQ(result.load(), -1);  // still waiting
    state->lock.leave();
    render.join();
    EXPECT_EQ(result.load(), errInternalStructDamaged) << (smart ? "smart" : "plain");
  }
}

// Waits (at most 2 s) until the state carries `pins` pins: the users
// started on other threads have pinned it and wait for its lock.
void awaitPins(const SequenceRuntimeState* state, int64_t pins) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (runtimeStatePins(state) < pins && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// The clip is flattened and set up again while a render waits: the render
// goes on with the block's new state instead of failing.
TEST(SequenceStateDrop, RenderWaitingOnTheLockRendersWithTheNewState) {
  for (bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart" : "plain");
    PluginHost host(false, true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    auto* block = reinterpret_cast<SequenceData*>(host.blockBytes(clip));
    SequenceRuntimeState* state = runtimeStateOf(block);
    ASSERT_NE(state, nullptr);

    state->lock.enter();
    std::atomic<int32_t> result{-1};
    std::thread render([&] { result = smart ? host.sim.renderSmart(clip, 0) : host.sim.renderPlain(clip, 0); });
    awaitPins(state, 1);
    EXPECT_EQ(host.sim.sequenceFlatten(clip), errNone);
    EXPECT_EQ(host.sim.sequenceResetup(clip), errNone);
    SequenceRuntimeState* renewed = runtimeStateOf(block);
    ASSERT_NE(renewed, nullptr);
    EXPECT_NE(renewed, state);
    state->lock.leave();
    render.join();
    EXPECT_EQ(result.load(), errNone);
    EXPECT_EQ(runtimeStateOf(block), renewed);
    std::string why;
    EXPECT_TRUE(host.sim.balanced(&why)) << why;
  }
}

// Two flattens of one clip on two threads, both waiting for the lock: the
// state is let go and freed once (a second free shows under the address
// checker), and the clip can be set up again.
TEST(SequenceStateDrop, TwoFlattensOnTwoThreadsFreeTheStateOnce) {
  PluginHost host(false, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  auto* block = reinterpret_cast<SequenceData*>(host.blockBytes(clip));
  SequenceRuntimeState* state = runtimeStateOf(block);
  ASSERT_NE(state, nullptr);

  state->lock.enter();
  std::atomic<int32_t> first{-1}, second{-1};
  std::thread a([&] { first = host.sim.sequenceFlatten(clip); });
  std::thread b([&] { second = host.sim.sequenceFlatten(clip); });
  awaitPins(state, 2);
  EXPECT_EQ(runtimeStatePins(state), 2);
  state->lock.leave();
  a.join();
  b.join();
  EXPECT_EQ(first.load(), errNone);
  EXPECT_EQ(second.load(), errNone);
  EXPECT_EQ(runtimeStateOf(block), nullptr);
  EXPECT_EQ(host.sim.sequenceResetup(clip), errNone);
  EXPECT_NE(runtimeStateOf(block), nullptr);
  EXPECT_EQ(host.sim.renderSmart(clip, 0), errNone);
}

// The parameter buttons read the clip's profile as renders do: under the
// state's pin and lock, so they wait for a render or the editor inside it.
TEST(SequenceStateDrop, ParameterUpdateReadsTheProfileUnderTheLock) {
  PluginHost host(false, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  SequenceRuntimeState* state = runtimeStateOf(reinterpret_cast<SequenceData*>(host.blockBytes(clip)));
  ASSERT_NE(state, nullptr);

  state->lock.enter();
  std::atomic<int32_t> result{-1};
  std::thread update([&] { result = host.sim.updateParamsUi(clip); });
  awaitPins(state, 1);
  EXPECT_EQ(runtimeStatePins(state), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(result.load(), -1);  // still waiting for the lock
  // A flatten and a new set-up meanwhile: the update reads the new state.
  EXPECT_EQ(host.sim.sequenceFlatten(clip), errNone);
  EXPECT_EQ(host.sim.sequenceResetup(clip), errNone);
  state->lock.leave();
  update.join();
  EXPECT_EQ(result.load(), errNone);
}

}  // namespace
