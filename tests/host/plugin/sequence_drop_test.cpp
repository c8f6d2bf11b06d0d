// A render already waiting for its clip's state lock while the clip is
// flattened and set down: the state it waits on stays alive until it has
// seen that the clip let it go, and the render then ends as a render with no
// state does.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
