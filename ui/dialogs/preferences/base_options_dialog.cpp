/*
 * Runs the preferences dialog: it moves stored options into the controls and back, keeps the
 * enabled states consistent, reports update checks, and measures speed on the Performance tab.
 * optionsToControls() fills the controls, setControlsActive() derives what is enabled from them,
 * and controlsToOptions() writes them back. createPerformanceTab() builds the device rows and the
 * benchmark runner, so the device arrays stay null until then and the loops test for that.
 * Measuring and searching both hand the controls' present state to the benchmark, not the stored
 * options. A lock counter keeps the device checkboxes from refreshing the dialog while code sets
 * several of them.
 */
#include "ui/dialogs/preferences/base_options_dialog.h"

#include "host/shell/recent_folders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QQueue>
#include <QRadioButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/profile_messages.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_settings.h"
#include "host/shell/global_flags.h"
#include "host/shell/recent_folders.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"
#include "ui/dialogs/preferences/gpu_device_info.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/dialogs/update/update_link.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/folder_menu_manager.h"
#include "ui/widgets/precise_slider.h"

// One process-wide set, created on first use. An entry that is filled in runs in place of the real
// dialog; an empty one lets the dialog open.
PreferencesDialogRunners& preferencesDialogRunners() {
  static PreferencesDialogRunners runners;
  return runners;
}

namespace {

// Bound of the loops over the per-device control arrays.
constexpr int kMaxDevices = 16;
// Qt 5.15 opens no sheets here, so the file dialogs need no option for that.
const QFileDialog::Options kFileDialogOptions;

QString local8(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The folder when it exists, else an empty text.
// The last profile-open or preset-open folder of the file dialogs, when it
// still exists.
QString recentOpenFolder(bool profile) {
  // An empty text leaves the choice of folder to the file dialog.
  if (!recentFolders) return QString();
  return RecentFolders::dirIfExists(profile ? recentFolders->profileOpenFolder : recentFolders->presetOpenFolder, true);
}

}  // namespace

BaseOptionsDialog::BaseOptionsDialog(QWidget* parent, int mode)
    : QDialog(messageBoxParent(parent)), DPIReady(this), openMode(mode) {
  setupUi(this);
  // OK passes through okButtonClick(), which first corrects choices that have no file.
  connect(buttonBox, &QDialogButtonBox::accepted, this, &BaseOptionsDialog::okButtonClick);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  optionsPageControl->setUsesScrollButtons(false);

  profileNameEdit->fileExtension = QStringLiteral("dnp");
  profileNameEdit->setButtonIcon(applicationStylist ? applicationStylist->profilePopupButtonIcon()
                                                    : QStringLiteral("ProfilePopupButton.png"));
  profileNameEdit->noItemsMessage = QStringLiteral(
      "Vorn Video could not find any profiles in the assigned Profile folder:\n %1\n\nPlease either put some "
      "profiles to that folder or adjust its location using the Preferences dialog:\n  menu Tools > Preferences > "
      "Folders > Profile folder");
  profileNameEdit->setButtonToolTip(QStringLiteral("Click to see profiles list"));
  profileNameEdit->setContentsMargins(6, 0, 0, 0);
  profileNameEdit->rootTitle = tr("Profile Folder");
  // The slot fills in the folder through the signal's reference argument, so it has to run before
  // the emit returns. A queued call would come too late for the menu.
  connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this, &BaseOptionsDialog::profileEditBeforeShowMenu,
          Qt::DirectConnection);
  connect(profileNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectProfile);
  connect(profileLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::profileLoadBtnClick);
  // The clicked signal comes from the user and not from setChecked(), so filling the controls from
  // code does not run setControlsActive() through these buttons.
  connect(useSpecifiedProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
  connect(doNotLoadProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);

  presetNameEdit->fileExtension = QStringLiteral("vfp");
  presetNameEdit->setButtonIcon(applicationStylist ? applicationStylist->presetPopupButtonIcon()
                                                   : QStringLiteral("PresetPopupButton.png"));
  presetNameEdit->noItemsMessage = QStringLiteral(
      "Vorn Video could not find any presets in the assigned Preset folder:\n %1\n\nPlease either put some "
      "presets to that folder or adjust its location using the Preferences dialog:\n  menu Tools > Preferences > "
      "Folders > Preset folder");
  presetNameEdit->setButtonToolTip(QStringLiteral("Click to see filter presets list"));
  presetNameEdit->entryLessThan = compareFolderEntries;
  presetNameEdit->groupSubfolders = true;
  presetNameEdit->rootTitle = tr("Preset Folder");
  presetNameEdit->setContentsMargins(6, 0, 0, 0);
  connect(presetNameEdit, &FileNameEditWithPopup::beforeShowMenu, this, &BaseOptionsDialog::presetEditBeforeShowMenu,
          Qt::DirectConnection);
  connect(presetNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectPreset);
  connect(presetLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::presetLoadBtnClick);
  connect(useSpecifiedPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
  connect(doNotLoadPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
  loadLastUsedPresetRB->hide();

  connect(checkForUpdatesButton, &QToolButton::clicked, this, &BaseOptionsDialog::checkForUpdatesButtonClick);
  // The checker may be absent; the version labels then show what the stored options know.
  if (updateChecker) {
    connect(updateChecker, &UpdateChecker::currentVerUpToDate, this, &BaseOptionsDialog::onUpdateCurrentVerUpToDate);
    connect(updateChecker, &UpdateChecker::newVerAvailable, this,
            [this](const QString& version, const QString& url, const QString&, const QString&) {
              onUpdateNewVerAvailable(version, url);
            });
    connect(updateChecker, &UpdateChecker::connectionError, this, &BaseOptionsDialog::onUpdateConnectionError);
    connect(updateChecker, &UpdateChecker::serverError, this, &BaseOptionsDialog::onUpdateServerError);
  }
  curVersionLabel->setText(runningVersionText());
  // No check is under way, so the result kept from an earlier one is shown. A stored version that
  // compares higher than the running one is offered, an equal one shows as up to date, and a lower
  // or unreadable one leaves the label alone.
  if (!updateChecker || updateChecker->isCheckFinished()) {
    if (globalOptions) {
      bool error = false;
      const int order = compareVersions(globalOptions->NextAvailableUpdateVer, runningVersionText(), error);
      if (!error && order > 0)
        onUpdateNewVerAvailable(globalOptions->NextAvailableUpdateVer, globalOptions->NextAvailableUpdateUrl);
      else if (!error && order == 0)
        onUpdateCurrentVerUpToDate();
    }
    checkForUpdatesButton->setEnabled(!manualUpdateCheckRequested);
  } else {
    // A check is still running. Its outcome arrives through the signals connected above, which is
    // why they are connected before this test.
    checkForUpdatesButton->setEnabled(false);
    downloadUpdateLabel->clear();
    newVersionLabel->setText(QStringLiteral("checking..."));
  }

  // The first dialog that finds an open editor takes the test frame from its working frame;
  // defaults already set are kept.
  if (!testFrameDefaults.isSet)
    if (const Image* frame = DetectBestParametersDialog::editorWorkingFrame()) Benchmark::setDefaultTestFrame(*frame);

  // Redraws the progress gauge ten times a second. measureButtonClick() starts the timer and
  // onBenchmarkStopped() stops it.
  progressTimer.setInterval(100);
  connect(&progressTimer, &QTimer::timeout, this, &BaseOptionsDialog::onProgressTimerTimeout);

  if (helpFilePresent) {
    helpShortcut = new QShortcut(QKeySequence(QStringLiteral("F1")), this);
    helpShortcut->setContext(Qt::WindowShortcut);
    connect(helpShortcut, &QShortcut::activated, this, &BaseOptionsDialog::onHelpShortcutActivated);
  }
}

// The runner goes first because it works on the benchmark, which must outlive a job that is still
// ending.
BaseOptionsDialog::~BaseOptionsDialog() {
  progressTimer.stop();
  if (benchmarkRunner) {
    // Deleting the runner ends a running job; nothing of it may reach this dialog.
    disconnect(benchmarkRunner, nullptr, this, nullptr);
    delete benchmarkRunner;
    benchmarkRunner = nullptr;
  }
  delete benchmark;
  benchmark = nullptr;
  // The checker is not deleted here and may still emit, so it is detached while this object is
  // complete.
  if (updateChecker) disconnect(updateChecker, nullptr, this, nullptr);
}

void BaseOptionsDialog::screenDpiChanged(bool) {
  // At normal density there is nothing to swap, and the dialog keeps its size.
  if (!DPICapable::isHighDpi()) return;
  DPICapable::swapIconsForDpi(profileLoadBtn);
  DPICapable::swapIconsForDpi(presetLoadBtn);
  resize(sizeHint());
}

void BaseOptionsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Mode 1 opens the defaults page, 2 and 3 the performance page, and other values the general
  // page.
  if (openMode == 1) {
    optionsPageControl->setCurrentWidget(defaultsTab);
  } else if (openMode == 2 || openMode == 3) {
    optionsPageControl->setCurrentWidget(performanceTab);
    // Mode 2 also starts the search, half a second later, so this event can finish before another
    // dialog opens on top. The timer is bound to this object and does not fire once the dialog is
    // gone.
    if (openMode == 2) QTimer::singleShot(500, this, &BaseOptionsDialog::detectBestCombinationButtonClick);
  } else {
    optionsPageControl->setCurrentWidget(generalTab);
  }
  // The buttons exist only after createPerformanceTab() has run. The wider one's preferred width
  // serves for both, so they line up.
  if (gpuLogButton && detectBestCombinationButton) {
    const int width = preferredButtonWidth(gpuLogButton) + 10;
    gpuLogButton->setFixedWidth(width);
    detectBestCombinationButton->setFixedWidth(width);
  }
  // The order matters: the reserved widths enter the size hint, the resize uses that hint, and
  // centring needs the final size.
  reserveUpdateTextWidths();
  resize(sizeHint());
  screenDpiChanged(false);
  centerOnParentScreen(this);
}

// ---- preferences and controls

void BaseOptionsDialog::optionsToControls(const BaseOptions* options) {
  // Fills the controls without refreshing their enabled states, so a setControlsActive() call has
  // to follow. Methods other than 3 for the profile and 1 for the preset show as not loading a
  // file.
  profilePath = options->DefaultNoiseProfile;
  profileNameEdit->setFileName(profilePath, false, false);
  if (options->DefProfileMethod == 3)
    useSpecifiedProfileRB->setChecked(true);
  else
    doNotLoadProfileRB->setChecked(true);
  autoFineTuneChBx->setChecked(options->DefAutoFineTine);
  presetPath = options->DefaultPreset;
  presetNameEdit->setFileName(presetPath, false, false);
  if (options->DefPresetMethod == 1)
    useSpecifiedPresetRB->setChecked(true);
  else
    doNotLoadPresetRB->setChecked(true);

  if (numThreadsCombo) {
    // The list index is the thread count less one. A stored 16 on a machine with 8 logical
    // processors selects index 7, and a count of 0 or less selects index 0.
    const int64_t m = std::min<int64_t>(options->NumThreads, processorInfo.logicalCount);
    numThreadsCombo->setCurrentIndex(m > 0 ? static_cast<int>(m - 1) : 0);
  }
  if (gpuDevicesFound) {
    // Setting a checkbox emits stateChanged. Without the lock, setControlsActive() would run on
    // half-filled controls and could switch the mode to the processor because no device is ticked
    // yet.
    ++controlsUpdateLock;
    const GPUSettings& gpu = options->gpuSettings;
    bool anyEnabled = false;
    for (int i = 0; i < std::min<int>(gpu.deviceCount, kMaxDevices); ++i) {
      if (!gpuCheckboxes[i]) continue;
      gpuCheckboxes[i]->setChecked(gpu.deviceEnabled[i] != 0);
      gpuMemUsageSliders[i]->setPreciseValue(static_cast<int>(gpu.memoryPercent[i]));
      anyEnabled = anyEnabled || gpu.deviceEnabled[i] != 0;
    }
    // No enabled device means processor only, even if the stored settings say to use graphics
    // processors alone.
    if (!anyEnabled)
      cpuRB->setChecked(true);
    else if (gpu.useOnlyGPU)
      gpuRB->setChecked(true);
    else
      gpuHybridRB->setChecked(true);
    --controlsUpdateLock;
  }

  checkForUpdatesCheckBox->setChecked(options->CheckForUpdates);
  profileEdit->setDir(options->ProfileDir);
  presetEdit->setDir(options->PresetDir);
  showPresetInfoCheckBox->setChecked(options->ShowPresetInfoOnLoad);
  independentLoadSaveCheckBox->setChecked(options->IndependentOpenSaveDir);
  independentImProfPresChBx->setChecked(options->IndependentImProfPresDir);
}

// Writes the controls back and emits performanceParamsChanged() at most once, when the thread
// count or the device settings differ from the stored ones.
void BaseOptionsDialog::controlsToOptions(BaseOptions* options) {
  options->DefaultNoiseProfile = profilePath;
  // With neither button checked, the stored method stays as it was.
  if (useSpecifiedProfileRB->isChecked())
    options->DefProfileMethod = 3;
  else if (doNotLoadProfileRB->isChecked())
    options->DefProfileMethod = 0;
  options->DefAutoFineTine = autoFineTuneChBx->isChecked();
  options->DefaultPreset = presetPath;
  if (useSpecifiedPresetRB->isChecked())
    options->DefPresetMethod = 1;
  else if (doNotLoadPresetRB->isChecked())
    options->DefPresetMethod = 0;

  bool changed = false;
  // On a machine with a single logical processor the group is hidden, so the stored thread count
  // is left alone.
  if (numThreadsCombo && processorInfo.logicalCount >= 2) {
    const int64_t threads = numThreadsCombo->currentIndex() + 1;
    changed = threads != options->NumThreads;
    options->NumThreads = threads;
  }
  if (gpuDevicesFound) {
    // Starts from the current settings, so fields without a control here, such as the device
    // count, carry their present values.
    GPUSettings gpu = currentGPUSettings;
    int checked = 0;
    for (int i = 0; i < std::min<int>(gpu.deviceCount, kMaxDevices); ++i) {
      if (!gpuCheckboxes[i]) continue;
      gpu.deviceEnabled[i] = gpuCheckboxes[i]->isChecked() ? 1 : 0;
      gpu.memoryPercent[i] = gpuMemUsageSliders[i]->preciseValue();
      checked += gpu.deviceEnabled[i];
    }
    // The count must match the flags, because other code reads it alone to tell whether graphics
    // processors are in use.
    gpu.enabledDeviceCount = static_cast<uint8_t>(checked);
    gpu.useOnlyGPU = gpuRB->isChecked() ? 1 : 0;
    if (!GPUSettings::equals(gpu, options->gpuSettings)) changed = true;
    options->gpuSettings = gpu;
    // Runs whenever devices were found, whether or not a setting changed.
    resetGPUErrorCounters();
  }

  options->CheckForUpdates = checkForUpdatesCheckBox->isChecked();
  // Emitted after both the threads and the device settings are stored, so a receiver that reads
  // the options finds the new values.
  if (changed) Q_EMIT performanceParamsChanged();
  options->ProfileDir = profileEdit->dir();
  options->PresetDir = presetEdit->dir();
  options->ShowPresetInfoOnLoad = showPresetInfoCheckBox->isChecked();
  options->IndependentOpenSaveDir = independentLoadSaveCheckBox->isChecked();
  options->IndependentImProfPresDir = independentImProfPresChBx->isChecked();
}

// Derives the enabled states from the checked buttons and stored paths. It can be called
// repeatedly and has to follow a change made from code.
void BaseOptionsDialog::setControlsActive() {
  const bool specifiedProfile = useSpecifiedProfileRB->isChecked();
  profileNameEdit->setEnabled(specifiedProfile);
  profileLoadBtn->setEnabled(specifiedProfile);
  // Fine tuning needs a profile to work on, so a specified profile without a path leaves it
  // disabled.
  autoFineTuneChBx->setEnabled(specifiedProfile && !profilePath.isEmpty());
  const bool specifiedPreset = useSpecifiedPresetRB->isChecked();
  presetNameEdit->setEnabled(specifiedPreset);
  presetLoadBtn->setEnabled(specifiedPreset);

  if (gpuDevicesFound) {
    bool anyChecked = false;
    for (QCheckBox* box : gpuCheckboxes)
      if (box && box->isChecked()) anyChecked = true;
    // A graphics mode without a ticked device falls back to the processor. This has to come before
    // the mode is read below. setChecked() emits no clicked signal, so the correction does not
    // call back into this method.
    if (!cpuRB->isChecked() && !anyChecked) cpuRB->setChecked(true);
    const bool enable = !cpuRB->isChecked();
    // Breadth first below the group box; "GPU Troubleshooting..." and what
    // lies below it stay as they are.
    QQueue<QWidget*> queue;
    // Disabling the group box itself would also disable the troubleshooting button inside it, so
    // its children are set one by one.
    queue.enqueue(gpuGroupBox);
    while (!queue.isEmpty()) {
      QWidget* widget = queue.dequeue();
      for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        if (!childWidget || childWidget == gpuLogButton) continue;
        childWidget->setEnabled(enable);
        queue.enqueue(childWidget);
      }
    }
    // Has to follow the walk above, which enables the sliders of every device alike; here those of
    // unticked devices are switched off again.
    for (int i = 0; i < kMaxDevices; ++i) {
      if (!gpuCheckboxes[i]) continue;
      const bool on = gpuCheckboxes[i]->isChecked();
      gpuMemUsageSliders[i]->setEnabled(on);
      gpuMemUsageLabels[i]->setEnabled(on);
      gpuMemUsageTextLabels[i]->setEnabled(on);
    }
    // Graphics-only processing leaves the core selection disabled; the other two modes use it.
    numThreadsCombo->setEnabled(!gpuRB->isChecked());
  }
  // While a job runs, neither a measurement nor a search can be started from the tab. Before the
  // performance page is built there is no runner to ask.
  if (benchmark && benchmarkRunner) {
    const bool idle = !benchmarkRunner->isRunning();
    measureButton->setEnabled(idle);
    detectBestCombinationButton->setEnabled(idle);
  }
}

void BaseOptionsDialog::okButtonClick() {
  // Asking for a file without naming one turns into loading none, so controlsToOptions()
  // afterwards does not store a method that needs a path together with an empty path.
  if (profilePath.isEmpty() && useSpecifiedProfileRB->isChecked()) doNotLoadProfileRB->setChecked(true);
  if (presetPath.isEmpty() && useSpecifiedPresetRB->isChecked()) doNotLoadPresetRB->setChecked(true);
}

// ---- default profile and preset

void BaseOptionsDialog::profileLoadBtnClick() {
  const QString folder = recentOpenFolder(true);
  const QString path = getOpenFilePath(this, tr("Load Device Noise Profile"), folder,
                                       tr("Vorn Image Device Noise Profile (*.dnp)"), nullptr, kFileDialogOptions);
  // An empty path means the file dialog was cancelled, and the earlier profile stays.
  if (!path.isEmpty()) selectProfile(path);
}

void BaseOptionsDialog::selectProfile(const QString& fileName) {
  // Takes the path without opening the file. The refresh at the end lets the fine-tune box follow
  // the path.
  profilePath = fileName;
  profileNameEdit->setFileName(profilePath, false, false);
  setControlsActive();
}

// Reads the folder from the edit on this dialog, so a folder changed but not yet stored already
// counts for the menu.
void BaseOptionsDialog::profileEditBeforeShowMenu(QString& rootFolder) { rootFolder = profileEdit->dir(); }

void BaseOptionsDialog::presetLoadBtnClick() {
  const QString folder = recentOpenFolder(false);
  const QString path = getOpenFilePath(this, tr("Load Filter Preset"), folder, tr("Vorn Image Filter Preset (*.vfp)"),
                                       nullptr, kFileDialogOptions);
  if (!path.isEmpty()) selectPreset(path);
}

void BaseOptionsDialog::selectPreset(const QString& fileName) {
  // The preset is loaded into a scratch object just to see whether it can be read, and the
  // contents are dropped. A non-zero result shows the error and keeps the earlier preset path.
  FilterSettings scratch{};
  const std::string path = fileName.toLocal8Bit().toStdString();
  const int result = FilterSettings::loadFromFile(scratch, path);
  if (result != 0) {
    showInformation(presetLoadErrorText(path, result));
    return;
  }
  presetPath = fileName;
  presetNameEdit->setFileName(presetPath, false, false);
  setControlsActive();
}

void BaseOptionsDialog::presetEditBeforeShowMenu(QString& rootFolder) { rootFolder = presetEdit->dir(); }

// ---- update group

namespace {

// Keeps a label at least as wide as the widest of its texts, so that a text
// it shows later widens neither the label's row nor the dialog.
void reserveTextWidth(QLabel* label, const QStringList& texts) {
  // Takes the label's present font, so the widths hold for that font; after a font change they
  // would have to be reserved again.
  const QFontMetrics metrics(label->font());
  int width = 0;
  // Measured as the label measures its own text.
  for (const QString& text : texts)
    width = std::max(width, metrics.boundingRect(QRect(0, 0, 32767, 32767), Qt::AlignLeft, text).width());
  const QMargins margins = label->contentsMargins();
  // The text needs room beside the contents margins and the label's own margin on both sides: a
  // 100-pixel text with no contents margins and a margin of 2 reserves 104.
  label->setMinimumWidth(width + margins.left() + margins.right() + 2 * label->margin());
  // The layouts above learn of it level by level, one event-loop round
  // each, after the dialog has taken its size; they are run here instead,
  // innermost first, so the dialog opens at its final size.
  for (QWidget* widget = label->parentWidget(); widget && !widget->isWindow(); widget = widget->parentWidget()) {
    if (QLayout* layout = widget->layout()) layout->activate();
    widget->updateGeometry();
  }
}

}  // namespace

// The latest-version label and the download link change while the dialog is
// up ("Check Now" and the check's outcome); their widths are reserved for
// every text they show, so the dialog keeps the size it opened with.
void BaseOptionsDialog::reserveUpdateTextWidths() {
  // The present text is in the list because the constructor may already have put a newer, longer
  // version number there.
  reserveTextWidth(newVersionLabel,
                   {QStringLiteral("checking..."), QStringLiteral("connection error"), QStringLiteral("server error"),
                    runningVersionText(), newVersionLabel->text()});
  reserveTextWidth(downloadUpdateLabel, {QStringLiteral("download")});
}

void BaseOptionsDialog::checkForUpdatesButtonClick() {
  if (!updateChecker) return;
  // Stays disabled after a successful answer; the two error slots enable it again.
  checkForUpdatesButton->setEnabled(false);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("checking..."));
  updateChecker->checkForUpdates(true);
}

void BaseOptionsDialog::onUpdateCurrentVerUpToDate() { newVersionLabel->setText(runningVersionText()); }

void BaseOptionsDialog::onUpdateNewVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL) {
  newVersionLabel->setText(newAvailableVer);
  QUrl url(newVerDownloadURL);
  // The source tag is added to web addresses alone, so another kind of address passes on
  // unchanged.
  if (isWebAddress(url)) addWebSourceTag(url);
  // The link is rich text and needs its colour by name, so the colour is taken from a palette: the
  // stylist's link colour, or dark blue without a stylist.
  QPalette palette = newVersionLabel->palette();
  if (applicationStylist)
    applicationStylist->applyModeLinkPalette(palette);
  else
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 0, 128));
  const QString colorName = palette.color(QPalette::Active, QPalette::WindowText).name();
  // Escaped, and only for http and https addresses: the address comes from the network.
  downloadUpdateLabel->setText(downloadLinkHtml(url.toString(), colorName, QStringLiteral("download")));
}

void BaseOptionsDialog::onUpdateConnectionError(const QString&) {
  // A failed check can be repeated at once, and the link of an earlier result is taken away.
  checkForUpdatesButton->setEnabled(true);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("connection error"));
}

void BaseOptionsDialog::onUpdateServerError() {
  checkForUpdatesButton->setEnabled(true);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("server error"));
}

// ---- Performance tab

QString BaseOptionsDialog::deviceText(int device) {
  // Builds the checkbox text of one device. The name is fetched outside the try block, so just a
  // failed memory query is turned into the question mark below.
  const QString name = local8(gpuDeviceDisplayName(device));
  try {
    int64_t total = 0, free = 0;
    bool freeKnown = false;
    gpuDeviceMemory(device, &total, &free, &freeKnown);
    // The amounts are divided by 1048576 to give MB, rounding down: 8589934592 reads as 8192 MB.
    if (freeKnown)
      return QStringLiteral("%1 with %2 MB currently available (%3 MB total)")
          .arg(name)
          .arg(free / 1048576)
          .arg(total / 1048576);
    // When the free amount is not known, the total stands in for it and no separate total is
    // shown.
    return QStringLiteral("%1 with %2 MB currently available").arg(name).arg(total / 1048576);
  } catch (const GPUError&) {
    return name + QStringLiteral(" with ? MB currently available");
  }
}

// Builds the page's widgets, fills them for this machine, and connects them. Must run before the
// options are put into the controls, since optionsToControls() skips the thread list and device
// rows that do not exist yet.
void BaseOptionsDialog::createPerformanceTab(QWidget* page, QVBoxLayout* layout) {
  benchmarkRunner = new BenchmarkRunner(this, benchmark);
  // With an editor open, the speed is measured with its current filter settings. The chain tests
  // each pointer, because an editor can be open without a task or a chosen variant.
  if (benchmark && openEditorForm && openEditorForm->task() && openEditorForm->task()->currentVariant &&
      openEditorForm->task()->currentVariant->currentSettings)
    benchmark->setFilterSettings(*openEditorForm->task()->currentVariant->currentSettings);

  // The three buttons share one parent, which makes them exclusive without a button group.
  cpuRB = new QRadioButton(QStringLiteral("Use CPU only"), page);
  cpuRB->setToolTip(QStringLiteral("Use only CPU for processing"));
  gpuRB = new QRadioButton(QStringLiteral("Use GPU only"), page);
  gpuRB->setToolTip(QStringLiteral("Use only GPU for processing"));
  gpuHybridRB = new QRadioButton(QStringLiteral("Use CPU and GPU"), page);
  gpuHybridRB->setToolTip(QStringLiteral("Use both CPU and GPU for processing"));
  auto* modeLayout = new QVBoxLayout;
  modeLayout->addWidget(cpuRB);
  modeLayout->addWidget(gpuRB);
  modeLayout->addWidget(gpuHybridRB);
  detectBestCombinationButton = new QToolButton(page);
  detectBestCombinationButton->setText(QStringLiteral("Optimize Settings..."));
  detectBestCombinationButton->setToolTip(QStringLiteral("Press to detect best combination of CPU core(s) and GPU(s)"));
  detectBestCombinationButton->setMinimumHeight(22);
  auto* optimizeLayout = new QVBoxLayout;
  optimizeLayout->setAlignment(Qt::AlignTop);
  optimizeLayout->setContentsMargins(0, 0, 15, 0);
  optimizeLayout->addWidget(detectBestCombinationButton);

  cpuGroupBox = new QGroupBox(QStringLiteral("CPU"), page);
  cpuGroupBox->setToolTip(QStringLiteral("Adjust CPU parameters"));
  auto* cpuLayout = new QHBoxLayout(cpuGroupBox);
  numThreadsLabel = new QLabel(QStringLiteral("Number of used cores:"), cpuGroupBox);
  numThreadsCombo = new QComboBox(cpuGroupBox);
  numThreadsCombo->setToolTip(QStringLiteral("Select number of CPU cores used for processing"));
  coresFoundLabel = new QLabel(cpuGroupBox);
  cpuLayout->addWidget(numThreadsLabel);
  cpuLayout->addWidget(numThreadsCombo);
  cpuLayout->addWidget(coresFoundLabel);
  cpuLayout->addStretch();

  gpuGroupBox = new QGroupBox(QStringLiteral("GPU"), page);
  gpuGroupBox->setToolTip(QStringLiteral("Adjust GPU parameters"));
  auto* gpuLayout = new QVBoxLayout(gpuGroupBox);
  auto* gpuHeadLayout = new QHBoxLayout;
  gpuDevicesLabel = new QLabel(QStringLiteral("Available devices and maximum allowed GPU memory usage:"), gpuGroupBox);
  gpuDevicesLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A child of the group box, so setControlsActive() has to pass over it to keep it usable in
  // processor-only mode.
  gpuLogButton = new QToolButton(gpuGroupBox);
  gpuLogButton->setText(QStringLiteral("GPU Troubleshooting..."));
  gpuLogButton->setToolTip(QStringLiteral("Press for diagnosing GPU related problems"));
  gpuLogButton->setMinimumHeight(22);
  gpuHeadLayout->addWidget(gpuDevicesLabel);
  gpuHeadLayout->addWidget(gpuLogButton);
  gpuLayout->addLayout(gpuHeadLayout);
  gpuDevicesLayout = new QGridLayout;
  gpuDevicesLayout->setContentsMargins(16, 0, 0, 0);
  gpuLayout->addLayout(gpuDevicesLayout);

  auto* measureLayout = new QHBoxLayout;
  measureButton = new QToolButton(page);
  measureButton->setText(QStringLiteral("Check Speed"));
  measureButton->setToolTip(QStringLiteral("Check speed of current combination of CPU core(s) and GPU(s)"));
  measureButton->setMinimumHeight(22);
  measureFrame = new QFrame(page);
  measureFrame->setObjectName(QStringLiteral("measureFrame"));
  measureFrame->setFrameShape(QFrame::Panel);
  measureFrame->setFrameShadow(QFrame::Sunken);
  measureFrame->setAutoFillBackground(true);
  auto* frameLayout = new QHBoxLayout(measureFrame);
  frameLayout->setContentsMargins(4, 4, 4, 4);
  measureResultLabel = new QLabel(measureFrame);
  measureResultLabel->setMinimumHeight(17);
  measureProgressLabel = new QLabel(measureFrame);
  // Matches the small gauge picture and stays hidden until a measurement starts.
  measureProgressLabel->setFixedSize(16, 16);
  measureProgressLabel->hide();
  frameLayout->addWidget(measureResultLabel);
  frameLayout->addStretch();
  frameLayout->addWidget(measureProgressLabel);
  measureLayout->addWidget(measureButton);
  measureLayout->addWidget(measureFrame);

  if (benchmark) {
    // Reserves the width of a long result, "88.9 frames/sec (8888x8888 p, 32 bits, radius: 5)", so
    // that a usual result does not widen the page when it appears.
    const std::string sample = benchmark->settingsLine(benchmark->rateText(88.88f), 8888, 8888, false, 2, 5);
    measureResultLabel->setMinimumWidth(QFontMetrics(measureResultLabel->font()).horizontalAdvance(local8(sample)) + 8);
  }
  measureButton->setFixedWidth(preferredButtonWidth(measureButton) + 10);
  const int logWidth = preferredButtonWidth(gpuLogButton) + 10;
  gpuLogButton->setFixedWidth(logWidth);
  detectBestCombinationButton->setFixedWidth(logWidth);

  const int64_t logical = processorInfo.logicalCount;
  const int64_t physical = processorInfo.physicalCount;
  // With 16 logical and 8 physical processors this reads "(total 16 cores found: 8 physical, 8
  // virtual)"; with equal counts the part after the colon is left out.
  QString cores = QStringLiteral("(total %1 cores found").arg(logical);
  if (logical != physical) cores += QStringLiteral(": %1 physical, %2 virtual").arg(physical).arg(logical - physical);
  cores += QStringLiteral(")");
  coresFoundLabel->setText(cores);
  coresFoundLabel->setFixedWidth(QFontMetrics(coresFoundLabel->font()).horizontalAdvance(cores) + 4);

  // Entries start at 1, so the index plus one is the thread count wherever the list is read.
  for (int64_t i = 1; i <= logical; ++i) numThreadsCombo->addItem(QString::number(i));
  cpuGroupBox->setVisible(logical > 1);
  controlsUpdateLock = 0;

  const int devices = listedGPUDeviceCount();
  if (devices > 0) {
    gpuDevicesLayout->setColumnMinimumWidth(0, 16);
    const bool dark = globalOptions && globalOptions->ColorTheme == 1;
    const Qt::Alignment vertical = dark ? Qt::AlignVCenter : Qt::AlignTop;
    for (int i = 0; i < devices; ++i) {
      auto* box = new QCheckBox(deviceText(i), gpuGroupBox);
      box->setToolTip(QStringLiteral("Toggle using of GPU device for processing"));
      // A device takes two grid rows, the checkbox above and its slider with two labels below:
      // device 0 has rows 0 and 1, device 1 rows 2 and 3.
      gpuDevicesLayout->addWidget(box, 2 * i, 0, 1, 4);
      // stateChanged also fires for changes made from code, which cpuRBClick() and
      // gpuHybridRBClick() rely on and controlsUpdateLock holds back.
      connect(box, &QCheckBox::stateChanged, this, &BaseOptionsDialog::gpuCheckboxClick);
      auto* slider = new PreciseSlider(gpuGroupBox);
      slider->setOrientation(Qt::Horizontal);
      slider->setPreciseMinimum(5);
      slider->setPreciseMaximum(100);
      slider->setPreciseStep(5);
      slider->setPageStep(1);
      slider->setTickInterval(1);
      slider->setTickPosition(QSlider::TicksBelow);
      slider->setFixedWidth(250);
      slider->setMinimumHeight(24);
      // Set before the signal is connected, so the percentage label below starts with a matching
      // text of its own.
      slider->setPreciseValue(100);
      slider->setToolTip(QStringLiteral("Select percentage of GPU device memory available for processing"));
      gpuDevicesLayout->addWidget(slider, 2 * i + 1, 1);
      connect(slider, &QSlider::valueChanged, this, &BaseOptionsDialog::gpuMemUsageSliderChange);
      auto* percent = new QLabel(QStringLiteral("100%"), gpuGroupBox);
      percent->setFixedWidth(35);
      percent->setAlignment(Qt::AlignRight | vertical);
      gpuDevicesLayout->addWidget(percent, 2 * i + 1, 2);
      auto* text = new QLabel(QStringLiteral("of available GPU memory"), gpuGroupBox);
      text->setAlignment(Qt::AlignLeft | vertical);
      gpuDevicesLayout->addWidget(text, 2 * i + 1, 3);
      // The four arrays are filled together, so a non-null checkbox tells the loops elsewhere that
      // the slider and labels exist too.
      gpuCheckboxes[i] = box;
      gpuMemUsageSliders[i] = slider;
      gpuMemUsageLabels[i] = percent;
      gpuMemUsageTextLabels[i] = text;
      if (i == 0) {
        // An empty widget in a stretching fifth column takes up the spare width and keeps the
        // controls packed to the left. One is enough for the whole grid.
        gpuDevicesLayout->addWidget(new QWidget(gpuGroupBox), 0, 4);
        gpuDevicesLayout->setColumnStretch(4, 1);
      }
    }
    addTopContentsMargin(gpuGroupBox, 4);
    gpuDevicesFound = true;
    gpuHeadLayout->insertStretch(1);
    // Both graphics modes share a slot, since either needs at least one ticked device.
    connect(cpuRB, &QRadioButton::clicked, this, &BaseOptionsDialog::cpuRBClick);
    connect(gpuRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
    connect(gpuHybridRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
  } else {
    gpuDevicesFound = false;
    gpuDevicesLabel->setText(QStringLiteral("No computation-capable GPU devices found."));
  }

  connect(gpuLogButton, &QToolButton::clicked, this, &BaseOptionsDialog::gpuLogButtonClicked);
  measureButton->setVisible(true);
  // One processor without devices leaves a single combination, so there is nothing to search.
  detectBestCombinationButton->setVisible(benchmark && (gpuDevicesFound || logical > 1));

  auto* topLayout = new QHBoxLayout;
  topLayout->addLayout(modeLayout);
  topLayout->addStretch();
  topLayout->addLayout(optimizeLayout);
  layout->addLayout(topLayout);
  layout->addWidget(cpuGroupBox);
  layout->addWidget(gpuGroupBox);
  layout->addLayout(measureLayout);
  layout->addStretch();
  // Leaves the processor as the one mode that can be chosen. The thread list stays usable, because
  // setControlsActive() touches it just when devices were found.
  if (!gpuDevicesFound) {
    cpuRB->setChecked(true);
    gpuRB->setEnabled(false);
    gpuHybridRB->setEnabled(false);
  }

  connect(detectBestCombinationButton, &QToolButton::clicked, this,
          &BaseOptionsDialog::detectBestCombinationButtonClick);
  connect(measureButton, &QToolButton::clicked, this, &BaseOptionsDialog::measureButtonClick);
  // A result or failure sets the text, while stopped ends the gauge and enables the buttons again.
  connect(benchmarkRunner, &BenchmarkRunner::measured, this, &BaseOptionsDialog::onBenchmarkMeasured);
  connect(benchmarkRunner, &BenchmarkRunner::failed, this, &BaseOptionsDialog::onBenchmarkFailed);
  connect(benchmarkRunner, &BenchmarkRunner::stopped, this, &BaseOptionsDialog::onBenchmarkStopped);
}

PerformanceParams BaseOptionsDialog::controlsPerformanceParams() const {
  // Reads the controls much as controlsToOptions() does, but into a separate object. Settings can
  // so be tried out before they are stored, and the stored options stay untouched.
  PerformanceParams params;
  params.threadCount = numThreadsCombo->currentIndex() + 1;
  if (gpuDevicesFound) {
    GPUSettings gpu = currentGPUSettings;
    int checked = 0;
    for (int i = 0; i < std::min<int>(gpu.deviceCount, kMaxDevices); ++i) {
      if (!gpuCheckboxes[i]) continue;
      gpu.deviceEnabled[i] = gpuCheckboxes[i]->isChecked() ? 1 : 0;
      gpu.memoryPercent[i] = gpuMemUsageSliders[i]->preciseValue();
      checked += gpu.deviceEnabled[i];
    }
    // Counted from the checkboxes, not taken from the current settings, whose count belongs to the
    // old flags.
    gpu.enabledDeviceCount = static_cast<uint8_t>(checked);
    gpu.useOnlyGPU = gpuRB->isChecked() ? 1 : 0;
    params.gpuSettings = gpu;
  }
  return params;
}

void BaseOptionsDialog::gpuCheckboxClick() {
  // Ignored while code is setting several boxes; whoever holds the lock refreshes the controls
  // afterwards.
  if (controlsUpdateLock <= 0) setControlsActive();
}

void BaseOptionsDialog::gpuMemUsageSliderChange() {
  // The sliders share this slot, so the sender tells which row's label to update. Called directly
  // instead of through a signal it would find no row. The lock is not tested, so the labels also
  // follow values set from code.
  for (int i = 0; i < kMaxDevices; ++i)
    if (gpuMemUsageSliders[i] && gpuMemUsageSliders[i] == sender()) {
      gpuMemUsageLabels[i]->setText(QString::number(gpuMemUsageSliders[i]->preciseValue()) + QStringLiteral("%"));
      return;
    }
}

void BaseOptionsDialog::cpuRBClick() {
  if (controlsUpdateLock > 0 || !gpuDevicesFound) return;
  bool anyUnchecked = false;
  for (QCheckBox* box : gpuCheckboxes)
    if (box && box->isChecked()) {
      // Clearing a box emits stateChanged, which already refreshes the controls.
      box->setChecked(false);
      anyUnchecked = true;
    }
  // With no box to clear no signal came, so the refresh is made here.
  if (!anyUnchecked) setControlsActive();
}

void BaseOptionsDialog::gpuHybridRBClick() {
  if (controlsUpdateLock > 0 || !gpuDevicesFound) return;
  bool anyChecked = false;
  for (QCheckBox* box : gpuCheckboxes)
    if (box && box->isChecked()) anyChecked = true;
  // A ticked device needs just the refresh. With none ticked, a refresh now would switch the mode
  // back to the processor, so the first device is ticked instead and its stateChanged brings the
  // refresh.
  if (cpuRB->isChecked() || anyChecked)
    setControlsActive();
  else
    gpuCheckboxes[0]->setChecked(true);
}

void BaseOptionsDialog::gpuLogButtonClicked() {
  const auto& runner = preferencesDialogRunners().gpuDetectionLog;
  if (runner) {
    // A runner that is set takes over completely, and the real dialog is not created.
    runner(this);
    return;
  }
  GPUDetectionLogDialog dialog(this);
  dialog.exec();
}

void BaseOptionsDialog::measureButtonClick() {
  if (!benchmark || benchmarkRunner->isRunning()) return;
  // The parameters have to be in place before the job starts.
  benchmark->setPerformanceParams(controlsPerformanceParams());
  progressTimer.start();
  measureProgressLabel->show();
  benchmarkRunner->startMeasure();
  // Called after the start, so that the runner reports itself busy and both buttons go grey.
  setControlsActive();
}

void BaseOptionsDialog::detectBestCombinationButtonClick() {
  if (!benchmark || benchmarkRunner->isRunning()) return;
  // Hands the benchmark the controls' present state before the search dialog works on it.
  benchmark->setPerformanceParams(controlsPerformanceParams());
  int result = 0;
  if (const auto& runner = preferencesDialogRunners().detectBestParameters) {
    result = runner(this, benchmarkRunner);
  } else {
    DetectBestParametersDialog dialog(this, benchmarkRunner);
    result = dialog.exec();
  }
  // A search closed without accepting leaves the controls as they were.
  if (result != QDialog::Accepted) return;
  const PerformanceParams& best = benchmark->bestParams;
  // The lower bound of 1 keeps the index from going below 0.
  numThreadsCombo->setCurrentIndex(static_cast<int>(std::max<int64_t>(best.threadCount, 1) - 1));
  // Held until the mode and all boxes are set. Otherwise the first box to change would trigger a
  // refresh on a mixture of old and new choices.
  ++controlsUpdateLock;
  if (best.gpuSettings.enabledDeviceCount == 0)
    cpuRB->setChecked(true);
  else if (best.gpuSettings.useOnlyGPU)
    gpuRB->setChecked(true);
  else
    gpuHybridRB->setChecked(true);
  if (gpuDevicesFound)
    for (int i = 0; i < kMaxDevices; ++i)
      if (gpuCheckboxes[i]) gpuCheckboxes[i]->setChecked(best.gpuSettings.deviceEnabled[i] != 0);
  --controlsUpdateLock;
  // Makes up for the refreshes that the lock held back. The result is now in the controls; the
  // options receive it through controlsToOptions().
  setControlsActive();
}

void BaseOptionsDialog::onProgressTimerTimeout() {
  // The gauge shows 0 without a benchmark.
  const float p = benchmark ? benchmark->progress() : 0.0f;
  measureProgressLabel->setPixmap(DPICapable::pixmap(gaugeIconFileName(QStringLiteral("y"), p)));
}

void BaseOptionsDialog::onBenchmarkMeasured(bool gpuErrorOccurred) {
  // After a graphics-processor error there is no rate worth showing, so the message takes the
  // place of both the result and its tooltip.
  if (gpuErrorOccurred || !benchmark) {
    const QString text = tr("GPU error occurred");
    measureResultLabel->setText(text);
    measureResultLabel->setToolTip(text);
  } else {
    int64_t width = 0, height = 0;
    // The result is worded from the benchmark's own frame and settings, not from the controls,
    // which may have changed since the start.
    benchmark->frameSize(width, height);
    measureResultLabel->setText(local8(benchmark->settingsLine(benchmark->rateText(benchmark->resultRate.load()), width,
                                                               height, benchmark->interlaced, benchmark->bitDepth,
                                                               benchmark->settings.temporalRadius)));
    // The tooltip is plain text, so markup is switched off for this one call and then put back for
    // other users of the benchmark.
    const bool savedMarkup = benchmark->useMarkup;
    benchmark->useMarkup = false;
    // Editor mode 0 gets the short list of settings; otherwise, also without an editor, the full
    // one is shown.
    const bool brief = openEditorForm && openEditorForm->editorMode() == 0;
    measureResultLabel->setToolTip(tr("Measured with following settings:\n") +
                                   local8(benchmark->settingsHtml(!brief, brief)));
    benchmark->useMarkup = savedMarkup;
  }
  measureProgressLabel->setPixmap(QPixmap());
}

void BaseOptionsDialog::onBenchmarkFailed(const QString& message) {
  const QString text = tr("Measurement failed: %1").arg(message);
  measureResultLabel->setText(text);
  // The tooltip repeats the message, which can be longer than the label has room for.
  measureResultLabel->setToolTip(text);
  measureProgressLabel->setPixmap(QPixmap());
}

void BaseOptionsDialog::onBenchmarkStopped() {
  progressTimer.stop();
  measureProgressLabel->hide();
  // Asks the runner again whether it is idle and sets the two buttons by the answer.
  setControlsActive();
}
