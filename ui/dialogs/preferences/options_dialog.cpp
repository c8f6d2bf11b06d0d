/*
 * Joins the product's own preference controls to the shared options record and handles closing
 * with OK. Showing the dialog copies globalOptions into the controls; edits then live in the
 * controls alone until okButtonClick has checked the folders, ended a running benchmark, and
 * copied, applied and saved the record. The overrides call their base versions first, except
 * showEvent, which calls it last. Options of the plain base type are accepted too: the fields
 * known only to VornVideoOptions are then skipped.
 */
#include "ui/dialogs/preferences/options_dialog.h"

#include <QButtonGroup>
#include <QSettings>
#include <QToolButton>

#include "engine/runtime/processor_info.h"
#include "host/shell/settings_store.h"
#include "ui/dialogs/application_folders.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/dir_edit.h"
#include "host/shell/settings_file_format.h"

OptionsDialog::OptionsDialog(QWidget* parent, int openMode) : BaseOptionsDialog(parent, openMode) {
  // The base class owns the benchmark. Without options, engine variant 1 is used.
  benchmark = new VVBenchmark(globalOptions ? globalOptions->engineVariant : 1, true);
  createPerformanceTab(performanceTab, performanceTabLayout);
  // Comes after createPerformanceTab, so the controls built in code exist by now.
  setSmallFontOnChildren(this, sfLineEdit);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

  // A button group is exclusive by default: checking one zoom button unchecks the other two
  // without touching the brightness pair. optionsToControls relies on this.
  zoomGroup = new QButtonGroup(generalTab);
  zoomGroup->addButton(dontChangeZoomSizeRB);
  zoomGroup->addButton(autoZoomToFitRB);
  zoomGroup->addButton(fitWindowToFrameRB);
  brightnessGroup = new QButtonGroup(generalTab);
  brightnessGroup->addButton(normalBrightnessRB);
  brightnessGroup->addButton(reducedBrightnessRB);

  // Tests the lowest bit of the form's open mode: 1 and 3 show the group, 0 and 2 hide it. Without
  // an editor form it is hidden too.
  scanTypeGroupBox->setVisible(openEditorForm && (openEditorForm->openMode() & 1) != 0);

  profileEdit->browseCaption = QStringLiteral("Select folder with device noise profiles");
  profileEdit->browseButton()->setToolTip(tr("Select profile folder"));
  presetEdit->browseCaption = QStringLiteral("Select folder with filter presets");
  presetEdit->browseButton()->setToolTip(tr("Select preset folder"));

  connect(resetProfileDirButton, &QToolButton::clicked, this, &OptionsDialog::resetProfileDirButtonClick);
  connect(resetPresetDirButton, &QToolButton::clicked, this, &OptionsDialog::resetPresetDirButtonClick);
  autoFineTuneChBx->hide();
}

OptionsDialog::~OptionsDialog() = default;

// The controls are filled before setControlsActive looks at them. The base handler runs last, so a
// tab it selects is not overridden by the General tab set here.
void OptionsDialog::showEvent(QShowEvent* event) {
  if (globalOptions) optionsToControls(globalOptions);
  optionsPageControl->setCurrentWidget(generalTab);
  cpuGroupBox->setVisible(processorInfo.logicalCount > 1);
  setControlsActive();
  BaseOptionsDialog::showEvent(event);
}

void OptionsDialog::optionsToControls(const BaseOptions* options) {
  BaseOptionsDialog::optionsToControls(options);
  showHintsChBx->setChecked(options->ShowToolHints);
  // A ColorTheme other than 0 or 1 checks neither button. controlsToOptions stores 1 when the
  // reduced button is checked and 0 otherwise.
  normalBrightnessRB->setChecked(options->ColorTheme == 0);
  reducedBrightnessRB->setChecked(options->ColorTheme == 1);
  const auto* video = dynamic_cast<const VornVideoOptions*>(options);
  const bool fitWindow = video && video->FitWindowToFrame;
  // With both flags set, the last check wins: autoZoomToFitRB is checked, then fitWindowToFrameRB
  // unchecks it. OK then stores AutoZoomToFit as false and FitWindowToFrame as true.
  if (!options->AutoZoomToFit && !fitWindow) dontChangeZoomSizeRB->setChecked(true);
  if (options->AutoZoomToFit) autoZoomToFitRB->setChecked(true);
  if (fitWindow) fitWindowToFrameRB->setChecked(true);
  if (video) {
    askScanTypeRB->setChecked(video->ShowScanTypeDialog);
    doNotAskScanTypeRB->setChecked(!video->ShowScanTypeDialog);
  }
  putImage2ProfileChBx->setChecked(options->StoreNModelImage);
  showWarningsChBx->setChecked(options->ShowProfilingWarnings);
}

void OptionsDialog::controlsToOptions(BaseOptions* options) {
  BaseOptionsDialog::controlsToOptions(options);
  options->ShowToolHints = showHintsChBx->isChecked();
  options->ColorTheme = reducedBrightnessRB->isChecked() ? 1 : 0;
  options->AutoZoomToFit = autoZoomToFitRB->isChecked();
  if (auto* video = dynamic_cast<VornVideoOptions*>(options)) {
    video->FitWindowToFrame = fitWindowToFrameRB->isChecked();
    video->ShowScanTypeDialog = askScanTypeRB->isChecked();
  }
  options->StoreNModelImage = putImage2ProfileChBx->isChecked();
  options->ShowProfilingWarnings = showWarningsChBx->isChecked();
}

void OptionsDialog::setControlsActive() { BaseOptionsDialog::setControlsActive(); }

int OptionsDialog::currentHelpTopic() const {
  const QWidget* tab = optionsPageControl->currentWidget();
  if (tab == generalTab) return 1310;
  if (tab == profilingTab) return 1330;
  if (tab == performanceTab) return 1370;
  if (tab == foldersTab) return 1360;
  return 0;
}

void OptionsDialog::onHelpShortcutActivated() {
  const int topic = currentHelpTopic();
  if (topic == 0) return;
  // A help function set in the runners takes the place of showHelp.
  if (const auto& help = preferencesDialogRunners().help)
    help(topic);
  else
    showHelp(topic);
}

// Nothing is written before the folder check passes. On a bad folder the dialog stays open on the
// Folders tab with the user's edits kept, and globalOptions is unchanged by this override.
void OptionsDialog::okButtonClick() {
  BaseOptionsDialog::okButtonClick();
  const QString message = DirEdit::validateDirs({profileEdit, presetEdit});
  if (!message.isEmpty()) {
    optionsPageControl->setCurrentWidget(foldersTab);
    showInformation(message);
    return;
  }
  // A running speed job restores the worker count and GPU settings it found
  // when it ends; it must end before the new ones are read and applied.
  if (benchmarkRunner && benchmarkRunner->isRunning()) benchmarkRunner->stop(true);
  if (globalOptions) {
    // The record is filled first because apply and save both work from it. Without userSettings
    // the new values are applied but not stored.
    controlsToOptions(globalOptions);
    globalOptions->apply();
    if (userSettings) {
      globalOptions->save(*userSettings);
      saveSettingsStore(*userSettings);
    }
  }
  accept();
}

void OptionsDialog::resetProfileDirButtonClick() {
  // Changes only the edit field; the options record is not touched before OK.
  if (applicationFolders) profileEdit->setDir(applicationFolders->defaultProfileFolder);
}

void OptionsDialog::resetPresetDirButtonClick() {
  if (applicationFolders) presetEdit->setDir(applicationFolders->defaultPresetFolder);
}

void installPreferencesDialogRunner() {
  EditorDialogRunners& runners = editorDialogRunners();
  if (!runners.options)
    runners.options = [](QWidget* parent, int openMode) {
      // The dialog lives for one exec() call, so edits dropped with Cancel do not come back: the
      // next opening fills its controls from globalOptions.
      OptionsDialog dialog(parent, openMode);
      return dialog.exec();
    };
}
