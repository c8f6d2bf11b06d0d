// Opening the editing window from the host, driven in-process through the
// stand-in host: the eleven frames fetched around the current time, the
// messages, the effect-order check, the write-back on Apply and the signals
// on Cancel, the buttons, the clip's lock while the window is open, and the
// real window run through the opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "host/editor_opener.h"
#include "host/entry_point.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/host/plugin/plugin_test_fixtures.h"
#include "tests/host/plugin/render_fixtures.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/pages/preview_page.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"

namespace {

using namespace render_fixtures;

// In-data the stand-in host cannot produce for the editing commands: a
// time step of its own and field rendering.
struct EditInData {
  // While false, editingEntry passes the host's in-data through unchanged.
  bool active = false;
  int32_t step = 1;
  // Any value other than 0 means field rendering. With step 1 the frames are then fetched two time
  // units apart.
  int32_t field = 0;
};
// Global because an entry point is a plain function that cannot carry a test's state. The fixture
// resets it before and after each test.
EditInData gEditInData;

// Stands between the host and the plug-in's entry function. Only the two commands that open the
// editor get the altered values, so set-up and render commands run with the host's own.
int32_t editingEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output, void* extra) {
  if (gEditInData.active && (cmd == cmdDoDialog || cmd == cmdUserChangedParam)) {
    in->time_step = gEditInData.step;
    in->field = gEditInData.field;
  }
  return effectEntryPoint(cmd, in, out, params, output, extra);
}

// Looks at the raw bytes of the planes, so it needs no knowledge of the sample type. An image
// without a first plane is not black: a missing frame must not pass for a blacked-out one.
bool isBlack(const Image& image) {
  if (!image.planes[0]) return false;
  for (int c = 0; c < (image.grey ? 1 : 3); ++c) {
    const auto* p = static_cast<const uint8_t*>(image.planes[c]);
    if (std::any_of(p, p + image.planeBytes(), [](uint8_t v) { return v != 0; })) return false;
  }
  return true;
}

// What a scripted editor saw of the task.
struct Seen {
  // Tests that expect the opener to refuse check that this stays 0.
  int runs = 0;
  // Stays -1 until an editor runs. Parameter 2 and the options command give 1, parameter 3 gives
  // 2.
  int32_t editorMode = -1;
  bool black[VITask::kFrameCount] = {};
  int64_t width[VITask::kFrameCount] = {};
  std::string profileName;
  // Three characters are copied in, and the fourth byte stays 0 as the terminator.
  char settingsTag[4] = {};
};

// Replaces the editor window and the message boxes with recorders, so commands run to their end
// without a user. The hooks are process-wide, which is why every one set here or in a test is
// reset in TearDown.
class EditorOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEditInData = {};
    // Answering Ok at once keeps a modal box from blocking the test. The informative text is what
    // the tests compare with the message constants.
    previousBoxes = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.informativeText());
      return int(QMessageBox::Ok);
    });
    // Saved because the Cancel test flips this process-wide switch, and later tests would
    // otherwise run with it flipped.
    disabledBefore = pluginGlobalDisable.load();
  }
  void TearDown() override {
    // The scripted runner captures this fixture, so it has to be unhooked before the fixture is
    // destroyed.
    setEditorRunner(nullptr);
    setProfileAreaStore(nullptr);
    setMessageBoxRunner(previousBoxes);
    pluginGlobalDisable = disabledBefore;
    gEditInData = {};
  }

  // A scripted editor that records what it saw and then does `act`.
  void script(std::function<void(VITask&)> act = nullptr) {
    // Runs in place of the window, within the host's command. It records first and calls act last,
    // so seen holds the task as it was opened, before act changes it.
    setEditorRunner([this, act](VITask& task) {
      ++seen.runs;
      seen.editorMode = task.editorMode;
      for (int64_t i = 0; i < VITask::kFrameCount; ++i) {
        // The centre frame is held in workingImage and the other ten are reached through frame(i).
        const Image* frame = i == VITask::kCentreFrame ? &task.workingImage : task.frame(i);
        seen.black[i] = frame && isBlack(*frame);
        // A missing frame gets width 0, so the tests' width checks catch it even where black is
        // expected to be false.
        seen.width[i] = frame ? frame->width : 0;
      }
      seen.profileName = task.profile->deviceName;
      std::memcpy(seen.settingsTag, task.currentVariant->currentSettings->versionTag, 3);
      if (act) act(task);
    });
  }

  // The times at which at least one frame was fetched. Frames are counted separately for the two
  // ways of fetching: aegp chooses the one newer hosts use, false the parameter checkouts of hosts
  // older than 13.7.
  static std::vector<int32_t> fetchedTimes(const HostSim& sim, int32_t clip, bool aegp = true) {
    std::vector<int32_t> times;
    for (const auto& [time, counts] : sim.allFetchCounts(clip))
      if ((aegp ? counts.aegpFrames : counts.paramFrames) > 0) times.push_back(time);
    return times;
  }

  // Points into the live block and not at a copy, so tests can plant old data in it and read what
  // Apply wrote. It must not be used after the clip is set down.
  static SequenceData* blockOf(PluginHost& host, int32_t clip) {
    return reinterpret_cast<SequenceData*>(host.blockBytes(clip));
  }

  static void expectBalanced(const HostSim& sim) {
    std::string why;
    EXPECT_TRUE(sim.balanced(&why)) << why;
  }

  Seen seen;
  QStringList boxes;
  MessageBoxRunner previousBoxes;
  bool disabledBefore = false;
};

// Both ends are included: range(10, 30, 2) gives the eleven times 10, 12 and so on up to 30.
std::vector<int32_t> range(int32_t first, int32_t last, int32_t step = 1) {
  std::vector<int32_t> v;
  for (int32_t t = first; t <= last; t += step) v.push_back(t);
  return v;
}

TEST(CentreFrameWindow, Table) {
  // The centre moves so that five steps on each side stay inside the clip: time 97 of 100 becomes
  // 99 - 5 = 94, and time 1 with step 2 becomes 5 * 2 = 10. A clip too short for that gets a
  // centre near its middle, 3 for 6 frames. A time outside the clip, even past its end, gives the
  // first window.
  struct Case {
    int64_t time, duration, step, centre;
    bool outside;
  } cases[] = {
      {2, 100, 1, 5, false},  {97, 100, 1, 94, false}, {50, 100, 1, 50, false}, {2, 6, 1, 3, false},
      {-5, 100, 1, 5, true},  {100, 100, 1, 5, true},  {20, 100, 2, 20, false}, {1, 100, 2, 10, false},
      {20, 100, 0, 20, false}, {20, 100, -3, 20, false}, {0, 11, 1, 5, false},   {4, 7, 2, 2, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a flag the function leaves unset fails the
    // check.
    bool outside = !c.outside;
    EXPECT_EQ(centreFrameWindow(c.time, 0, c.duration, 5, c.step, &outside), c.centre)
        << c.time << " " << c.duration << " " << c.step;
    EXPECT_EQ(outside, c.outside) << c.time << " " << c.duration;
  }
}

// The frames fetched on the stand-in host's timeline, by current time,
// clip duration, time step and field rendering.
TEST_F(EditorOpenerTest, FramesAroundTheCurrentTime) {
  struct Case {
    int32_t time, frames, step, field;
    // Every time asked of the host, including those outside the clip.
    std::vector<int32_t> times;
    std::vector<int> black;  // frame indexes outside the clip
    bool outsideMessage;
  } cases[] = {
      {2, 100, 1, 0, range(0, 10), {}, false},
      {97, 100, 1, 0, range(89, 99), {}, false},
      {2, 6, 1, 0, range(-2, 8), {0, 1, 8, 9, 10}, false},
      {-5, 100, 1, 0, range(0, 10), {}, true},
      {20, 100, 1, 1, range(10, 30, 2), {}, false},
      {20, 100, 0, 0, range(15, 25), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time " << c.time << ", " << c.frames << " frames, step " << c.step
                                      << ", field " << c.field);
    PluginHost host(false, true);
    host.sim.setEntryPoint(editingEntry);
    GeneratedClipSettings settings;
    settings.frames = c.frames;
    const int32_t clip = host.sim.addGeneratedClip(settings);
    ASSERT_EQ(host.sim.sequenceSetup(clip), 0);
    // Switched on only after the clip is set up, and reset at the end of each case so that the
    // next host starts with its own values.
    gEditInData = {true, c.step, c.field};
    seen = {};
    boxes.clear();
    script();
    EXPECT_EQ(host.sim.doDialog(clip, c.time), 0);
    EXPECT_EQ(seen.runs, 1);
    // For the clip of 6 frames the centre is 3, so times -2 to 8 are asked for. Times -2, -1, 6, 7
    // and 8 have no frame, which makes indexes 0, 1, 8, 9 and 10 black.
    EXPECT_EQ(fetchedTimes(host.sim, clip), c.times);
    for (int i = 0; i < VITask::kFrameCount; ++i) {
      const bool outside = std::count(c.black.begin(), c.black.end(), i) > 0;
      EXPECT_EQ(seen.black[i], outside) << "frame " << i;
      // Black frames have the clip's width too, so the editor gets eleven images of equal width.
      EXPECT_EQ(seen.width[i], 64) << "frame " << i;
    }
    EXPECT_EQ(boxes.contains(QString::fromLatin1(kOutsideClipMessage)), c.outsideMessage);
    gEditInData = {};
    expectBalanced(host.sim);
  }
}

TEST_F(EditorOpenerTest, ApplyWithoutEditsRewritesTheBlock) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  SequenceData* block = blockOf(host, clip);
  ASSERT_TRUE(block);
  // An area and settings as an older version stored them.
  std::memset(block->profileArea, 0, sizeof block->profileArea);
  // The old data is planted after set-up, so the clip's runtime state still holds the ready
  // profile while the block does not. Apply has to write the area from the task and not keep what
  // the block held.
  std::memcpy(block->clipSettings.versionTag, "802", 3);
  block->checksum = 0;
  script([](VITask& task) { task.applied = true; });
  // With the log emptied, its front is the command sent next.
  host.sim.clearCommandLog();
  EXPECT_EQ(host.sim.userChangedParam(clip, 3), 0);
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.editorMode, 2);
  // The editor already sees the current tag, so the settings are brought up to date before it
  // opens and not only on Apply.
  EXPECT_EQ(std::string(seen.settingsTag), "805");
  const CommandRecord record = host.sim.commandLog().front();
  EXPECT_EQ(record.changedParams, std::vector<int32_t>{1});
  EXPECT_TRUE(record.outFlags & kOutFlagForceRerender);

  EXPECT_EQ(std::string(block->clipSettings.versionTag, 3), "805");
  EXPECT_EQ(block->checksum, sequenceChecksum(*block));
  NoiseProfile stored;
  bool rebuild = false;
  ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
  EXPECT_EQ(stored.ready, 1);
  EXPECT_EQ(stored.signature, runtimeStateOf(block)->profile->signature);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
  expectBalanced(host.sim);
}

// The host flattens the clip while the window is open (saving the project)
// and sets it up again: Apply still writes the settings and the profile
// into the block, and the block's new state takes the profile. When the
// host sets the clip down instead, nothing is written into the gone block.
TEST_F(EditorOpenerTest, ApplyAfterTheHostFlattenedTheClip) {
  NoiseProfile applied;
  bool rebuild = false;
  ASSERT_EQ(applied.loadFromFile(defaultProfilePath().c_str(), &rebuild), 0);
  std::snprintf(applied.deviceName, sizeof applied.deviceName, "Applied camera");
  // The name changed after loading, so the signature is computed anew to match the content.
  applied.updateSignature();
  for (bool setDown : {false, true}) {
    SCOPED_TRACE(setDown ? "set down" : "set up again");
    PluginHost host(true, true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    SequenceData* block = blockOf(host, clip);
    ASSERT_TRUE(block);
    // If the radius were already 4, finding 4 in the block later would prove nothing.
    ASSERT_NE(block->clipSettings.temporalRadius, 4);
    // Flattening ends the runtime state the editor was opened with, so on Apply the opener has to
    // look the clip up again and cannot rely on what it held at the start.
    script([&](VITask& task) {
      EXPECT_EQ(host.sim.sequenceFlatten(clip), 0);
      EXPECT_EQ(setDown ? host.sim.sequenceSetdown(clip) : host.sim.sequenceResetup(clip), 0);
      task.currentVariant->currentSettings->temporalRadius = 4;
      task.setProfile(applied, QStringLiteral("applied"));
      task.applied = true;
    });
    host.sim.clearCommandLog();
    EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
    EXPECT_EQ(seen.runs, 1);
    seen = {};
    if (setDown) {
      EXPECT_EQ(host.sim.sequenceHandle(clip), nullptr);
      // The block is gone here, so the pointer must not be read in this round.
      continue;
    }
    // The clip keeps its block at the same address through flattening and set-up, which is what
    // lets the checks below go on using the pointer.
    ASSERT_EQ(blockOf(host, clip), block);
    EXPECT_EQ(block->clipSettings.temporalRadius, 4);
    EXPECT_EQ(block->checksum, sequenceChecksum(*block));
    NoiseProfile stored;
    ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
    EXPECT_STREQ(stored.deviceName, "Applied camera");
    ASSERT_NE(runtimeStateOf(block), nullptr);
    EXPECT_STREQ(runtimeStateOf(block)->profile->deviceName, "Applied camera");
    EXPECT_TRUE(host.sim.lastCommand().outFlags & kOutFlagForceRerender);
    expectBalanced(host.sim);
  }
}

TEST_F(EditorOpenerTest, CancelSignalsOnlyAToggledSkip) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  const std::vector<uint8_t> before = host.sim.sequenceBytes(clip);
  for (bool toggle : {false, true}) {
    SCOPED_TRACE(toggle ? "skip toggled" : "plain Cancel");
    script([toggle](VITask&) {
      // Stands for the user switching the plug-in off in the window and then pressing Cancel.
      if (toggle) pluginGlobalDisable = !pluginGlobalDisable.load();
    });
    EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
    const CommandRecord record = host.sim.lastCommand();
    EXPECT_EQ(record.changedParams, toggle ? std::vector<int32_t>{1} : std::vector<int32_t>{});
    // The switch changes what frames look like although the block stays the same byte for byte, so
    // the host has to be told to render again.
    EXPECT_EQ(bool(record.outFlags & kOutFlagForceRerender), toggle);
    EXPECT_EQ(host.sim.sequenceBytes(clip), before);
  }
  expectBalanced(host.sim);
}

// Memory for the fetched frame's pixels runs out, with nobody to answer:
// the command fails with the host's error, and the frame receipt, the
// render options and the effect handle all go back to the host.
int64_t gRefusedSize = -1;
// Returns true to refuse a request. Only the exact size is refused, so other allocations go on
// working, and the initial -1 matches no real size.
bool refuseFramePlanes(int64_t size, uint32_t code) { return code != 1 && size == gRefusedSize; }

// Reports that nobody is there to answer, so running out of memory ends in an error and not in a
// question to the user.
class SilentAlerts : public AlertSink {
 public:
  void show(const char*, const char*) override {}
  bool interactive() const override { return false; }
};

TEST_F(EditorOpenerTest, OutOfMemoryInTheFetchGivesTheHostItsHandlesBack) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  script();
  SilentAlerts alerts;
  AlertSink* previousSink = setAlertSink(&alerts);
  // Boxes that answer themselves: nobody makes memory available.
  MessageBoxRunner boxRunner = setMessageBoxRunner(nullptr);
  // The hook compares sizes exactly, so this has to equal what the image code requests for one
  // plane, with one byte per sample and no padding.
  gRefusedSize = int64_t(kWidth) * kHeight;  // one 8-bit plane of the frame
  const AllocationFaultHook previousHook = setAllocationFaultHook(refuseFramePlanes);
  const int32_t result = host.sim.doDialog(clip, 5);
  // All three hooks are put back before the first check, as alerts is a local object and must not
  // stay installed after the test.
  setAllocationFaultHook(previousHook);
  setMessageBoxRunner(boxRunner);
  setAlertSink(previousSink);
  EXPECT_EQ(result, errOutOfMemory);
  EXPECT_EQ(seen.runs, 0);
  // At least one frame was already checked out when memory ran out, so the balance check below
  // really covers the path that gives it back.
  EXPECT_GT(host.sim.callCount(HostCallback::CheckinFrame), 0);
  expectBalanced(host.sim);
}

TEST_F(EditorOpenerTest, NoSequenceDataOpensNothing) {
  PluginHost host(false, true);
  // addFrameClip alone runs no set-up command, so the clip has frames but no sequence data.
  const int32_t clip = host.sim.addFrameClip(makeClip(HostPixelFormat::argb8));
  script();
  EXPECT_EQ(host.sim.doDialog(clip, 5), 512);
  EXPECT_EQ(seen.runs, 0);
  EXPECT_EQ(host.sim.fetchCounts(clip, 5).pixels(), 0);
  expectBalanced(host.sim);
}

TEST_F(EditorOpenerTest, FailedCentreFetchOpensNothingAndNamesTheHost) {
  for (bool compositor : {true, false}) {
    SCOPED_TRACE(compositor ? "FXTC" : "another host");
    PluginHost host(true, true);
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    host.sim.setHostId(compositor ? fourCc("FXTC") : fourCc("ABCD"));
    HostInjection failure;
    failure.error = 7;
    failure.anyTime = false;
    // The dialog opens at time 2, but the window's centre moves to 5, so a failure at time 5 hits
    // the centre frame.
    failure.time = 5;
    host.sim.inject(HostCallback::RenderAndCheckoutLayerFrame, failure);
    seen = {};
    boxes.clear();
    // Would apply if it ran, so the unchanged block and the missing rerender flag below show that
    // no write-back took place.
    script([](VITask& task) { task.applied = true; });
    const std::vector<uint8_t> before = host.sim.sequenceBytes(clip);
    // The host's own error code comes back unchanged.
    EXPECT_EQ(host.sim.doDialog(clip, 2), 7);
    EXPECT_EQ(seen.runs, 0);
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.front(), QString::fromLatin1(compositor ? kNoFrameMessageCompositor : kNoFrameMessageOtherHost));
    EXPECT_EQ(host.sim.sequenceBytes(clip), before);
    EXPECT_FALSE(host.sim.lastCommand().outFlags & kOutFlagForceRerender);
    host.sim.clearInjections();
    host.sim.setHostId(fourCc("FXTC"));
    expectBalanced(host.sim);
  }
}

TEST_F(EditorOpenerTest, FailedNeighboursBecomeBlack) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  HostInjection failure;
  failure.error = 7;
  failure.anyTime = false;
  failure.time = 3;
  host.sim.inject(HostCallback::RenderAndCheckoutLayerFrame, failure);
  failure.time = 9;
  failure.noResult = true;
  failure.error = 0;
  host.sim.inject(HostCallback::GetReceiptWorld, failure);
  script();
  // Opening at time 2 gives the window 0 to 10, so a frame's index equals its time in the checks
  // below.
  EXPECT_EQ(host.sim.doDialog(clip, 2), 0);
  ASSERT_EQ(seen.runs, 1);
  for (int i = 0; i < VITask::kFrameCount; ++i) {
    EXPECT_EQ(seen.black[i], i == 3) << i;
    EXPECT_EQ(seen.width[i], kWidth) << i;
  }
  EXPECT_TRUE(boxes.isEmpty());
  host.sim.clearInjections();
  expectBalanced(host.sim);
}

// Hosts older than 13.7 check that the effect is the first on its layer.
TEST_F(EditorOpenerTest, EffectOrderOnOlderHosts) {
  PluginHost host(true, true);
  host.sim.setApiVersion(13, 6);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  script();
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  EXPECT_TRUE(boxes.isEmpty());
  // These hosts deliver the frames through parameter checkouts, so the other counter is read. The
  // window is the same as on newer hosts.
  EXPECT_EQ(fetchedTimes(host.sim, clip, false), range(0, 10));

  host.sim.setOtherEffectAbove(clip, true);
  // The order message is only a warning: the command succeeds and the editor still runs.
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  EXPECT_EQ(boxes, QStringList{QString::fromLatin1(kEffectOrderMessage)});

  boxes.clear();
  HostInjection failure;
  failure.error = 9;
  host.sim.inject(HostCallback::GetLayerEffectByIndex, failure);
  EXPECT_EQ(host.sim.doDialog(clip, 5), 9);
  // Three commands, three runs: the failed order check returns its error 9 to the host, yet the
  // editor had opened all the same and no order message was shown.
  EXPECT_EQ(seen.runs, 3);
  EXPECT_TRUE(boxes.isEmpty());
  host.sim.clearInjections();
  const BalanceCounters counters = host.sim.counters();
  EXPECT_EQ(counters.effectHandlesCreated, counters.effectHandlesDisposed);
  expectBalanced(host.sim);

  // Newer hosts never ask.
  host.sim.setApiVersion(13, 7);
  // The other effect is still above this one, so an unchanged call count and no message show that
  // the check was skipped and did not merely pass.
  const int64_t asked = host.sim.callCount(HostCallback::GetLayerEffectByIndex);
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  EXPECT_EQ(host.sim.callCount(HostCallback::GetLayerEffectByIndex), asked);
  EXPECT_TRUE(boxes.isEmpty());
}

// The clip's own renders wait while its window is open; other clips render.
TEST_F(EditorOpenerTest, OnlyTheEditedClipsRendersWait) {
  PluginHost host(true, true);
  const int32_t edited = host.addClip(makeClip(HostPixelFormat::argb8));
  const int32_t other = host.addClip(makeClip(HostPixelFormat::argb8));
  // Declared outside the script on purpose. The destructor of a future from std::async waits for
  // its task, and this task waits for the window to close, so a future local to the script would
  // deadlock.
  std::future<int32_t> waiting;
  bool otherRendered = false, editedWaited = false;
  script([&](VITask&) {
    auto otherRender = std::async(std::launch::async, [&] { return host.sim.renderSmart(other, 5); });
    // get() is reached only when the render is ready, so a blocked render shows as false here.
    otherRendered = otherRender.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                    otherRender.get() == 0;
    waiting = std::async(std::launch::async, [&] { return host.sim.renderSmart(edited, 5); });
    // A timeout is the wanted outcome: the render of the edited clip has not finished while the
    // editor runs.
    editedWaited = waiting.wait_for(std::chrono::milliseconds(400)) == std::future_status::timeout;
  });
  EXPECT_EQ(host.sim.doDialog(edited, 5), 0);
  EXPECT_TRUE(otherRendered);
  EXPECT_TRUE(editedWaited);
  ASSERT_TRUE(waiting.valid());
  // The command has returned and the clip is free again, so the waiting render finishes and
  // succeeds.
  EXPECT_EQ(waiting.get(), 0);
  expectBalanced(host.sim);
}

TEST_F(EditorOpenerTest, ButtonsFollowTheAppliedProfile) {
  PluginHost host(false, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  NoiseProfile ready;
  bool rebuild = false;
  ASSERT_EQ(ready.loadFromFile(defaultProfilePath().c_str(), &rebuild), 0);
  script([&ready](VITask& task) {
    task.setProfile(ready, QStringLiteral("loaded"));
    task.applied = true;
  });
  // Without a ready profile the filter settings button is disabled.
  EXPECT_EQ(host.sim.updateParamsUi(clip), 0);
  ASSERT_TRUE(host.sim.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled);
  host.sim.clearParamUiUpdates();
  EXPECT_EQ(host.sim.userChangedParam(clip, 2), 0);
  EXPECT_EQ(seen.editorMode, 1);
  // One command may update a parameter several times. Keeping the last update for each index
  // leaves the state the user ends up with.
  std::map<int32_t, ParamUiUpdate> last;
  for (const ParamUiUpdate& u : host.sim.paramUiUpdates()) last[u.index] = u;
  ASSERT_TRUE(last.count(2));
  EXPECT_EQ(last[2].param.name, "< Profile Ready >");
  ASSERT_TRUE(last.count(3));
  EXPECT_FALSE(last[3].param.def.ui_flags & kParamUiFlagDisabled);
  // Checks the stored parameter as well as the update that was sent.
  EXPECT_FALSE(host.sim.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled);
  EXPECT_EQ(runtimeStateOf(blockOf(host, clip))->profile->ready, 1);

  script();
  EXPECT_EQ(host.sim.userChangedParam(clip, 3), 0);
  EXPECT_EQ(seen.editorMode, 2);
  // The options command opens the profile page and updates the buttons afterwards.
  host.sim.clearParamUiUpdates();
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  EXPECT_EQ(seen.editorMode, 1);
  EXPECT_EQ(seen.runs, 3);
  ASSERT_FALSE(host.sim.paramUiUpdates().empty());
  // No profile was applied this time, so these updates come from the options command itself,
  // starting with the profile button.
  EXPECT_EQ(host.sim.paramUiUpdates().front().index, 2);
  expectBalanced(host.sim);
}

// Takes the place of the function that stores a profile in the block. It reports failure and
// writes nothing, so the area can be compared byte for byte afterwards.
int oversizedProfile(SequenceData&, const NoiseProfile&) { return 3; }

TEST_F(EditorOpenerTest, ProfilesTooLargeForTheArea) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  SequenceData* block = blockOf(host, clip);
  // A large EXIF block is left out of the area; the clip's state keeps it.
  script([](VITask& task) {
    std::vector<uint8_t> exif(12000, 0x4D);
    task.profile->exifBlock.assign(exif.data(), int64_t(exif.size()));
    task.applied = true;
  });
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  NoiseProfile stored;
  bool rebuild = false;
  ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
  EXPECT_EQ(stored.ready, 1);
  EXPECT_EQ(stored.exifBlock.length, 0);
  // The full profile stays in the runtime state, so the EXIF data is missing only from what a
  // saved project holds.
  EXPECT_EQ(runtimeStateOf(block)->profile->exifBlock.length, 12000);
  EXPECT_TRUE(boxes.isEmpty());

  // One that does not fit even so: the user is told, the area stays, the
  // settings and the checksum are written.
  std::vector<uint8_t> area(block->profileArea, block->profileArea + kProfileAreaBytes);
  setProfileAreaStore(oversizedProfile);
  script([](VITask& task) {
    task.currentVariant->currentSettings->temporalRadius = 4;
    task.applied = true;
  });
  EXPECT_EQ(host.sim.doDialog(clip, 5), 0);
  EXPECT_EQ(boxes, QStringList{QString::fromLatin1(kProfileTooLargeMessage)});
  // A profile that cannot be stored does not hold back the rest: the old area stays while the new
  // radius and a matching checksum are written.
  EXPECT_TRUE(std::equal(area.begin(), area.end(), block->profileArea));
  EXPECT_EQ(block->clipSettings.temporalRadius, 4);
  EXPECT_EQ(block->checksum, sequenceChecksum(*block));
  EXPECT_TRUE(host.sim.lastCommand().outFlags & kOutFlagForceRerender);
  expectBalanced(host.sim);
}

// ---- the real window through the opener

// Set while a test wants the window's filtered preview awaited and Apply
// pressed: a Qt start-up routine watches each application object the
// opener brings up.
struct RealWindowScript {
  // The start-up routine stays registered for the rest of the process, so this flag limits it to
  // the one test that wants it.
  bool armed = false;
  bool applied = false;
  // Tells a preview that never came from an Apply that failed.
  bool timedOut = false;
};
RealWindowScript gRealWindow;

// Runs while an application object starts, before any window exists, so it can only leave a timer
// behind that looks for the window later.
void watchForTheWindow() {
  if (!gRealWindow.armed) return;
  // Owned by the application object, so it goes when that object does. The clock is no QObject and
  // is deleted by the timer's destroyed signal.
  auto* timer = new QTimer(QCoreApplication::instance());
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::destroyed, [clock] { delete clock; });
  QObject::connect(timer, &QTimer::timeout, [timer, clock] {
    auto* form = dynamic_cast<FiltrationTaskEditorForm*>(openEditorForm);
    // The window may not be open yet, so the next tick tries again.
    if (!form || !form->isVisible()) return;
    auto* page = static_cast<PreviewPage*>(form->page(2));
    PreviewPageView* view = page->view();
    // The preview counts as arrived only when it is up to date, no run is going on, and the drawn
    // rectangle is the one the view asked for. With fewer conditions Apply could be pressed on an
    // older or partial preview.
    const bool shown = !page->isPreviewOutdated() && !page->previewObject()->isRunning() && view->drawer &&
                       view->drawer->preview && view->drawer->previewRect == view->requestedRect();
    if (!shown) {
      // After two minutes the window is cancelled. Otherwise the command would never return and
      // the test would hang.
      if (clock->elapsed() > 120000) {
        gRealWindow.timedOut = true;
        timer->stop();
        // Queued, so the window closes from the event loop after this callback has returned and
        // not from within it.
        QMetaObject::invokeMethod(form, "cancelPlugin", Qt::QueuedConnection);
      }
      return;
    }
    // Stopped before Apply is queued, so a later tick cannot press it a second time.
    timer->stop();
    // Settings the user changed: the temporal filter off.
    FilterSettings settings = *form->task()->currentVariant->currentSettings;
    settings.temporalFilterOn = 0;
    form->task()->currentVariant->setSettings(settings, false);
    gRealWindow.applied = true;
    QMetaObject::invokeMethod(form, "applyPlugin", Qt::QueuedConnection);
  });
  timer->start(50);
}

TEST_F(EditorOpenerTest, RealWindowAppliesOnceThePreviewArrived) {
  // A static initialiser registers the routine once, even when the test is repeated in one
  // process.
  static const bool registered = (qAddPreRoutine(watchForTheWindow), true);
  (void)registered;
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  // Before: the clip's temporal window around time 5.
  ASSERT_EQ(host.sim.renderSmart(clip, 5), 0);
  int64_t checkouts = 0;
  for (const auto& [time, counts] : host.sim.allFetchCounts(clip)) checkouts += counts.layerCheckouts;
  // More than one checkout shows that the temporal filter was reading neighbouring frames. Without
  // this the single checkout at the end would prove nothing.
  ASSERT_GT(checkouts, 1);

  gRealWindow = {true, false, false};
  setEditorRunner(runEditorWindow);
  EXPECT_EQ(host.sim.userChangedParam(clip, 3, 5), 0);
  // Disarmed as soon as the command returns, so application objects created later are left alone.
  gRealWindow.armed = false;
  EXPECT_FALSE(gRealWindow.timedOut);
  EXPECT_TRUE(gRealWindow.applied);
  const CommandRecord record = host.sim.lastCommand();
  EXPECT_EQ(record.changedParams, std::vector<int32_t>{1});
  EXPECT_TRUE(record.outFlags & kOutFlagForceRerender);
  SequenceData* block = blockOf(host, clip);
  EXPECT_EQ(block->clipSettings.temporalFilterOn, 0);

  // The next render uses the applied settings: the frame alone.
  host.sim.resetFetchCounts();
  ASSERT_EQ(host.sim.renderSmart(clip, 6), 0);
  checkouts = 0;
  for (const auto& [time, counts] : host.sim.allFetchCounts(clip)) checkouts += counts.layerCheckouts;
  // A total of one, found at time 6, means that no neighbour was fetched: the temporal filter is
  // really off in the render and not just in the stored settings.
  EXPECT_EQ(checkouts, 1);
  EXPECT_EQ(host.sim.fetchCounts(clip, 6).layerCheckouts, 1);
  // The runtime state has taken over the change as well, without the clip being set up again.
  EXPECT_EQ(runtimeStateOf(block)->settings->temporalFilterOn, 0);
  expectBalanced(host.sim);
}

}  // namespace
