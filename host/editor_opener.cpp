#include "host/editor_opener.h"

#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/imagefiles/image_io.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "host/application_shell.h"
#include "host/command_handlers.h"
#include "host/effect_params.h"
#include "host/global_setup.h"
#include "host/host_frames.h"
#include "host/params_ui_update.h"
#include "host/render_ring.h"
#include "host/scoped_suite.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "platform/hostapi/host_api.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"

namespace {

constexpr int64_t kFrameCount = 2 * kEditorFrameRadius + 1;

void defaultEditorRunner(VITask& task) {
  if (!nobodyCanAnswer()) {
    runEditorWindow(task);
    return;
  }
  // Left as Cancel leaves it.
  std::fprintf(stderr, "The editing window is not shown: nobody could close it (offscreen platform or CI run).\n");
}

ProfileAreaStore profileAreaStore = nullptr;

EditorRunner& editorRunner() {
  static EditorRunner runner;
  return runner;
}

// Takes the toolkit down at the end of a scope (entered before it began).
class LeaveUiOnExit {
 public:
  LeaveUiOnExit() = default;
  ~LeaveUiOnExit() { leaveUi(); }
  LeaveUiOnExit(const LeaveUiOnExit&) = delete;
  LeaveUiOnExit& operator=(const LeaveUiOnExit&) = delete;
};

// The gamma value the frames are converted with: the profile's when it is
// ready, else the preferences' default.
int32_t editorGammaValue(const NoiseProfile& profile) {
  if (profile.ready) return profile.gammaMode;
  return globalOptions && globalOptions->DefGamma != 0 ? 2 : 0;
}

// Apply: the task's profile and settings go into the state and the block.
void writeBack(VITask& task, SequenceRuntimeState& state, SequenceData& block) {
  state.profile->copyFrom(*task.profile);
  // Too large even without its EXIF block: the area keeps the previous
  // profile, and the user is told rather than losing it unnoticed.
  const int stored = profileAreaStore ? profileAreaStore(block, *state.profile) : storeProfileInArea(block, *state.profile);
  if (stored != 0) showError(QString::fromLatin1(kProfileTooLargeMessage));
  std::memcpy(static_cast<void*>(&block.clipSettings), task.currentVariant->currentSettings.get(),
              sizeof(FilterSettings));
  block.checksum = sequenceChecksum(block);
}

// The state the block has now, when it is not the one the window was
// opened on (set up again while the window was open), takes the profile.
void adoptAppliedProfile(SequenceData& block, const NoiseProfile& profile) {
  PinnedRuntimeState pin(&block);
  if (SequenceRuntimeState* current = pin.enterAttached()) current->profile->copyFrom(profile);
}

// Tells the host the effect changed: the hidden data parameter is marked
// changed and a re-render is forced.
void signalChange(OutData* out, ParamDef* params[]) {
  if (params && params[kParamIndexData]) params[kParamIndexData]->uu.change_flags = kParamChangeFlagChanged;
  out->out_flags |= kOutFlagForceRerender;
}

// Steps between taking the lock and taking the toolkit down: the frames, the
// task, the window and the write-back. The task and the frames end here.
int32_t editUnderLock(InData* in, OutData* out, ParamDef* params[], int32_t mode, SequenceRuntimeState& state,
                      SequenceData& block) {
  // The frames outlive the task, which borrows them.
  std::unique_ptr<ImageIO> frames[kFrameCount];
  for (auto& frame : frames) frame = std::make_unique<ImageIO>();
  auto task = std::make_unique<VITask>();
  task->editorMode = mode == kEditorModeSettings ? 2 : 1;

  int64_t step = in->time_step > 0 ? in->time_step : 1;
  if (in->field != 0) step *= 2;
  bool outside = false;
  const int64_t centre = centreFrameWindow(in->current_time, 0, in->total_time, kEditorFrameRadius, step, &outside);
  if (outside) showInformation(QString::fromLatin1(kOutsideClipMessage));

  const int32_t gamma = editorGammaValue(*state.profile);
  ImageIO& current = *frames[kEditorFrameRadius];
  const int32_t fetched = fetchLayerFrame(in, out, centre, 0, 0, gamma, &current);
  if (fetched != 0) {
    showError(QString::fromLatin1(in->appl_id == kHostIdCompositor ? kNoFrameMessageCompositor
                                                                   : kNoFrameMessageOtherHost));
    return fetched;
  }
  for (int64_t i = 0; i < kFrameCount; ++i) {
    if (i == kEditorFrameRadius) continue;
    const int64_t time = centre + (i - kEditorFrameRadius) * step;
    if (fetchLayerFrame(in, out, time, current.width, current.height, gamma, frames[i].get()) != 0)
      frames[i]->allocateLikeZeroed(current);
  }
  ImageIO* pointers[kFrameCount];
  for (int64_t i = 0; i < kFrameCount; ++i) pointers[i] = frames[i].get();
  task->setFrames(pointers);

  int32_t result = errNone;
  if (!hostVersionAtLeast(in->version, 13, 7)) {
    bool first = true;
    result = isFirstEffectOnLayer(in, &first);
    if (result == errNone && !first) showInformation(QString::fromLatin1(kEffectOrderMessage));
  }

  task->setProfile(*state.profile, QStringLiteral("clip profile"));
  FilterSettings settings{};
  takeClipSettings(state, block, settings);
  task->currentVariant->setPreset(settings, QStringLiteral("clip preset"));

  const bool disabledBefore = pluginGlobalDisable.load();
  EditorRunner runner = editorRunner();
  if (runner)
    runner(*task);
  else
    defaultEditorRunner(*task);

  if (task->applied && !state.blockGone.load()) {
    // A block the host flattened while the window was open (saving the
    // project, say) is still the clip's: the applied settings and profile
    // go into it, and into the state the block was set up with again.
    writeBack(*task, state, block);
    if (state.dropped.load()) adoptAppliedProfile(block, *state.profile);
    signalChange(out, params);
  } else if (pluginGlobalDisable.load() != disabledBefore) {
    signalChange(out, params);
  }
  task.reset();
  return result;
}

}  // namespace

int64_t centreFrameWindow(int64_t time, int64_t start, int64_t duration, int64_t n, int64_t step, bool* outside) {
  if (step <= 0) step = 1;
  const bool out = time < start || time >= start + duration;
  if (outside) *outside = out;
  if ((2 * n + 1) * step < duration) {
    const int64_t lo = start + n * step;
    const int64_t hi = start + duration - (n + 1) * step;
    int64_t centre = out ? lo : time;
    if (centre < lo) centre = lo;
    if (centre > hi) centre = hi;
    return centre;
  }
  return start + ((duration / step) / 2) * step;
}

int32_t isFirstEffectOnLayer(InData* in, bool* first) {
  ScopedSuite<AegpPfInterfaceSuite1> pfInterface(in, kAegpPfInterfaceSuite, kAegpPfInterfaceSuiteVersion1);
  ScopedSuite<AegpEffectSuite2> effects(in, kAegpEffectSuite, kAegpEffectSuiteVersion2);
  if (!pfInterface.acquired() || !effects.acquired()) return errBadCallbackParam;
  const AegpPluginId pluginId = aegpPluginId.load();
  AegpEffectH self = nullptr;
  AegpEffectH top = nullptr;
  AegpLayerH layer = nullptr;
  int32_t err = pfInterface->GetNewEffectForEffect(pluginId, in->effect_ref, &self);
  if (err == 0) err = pfInterface->GetEffectLayer(in->effect_ref, &layer);
  if (err == 0) err = effects->GetLayerEffectByIndex(pluginId, layer, 0, &top);
  AegpInstalledEffectKey selfKey = 0, topKey = 0;
  if (err == 0) err = effects->GetInstalledKeyFromLayerEffect(self, &selfKey);
  if (err == 0) err = effects->GetInstalledKeyFromLayerEffect(top, &topKey);
  if (err == 0 && first) *first = selfKey == topKey;
  if (top) effects->DisposeEffect(top);
  if (self) effects->DisposeEffect(self);
  return err;
}

void runEditorWindow(VITask& task) {
  showAboutDialog(false, false);
  auto* form = new FiltrationTaskEditorForm(nullptr, &task, 2);
  setOpenEditorForm(form);
  form->setWindowModality(Qt::ApplicationModal);
  form->runModal();
  delete form;
  setOpenEditorForm(nullptr);
}

EditorRunner setEditorRunner(EditorRunner runner) { return std::exchange(editorRunner(), std::move(runner)); }

ProfileAreaStore setProfileAreaStore(ProfileAreaStore store) { return std::exchange(profileAreaStore, store); }

int32_t openEditorFromHost(InData* in, OutData* out, ParamDef* params[], EffectWorld* output, int32_t mode) {
  SequenceData* block = currentSequenceBlock(in, out);
  PinnedRuntimeState pin(block);
  SequenceRuntimeState* state = pin.get();
  if (!state) return errInternalStructDamaged;
  // Idle clips give their frame buffers back before the editor needs memory.
  releaseRecentStates();
  enterUi(globalSetupFlag);
  state = pin.enterAttached();
  if (!state) {
    leaveUi();
    return errInternalStructDamaged;
  }
  int32_t result = errNone;
  {
    LeaveUiOnExit ui;
    result = editUnderLock(in, out, params, mode, *state, *block);
  }
  // A clip the host set down while the window was open has no block to look at.
  if (mode == kEditorModeOptions && !state->blockGone.load())
    updateParamsUi(in, out, params, output, kNoChangedParam);
  return result;
}
