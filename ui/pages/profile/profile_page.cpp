/*
 * Lets the user build, fine-tune, load and save the noise profile of the current task from its
 * current frame. Menu actions start work on the task, and its signals bring back progress, results
 * and questions; only the current task is connected. A finished selection in the main view feeds
 * the area check, whose result drives the brightness indexes and the hint, while the selection's
 * size decides which actions are enabled. referenceArea remembers the area the profile came from,
 * so that the hint does not compare that area with itself.
 */
#include "ui/pages/profile/profile_page.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <cmath>

#include "engine/filter/analysis/adaptive_noise.h"
#include "engine/profiles/noise_profile.h"
#include "engine/profiles/profile_messages.h"
#include "engine/runtime/image.h"
#include "engine/runtime/stopwatch.h"
#include "host/shell/path_helpers.h"
#include "host/shell/recent_folders.h"
#include "host/shell/settings_store.h"
#include "host/task/profile_area_check.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/profile/profile_page_advanced_side_panel.h"
#include "ui/pages/profile/profile_page_simple_side_panel.h"
#include "ui/pages/profile/profile_page_toolbar.h"
#include "ui/pages/profile/profile_viewer_dialog.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/viewer/selection_state.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/widgets/actions_menu.h"

namespace {

// Empty by default, in which case the context menu runs through its own exec.
ProfilePage::ContextMenuRunner& contextMenuRunner() {
  static ProfilePage::ContextMenuRunner runner;
  return runner;
}

ProfilePage::ProfileViewerRunner& profileViewerRunner() {
  static ProfilePage::ProfileViewerRunner runner = &ProfileViewerDialog::run;
  return runner;
}

// Width and height of an inclusive rectangle.
int spanWidth(const QRect& r) { return r.right() - r.left() + 1; }
// Qt's right and bottom edges lie inside the rectangle: top 0 and bottom 63 give 64. A default
// QRect has bottom -1 and gives 0, so it fails the minimum size tests.
int spanHeight(const QRect& r) { return r.bottom() - r.top() + 1; }

// Without loaded options the warnings count as on.
bool profilingWarningsOn() { return !globalOptions || globalOptions->ShowProfilingWarnings; }

// The wait cursor for the span of a blocking step; restored on every path.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The editor's file dialogs are never sheets; no window system here has
// them, so nothing needs asking.
const QFileDialog::Options kFileDialogOptions{};

const QColor kCaptionColor(220, 220, 220);
const QColor kWarningHintText(255, 255, 0);
const QColor kWarningFill(255, 0, 0);

const char* const kFrameTooSmallText =
    "Frame size is too small to find a uniform area automatically.\nPlease select a uniform area manually.";
const char* const kNoUniformAreaText =
    "Vorn Video cannot automatically find a uniform area.\nPlease select a uniform area manually and re-apply "
    "Auto Profile.\nYou can also try to use Generic profiles (see Profiles folder).";
const char* const kSmallUniformAreaText =
    "Vorn Video cannot automatically find a large uniform area.\n\nYou can continue building profile using the "
    "selected area,\nbut resulting profile quality may be low.\n\nYou can also try to use Generic profiles (see "
    "Profiles folder).\n\nContinue building profile?";

}  // namespace

ProfilePage::ContextMenuRunner ProfilePage::setContextMenuRunner(ContextMenuRunner runner) {
  // Hands back the runner that was set before, so the caller can put it back later.
  return std::exchange(contextMenuRunner(), std::move(runner));
}

ProfilePage::ProfileViewerRunner ProfilePage::setProfileViewerRunner(ProfileViewerRunner runner) {
  // An empty runner set before setEditorForm leaves the viewer's menu action unconnected; one set
  // later makes showProfileViewer do nothing.
  return std::exchange(profileViewerRunner(), std::move(runner));
}

ProfilePage::ProfilePage(QWidget* parent) : CommonEditorPage(parent) {
  // Started here so that the elapsed time has a valid start even if a finished signal arrives
  // before this page has begun an operation.
  startStopwatch(operationStart);
  referenceArea = nullArea();
  areaCheck = new ProfileAreaCheck;
}

ProfilePage::~ProfilePage() {
  delete areaCheck;
  areaCheck = nullptr;
}

ImageIO* ProfilePage::workingFrame() const {
  VITask* t = task();
  if (!t) return nullptr;
  // The frame can exist without pixels. Callers get null in that case too, so one null test covers
  // no task, no frame and an empty frame.
  ImageIO* frame = t->frame(t->currentFrameIndex);
  return holdsPixels(frame) ? frame : nullptr;
}

// ---- views

ZoomView* ProfilePage::createZoomView(bool mainView) {
  auto* view = new ProfilePageView(this, mainView);
  view->putSelectionSize = QSize(kPutSelectionSide, kPutSelectionSide);
  // One state per size class, smallest first; the last takes every larger selection.
  struct ClassState {
    // Each bound but the last is one below a step in sizeCaption (16, 32, 64, 128, 192, 320, 512),
    // so the outline and the caption describe the same size classes. Green starts at 128, where
    // the caption turns to Good. Change both together.
    int bound;
    int penStyle;
    int penWidth;
    QColor outer;
    QColor inner;
  };
  const QColor amber(255, 208, 15), amberInner(100, 97, 2), green(15, 192, 15), greenInner(0, 94, 0);
  const ClassState states[] = {
      {15, Qt::DashLine, 1, QColor(255, 15, 15), QColor(128, 0, 0)},
      {31, Qt::SolidLine, 1, amber, amberInner},
      {63, Qt::SolidLine, 2, amber, amberInner},
      {127, Qt::SolidLine, 4, amber, amberInner},
      {191, Qt::SolidLine, 6, green, greenInner},
      {319, Qt::SolidLine, 8, green, greenInner},
      {511, Qt::SolidLine, 8, green, greenInner},
      {INT32_MAX, Qt::SolidLine, 10, green, greenInner},
  };
  // Views other than the main one draw every class in the same greys; there only the pen's style
  // and width still tell the size.
  const QColor grey(192, 192, 192), darkGrey(64, 64, 64);
  for (const ClassState& s : states)
    view->addSelectionState(SelectionState{s.bound, s.bound, s.penStyle, s.penWidth, mainView ? s.outer : grey, true,
                                           mainView ? s.inner : darkGrey});
  view->setPrimarySelectionColor(mainView ? QColor(15, 15, 255) : grey);
  view->setSecondarySelectionColor(mainView ? QColor(15, 15, 128) : darkGrey);
  return view;
}

FreqImage::Mode ProfilePage::freqImageMode() { return FreqImage::fmProfileAssist; }

void ProfilePage::updateViewerModeItems() {
  CommonEditorPage::updateViewerModeItems();
  setViewerModeItemTexts(tr("Normal"), tr("Profile Assist (default)"));
}

// The advanced editor mode offers viewer modes up to 6, the beginner mode up to 2.
int ProfilePage::maxViewerMode() { return editorForm && editorForm->editorMode() == 1 ? 6 : 2; }

void ProfilePage::loadViewerState() {
  QSettings* store = userSettings;
  // Without a settings store, mode and layout both start at 1.
  const int mode = store ? readIntSetting(*store, "ViewerMode_Profile", 1) : 1;
  const int layout = store ? readIntSetting(*store, "ViewerLayout_Profile", 1) : 1;
  setViewerMode(mode, layout, false);
}

void ProfilePage::saveViewerState() {
  QSettings* store = userSettings;
  if (!store) return;
  writeIntSetting(*store, "ViewerMode_Profile", currentViewerMode());
  writeIntSetting(*store, "ViewerLayout_Profile", currentViewerLayout());
}

// ---- attaching

void ProfilePage::setEditorForm(BaseFiltrationTaskEditorForm* form) {
  // A page is attached once; later calls must not create a second set of panels or connections.
  if (editorForm || !form) return;
  pageToolbar = new ProfilePageToolbar(this);
  beginnerSidePanel = new ProfilePageSimpleSidePanel(this);
  advancedSidePanel = new ProfilePageAdvancedSidePanel(this);
  CommonEditorPage::setEditorForm(form);
  // The main view can be fetched only after the base has attached the form. The cast gives null
  // for a view of another type, so the other methods test profileView before use.
  profileView = qobject_cast<ProfilePageView*>(mainView());
  if (profileView) connect(profileView, &ZoomView::selectionChanged, this, &ProfilePage::onSelectionChanged);
  // The base already follows the form's afterTaskChanged (onAfterTaskChanged
  // is virtual): a second connection would take the pending area twice.
  connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &ProfilePage::onOptionsChanged);

  MainMenu* bar = form->menu();
  if (!bar) return;
  connect(bar->newProfileAction, &QAction::triggered, this, &ProfilePage::newProfile);
  // loadProfile also has an overload that takes a path, so the one without arguments has to be
  // named explicitly.
  connect(bar->loadProfileAction, &QAction::triggered, this, qOverload<>(&ProfilePage::loadProfile));
  connect(bar->saveProfileAction, &QAction::triggered, this, &ProfilePage::saveProfile);
  connect(bar->autoProfileAction, &QAction::triggered, this, &ProfilePage::autoBuildProfile);
  connect(bar->autoFineTuneAction, &QAction::triggered, this, &ProfilePage::autoFineTune);
  connect(bar->fineTuneAction, &QAction::triggered, this, &ProfilePage::fineTune);
  connect(bar->undoFineTuningAction, &QAction::triggered, this, &ProfilePage::undoLastMeasurement);
  connect(bar->autoCompleteAction, &QAction::triggered, this, &ProfilePage::autoComplete);
  connect(bar->resetFineTuningAction, &QAction::triggered, this, &ProfilePage::resetEqualizer);
  if (profileViewerRunner())
    connect(bar->profileViewerAction, &QAction::triggered, this, &ProfilePage::showProfileViewer);
}

// ---- task and source image

void ProfilePage::connectTask(VITask* t) {
  // The task reads apply right after emitting: the call must be direct.
  connect(t, &VITask::finishedFindBuildAndTune, this, &ProfilePage::onFinishedFindBuildAndTune,
          Qt::DirectConnection);
  // The remaining connections use Qt's default type: a signal emitted on another thread is queued
  // to the page's thread, so these slots may touch widgets.
  connect(t, &VITask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
  connect(t, &VITask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
  connect(t, &VITask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
  connect(t, &VITask::finishedPrepareProfileInBG, this, &ProfilePage::onFinishedPrepareProfileInBG);
  connect(t, &VITask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
  connect(t, &VITask::profileChanged, this, &ProfilePage::onProfileChanged);
}

void ProfilePage::disconnectTask(VITask* t) {
  // This list must mirror connectTask. A signal missing here would let a task that is no longer
  // shown keep changing the page.
  disconnect(t, &VITask::finishedFindBuildAndTune, this, &ProfilePage::onFinishedFindBuildAndTune);
  disconnect(t, &VITask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
  disconnect(t, &VITask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
  disconnect(t, &VITask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
  disconnect(t, &VITask::finishedPrepareProfileInBG, this, &ProfilePage::onFinishedPrepareProfileInBG);
  disconnect(t, &VITask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
  disconnect(t, &VITask::profileChanged, this, &ProfilePage::onProfileChanged);
}

void ProfilePage::onTaskChanged(VITask* oldTask, VITask* newTask) {
  CommonEditorPage::onTaskChanged(oldTask, newTask);
  if (oldTask) {
    // Disconnected before the selection is saved and the progress bar cleared, so a late signal of
    // the old task cannot undo either.
    disconnectTask(oldTask);
    // The selection made on the old task's frame comes back with that task.
    if (holdsPixels(&oldTask->workingImage) && profileView && profileView->hasSelection())
      oldTask->setProfileArea(profileView->selectionRect(), profileView->selectionMarker);
    if (profileView) profileView->setProgress(-1);
  }
  if (newTask) connectTask(newTask);
}

void ProfilePage::restorePendingArea() {
  VITask* t = task();
  QRect area = nullArea();
  bool kind = false;
  const bool pending = t && t->takeProfileArea(&area, &kind);
  // Set before the selection, so that a hint updated by the selection change already knows this
  // area as the profile's own and shows no deviation for it.
  referenceArea = pending ? area : nullArea();
  if (pending && profileView) profileView->setSelection(area, kind);
}

void ProfilePage::onAfterTaskChanged() {
  // The base has to finish with the new task first, since the area is then selected on that task's
  // image.
  CommonEditorPage::onAfterTaskChanged();
  restorePendingArea();
}

void ProfilePage::onFinishedPrepareProfileInBG(VITask* t) {
  // A task that finished in the background but is not the one shown keeps its area; it is taken
  // when the user switches to that task.
  if (t && t == task()) restorePendingArea();
}

void ProfilePage::onSrcImageChanged(bool mainImageChanged) {
  CommonEditorPage::onSrcImageChanged(mainImageChanged);
  // A new main image makes the old reference area meaningless. Any other change keeps it, but the
  // selected pixels may differ, so the selection is analysed again as if it had just been made.
  if (mainImageChanged)
    referenceArea = noArea();
  else if (profileView && profileView->hasSelection())
    onSelectionChanged(false);
}

void ProfilePage::loadDefaultProfileOnSetSrcImage() {}

void ProfilePage::onCurrentViewIndexChanged() {
  if (isCurrent()) {
    MainMenu* bar = editorForm->menu();
    // Shortcuts can pass from one undo action to the other only when the menu has both.
    if (bar && bar->undoChangeAction && bar->undoFineTuningAction)
      bar->transferShortcuts(bar->undoChangeAction, bar->undoFineTuningAction);
  } else if (profileView) {
    // Progress is drawn only on the page in front, so leaving the page removes it.
    profileView->setProgress(-1);
  }
  CommonEditorPage::onCurrentViewIndexChanged();
}

void ProfilePage::onEditorModeChanged() {
  updateProfilingHint();
  CommonEditorPage::onEditorModeChanged();
}

// ---- finished operations and progress

void ProfilePage::onFinishedBuildProfile(VITask*, Bool) {
  // One stopwatch serves all operations on this page. Each start resets it, so the title shows the
  // time since the latest start.
  if (editorForm) editorForm->setTitleStatus(QStringLiteral("AP"), elapsedMs(operationStart));
}

void ProfilePage::onFinishedAutoFineTune(VITask*, Bool) {
  if (editorForm) editorForm->setTitleStatus(QStringLiteral("AFT"), elapsedMs(operationStart));
}

void ProfilePage::onFinishedFineTune(VITask*, Bool) {
  if (editorForm) editorForm->setTitleStatus(QStringLiteral("FT"), elapsedMs(operationStart));
}

void ProfilePage::onProfileChanged() {
  // The deviation in the hint and the enabled menu items both depend on the profile, so both are
  // refreshed.
  if (editorForm) editorForm->updateControlsState();
  updateProfilingHint();
}

void ProfilePage::onOptionsChanged() { updateProfilingHint(); }

void ProfilePage::onTaskProgressUpdated() {
  VITask* t = task();
  if (!t || !profileView) return;
  // Progress is shown only while the task's thread is busy with analysis; in any other state the
  // bar is taken away and the title left alone.
  if (!t->thread || t->threadIdle || !t->isInAnalysisPhase()) {
    profileView->setProgress(-1);
    return;
  }
  // Rounded to the nearest whole percent: 0.374 gives 37.
  const int percent = int(std::lround(double(t->threadProgress()) * 100.0));
  QString status;
  // A requested stop takes precedence over the percentage. When no function is running the status
  // stays empty, which clears the title text.
  if (t->stopRequested)
    status = QStringLiteral("Terminating");
  else if (t->currentFunction() != 0)
    status = QStringLiteral("Profiling: ") + QString::number(percent) + QStringLiteral("%");
  if (editorForm) editorForm->setTitleStatus(status, -1);
  profileView->setProgress(percent);
}

void ProfilePage::clearProgressDisplay() {
  // Called when a question is declined or an area refused, so that the last percentage does not
  // stay in the title and on the view.
  if (editorForm) editorForm->setTitleStatus(QString(), -1);
  if (profileView) profileView->setProgress(-1);
}

// ---- menu states

void ProfilePage::updateMenuItemsState() {
  CommonEditorPage::updateMenuItemsState();
  MainMenu* bar = editorForm ? editorForm->menu() : nullptr;
  if (!bar) return;
  VITask* t = task();
  const bool frame = workingFrame() != nullptr;
  // Most actions need a profile that is ready, and all of them need a frame with pixels.
  const bool ready = t && t->profile && t->profile->ready;
  const bool selection = profileView && profileView->hasSelection();
  const QRect r = profileView ? profileView->selectionRect() : QRect();
  const int w = spanWidth(r), h = spanHeight(r);
  const bool advanced = editorForm->editorMode() == 1;

  // Two separate states: shown depends on the editor mode alone, enabled on the frame, profile and
  // selection of the moment.
  struct Row {
    QAction* action;
    bool shown;
    bool enabled;
  };
  // Auto profile is enabled without a selection, because autoBuildProfile then searches the frame
  // for an area itself. With a selection both sides must reach the minimum, so a long narrow strip
  // disables it. Fine-tuning has no such search and always needs a selection. Undo needs a
  // snapshot in the profile to go back to.
  const Row rows[] = {
      {bar->newProfileAction, true, frame},
      {bar->loadProfileAction, true, frame},
      {bar->saveProfileAction, true, frame && ready},
      {bar->autoProfileAction, true,
       frame && (!selection || (w >= kProfilingMinimum && h >= kProfilingMinimum))},
      {bar->autoFineTuneAction, true, frame && ready},
      {bar->profileViewerAction, true, frame && ready},
      {bar->fineTuneAction, advanced,
       frame && ready && selection && w >= kFineTuneMinimum && h >= kFineTuneMinimum},
      {bar->undoFineTuningAction, advanced, frame && ready && t->profile->snapshotValid != 0},
      {bar->autoCompleteAction, advanced, frame && ready},
      {bar->resetFineTuningAction, advanced, frame && ready},
  };
  for (const Row& row : rows) {
    if (!row.action) continue;
    bar->setActionAvailable(row.action, row.shown);
    row.action->setEnabled(row.enabled);
  }
}

// ---- selection, area checks, hint

QString ProfilePage::sizeCaption(int s, bool advancedMode) {
  // Callers pass the shorter side, so a selection of 300x40 is judged as 40 and reads Small. Below
  // 16 there is no caption at all. The tests run upwards, so each one only has to check its upper
  // limit.
  if (s < 16) return QString();
  if (s < 32) return advancedMode ? tr("Size: Fine-tuning only") : tr("Size: Too small to profile");
  if (s < 64) return advancedMode ? tr("Size: Small (High Freq)") : tr("Size: Small");
  if (s < 128) return advancedMode ? tr("Size: Small (Mid Freq)") : tr("Size: Small");
  if (s < 192) return advancedMode ? tr("Size: Good (Low Freq)") : tr("Size: Good");
  if (s < 320) return advancedMode ? tr("Size: Good (Very Low Freq)") : tr("Size: Good");
  if (s < 512) return advancedMode ? tr("Size: Good (Ultra Low Freq)") : tr("Size: Good");
  return advancedMode ? tr("Size: Best (Ultra Low Freq)") : tr("Size: Best");
}

void ProfilePage::onSelectionChanged(Bool changing) {
  if (!profileView) return;
  // While the selection is being dragged only the size caption is updated. The analysis of the
  // pixels waits for the final call with changing false, which keeps dragging quick.
  if (changing) {
    if (!profileView->hasSelection()) {
      profileView->clearHintAnchor();
    } else {
      const QRect r = profileView->selectionRect();
      const int s = std::min(spanWidth(r), spanHeight(r));
      profileView->setHintAnchor(kCaptionColor, sizeCaption(s, editorForm && editorForm->editorMode() == 1));
    }
    // A warning from the previous area says nothing about the one being drawn.
    profileView->hideHint();
  } else if (!profileView->hasSelection()) {
    areaCheck->reset();
    // -1 marks a channel without a brightness point. Listeners are told even when the selection is
    // gone, so that they can drop their marks.
    for (int64_t& i : selectionLevelIndex) i = -1;
    emit eqMeasurementsChanged();
  } else if (VITask* t = task()) {
    areaCheck->analyze(profileView->selectionRect(), *t);
    // Cleared before the new means are read, so an area that yields no pixels leaves no indexes
    // from the previous selection.
    for (int64_t& i : selectionLevelIndex) i = -1;
    if (holdsPixels(areaCheck->areaImage.get())) {
      float m[3] = {0, 0, 0};
      areaCheck->areaImage->channelMeans(&m[0], &m[1], &m[2]);
      // The mean brightness of each channel decides which point of the profile the selection
      // belongs to.
      for (int c = 0; c < 3; ++c) selectionLevelIndex[c] = brightnessPointIndex(m[c]);
    }
    emit eqMeasurementsChanged();
    updateProfilingHint();
  }
  // Runs on every step of a drag as well, because the menu items depend on the selection's size.
  if (editorForm) editorForm->updateControlsState();
}

bool ProfilePage::confirmProfilingArea(int width, int height) {
  // The fraction is cut off before the tests. A score of 1.9 counts as 1 and is refused, 3.7
  // counts as 3 and brings up the question, and 4 or more passes without one.
  const int c = int(sampleSizeScore(width, height));
  if (c <= 1) {
    showError(QStringLiteral("Too small area to build a noise profile.\n\nThe selected area should be at least "
                             "%1x%1 pixels large.")
                  .arg(kProfilingMinimum));
    clearProgressDisplay();
    return false;
  }
  // Switching the profiling warnings off skips this question but not the refusal above.
  if (c <= 3 && profilingWarningsOn()) {
    const int answer = askConfirmation(
        QStringLiteral("The selected area is small.\n\nUsing a larger area may produce a more accurate noise "
                       "profile.\nThe recommended size is %1x%1 (or more) pixels.\n\nYou can:\n1) Manually select "
                       "a larger area, if possible\n2) Continue building profile using the currently-selected "
                       "area\n3) Try to use Generic profiles (see Profiles folder)\n\nContinue building profile?")
            .arg(kRecommendedSide));
    if (answer != QMessageBox::Yes) {
      clearProgressDisplay();
      return false;
    }
  }
  return true;
}

void ProfilePage::updateProfilingHint() {
  if (!profileView) return;
  const QRect r = profileView->selectionRect();
  // The hint needs a finished analysis and an area with a score of at least 1; otherwise any old
  // text is removed.
  if (!profileView->hasSelection() || !areaCheck->done || sampleSizeScore(spanWidth(r), spanHeight(r)) < 1.0f) {
    profileView->clearHintAnchor();
    profileView->hideHint();
    return;
  }
  const float level = areaCheck->noiseMagnitude;
  QString text = QStringLiteral("Noise Level: ") + QString::number(double(level), 'f', 1);
  VITask* t = task();
  const bool building = t && t->thread && !t->threadIdle && t->isBuildingProfile();
  // The deviation is shown only for an area other than the one the profile was built from, and not
  // while a build is still replacing the profile.
  if (t && t->profile && t->profile->ready && !building && r != referenceArea) {
    const float p = t->profile->noiseLevelSummary().modelOnly;
    // Level 3 against a profile level of 2 gives +50, level 1 gives -50. The fraction is dropped
    // when the text is made, so 12.7 reads +12.
    const float d = (level / p - 1.0f) * 100.0f;
    // Without a main-sample level the deviation means nothing.
    if (p > 0.0f && std::isfinite(d)) text += QString::asprintf(" (%+d%%)", int(d));
  }
  // The noise level is shown even with the warnings off; that option only controls the coloured
  // warnings below.
  profileView->setHintAnchor(kCaptionColor, text);
  if (!profilingWarningsOn()) {
    profileView->hideHint();
    return;
  }
  const int clipped = areaCheck->countClippedChannels();
  const int notUniform = areaCheck->countFailedChannels();
  // One warning at a time: clipping is reported first, and uneven channels only when no channel is
  // clipped.
  if (clipped >= 1) {
    profileView->showHint(kWarningHintText, kWarningFill,
                          QStringLiteral(" clipping in \n ") + areaCheck->clippedChannels + QStringLiteral(" channel") +
                              (clipped > 1 ? QStringLiteral("s ") : QStringLiteral(" ")));
  } else if (notUniform >= 1) {
    profileView->showHint(kWarningHintText, kWarningFill,
                          QStringLiteral(" area not uniform in \n ") + areaCheck->nonUniformChannels +
                              QStringLiteral(" channel") + (notUniform > 1 ? QStringLiteral("s ") : QStringLiteral(" ")));
  } else {
    profileView->hideHint();
  }
}

void ProfilePage::zoomViewContextMenuRequested(const QPoint& pos) {
  auto* view = qobject_cast<ZoomSelectView*>(sender());
  // When the sender is not a selection view, the main view is used.
  if (!view) view = profileView;
  if (!view) return;
  QMenu menu;
  if (view->hitZone != 1) {
    const bool selection = profileView && profileView->hasSelection();
    // The profiling entries act on the main view's selection even when the menu was opened on
    // another view; only the entry for placing an area works on the view that was clicked.
    const QRect r = profileView ? profileView->selectionRect() : QRect();
    const int w = spanWidth(r), h = spanHeight(r);
    if (editorForm && editorForm->editorMode() == 1) {
      VITask* t = task();
      QAction* tune = menu.addAction(tr("&Fine-Tune Using Selected Area"));
      tune->setEnabled(t && t->profile && t->profile->ready && selection && w >= kFineTuneMinimum &&
                       h >= kFineTuneMinimum);
      connect(tune, &QAction::triggered, this, &ProfilePage::fineTune);
    }
    QAction* profile = menu.addAction(tr("&Auto Profile Using Selected Area"));
    profile->setEnabled(!selection || (w >= kProfilingMinimum && h >= kProfilingMinimum));
    connect(profile, &QAction::triggered, this, &ProfilePage::autoBuildProfile);
    menu.addSeparator();
  }
  QAction* put = menu.addAction(QStringLiteral("&Select Area Here\tDouble Click"));
  // The triggered signal carries no position, so the clicked point travels in the action's data.
  put->setData(pos);
  connect(put, &QAction::triggered, view, &ZoomSelectView::onPutSelectionActionTriggered);
  // A scroll area reports its context menu position in viewport coordinates.
  const QPoint global = view->viewport()->mapToGlobal(pos);
  // The menu is a local object, so a runner has to be done with it before it returns.
  if (contextMenuRunner())
    contextMenuRunner()(menu, global);
  else
    menu.exec(global);
}

// ---- profiling

void ProfilePage::autoBuildProfile() {
  VITask* t = task();
  ImageIO* frame = workingFrame();
  if (!t || !frame || !profileView) return;
  // Three ways to go: a selection is profiled as it stands once confirmed, a frame too small to
  // search gets a message, and any other frame is searched for a uniform area by the task.
  if (profileView->hasSelection()) {
    const QRect r = profileView->selectionRect();
    referenceArea = r;
    const int w = spanWidth(r), h = spanHeight(r);
    if (confirmProfilingArea(w, h)) {
      startStopwatch(operationStart);
      t->buildProfile(frame, r.left(), r.top(), w, h, true);
    }
  } else if (frame->width < kSearchMinimumFrameSide || frame->height < kSearchMinimumFrameSide) {
    showInformation(kFrameTooSmallText);
    return;
  } else {
    // The area is not known yet. onFinishedFindBuildAndTune sets it when the search has found one
    // and the user has agreed to it.
    referenceArea = noArea();
    startStopwatch(operationStart);
    t->autoBuildProfile(frame, 0);
  }
  updateProfilingHint();
}

void ProfilePage::autoBuildProfileWithCalibrationTarget() {}
void ProfilePage::autoMatchProfile() {}
void ProfilePage::smartProfile() {}

void ProfilePage::onFinishedFindBuildAndTune(FindFlatAreaError findError, const QRect& area, Bool& apply) {
  // Refused until the last line, so every early return below stops the build.
  apply = false;
  if (findError == 1) {
    showInformation(kNoUniformAreaText);
    clearProgressDisplay();
    return;
  }
  if (!profileView) return;
  // The area is selected and brought into sight before any question, so that the user can judge
  // what the question is about.
  profileView->setSelection(area, true);
  if (!profileView->isSelectionCentreVisible()) profileView->zoomFit(true);
  // Only results 3 and 4 bring up this question. The size check that follows may then ask a second
  // one about the same area.
  if (findError == 3 || findError == 4) {
    if (askConfirmation(QString::fromLatin1(kSmallUniformAreaText)) != QMessageBox::Yes) {
      clearProgressDisplay();
      return;
    }
  }
  // Read back from the view, because updateProfilingHint later compares the view's own rectangle
  // with referenceArea.
  const QRect r = profileView->selectionRect();
  if (!confirmProfilingArea(spanWidth(r), spanHeight(r))) return;
  referenceArea = r;
  apply = true;
}

void ProfilePage::fineTune() {
  VITask* t = task();
  ImageIO* frame = workingFrame();
  if (!t || !frame || !profileView) return;
  startStopwatch(operationStart);
  const QRect r = profileView->selectionRect();
  const int w = spanWidth(r), h = spanHeight(r);
  // Fine-tuning accepts any score from 1 up, while confirmProfilingArea refuses a score that cuts
  // down to 1, so an area can be large enough to tune with and still too small to build from.
  if (int(sampleSizeScore(w, h)) > 0) {
    t->fineTune(frame, r.left(), r.top(), w, h);
  } else {
    showError(QStringLiteral("Too small area for fine-tuning.\n\nThe selected area should be at least %1x%1 pixels "
                             "large.")
                  .arg(kFineTuneMinimum));
  }
}

void ProfilePage::autoFineTune() {
  VITask* t = task();
  ImageIO* frame = workingFrame();
  if (!t || !frame) return;
  startStopwatch(operationStart);
  // Works on the whole frame; the selection plays no part.
  t->autoFineTune(frame);
}

void ProfilePage::showProfileViewer() {
  VITask* t = task();
  if (t && profileViewerRunner()) profileViewerRunner()(editorForm, t);
}

void ProfilePage::newProfile() {
  // This and the next three slots only pass the command to the task. The menu and the hint are
  // refreshed when the task emits profileChanged.
  if (VITask* t = task()) t->clearProfile();
}

void ProfilePage::autoComplete() {
  if (VITask* t = task()) t->autoCompleteProfile();
}

void ProfilePage::undoLastMeasurement() {
  if (VITask* t = task()) t->undoLastMeasurement();
}

void ProfilePage::resetEqualizer() {
  if (VITask* t = task()) t->resetFineTune();
}

void ProfilePage::updateProfileDevNameMode() {
  if (VITask* t = task()) t->setUnspecifiedDevice();
}

// ---- files

void ProfilePage::loadProfile() {
  const QString folder = recentFolders ? RecentFolders::dirIfExists(recentFolders->profileOpenFolder, true) : QString();
  const QString path = getOpenFilePath(this, tr("Load Device Noise Profile"), folder, tr("Device Noise Profile (*.dnp)"),
                                       nullptr, kFileDialogOptions);
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  // The folder is remembered before the load, so it is kept even when the file turns out to be
  // unreadable.
  if (recentFolders) recentFolders->onProfileOpened(QFileInfo(path).absolutePath());
  loadProfileFile(path, 3);
}

void ProfilePage::loadProfile(const QString& path) { loadProfileFile(path, 3); }

void ProfilePage::loadProfileFile(const QString& path, int) {
  VITask* t = task();
  if (!t) return;
  // A profile from a file has no source area in this frame, so every selection may be compared
  // with it.
  referenceArea = noArea();
  int result = 0;
  {
    // The inner block ends the wait cursor before an error message can appear.
    const WaitCursor wait;
    // Pending paint and timer events run; clicks and keys wait, so that no
    // other operation starts inside the load.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    result = t->loadProfile(path);
  }
  if (result != 0) showInformation(profileLoadErrorText(path.toLocal8Bit().toStdString(), result));
}

QString ProfilePage::saveFolder() const {
  if (!recentFolders) return QString();
  // Falls back to the folder last used for opening when the save folder is unset or no longer
  // exists.
  const QString saved = RecentFolders::dirIfExists(recentFolders->profileSaveFolder, true);
  return saved.isEmpty() ? RecentFolders::dirIfExists(recentFolders->profileOpenFolder, true) : saved;
}

void ProfilePage::saveProfile() {
  VITask* t = task();
  if (!t) return;
  const QString folder = saveFolder();
  const QString name = completeFileName(t->profileName, QStringLiteral("dnp"));
  // Either part may be missing: without a name the dialog opens in the folder, without a folder it
  // proposes the bare name, and with both, /p and cam.dnp give /p/cam.dnp.
  const QString proposed = name.isEmpty() ? folder : (folder.isEmpty() ? name : folder + QStringLiteral("/") + name);
  const QString answer = getSaveFilePath(this, tr("Save Device Noise Profile As"), proposed,
                                         tr("Device Noise Profile (*.dnp)"), nullptr, kFileDialogOptions);
  if (answer.isEmpty()) return;
  // The user may have typed the name without an extension, so it is applied again to the answer.
  const QString path = withExtension(answer, QStringLiteral("dnp"));
  if (recentFolders) recentFolders->onProfileSaved(QFileInfo(path).absolutePath());
  const int result = t->saveProfile(path);
  if (result != 0) showInformation(profileSaveErrorText(path.toLocal8Bit().toStdString(), result));
}

void ProfilePage::saveProfileEXIFToFile(Bool numberedName) {
  VITask* t = task();
  if (!t) return;
  const QString folder = saveFolder();
  const QString name =
      numberedName ? QStringLiteral("111190712") : t->profileName.mid(t->profileName.lastIndexOf(QLatin1Char('/')) + 1);
  const QString proposed = name.isEmpty() ? folder : (folder.isEmpty() ? name : folder + QStringLiteral("/") + name);
  const QString answer = getSaveFilePath(this, tr("Save EXIF From Device Noise Profile As"), proposed,
                                         tr("Device Noise Profile (*.dnp)"), nullptr, kFileDialogOptions);
  if (answer.isEmpty()) return;
  // The image extension is added after the profile's own, so the file ends in .dnp.tif and cannot
  // overwrite the profile it belongs to.
  const QString path = withExtension(answer, QStringLiteral("dnp")) + QStringLiteral(".tif");
  if (recentFolders) recentFolders->onProfileSaved(QFileInfo(path).absolutePath());
  t->saveProfileExif(path);
}
