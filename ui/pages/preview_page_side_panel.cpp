/*
 * Connects the filter controls to the current preset variant, keeps its undo history in step and
 * runs the speed check. A control change makes updateFilterFromControls fill a copy of the
 * settings, record the earlier state and hand the copy to the variant; the task's signals then
 * refresh the name, icons, menus and speed result. While transferring is set, control, tab and
 * fold changes are ignored, so showing settings does not write them back. A slider drag is
 * gathered into one history step through dragInProgress and preDragSettings. Measured speeds are
 * remembered under a key built from what influences them.
 */
#include "ui/pages/preview_page_side_panel.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QTextEdit>
#include <QToolButton>
#include <cmath>

#include "engine/runtime/hash.h"
#include "engine/runtime/processor_info.h"
#include "engine/profiles/noise_profile.h"
#include "gpu/device/gpu_settings.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/file_name_edit_with_popup.h"
#include "ui/widgets/folder_menu_manager.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/side_panel_group_box.h"
#include "ui/widgets/side_panel_scroll_area.h"

namespace {

// A longer history ends in a disabled "..." line after this many entries.
constexpr int kHistoryMenuItems = 19;

}  // namespace

// ---- remembered speed results

void SpeedResultRing::store(uint32_t key, const QString& text) {
  // Overwrites the oldest slot once the ring is full. The written count stops at kSize, so find
  // never looks at a slot that was not filled.
  entries[next] = Entry{key, text};
  next = (next + 1) % kSize;
  if (written < kSize) ++written;
}

QString SpeedResultRing::find(uint32_t key) const {
  // Goes from the newest entry back, so the latest text wins when a key was stored twice. Adding
  // kSize keeps the index from going negative: with next at 0, the first step looks at slot kSize
  // - 1.
  for (int64_t i = 1; i <= written; ++i) {
    const Entry& e = entries[(next - i + kSize) % kSize];
    if (e.key == key) return e.text;
  }
  return QString();
}

// ---- construction

PreviewPageSidePanel::PreviewPageSidePanel(QWidget* parent) : CommonSidePanel(parent) {
  // Creates the widgets that the rest of the constructor uses, so it has to come first.
  setupUi(this);
  transferring = false;
  dragInProgress = false;

  for (auto [button, menuPtr] : {std::pair{undoButton, &undoHistoryMenu}, std::pair{redoButton, &redoHistoryMenu}}) {
    *menuPtr = new ActionsMenu(this);
    // Hovering leaves check marks on the entries; they are removed each time the menu closes.
    connect(*menuPtr, &QMenu::aboutToHide, this, &PreviewPageSidePanel::onUndoRedoMenuAboutToHide);
    button->showCurrentAction = false;
    button->wheelEnabled = false;
    button->setMenu(*menuPtr);
    button->setFixedWidth(38);
  }

  // The runner starts without a benchmark, which arrives later through installBenchmark. Until
  // then the methods here must cope with a null benchmark.
  benchmarkRunner = new BenchmarkRunner(this, nullptr);
  // During a measurement the gauge is redrawn from the benchmark's progress every 100 ms.
  measureTimer.setInterval(100);
  connect(&measureTimer, &QTimer::timeout, this, &PreviewPageSidePanel::onMeasureTimerTimeout);
  connect(benchmarkRunner, &BenchmarkRunner::measured, this, &PreviewPageSidePanel::onBenchmarkMeasured);
  connect(benchmarkRunner, &BenchmarkRunner::failed, this, &PreviewPageSidePanel::onBenchmarkFailed);
  connect(benchmarkRunner, &BenchmarkRunner::stopped, this, &PreviewPageSidePanel::onBenchmarkStopped);

  filterSettingsTabs->addTopRightButton();
  connect(filterSettingsTabs, &CheckableTabsWidget::topRightButtonClicked, this,
          &PreviewPageSidePanel::onTabsMenuRequested);
  for (int tab = 0; tab < 3; ++tab)
    connect(area(tab), &DraggableScrollArea::scrollAvailabilityMayBeChanged, this,
            &PreviewPageSidePanel::onScrollAvailabilityMayBeChanged);
}

// The timer is stopped first because its handler reads the benchmark, which is deleted last.
PreviewPageSidePanel::~PreviewPageSidePanel() {
  measureTimer.stop();
  // The runner stops and waits for a running measurement before the benchmark goes.
  delete benchmarkRunner;
  benchmarkRunner = nullptr;
  delete benchmark;
  benchmark = nullptr;
}

// The panel owns the benchmark from here on and deletes it in the destructor; the runner works
// with the same object.
void PreviewPageSidePanel::installBenchmark(Benchmark* created) {
  benchmark = created;
  benchmarkRunner->setBenchmark(created);
}

// The tab numbers 0, 1 and 2 are the same ones the settings store in clipWord. Any other number
// gives null.
SidePanelScrollArea* PreviewPageSidePanel::area(int tab) const {
  switch (tab) {
    case 0: return temporalScrollPanel->scrollArea;
    case 1: return spatialScrollPanel->scrollArea;
    case 2: return performanceScrollPanel->scrollArea;
    default: return nullptr;
  }
}

QWidget* PreviewPageSidePanel::areaContents(int tab) const {
  SidePanelScrollArea* a = area(tab);
  return a ? a->widget() : nullptr;
}

// Goes by the shown widget and not by its index, and gives null when none of the three tabs is
// shown.
SidePanelScrollArea* PreviewPageSidePanel::currentArea() const {
  QWidget* shown = filterSettingsTabs->currentWidget();
  if (shown == temporalTab) return area(0);
  if (shown == spatialTab) return area(1);
  if (shown == performanceTab) return area(2);
  return nullptr;
}

// The pointer is borrowed from the variant, which keeps ownership. It is null without a task or a
// current variant.
const FilterSettings* PreviewPageSidePanel::currentSettings() const {
  VITask* t = task();
  return t && t->currentVariant ? t->currentVariant->currentSettings.get() : nullptr;
}

// ---- connections

void PreviewPageSidePanel::connectFormSignals() {
  CommonSidePanel::connectFormSignals();
  FileNameEditWithPopup* edit = presetNameEdit();
  // Null when the panel sits on another kind of page; the preset, undo and reset connections are
  // then left out.
  auto* previewPage = qobject_cast<PreviewPage*>(page);
  BaseFiltrationTaskEditorForm* window = form();

  edit->fileExtension = QStringLiteral("vfp");
  updatePresetEditButtonIcon();
  edit->noItemsMessage = QStringLiteral(
      "Vorn Video could not find any presets in the assigned Preset folder:\n %1\n\nPlease either put some presets "
      "to that folder or adjust its location using the Preferences dialog:\n  menu Tools > Preferences > Folders > "
      "Preset folder");
  edit->setButtonToolTip(QStringLiteral("Click to see filter presets list"));
  edit->entryLessThan = compareFolderEntries;
  edit->rootTitle = tr("Preset Folder");
  // The slot writes the root folder into the signal's reference argument, so it must run before
  // the emitting code reads it. A queued call would come too late.
  connect(edit, &FileNameEditWithPopup::beforeShowMenu, this, &PreviewPageSidePanel::onPresetEditBeforeShowMenu,
          Qt::DirectConnection);

  for (int tab = 0; tab < 3; ++tab) {
    SidePanelScrollArea* a = area(tab);
    connect(a, &SidePanelScrollArea::controlValueChanged, this, &PreviewPageSidePanel::updateFilterFromControls);
    connect(a, &SidePanelScrollArea::sliderReleased, this, &PreviewPageSidePanel::onSliderReleased);
    connect(a, &SidePanelScrollArea::groupBoxCollapsedStateChanged, this,
            &PreviewPageSidePanel::onGroupBoxCollapsedStateChanged);
    connect(a, &SidePanelScrollArea::groupResetStarted, this, &PreviewPageSidePanel::onGroupResetStarted);
    if (previewPage) {
      connect(a, &SidePanelScrollArea::resetAllFilterSettingsRequested, previewPage, &PreviewPage::resetFilter);
      connect(a, &SidePanelScrollArea::saveAsDefaultRequested, previewPage, &PreviewPage::saveAsDefaultPreset);
      connect(a, &SidePanelScrollArea::resetToProgramDefaultRequested, previewPage,
              &PreviewPage::resetToProgramDefaultPreset);
      connect(a, &SidePanelScrollArea::changePresetOptionsRequested, previewPage, &PreviewPage::changePresetOptions);
    }
    // Direct for the same reason: the slot answers through two reference arguments.
    connect(a, &SidePanelScrollArea::beforeShowingContextMenu, this,
            &PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu, Qt::DirectConnection);
    if (window) connect(window, &BaseFiltrationTaskEditorForm::optionsChanged, a, &SidePanelScrollArea::onDefaultsChanged);
  }
  connect(filterSettingsTabs, &QTabWidget::currentChanged, this, &PreviewPageSidePanel::onTabIndexChanged);

  if (previewPage) {
    // The overload with a path loads the chosen file at once, while the open button uses the one
    // that asks with a dialog.
    connect(edit, &FileNameEditWithPopup::fileSelected, previewPage, qOverload<const QString&>(&PreviewPage::loadPreset));
    connect(presetOpenButton, &QAbstractButton::clicked, previewPage, qOverload<>(&PreviewPage::loadPreset));
    connect(presetSaveButton, &QAbstractButton::clicked, previewPage, &PreviewPage::savePreset);
    connect(undoButton, &QAbstractButton::clicked, previewPage, &PreviewPage::undo);
    connect(redoButton, &QAbstractButton::clicked, previewPage, &PreviewPage::redo);
    connect(resetButton, &QAbstractButton::clicked, previewPage, &PreviewPage::resetFilter);
    connect(presetInfoButton, &QAbstractButton::clicked, previewPage, &PreviewPage::showPresetInfoEditDialog);
  }

  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &PreviewPageSidePanel::onStylistStyleChanged);
  // Called once by hand, since the signal reports only styles applied after this point.
  onStylistStyleChanged();

  if (window) {
    connect(window, &BaseFiltrationTaskEditorForm::editorModeChanged, this, &PreviewPageSidePanel::onEditorModeChanged);
    connect(window, &BaseFiltrationTaskEditorForm::optionsChanged, this, &PreviewPageSidePanel::onOptionsChanged);
    // A new source image can change the frame size, sample type and interlacing that the benchmark
    // works with.
    connect(window, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &PreviewPageSidePanel::resetBenchmark);
  }
}

// Only moves the signal connections from the old task to the new one, either of which may be null.
// The controls are refreshed in onAfterTaskChanged.
void PreviewPageSidePanel::onTaskChanged(VITask* oldTask, VITask* newTask) {
  if (oldTask) {
    disconnect(oldTask, &VITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    disconnect(oldTask, &VITask::presetHistoryChanged, this, &PreviewPageSidePanel::onPresetHistoryChanged);
  }
  if (newTask) {
    connect(newTask, &VITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    connect(newTask, &VITask::presetHistoryChanged, this, &PreviewPageSidePanel::onPresetHistoryChanged);
  }
}

void PreviewPageSidePanel::onAfterTaskChanged() {
  VITask* t = task();
  // Passing every flag as true forces a full refresh, as nothing shown for the previous task can
  // be kept.
  onPresetChanged(t, true, true, true, true);
  onPresetHistoryChanged(t);
}

// ---- helpers for the derived panels

void PreviewPageSidePanel::assignIfDifferent(float& field, float value, bool& changed) {
  // A NaN on either side counts as a change. These overloads only ever set the flag and never
  // clear it, so one flag can collect the result of many fields.
  if (field != value || std::isnan(field) || std::isnan(value)) {
    field = value;
    changed = true;
  }
}

void PreviewPageSidePanel::assignIfDifferent(uint8_t& field, bool value, bool& changed) {
  // The byte is brought to 0 or 1 before comparing, so a field holding 2 becomes 1 for true and is
  // reported as changed.
  const uint8_t byte = value ? 1 : 0;
  if (field != byte) {
    field = byte;
    changed = true;
  }
}

void PreviewPageSidePanel::assignIfDifferent(uint8_t& field, uint8_t value, bool& changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

void PreviewPageSidePanel::assignIfDifferent(int32_t& field, int32_t value, bool& changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

void PreviewPageSidePanel::assignIfDifferent(uint32_t& field, int32_t value, bool& changed) {
  // Compared after the cast, so that -1 matches a stored 4294967295 and is not reported again.
  if (field != static_cast<uint32_t>(value)) {
    field = static_cast<uint32_t>(value);
    changed = true;
  }
}

void PreviewPageSidePanel::updateScrollButtons(SidePanelScrollArea* a) {
  if (!a) return;
  // The scroll strip is expected two parents above the area; with any other nesting nothing
  // happens.
  auto* strip = qobject_cast<VerticalScrollPanel*>(a->parentWidget() ? a->parentWidget()->parentWidget() : nullptr);
  if (!strip) return;
  strip->scrollUpButton->setEnabled(a->canScrollUp());
  strip->scrollDownButton->setEnabled(a->canScrollDown());
}

void PreviewPageSidePanel::selectTabFromSettings(const FilterSettings& settings) {
  // Values other than 1 and 2 open the first tab. If this switches the tab, onTabIndexChanged
  // stores the new one unless transferring is set.
  const int stored = settings.clipWord;
  filterSettingsTabs->setCurrentIndex(stored == 2 ? 2 : stored == 1 ? 1 : 0);
}

void PreviewPageSidePanel::updatePresetEditButtonIcon() {
  if (applicationStylist) presetNameEdit()->setButtonIcon(applicationStylist->presetPopupButtonIcon());
}

// ---- edits into settings

void PreviewPageSidePanel::updateFilterFromControls() {
  if (transferring) return;
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  PresetVariant* variant = t->currentVariant;
  // The edit goes into a copy, so the variant still holds the earlier settings when the history
  // entry is made. If the controls bring no difference, the method ends without an entry.
  FilterSettings candidate = *variant->currentSettings;
  if (!updateSettingsFromControls(&candidate)) return;
  SidePanelScrollArea* shown = currentArea();
  // A change reaches us from the area that sent it; the shown one is the
  // usual sender, but a reset of a hidden tab's group may come from another.
  if (auto* from = qobject_cast<SidePanelScrollArea*>(sender())) shown = from;
  QString undoText, redoText;
  if (shown) shown->undoRedoTexts(&undoText, &redoText);
  // While the slider is held, the settings follow it but no history is written; the texts wait for
  // the release.
  if (shown && shown->isSliderDown()) {
    pendingUndoText = undoText;
    pendingRedoText = redoText;
    // Only the first change of a drag keeps the starting point. Dragging from 10 over 11 and 12 to
    // 15 gives one entry that holds 10.
    if (!dragInProgress) {
      dragInProgress = true;
      preDragSettings = *variant->currentSettings;
    }
  } else {
    // A drag is still open though the slider is no longer down. It is closed first, with its own
    // entry, so that the present change becomes a separate step.
    if (dragInProgress) {
      pendingUndoText = undoText;
      pendingRedoText = redoText;
      if (!FilterSettings::equals(*variant->currentSettings, preDragSettings))
        variant->pushHistory(preDragSettings, pendingUndoText, pendingRedoText);
      dragInProgress = false;
    }
    // During a group reset onGroupResetStarted has already stored the earlier settings; an entry
    // for each control would split the reset into many undo steps.
    if (!(shown && shown->groupResetInProgress)) variant->pushHistory(*variant->currentSettings, undoText, redoText);
  }
  // Must come after the history entry, which reads the variant's settings as they were before this
  // change.
  variant->setSettings(candidate, false);
}

// Closes the drag with a single entry holding the settings from before it. A slider that ended
// where it began leaves none, and the drag is ended in either case.
void PreviewPageSidePanel::onSliderReleased() {
  VITask* t = task();
  if (dragInProgress && t && t->currentVariant &&
      !FilterSettings::equals(*t->currentVariant->currentSettings, preDragSettings))
    t->currentVariant->pushHistory(preDragSettings, pendingUndoText, pendingRedoText);
  dragInProgress = false;
}

// Stores the settings before any control of the group changes, so that the whole reset is undone
// in one step. A null group box means that the whole area is being reset.
void PreviewPageSidePanel::onGroupResetStarted(SidePanelGroupBox* groupBox) {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  QString path;
  if (groupBox) {
    path = groupBox->titleText();
    // Builds the path from the inside out: "Luma" directly inside "Sharpening" gives "Sharpening >
    // Luma". The walk ends at the first parent that is not a group box with a title.
    for (QObject* up = groupBox->parent(); up; up = up->parent()) {
      auto* outer = qobject_cast<SidePanelGroupBox*>(up);
      if (!outer || outer->titleText().isEmpty()) break;
      path = outer->titleText() + QStringLiteral(" > ") + path;
    }
  } else {
    auto* from = qobject_cast<SidePanelScrollArea*>(sender());
    SidePanelScrollArea* a = from ? from : currentArea();
    if (a) path = a->windowTitle();
  }
  QString undoText, redoText;
  makeUndoRedoTexts(QStringLiteral("reset ") + path, &undoText, &redoText);
  t->currentVariant->pushHistory(*t->currentVariant->currentSettings, undoText, redoText);
}

void PreviewPageSidePanel::onTabIndexChanged() {
  if (transferring) return;
  VITask* t = task();
  if (t && t->currentVariant) {
    // The chosen tab is part of the settings. It is stored without a history entry, so switching
    // tabs does not add undo steps.
    FilterSettings copy = *t->currentVariant->currentSettings;
    QWidget* shown = filterSettingsTabs->currentWidget();
    if (shown == temporalTab)
      copy.clipWord = 0;
    else if (shown == spatialTab)
      copy.clipWord = 1;
    else if (shown == performanceTab)
      copy.clipWord = 2;
    t->currentVariant->setSettings(copy, true);
  }
  updateControlsState();
}

void PreviewPageSidePanel::onGroupBoxCollapsedStateChanged() {
  if (transferring) return;
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  FilterSettings copy = *t->currentVariant->currentSettings;
  // The derived panel writes the fold states into the copy. Like the tab choice, they get no undo
  // step.
  storeGroupFoldStates(&copy);
  t->currentVariant->setSettings(copy, true);
}

void PreviewPageSidePanel::onScrollAvailabilityMayBeChanged() {
  updateScrollButtons(qobject_cast<SidePanelScrollArea*>(sender()));
}

// Answers the area's questions before its menu opens. A preset counts as the default only if it
// has the default name and is unmodified; without a variant it counts as different, and without
// options the program default is assumed.
void PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu(Bool& presetDiffersFromDefault,
                                                                Bool& defaultPresetIsProgramDefault) {
  VITask* t = task();
  const PresetVariant* variant = t ? t->currentVariant : nullptr;
  presetDiffersFromDefault =
      !variant || !PresetVariant::isDefaultName(variant->name) || variant->isModified();
  defaultPresetIsProgramDefault = !globalOptions || globalOptions->DefPresetMethod == 0;
}

void PreviewPageSidePanel::onTabsMenuRequested() {
  if (SidePanelScrollArea* a = currentArea()) a->showGroupContextMenu(nullptr, nullptr);
}

void PreviewPageSidePanel::onPresetEditBeforeShowMenu(QString& rootFolder) {
  if (globalOptions) rootFolder = globalOptions->PresetDir;
}

// ---- presets and history

void PreviewPageSidePanel::onPresetChanged(VITask* t, Bool dataChanged, Bool nameChanged, Bool, Bool changedFlagChanged) {
  const PresetVariant* variant = t ? t->currentVariant : nullptr;
  // The name field also shows whether the preset is modified, so a change of that flag alone has
  // to refresh it. Without a variant the old name stays.
  if (variant && (nameChanged || changedFlagChanged))
    presetNameEdit()->setFileName(variant->displayName(), false, variant->isModified());
  // A speed measured for other settings no longer applies; resetBenchmark shows a remembered
  // result for the new ones, if there is one.
  if (dataChanged) resetBenchmark();
  const bool described = variant && variant->currentSettings->description[0] != 0;
  presetInfoButton->setIcon(icon(described ? QStringLiteral("InfoPreset.png") : QStringLiteral("InfoPresetEmpty.png")));
}

void PreviewPageSidePanel::onPresetHistoryChanged(VITask* t) {
  const PresetVariant* variant = t ? t->currentVariant : nullptr;
  undoButton->setEnabled(variant && variant->canUndo());
  redoButton->setEnabled(variant && variant->canRedo());
  // Both menus are rebuilt together, because an undo or redo step moves entries from one to the
  // other.
  rebuildHistoryMenu(undoHistoryMenu, true, t);
  rebuildHistoryMenu(redoHistoryMenu, false, t);
}

void PreviewPageSidePanel::rebuildHistoryMenu(ActionsMenu* menu, bool undoMenu, VITask* t) {
  menu->clear();
  const PresetVariant* variant = t ? t->currentVariant : nullptr;
  if (!variant) return;
  // The undo list starts at historyCurrent and goes to older entries; the redo list starts one
  // newer. With entries A, B, C from old to new and B current, undo shows B, A and redo shows C.
  // When everything is undone, historyCurrent is null and redo starts at historyTail, giving A, B,
  // C.
  const PresetHistoryEntry* entry =
      undoMenu ? variant->historyCurrent : (variant->historyCurrent ? variant->historyCurrent->newer : variant->historyTail);
  for (int number = 1; entry; ++number, entry = undoMenu ? entry->older : entry->newer) {
    if (number > kHistoryMenuItems) {
      QAction* more = menu->QMenu::addAction(QStringLiteral("..."));
      more->setEnabled(false);
      break;
    }
    QAction* action = menu->QMenu::addAction(undoMenu ? entry->undoText : entry->redoText);
    action->setCheckable(true);
    // The entry's id is kept instead of a pointer, so the action holds no reference into the
    // history list.
    action->setData(QVariant::fromValue<qlonglong>(entry->id));
    connect(action, &QAction::hovered, this, &PreviewPageSidePanel::onUndoRedoActionHovered);
    connect(action, &QAction::triggered, this, &PreviewPageSidePanel::onUndoRedoActionTriggered);
  }
}

void PreviewPageSidePanel::onUndoRedoActionHovered() {
  auto* hovered = qobject_cast<QAction*>(sender());
  if (!hovered) return;
  for (QMenu* menu : {static_cast<QMenu*>(undoHistoryMenu), static_cast<QMenu*>(redoHistoryMenu)}) {
    const QList<QAction*> list = menu->actions();
    if (!list.contains(hovered)) continue;
    // Marks every entry from the top down to the hovered one, to show how many steps a click would
    // take. Hovering the third of five checks three, since the flag is set only after the hovered
    // entry itself is handled.
    bool reached = false;
    for (QAction* a : list) {
      if (a->isCheckable()) a->setChecked(!reached);
      if (a == hovered) reached = true;
    }
  }
}

void PreviewPageSidePanel::onUndoRedoMenuAboutToHide() {
  auto* menu = qobject_cast<QMenu*>(sender());
  if (!menu) return;
  for (QAction* a : menu->actions())
    if (a->isCheckable()) a->setChecked(false);
}

void PreviewPageSidePanel::onUndoRedoActionTriggered() {
  auto* action = qobject_cast<QAction*>(sender());
  VITask* t = task();
  // An action without data carries no history id, so there is nothing to go to.
  if (!action || !action->data().isValid() || !t || !t->currentVariant) return;
  t->currentVariant->goToHistoryEntry(action->data().toLongLong());
}

// ---- controls and style

void PreviewPageSidePanel::updateControlsState() {
  if (SidePanelScrollArea* a = currentArea()) filterSettingsTabs->setTopRightButtonEnabled(a->isContextMenuAvailable());
  // The check button and the gauge are enabled in turn: the button while idle, the gauge while
  // measuring. The container and both controls may be absent.
  if (performanceContainer) {
    const bool running = benchmarkRunner->isRunning();
    if (checkSpeedButton) performanceContainer->setControlEnabled(checkSpeedButton, this, !running);
    if (speedGauge) performanceContainer->setControlEnabled(speedGauge, this, running);
  }
}

void PreviewPageSidePanel::onStylistStyleChanged() {
  const bool dark = darkTheme();
  // The popup button's icon comes from the stylist, so it is fetched again for the new style.
  updatePresetEditButtonIcon();
  QMargins m = vboxLayout1->contentsMargins();
  vboxLayout1->setContentsMargins(dark ? 3 : 0, m.top(), dark ? 3 : 0, m.bottom());
  vboxLayout2->setContentsMargins(dark ? 1 : 2, 0, dark ? 1 : 2, 0);
  m = vboxLayout->contentsMargins();
  vboxLayout->setContentsMargins(m.left(), m.top(), m.right(), dark ? 5 : 3);
  resetButton->setIcon(icon(dark ? QStringLiteral("TrashDark.png") : QStringLiteral("Trash.png")));
}

// ---- speed check

uint32_t PreviewPageSidePanel::speedResultKey() const {
  // Combines what the measured speed depends on: filter settings, GPU settings, interlacing and
  // gamma. Storing and finding both compute it from the present state, so a result comes back when
  // the same conditions return.
  uint32_t key = 0;
  if (const FilterSettings* s = currentSettings()) key ^= FilterSettings::effectiveHash(*s);
  key ^= hashMemory(&currentGPUSettings, sizeof(currentGPUSettings));
  VITask* t = task();
  const NoiseProfile* profile = t ? t->profile.get() : nullptr;
  const bool interlaced = profile && VornVideoOptions::isInterlaced(*profile, false);
  key ^= interlaced ? 1u : 0u;
  // A ready profile decides the gamma mode; until then the default from the options stands in for
  // it.
  if (profile && profile->ready)
    key ^= static_cast<uint32_t>(profile->gammaMode);
  else if (globalOptions)
    key ^= static_cast<uint32_t>(globalOptions->DefGamma);
  return key;
}

void PreviewPageSidePanel::resetBenchmark() {
  // The timer and any running measurement end before the benchmark is given new settings, so that
  // they do not change under a measurement.
  measureTimer.stop();
  benchmarkRunner->stop(true);
  showGauge(QString());
  VITask* t = task();
  if (benchmark && t) {
    if (const FilterSettings* s = currentSettings()) benchmark->setFilterSettings(*s);
    const Image& frame = t->workingImage;
    if (frame.hasBuffers) {
      benchmark->setBitDepth(frame.sampleType);
      // Such an image holds only one field, half the lines of the full frame: a height of 540 is
      // passed on as 1080.
      const bool singleField = frame.fieldLayout == 1 || frame.fieldLayout == 2;
      benchmark->setFrameSize(frame.width, singleField ? frame.height * 2 : frame.height);
    }
    benchmark->setInterlaced(t->profile && VornVideoOptions::isInterlaced(*t->profile, false));
  }
  // Shows the remembered result for the present conditions, or clears the label when there is
  // none.
  if (speedResult) speedResult->setText(t ? speedResults.find(speedResultKey()) : QString());
  updateControlsState();
}

void PreviewPageSidePanel::measureButtonClick() {
  // Stops an earlier run and gives the benchmark the present settings and frame size before the
  // new measurement.
  resetBenchmark();
  VITask* t = task();
  if (!benchmark || !t) return;
  if (t->workingImage.hasBuffers) Benchmark::setDefaultTestFrame(t->workingImage);
  PerformanceParams params;
  params.mode = pmCpuOnly;
  params.threadCount = processorInfo.cpuWorkerCount;
  params.gpuSettings = currentGPUSettings;
  benchmark->setPerformanceParams(params);
  // Started before the measurement, so that a stop reported from within startMeasure still finds
  // the timer running and ends it.
  measureTimer.start();
  benchmarkRunner->startMeasure();
  updateControlsState();
}

void PreviewPageSidePanel::optimizeButtonClick() {
  BaseFiltrationTaskEditorForm* window = form();
  if (window && window->menu()) window->menu()->showPreferences(3);
}

// An empty name clears the gauge.
void PreviewPageSidePanel::showGauge(const QString& iconName) {
  if (!speedGauge) return;
  speedGauge->setPixmap(iconName.isEmpty() ? QPixmap() : pixmap(iconName));
}

void PreviewPageSidePanel::onMeasureTimerTimeout() {
  if (!benchmark) return;
  showGauge(gaugeIconFileName(QStringLiteral("y"), benchmark->progress()));
}

void PreviewPageSidePanel::onBenchmarkMeasured(bool gpuErrorOccurred) {
  QString text;
  // The error text is shown but not stored, so it does not come back later as a remembered speed.
  if (gpuErrorOccurred) {
    text = tr("GPU error occurred");
  } else if (benchmark) {
    text = QString::fromStdString(benchmark->rateText(benchmark->measuredRate()));
    // The key is computed now, from the state the result was measured for, as resetBenchmark stops
    // the run when the preset data or options change.
    speedResults.store(speedResultKey(), text);
  }
  if (speedResult) speedResult->setText(text);
  showGauge(QString());
}

void PreviewPageSidePanel::onBenchmarkFailed(const QString& message) {
  // Shown, not kept: the next look at these settings measures again.
  if (speedResult) speedResult->setText(tr("Measurement failed: %1").arg(message));
  showGauge(QString());
}

// Stops the timer and turns the button and gauge back to their idle state. The measured and failed
// slots leave both to this one.
void PreviewPageSidePanel::onBenchmarkStopped() {
  measureTimer.stop();
  updateControlsState();
}

// The options can change the default gamma, which is part of the speed key, and the name shown, so
// both are refreshed.
void PreviewPageSidePanel::onOptionsChanged() {
  resetBenchmark();
  onPresetChanged(task(), true, true, false, true);
}

QString PreviewPageSidePanel::performanceText(bool beginnerMode) const {
  QString html;
  // The benchmark's part is left out until one is installed, and the summary when there are no
  // options; the line break and the surrounding block remain.
  if (benchmark) html = QString::fromStdString(benchmark->settingsHtml(false, beginnerMode));
  html += QStringLiteral("<br>");
  if (globalOptions) html += BaseOptions::performanceSummaryHtml(*globalOptions);
  return QStringLiteral("<div style=\"font-size: 11px\">%1</div>").arg(html);
}
