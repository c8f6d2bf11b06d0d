// The stand-in host driving the probe effect in process: identity, set-up
// records, parameters, sequence handles, smart, plain and AEGP frame paths in
// all three formats with their fetch counters, failure injection, balance
// and misuse counters, and renders on several threads.
#include "tests/tools/hostsim/probe_effect.h"
#include "tests/support/unusable_path.h"
#include "tools/hostsim/host_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct HostSimFixture : ::testing::Test {
  void SetUp() override {
    host.setEntryPoint(probe::probeEntry);
    // These are fatal checks, so a failed set-up skips the test body. The two commands also become
    // the first two entries of the command log.
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0);
  }
  // Frame times are multiples of the step: 6 frames with a step of 2 lie at 0, 2, 4, 6, 8 and 10.
  // The set-up result is checked with EXPECT because a fatal gtest assertion cannot be used in a
  // function that returns a value.
  int32_t addClip(HostPixelFormat format = HostPixelFormat::argb8, int32_t frames = 6,
                  int32_t step = 1) {
    GeneratedClipSettings settings;
    settings.width = 16;
    settings.height = 12;
    settings.frames = frames;
    settings.format = format;
    settings.timeStep = step;
    const int32_t clip = host.addGeneratedClip(settings);
    EXPECT_EQ(host.sequenceSetup(clip), 0);
    return clip;
  }
  // This can be asked while a clip is still set up: a sequence handle held between set-up and
  // set-down does not count as an imbalance.
  void expectBalanced() {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
  HostSim host;
};

// ---- identity and what the effect reports

struct Seen {
  EffectApiVersion version{};
  uint32_t appl = 0;
  bool basicSuite = false;
  int32_t step = 0, total = 0, width = 0;
  uint32_t scale = 0;
};
// The entry point is a plain function without a context argument, so it leaves what it saw in a
// global. A later command overwrites it, so read it straight after the command of interest.
Seen seen;
int32_t recordInData(int32_t cmd, InData* in, OutData* out, ParamDef**, EffectWorld*, void*) {
  // The values go in by position and must follow the field order of Seen. Several neighbours are
  // integers, so a swapped pair would still compile.
  seen = {in->version, in->appl_id, in->basic_suite != nullptr, in->time_step, in->total_time,
          in->width, in->time_scale};
  // The flags, message and result below are sample answers that the test looks for again in the
  // host's command record.
  out->out_flags = 0x2000032;
  std::strcpy(out->return_msg, "hello");
  // Only sequence set-up gets a non-zero result, which shows that the host returns the effect's
  // own code unchanged.
  return cmd == cmdSequenceSetup ? 512 : 0;
}

TEST(HostSimIdentity, InDataCarriesIdentityTimingAndRecordsAnswers) {
  HostSim host;
  host.setEntryPoint(recordInData);
  host.setHostId(fourCc("DFSN"));
  host.setApiVersion(13, 1);
  host.setOfferBasicSuite(false);
  GeneratedClipSettings settings;
  settings.width = 8;
  settings.height = 4;
  settings.frames = 5;
  settings.timeStep = 100;
  settings.timeScale = 2400;
  const int32_t clip = host.addGeneratedClip(settings);
  EXPECT_EQ(host.sequenceSetup(clip), 512);
  EXPECT_EQ(seen.version.major, 13);
  EXPECT_EQ(seen.version.minor, 1);
  EXPECT_EQ(seen.appl, fourCc("DFSN"));
  EXPECT_FALSE(seen.basicSuite);
  EXPECT_EQ(seen.step, 100);
  EXPECT_EQ(seen.scale, 2400u);
  // The total is frames times step: 5 * 100 = 500.
  EXPECT_EQ(seen.total, 500);
  EXPECT_EQ(seen.width, 8);
  const CommandRecord r = host.lastCommand();
  EXPECT_EQ(r.cmd, cmdSequenceSetup);
  EXPECT_EQ(r.clip, clip);
  EXPECT_EQ(r.result, 512);
  EXPECT_EQ(r.outFlags, 0x2000032u);
  EXPECT_EQ(r.returnMessage, "hello");
  // Times map to frames by the step, clamped into the clip.
  EXPECT_EQ(host.frameIndexAt(clip, 250), 2);
  // With a step of 100, time 250 lies within frame 2 and rounds down to it. Time 900 would be
  // frame 9, but the clip ends at frame 4.
  EXPECT_EQ(host.frameIndexAt(clip, -1), 0);
  EXPECT_EQ(host.frameIndexAt(clip, 900), 4);
}

TEST(HostSimIdentity, NoEffectGivesInvalidCallback) {
  HostSim host;
  // Without an entry point there is nothing to call, so the host answers with an error itself.
  EXPECT_EQ(host.globalSetup(), errInvalidCallback);
  std::string error;
  const vvtest::UnusablePath unusable;
  const std::string missing = unusable.missing("plugin.so");
  EXPECT_FALSE(host.loadPlugin(missing, &error));
  EXPECT_NE(error.find(missing), std::string::npos);
}

TEST_F(HostSimFixture, SetupRecordsRegistrationAndParameters) {
  // The trailing space belongs to the registered name and must survive the recording, as must the
  // spaces around the button text further down.
  EXPECT_EQ(host.registeredName(), "Probe ");
  EXPECT_EQ(host.pluginId(), 7411);
  const std::vector<CommandRecord> log = host.commandLog();
  // Entry 0 is global set-up and entry 1 is parameter set-up, both sent by the fixture before the
  // body runs.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].myVersion, probe::kVersion);
  EXPECT_EQ(log[0].outFlags2, kOutFlag2SupportsSmartRender | kOutFlag2FloatColorAware);
  // The count of 3 includes the input layer at index 0, which the effect does not add. The list of
  // added parameters therefore has two entries, and its entry 1 is the host's parameter 2.
  EXPECT_EQ(log[1].numParams, 3);
  const std::vector<RecordedParam> params = host.addedParams();
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name, ".");
  EXPECT_EQ(params[0].def.param_type, ptArbitraryData);
  EXPECT_EQ(params[0].def.ui_flags, kParamUiFlagNoEcwUi | kParamUiFlagInvisible);
  EXPECT_EQ(params[1].name, "Go");
  EXPECT_EQ(params[1].buttonText, " Press ");
  EXPECT_EQ(params[1].def.flags, kParamFlagSupervise);
  // The copy owns its button text.
  const RecordedParam copy = params[1];
  EXPECT_STREQ(copy.def.u.button.namesptr, " Press ");
  // Comparing text alone would also pass if the pointer still led into the original's string.
  // Comparing addresses shows that the copy points at its own, so it can outlive the original.
  EXPECT_EQ(copy.def.u.button.namesptr, copy.buttonText.c_str());
  expectBalanced();
}

TEST_F(HostSimFixture, ParameterUpdatesChangeTheHostsDefinitions) {
  const int32_t clip = addClip();
  EXPECT_EQ(host.currentParam(clip, 0).def.param_type, ptLayer);
  EXPECT_EQ(host.updateParamsUi(clip), 0);
  EXPECT_EQ(host.userChangedParam(clip, 1), 0);
  const std::vector<ParamUiUpdate> updates = host.paramUiUpdates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].clip, clip);
  EXPECT_EQ(updates[0].index, 2);
  EXPECT_EQ(updates[0].param.name, "Updated");
  EXPECT_EQ(updates[0].param.buttonText, " Press ");
  // The second call started from the updated definition: its disabled bit toggled back.
  EXPECT_EQ(updates[0].param.def.ui_flags & kParamUiFlagDisabled, kParamUiFlagDisabled);
  // Two commands each sent one update of parameter 2. The first set the disabled bit and the
  // second cleared it, which works only if the host hands the effect its updated definition rather
  // than the one first added.
  EXPECT_EQ(updates[1].param.def.ui_flags & kParamUiFlagDisabled, 0);
  EXPECT_EQ(host.currentParam(clip, 2).name, "Updated");
  EXPECT_EQ(host.lastCommand().changedParams, std::vector<int32_t>{1});
  expectBalanced();
}

TEST_F(HostSimFixture, SequenceHandlesAreCountedUntilDisposed) {
  const int32_t clip = addClip();
  ASSERT_NE(host.sequenceHandle(clip), nullptr);
  EXPECT_EQ(host.sequenceBytes(clip), std::vector<uint8_t>(128, 'P'));
  BalanceCounters c = host.counters();
  EXPECT_EQ(c.handlesAllocated, 1);
  EXPECT_EQ(c.handlesHeld, 1);
  expectBalanced();
  // Re-set-up checks the size through get_handle_size.
  EXPECT_EQ(host.sequenceResetup(clip), 0);
  // The probe made 128 bytes, so a block of 100 fails its size check. Set-down must still work
  // after that failed re-set-up.
  host.setSequenceBytes(clip, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(host.sequenceResetup(clip), errInternalStructDamaged);
  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  EXPECT_EQ(host.sequenceHandle(clip), nullptr);
  c = host.counters();
  // The totals cover the whole life of the host, not just the current handle, so equal numbers
  // with none held show that the replaced block was disposed of too.
  EXPECT_EQ(c.handlesAllocated, 2);
  EXPECT_EQ(c.handlesDisposed, 2);
  EXPECT_EQ(c.handlesHeld, 0);
  expectBalanced();
}

// ---- frame paths in every format

class HostSimFormats : public HostSimFixture,
                       public ::testing::WithParamInterface<HostPixelFormat> {};
// The suffix function names each instance after its pixel format. gtest accepts only letters,
// digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, HostSimFormats,
                         ::testing::Values(HostPixelFormat::argb8, HostPixelFormat::argb16,
                                           HostPixelFormat::argbFloat),
                         [](const auto& info) {
                           return std::string("Bits") + hostPixelFormatName(info.param);
                         });

TEST_P(HostSimFormats, SmartRenderFetchesThroughCheckoutsAndWritesTheOutput) {
  const int32_t clip = addClip(GetParam(), 6, 2);
  host.setClipLayout(clip, 8, true);
  PreRenderOutcome outcome;
  ASSERT_EQ(host.smartPreRender(clip, 0, &outcome), 0);
  // The effect asks for the current frame and its two neighbours. At time 0 the earlier neighbour
  // is clamped to 0, so 0 appears twice, and the later one is one step on at 2.
  EXPECT_EQ(outcome.checkoutTimes, (std::vector<int32_t>{0, 0, 2}));
  EXPECT_EQ(outcome.resultRect.right, 16);
  EXPECT_EQ(outcome.maxResultRect.bottom, 12);
  EXPECT_EQ(outcome.guidBytes, (std::vector<uint8_t>{'P', 'R', 'B', 0}));
  // This uses the pre-render made above for time 0. The next call, renderSmart, does both steps
  // itself, which is why two GUID mix-ins are expected at the end.
  ASSERT_EQ(host.smartRender(clip, 0), 0);
  ASSERT_EQ(host.renderSmart(clip, 6), 0);

  HostFrame out;
  ASSERT_TRUE(host.outputFrame(clip, 6, &out));
  EXPECT_TRUE(out.samePixels(host.clipFrame(clip, 3)));
  // Time 8 was only fetched as a neighbour of time 6 and never rendered, so it has input fetches
  // but no output.
  EXPECT_FALSE(host.outputFrame(clip, 8, &out));
  // Time 0: ids 0 and 1 both at time 0; time 6: 4, 6, 8.
  EXPECT_EQ(host.fetchCounts(clip, 0).layerCheckouts, 2);
  EXPECT_EQ(host.fetchCounts(clip, 0).layerPixels, 2);
  EXPECT_EQ(host.fetchCounts(clip, 2).layerPixels, 1);
  EXPECT_EQ(host.fetchCounts(clip, 6).layerPixels, 1);
  EXPECT_EQ(host.fetchCounts(clip, 8).pixels(), 1);
  // Two smart renders with three pixel fetches each make 6. Fetches for time 0 count twice,
  // although both ids lead to the same frame.
  EXPECT_EQ(host.counters().layerPixelCheckouts, 6);
  ASSERT_EQ(host.guidMixIns().size(), 2u);
  EXPECT_EQ(host.guidMixIns()[1].time, 6);
  expectBalanced();
}

TEST_P(HostSimFormats, PlainRenderAndParameterCheckout) {
  const int32_t clip = addClip(GetParam());
  ASSERT_EQ(host.renderPlain(clip, 2), 0);
  HostFrame out;
  ASSERT_TRUE(host.outputFrame(clip, 2, &out));
  EXPECT_TRUE(out.samePixels(host.clipFrame(clip, 2)));
  EXPECT_EQ(host.fetchCounts(clip, 2).inputLayers, 1);
  // Rendering time 2 also checks out a layer parameter one step later, at time 3. It is counted
  // apart from the input layer that the host supplies for time 2 itself.
  EXPECT_EQ(host.fetchCounts(clip, 3).paramFrames, 1);
  EXPECT_EQ(host.counters().paramCheckins, 1);
  expectBalanced();
}

TEST_P(HostSimFormats, AegpLayerRenderReportsTypeAndSize) {
  const int32_t clip = addClip(GetParam());
  ASSERT_EQ(host.doDialog(clip, 4), 0);
  const int type = GetParam() == HostPixelFormat::argb8 ? 1 : GetParam() == HostPixelFormat::argb16 ? 2 : 3;
  EXPECT_EQ(host.lastCommand().returnMessage, "type " + std::to_string(type) + " 16x12");
  EXPECT_EQ(host.lastCommand().outFlags & kOutFlagForceRerender, kOutFlagForceRerender);
  EXPECT_EQ(host.fetchCounts(clip, 4).aegpFrames, 1);
  // One dialog call creates one effect handle, one set of render options and one receipt. The
  // counters keep these totals after release, so it is the balance check that shows they were
  // given back.
  const BalanceCounters c = host.counters();
  EXPECT_EQ(c.effectHandlesCreated, 1);
  EXPECT_EQ(c.renderOptionsCreated, 1);
  EXPECT_EQ(c.receiptsCheckedOut, 1);
  expectBalanced();
}

TEST_F(HostSimFixture, PreRenderReportsWhetherTheFrameIsOpaque) {
  std::vector<HostFrame> frames;
  for (int32_t i = 0; i < 3; ++i) {
    HostFrame f(8, 8, HostPixelFormat::argb16);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) f.setSample(x, y, 0, 32768.0f);
    frames.push_back(f);
  }
  // The odd pixel is the last one in the frame, so a scan that stops early would wrongly report
  // the frame as opaque. Full alpha in this 16-bit format is 32768, so 32767 is just short of it.
  frames[1].setSample(7, 7, 0, 32767.0f);  // one pixel not quite opaque
  const int32_t clip = host.addFrameClip(frames);
  ASSERT_EQ(host.sequenceSetup(clip), 0);
  // Each query starts from a fresh outcome, so a value left from an earlier pre-render cannot pass
  // for a new answer.
  auto solidAt = [&](int32_t time) {
    PreRenderOutcome outcome;
    EXPECT_EQ(host.smartPreRender(clip, time, &outcome), 0);
    return outcome.solid;
  };
  EXPECT_EQ(solidAt(0), 1);
  EXPECT_EQ(solidAt(1), 0);
  // A changed upstream frame changes the answer.
  host.setClipFrame(clip, 1, frames[0]);
  // The two frames have now traded opacity, so an answer remembered by time would be wrong for
  // both.
  host.setClipFrame(clip, 2, frames[1]);
  // Frame 2 is fetched as a neighbour here and is not opaque, yet the answer is 1: only the
  // current frame decides.
  EXPECT_EQ(solidAt(1), 1);
  EXPECT_EQ(solidAt(2), 0);
  expectBalanced();
}

// ---- failure injection

struct InjectionCase {
  const char* name;
  HostCallback callback;
  HostInjection injection;
  // The command to send after the injection; it selects the branch of the switch in the test.
  int32_t cmd;
  int32_t expected;
  bool message;  // "Not able to acquire AEFX Suite." with bit 8
};

class HostSimInjection : public HostSimFixture,
                         public ::testing::WithParamInterface<InjectionCase> {};

// A first value other than 0 is the error that the callback returns. The pair {0, true} keeps the
// error at 0 and spoils what the callback hands back instead, so the effect has to notice that
// itself: without a handle it answers 512, while missing pixels still end in 0.
const InjectionCase kInjectionCases[] = {
    {"PixelsError", HostCallback::CheckoutLayerPixels, {4}, cmdSmartRender, 4, false},
    {"PixelsNone", HostCallback::CheckoutLayerPixels, {0, true}, cmdSmartRender, 0, false},
    {"UnknownFormat", HostCallback::GetPixelFormat, {0, true}, cmdSmartRender, 514, false},
    {"OutputError", HostCallback::CheckoutOutput, {1}, cmdSmartRender, 1, false},
    {"LayerCheckout", HostCallback::CheckoutLayer, {4}, cmdSmartPreRender, 4, false},
    {"ParamCheckout", HostCallback::CheckoutParam, {513}, cmdRender, 513, false},
    {"LayerRender", HostCallback::RenderAndCheckoutLayerFrame, {4}, cmdDoDialog, 4, false},
    {"ReceiptWorld", HostCallback::GetReceiptWorld, {516}, cmdDoDialog, 516, false},
    {"NoWorldType", HostCallback::RenderAndCheckoutLayerFrame, {0, true}, cmdDoDialog, 0, false},
    {"SetTime", HostCallback::SetTime, {4}, cmdDoDialog, 4, false},
    {"UpdateUi", HostCallback::UpdateParamUI, {4}, cmdUpdateParamsUi, 4, false},
    {"NoHandle", HostCallback::NewHandle, {0, true}, cmdSequenceSetup, 512, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, HostSimInjection, ::testing::ValuesIn(kInjectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostSimInjection, FailureReachesTheEffectAndNothingLeaks) {
  const InjectionCase& c = GetParam();
  const int32_t clip = addClip();
  // The injection comes after addClip, so it cannot hit the clip's first sequence set-up. The
  // NoHandle case runs that command a second time to meet it.
  host.inject(c.callback, c.injection);
  int32_t result = 0;
  switch (c.cmd) {
    case cmdSmartRender:
      // The pre-render must succeed here, otherwise the failure would not be the smart render's
      // own.
      ASSERT_EQ(host.smartPreRender(clip, 1), 0);
      result = host.smartRender(clip, 1);
      break;
    case cmdSmartPreRender:
      result = host.smartPreRender(clip, 1);
      break;
    case cmdRender:
      result = host.renderPlain(clip, 1);
      break;
    default:
      result = host.call(c.cmd, clip, 1);
  }
  EXPECT_EQ(result, c.expected);
  // Without this, a case that expects 0 would also pass if the effect never reached the injected
  // callback.
  EXPECT_GE(host.callCount(c.callback), 1);
  host.clearInjections();
  if (c.cmd == cmdSequenceSetup) {
    EXPECT_EQ(host.sequenceHandle(clip), nullptr);
  }
  expectBalanced();
}

TEST_F(HostSimFixture, SuiteRefusalsAndReleaseRefusals) {
  const int32_t clip = addClip();
  // The last argument limits the refusal to one acquisition. The pre-render that follows does not
  // use it up, so the smart render is the one that meets it.
  host.refuseSuite(kWorldSuite, kWorldSuiteVersion2, 1);
  ASSERT_EQ(host.smartPreRender(clip, 0), 0);
  EXPECT_EQ(host.smartRender(clip, 0), errBadCallbackParam);
  CommandRecord r = host.lastCommand();
  EXPECT_EQ(r.returnMessage, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(r.outFlags & kOutFlagDisplayErrorMessage, kOutFlagDisplayErrorMessage);
  expectBalanced();
  // The refusal was for one call only.
  EXPECT_EQ(host.renderSmart(clip, 0), 0);

  // A refused release still ends the hold; the effect sees 516.
  host.refuseSuiteRelease(kParamUtilsSuite, kParamUtilsSuiteVersion2);
  EXPECT_EQ(host.updateParamsUi(clip), errBadCallbackParam);
  EXPECT_EQ(host.lastCommand().returnMessage, "Not able to release AEFX Suite.");
  expectBalanced();
  // An unknown suite or version is refused.
  host.clearInjections();
  host.refuseSuite(kAegpRenderSuite, kAegpRenderSuiteVersion3);
  EXPECT_EQ(host.doDialog(clip, 0), errBadCallbackParam);
  expectBalanced();
}

TEST_F(HostSimFixture, InjectionSkipTimesAndTimeFilter) {
  const int32_t clip = addClip();
  HostInjection injection;
  injection.error = 4;
  // With anyTime off, only fetches of time 3 fail. The render at time 1 stays clear of it, and so
  // do the later renders at time 0.
  injection.anyTime = false;
  injection.time = 3;
  host.inject(HostCallback::CheckoutLayerPixels, injection);
  EXPECT_EQ(host.renderSmart(clip, 1), 0);  // fetches times 0, 1, 2
  EXPECT_EQ(host.renderSmart(clip, 3), 4);  // the current frame fails
  HostInjection twice;
  twice.error = 1;
  twice.skip = 1;
  twice.times = 2;
  // One output checkout per smart render makes the sequence easy to follow: skip 1 lets the first
  // render pass, times 2 fails the second and third, and the fourth passes again.
  host.inject(HostCallback::CheckoutOutput, twice);
  EXPECT_EQ(host.renderSmart(clip, 0), 0);
  EXPECT_EQ(host.renderSmart(clip, 0), 1);
  EXPECT_EQ(host.renderSmart(clip, 0), 1);
  EXPECT_EQ(host.renderSmart(clip, 0), 0);
  expectBalanced();
}

// ---- misuse and imbalance are seen

int32_t sloppyEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld*,
                    void* extra) {
  if (cmd == cmdSmartRender) {
    auto* e = static_cast<SmartRenderExtra*>(extra);
    e->cb->checkin_layer_pixels(in->effect_ref, 7);  // never checked out
    EffectWorld* w = nullptr;
    e->cb->checkout_layer_pixels(in->effect_ref, 1, &w);  // never checked in
    uint32_t format = 0;
    const void* suite = nullptr;
    in->basic_suite->AcquireSuite(kWorldSuite, kWorldSuiteVersion2, &suite);  // never released
    EffectWorld foreign{};
    // The world is a local variable that the host never handed out, so the call counts as misuse.
    static_cast<const WorldSuite2*>(suite)->GetPixelFormat(&foreign, &format);
    // Success is returned on purpose: the host has to notice the mistakes from its own records,
    // not from the effect's result.
    return 0;
  }
  if (cmd == cmdSequenceSetdown) {
    HostHandle h = in->sequence_data;
    in->utils.dispose_handle(h);
    in->utils.dispose_handle(h);  // twice
    out->sequence_data = nullptr;
    return 0;
  }
  if (cmd == cmdRender) {
    // The host supplied params[0] with the command, and it did not come from a parameter checkout,
    // so checking it in is refused and that error becomes the render's result.
    return in->inter.checkin_param(in->effect_ref, params[0]);  // not checked out
  }
  // The output world is passed as null because both render commands have been answered above.
  return probe::probeEntry(cmd, in, out, params, nullptr, extra);
}

TEST(HostSimMisuse, ForeignPointersAreRefusedAndCounted) {
  HostSim host;
  host.setEntryPoint(sloppyEntry);
  GeneratedClipSettings settings;
  settings.width = 8;
  settings.height = 8;
  settings.frames = 3;
  const int32_t clip = host.addGeneratedClip(settings);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.sequenceSetup(clip), 0);
  ASSERT_EQ(host.renderSmart(clip, 1), 0);
  std::string why;
  // Things taken and not given back show up here by kind, while wrong calls go to the misuse
  // counter. The two are independent, so both are checked.
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("layer pixel checkouts"), std::string::npos) << why;
  EXPECT_EQ(host.unreleasedSuites(), std::vector<std::string>{"PF World Suite/2"});
  EXPECT_EQ(host.counters().misuse, 2);  // unknown id, foreign world
  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  EXPECT_EQ(host.counters().misuse, 3);  // the second dispose
  // The refused second dispose raises the misuse count only; the number of disposed handles stays
  // at 1.
  EXPECT_EQ(host.counters().handlesDisposed, 1);
  EXPECT_EQ(host.renderPlain(clip, 0), errBadCallbackParam);
  EXPECT_EQ(host.counters().misuse, 4);
}

int32_t leakyAegpEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* o,
                       void* extra) {
  if (cmd != cmdDoDialog) return probe::probeEntry(cmd, in, out, params, o, extra);
  const void* p = nullptr;
  in->basic_suite->AcquireSuite(kAegpPfInterfaceSuite, 1, &p);
  AegpEffectH effect = nullptr;
  static_cast<const AegpPfInterfaceSuite1*>(p)->GetNewEffectForEffect(7411, in->effect_ref,
                                                                      &effect);
  // Releasing the suite leaves the effect handle as the only thing still held, so the imbalance
  // can have no other cause. The handle does not go away with the suite that made it.
  in->basic_suite->ReleaseSuite(kAegpPfInterfaceSuite, 1);
  return 0;  // the effect handle is never disposed
}

TEST(HostSimMisuse, UndisposedEffectHandleIsUnbalanced) {
  HostSim host;
  host.setEntryPoint(leakyAegpEntry);
  const int32_t clip = host.addGeneratedClip({});
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.doDialog(clip), 0);
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("effect handles"), std::string::npos) << why;
}

TEST_F(HostSimFixture, EffectOrderOnTheLayer) {
  const int32_t clip = addClip();
  struct Keys {
    AegpInstalledEffectKey mine = 0, first = 0;
  };
  // The entry must be a lambda without captures to convert to a plain function pointer. A static
  // local can be used inside it without being captured.
  static Keys keys;
  host.setEntryPoint([](int32_t cmd, InData* in, OutData* out, ParamDef** params, EffectWorld* o,
                        void* extra) -> int32_t {
    if (cmd != cmdDoDialog) return probe::probeEntry(cmd, in, out, params, o, extra);
    const void* pf = nullptr;
    const void* fx = nullptr;
    in->basic_suite->AcquireSuite(kAegpPfInterfaceSuite, 1, &pf);
    in->basic_suite->AcquireSuite(kAegpEffectSuite, 2, &fx);
    auto* pfs = static_cast<const AegpPfInterfaceSuite1*>(pf);
    auto* fxs = static_cast<const AegpEffectSuite2*>(fx);
    AegpEffectH mine = nullptr, first = nullptr;
    AegpLayerH layer = nullptr;
    int32_t e = pfs->GetNewEffectForEffect(7411, in->effect_ref, &mine);
    // Each step runs only if the ones before it succeeded, so the first error is kept and
    // returned.
    if (!e) e = pfs->GetEffectLayer(in->effect_ref, &layer);
    if (!e) e = fxs->GetLayerEffectByIndex(7411, layer, 0, &first);
    if (!e) e = fxs->GetInstalledKeyFromLayerEffect(mine, &keys.mine);
    if (!e) e = fxs->GetInstalledKeyFromLayerEffect(first, &keys.first);
    // Clean-up runs after a failure too, so each handle is tested for null first. Both go before
    // the suites are released, because disposal is called through the effect suite.
    if (mine) fxs->DisposeEffect(mine);
    if (first) fxs->DisposeEffect(first);
    in->basic_suite->ReleaseSuite(kAegpEffectSuite, 2);
    in->basic_suite->ReleaseSuite(kAegpPfInterfaceSuite, 1);
    return e;
  });
  ASSERT_EQ(host.doDialog(clip), 0);
  // Index 0 is the first effect on the layer. While the probe is alone there, that is the probe
  // itself and the keys agree; with another effect above it, index 0 leads to that one.
  EXPECT_EQ(keys.mine, keys.first);
  host.setOtherEffectAbove(clip, true);
  ASSERT_EQ(host.doDialog(clip), 0);
  EXPECT_NE(keys.mine, keys.first);
  expectBalanced();
}

// ---- several threads

TEST_F(HostSimFixture, RenderClipOnSeveralThreads) {
  const int32_t a = addClip(HostPixelFormat::argb8, 12);
  const int32_t b = addClip(HostPixelFormat::argbFloat, 12);
  // The counter is atomic because the callback may run on several render threads at once.
  std::atomic<int32_t> progress{0};
  ClipRenderOptions options;
  options.threads = 4;
  options.progress = [&](int32_t, int32_t, const std::string&) { ++progress; };
  // The second clip is rendered plainly on the same host while the first is rendered smartly, so
  // the two kinds of render and two pixel formats overlap in the host's shared records.
  std::thread other([&] {
    ClipRenderOptions plain;
    plain.threads = 2;
    plain.smart = false;
    EXPECT_EQ(host.renderClip(b, plain).firstError, 0);
  });
  const ClipRenderReport report = host.renderClip(a, options);
  // Joining here lets the other render finish before its outputs and the balance are read.
  other.join();
  EXPECT_EQ(report.framesRendered, 12);
  EXPECT_EQ(report.firstError, 0);
  EXPECT_EQ(progress.load(), 12);
  for (int32_t i = 0; i < 12; ++i) {
    HostFrame out;
    ASSERT_TRUE(host.outputFrame(a, i, &out));
    EXPECT_TRUE(out.samePixels(host.clipFrame(a, i))) << i;
    ASSERT_TRUE(host.outputFrame(b, i, &out));
    EXPECT_TRUE(out.samePixels(host.clipFrame(b, i))) << i;
  }
  // Each time was the current frame once and a neighbour up to twice.
  int64_t pixels = 0;
  for (const auto& [time, counts] : host.allFetchCounts(a)) pixels += counts.layerPixels;
  // Twelve renders with three fetches each make 36. The fetches clamped at the ends of the clip
  // are included, so the sum does not drop there.
  EXPECT_EQ(pixels, 36);
  expectBalanced();
}

TEST_F(HostSimFixture, HostMemoryBlocks) {
  // Block counts are static and shared by all hosts in the process, so the test compares
  // differences. This one is taken before the clip is added, so the clip's sequence handle must
  // not count as a block.
  const int64_t before = HostSim::liveHostBlocks();
  const int32_t clip = addClip();
  void* block = nullptr;
  host.setEntryPoint([](int32_t cmd, InData* in, OutData*, ParamDef**, EffectWorld*,
                        void* extra) -> int32_t {
    // The extra argument carries the address of the test's block pointer, through which the entry
    // returns or reads the block. Commands 100 and 101 have a meaning only in this lambda.
    void** out = static_cast<void**>(extra);
    if (cmd == 100) return in->basic_suite->AllocateBlock(1000, out);
    if (cmd == 101) return in->basic_suite->FreeBlock(*out);
    return 0;
  });
  const int64_t bytesBefore = HostSim::liveHostBlockBytes();
  // The peak is reset once the base level is known, so that earlier tests cannot raise it.
  HostSim::resetHostBlockPeak();
  ASSERT_EQ(host.call(100, clip, 0, &block), 0);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 1000);
  EXPECT_EQ(HostSim::liveHostBlocks(), before + 1);
  EXPECT_EQ(HostSim::liveHostBlockBytes(), bytesBefore + 1000);
  EXPECT_EQ(host.call(101, clip, 0, &block), 0);
  EXPECT_EQ(HostSim::liveHostBlocks(), before);
  EXPECT_EQ(HostSim::liveHostBlockBytes(), bytesBefore);
  // The peak keeps the 1000 bytes after they are freed, while the live figure has gone back down.
  EXPECT_EQ(HostSim::peakHostBlockBytes(), bytesBefore + 1000);
  // Freeing takes the pointer by value, so the variable still holds the old address. The host
  // recognises that the block is gone and answers with an error.
  EXPECT_EQ(host.call(101, clip, 0, &block), errBadCallbackParam);  // freed twice
  host.inject(HostCallback::AllocateBlock, {errOutOfMemory});
  EXPECT_EQ(host.call(100, clip, 0, &block), errOutOfMemory);
  // The pointer was not null before this call, so null shows that a failed allocation clears it.
  EXPECT_EQ(block, nullptr);
}

// The host's own frame bytes: a clip of tight frames is held once, a
// render's worlds come and go, kept outputs stay until turned off.
TEST_F(HostSimFixture, FrameBytesCountWhatTheHostHolds) {
  const int64_t frameBytes = 32 * 24 * hostPixelBytes(HostPixelFormat::argbFloat);
  std::vector<HostFrame> frames(3, HostFrame(32, 24, HostPixelFormat::argbFloat));
  // The three frames already exist at this point, so the base level includes them and later
  // differences come from rendering.
  const int64_t start = HostFrameBytes::live();
  const int32_t clip = host.addFrameClip(std::move(frames));
  frames.clear();
  EXPECT_EQ(HostFrameBytes::live(), start);  // moved, not copied
  // An effect that does nothing leaves only the host's own frames to be counted.
  host.setEntryPoint([](int32_t, InData*, OutData*, ParamDef**, EffectWorld*, void*) -> int32_t { return 0; });
  ASSERT_EQ(host.sequenceSetup(clip), 0);
  HostFrameBytes::resetPeak();
  ASSERT_EQ(host.renderPlain(clip, 0), 0);
  EXPECT_EQ(HostFrameBytes::live(), start + frameBytes);  // the kept output
  EXPECT_GE(HostFrameBytes::peak(), start + 3 * frameBytes);  // input, output world and kept copy
  host.setKeepOutputs(false);
  ASSERT_EQ(host.renderPlain(clip, 1), 0);
  EXPECT_FALSE(host.outputFrame(clip, 1, nullptr));
  // The figure is the same as after the first render: the output kept for time 0 is still held,
  // and the render at time 1 adds nothing.
  EXPECT_EQ(HostFrameBytes::live(), start + frameBytes);
}

}  // namespace
