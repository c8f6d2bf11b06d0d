/*
 * Lets the user choose the test frame's bit depth and size, runs the search for the fastest
 * combination, and shows its log, progress and winner. Choices go straight into the benchmark
 * through its setters, while the search runs on the runner's thread and comes back as the runner's
 * signals. A timer polls the progress from the start of a job until stopped() arrives. bestFound
 * and errorLineShown hold the outcome; updateControls derives the widgets' state from them and
 * from the runner, so handlers change the flags before they call it.
 */
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextCursor>
#include <cmath>

#include "engine/runtime/image.h"
#include "host/shell/settings_store.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/widget_placement.h"

namespace {
// Used for both restoring and saving: changing it loses the size users have stored.
constexpr const char* kSizeKey = "DetectBestParametersDialog";
}  // namespace

// The result points into the open editor's task, so it is for immediate use, not for keeping. A
// frame without pixels counts as none.
const Image* DetectBestParametersDialog::editorWorkingFrame() {
  if (!openEditorForm || !openEditorForm->task()) return nullptr;
  const Image& frame = openEditorForm->task()->workingImage;
  return frame.width > 0 && frame.height > 0 ? &frame : nullptr;
}

// Fills two parallel lists, where one index gives one size. A 1440x1080 working frame yields
// 720x576, 1280x720, 1440x1080, 1920x1080.
void DetectBestParametersDialog::frameSizes(const Image* workingFrame, std::vector<int64_t>& widths,
                                            std::vector<int64_t>& heights) {
  int64_t w[4] = {720, 1280, 1920, 0};
  int64_t h[4] = {576, 720, 1080, 0};
  int count = 3;
  if (workingFrame) {
    // A single field has half the lines, but the list holds whole frames: a 1920x540 field counts
    // as 1920x1080.
    const bool singleField = workingFrame->fieldLayout == flFirstField || workingFrame->fieldLayout == flSecondField;
    w[3] = workingFrame->width;
    h[3] = singleField ? workingFrame->height * 2 : workingFrame->height;
    count = 4;
  }
  // Selection sort by width, then height.
  for (int i = 0; i < count - 1; ++i) {
    int best = i;
    for (int j = i + 1; j < count; ++j)
      if (w[j] < w[best] || (w[j] == w[best] && h[j] < h[best])) best = j;
    std::swap(w[i], w[best]);
    std::swap(h[i], h[best]);
  }
  widths.clear();
  heights.clear();
  for (int i = 0; i < count; ++i) {
    // After sorting, equal sizes are neighbours, so comparing with the last one kept is enough.
    // The 1920x1080 from a field is dropped here and three sizes remain.
    if (!widths.empty() && widths.back() == w[i] && heights.back() == h[i]) continue;
    widths.push_back(w[i]);
    heights.push_back(h[i]);
  }
}

// The runner must not be null, and its benchmark is read just once: a later setBenchmark on the
// runner is not followed here.
DetectBestParametersDialog::DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner)
    : QDialog(parent), DPICapable(this), benchmarkRunner(runner), benchmark(runner->currentBenchmark()) {
  setupUi(this);
  if (applicationStylist) {
    applicationStylist->applyFixedButtonWidth(acceptButton);
    applicationStylist->applyFixedButtonWidth(copyButton);
  }
  setSmallFontOnChildren(this, 767);
  fitProgressTextMargin();
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  if (userSettings) restoreWidgetSize(*userSettings, kSizeKey, this);

  bitdepthCombo->clear();
  bitdepthCombo->addItem(tr("8 bits per channel"));
  // The count before an insertion is the index the next item gets: 1 here, 2 for the 32-bit entry.
  bitDepth16Index = bitdepthCombo->count();
  bitdepthCombo->addItem(tr("16 bits per channel"));
  bitDepth32Index = bitdepthCombo->count();
  bitdepthCombo->addItem(tr("32 bits per channel"));
  const int depth = benchmark ? benchmark->bitDepth : 0;
  bitdepthCombo->setCurrentIndex(depth == 1 ? bitDepth16Index : depth == 2 ? bitDepth32Index : 0);

  frameSizes(editorWorkingFrame(), frameWidths, frameHeights);
  sizeCombo->clear();
  int64_t currentWidth = 0, currentHeight = 0;
  if (benchmark) benchmark->frameSize(currentWidth, currentHeight);
  // Stays -1 when the benchmark's size is not in the list; the combo then shows no choice and the
  // benchmark keeps its size.
  int selected = -1;
  for (size_t l = 0; l < frameWidths.size(); ++l) {
    const QString size = QStringLiteral("%1x%2").arg(frameWidths[l]).arg(frameHeights[l]);
    sizeCombo->addItem(size + QStringLiteral(" p"));
    sizeCombo->addItem(size + QStringLiteral(" i"));
    // Size l owns entries 2l (progressive) and 2l + 1 (interlaced), so the third size, interlaced,
    // is entry 5.
    if (frameWidths[l] == currentWidth && frameHeights[l] == currentHeight)
      selected = static_cast<int>(2 * l) + (benchmark && benchmark->interlaced ? 1 : 0);
  }
  sizeCombo->setCurrentIndex(selected);
  // Connected only after filling and selecting: the first addItem already changes the current
  // index and would overwrite the benchmark's frame size. The bit depth combo is connected late
  // for the same reason.
  connect(sizeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &DetectBestParametersDialog::sizeComboChanged);

  // Every search runs over all combinations; the choice stays for later.
  doNotSkipCheckBox->setChecked(true);
  doNotSkipCheckBox->hide();

  connect(benchmarkRunner, &BenchmarkRunner::bestParametersDetected, this,
          &DetectBestParametersDialog::onBestParametersDetected);
  connect(benchmarkRunner, &BenchmarkRunner::failed, this, &DetectBestParametersDialog::onBenchmarkFailed);
  connect(benchmarkRunner, &BenchmarkRunner::stopped, this, &DetectBestParametersDialog::onBenchmarkStopped);
  connect(benchmarkRunner, &BenchmarkRunner::logMessage, this, &DetectBestParametersDialog::onBenchmarkLogMessage);
  connect(bitdepthCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &DetectBestParametersDialog::bitdepthComboChanged);
  connect(startButton, &QPushButton::clicked, this, &DetectBestParametersDialog::startButtonClicked);
  connect(stopButton, &QPushButton::clicked, this, &DetectBestParametersDialog::stopButtonClicked);
  connect(copyButton, &QPushButton::clicked, this, &DetectBestParametersDialog::copyButtonClicked);
  progressTimer.setInterval(200);
  connect(&progressTimer, &QTimer::timeout, this, &DetectBestParametersDialog::onProgressTimerTimeout);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);

  filterSettingsTextEdit->viewport()->setAutoFillBackground(false);
  updateControls();
  screenDpiChanged(false);
}

DetectBestParametersDialog::~DetectBestParametersDialog() {
  if (userSettings) saveWidgetSize(*userSettings, kSizeKey, this);
  // The wait delivers the job's queued reports; none may reach this dialog.
  disconnect(benchmarkRunner, nullptr, this, nullptr);
  if (benchmarkRunner->isRunning()) benchmarkRunner->stop(true);
}

// The dark look's sheet draws the percentage in a fixed 35-pixel margin right
// of the bar; where "100%" is wider in the bar's font, the margin grows to
// hold it clear of the bar's border.
void DetectBestParametersDialog::fitProgressTextMargin() {
  if (!applicationStylist || applicationStylist->isNativeStyle()) return;
  // Six pixels are spare room: a text 29 pixels wide fits the 35, one of 30 raises the margin to
  // 36.
  const int needed = progressBar->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 6;
  if (needed <= 35) return;
  progressBar->setStyleSheet(
      QStringLiteral("QProgressBar[textVisible=\"true\"] { margin-right: %1px; }").arg(needed));
}

// The inputs are locked during a job because the benchmark ignores its setters then, and the
// combos would show values that are not in use.
void DetectBestParametersDialog::updateControls() {
  const bool running = benchmarkRunner->isRunning();
  startButton->setEnabled(!running);
  bitdepthCombo->setEnabled(!running);
  sizeCombo->setEnabled(!running);
  doNotSkipCheckBox->setEnabled(!running);
  stopButton->setEnabled(running);
  acceptButton->setEnabled(bestFound);
  if (running) {
    copyButton->setEnabled(false);
  } else {
    // During a job the bar belongs to the progress timer, so it is set here only when idle.
    progressBar->setValue(bestFound ? 100 : 0);
    copyButton->setEnabled(!logTextEdit->document()->isEmpty());
  }
  // The GPU error line stays until the next search or test-frame change.
  if (!bestFound && !errorLineShown && !bestParametersLabel->text().isEmpty()) bestParametersLabel->clear();
  if (benchmark) filterSettingsTextEdit->setHtml(QString::fromLocal8Bit(benchmark->settingsHtml(true, false).c_str()));
}

void DetectBestParametersDialog::bitdepthComboChanged() {
  const int index = bitdepthCombo->currentIndex();
  const int depth = index == bitDepth16Index ? 1 : index == bitDepth32Index ? 2 : 0;
  if (benchmark) benchmark->setBitDepth(depth);
  // A winner holds only for the frame it was measured with, so a new choice withdraws it.
  bestFound = false;
  errorLineShown = false;
  updateControls();
}

void DetectBestParametersDialog::sizeComboChanged() {
  const int k = sizeCombo->currentIndex();
  // The test for k >= 0 is needed because -1 / 2 is 0 in C++: no selection would otherwise pick
  // the first size.
  if (k >= 0 && static_cast<size_t>(k / 2) < frameWidths.size() && benchmark) {
    benchmark->setFrameSize(frameWidths[k / 2], frameHeights[k / 2]);
    benchmark->setInterlaced(k % 2 == 1);
  }
  bestFound = false;
  errorLineShown = false;
  updateControls();
}

void DetectBestParametersDialog::startButtonClicked() {
  logTextEdit->clear();
  bestFound = false;
  errorLineShown = false;
  benchmarkRunner->startDetectBestParameters(doNotSkipCheckBox->isChecked() ? smAll : smSkipUnlikely);
  // updateControls leaves the bar alone while a job runs, so the last search's 100 is cleared
  // here.
  progressBar->setValue(0);
  progressTimer.start();
  updateControls();
}

// Does not wait, so the window stays responsive; the controls change when stopped() arrives.
void DetectBestParametersDialog::stopButtonClicked() { benchmarkRunner->stop(false); }

void DetectBestParametersDialog::copyButtonClicked() {
  if (!benchmark) return;
  // Switched off for this one call and back on after it, since updateControls uses the same
  // settingsHtml for the display.
  benchmark->useMarkup = false;
  const QString text =
      QString::fromLocal8Bit(benchmark->settingsHtml(true, false).c_str()) + logTextEdit->toPlainText();
  benchmark->useMarkup = true;
  QApplication::clipboard()->setText(text);
}

void DetectBestParametersDialog::onProgressTimerTimeout() {
  const float p = benchmark ? benchmark->progress() : 0.0f;
  // Rounds to the nearest percent: 0.456 becomes 46.
  progressBar->setValue(static_cast<int>(std::floor(p * 100.0f + 0.5f)));
}

void DetectBestParametersDialog::onBestParametersDetected(bool gpuErrorOccurred) {
  if (gpuErrorOccurred || !benchmark) {
    bestParametersLabel->setText(tr("Best combination could not be detected due to GPU errors"));
    errorLineShown = true;
  } else {
    // The job's writes are complete here: the runner takes the registry lock, under which the job
    // posted its report, before passing it on.
    bestParamsCopy = benchmark->bestParams;
    bestFound = true;
    bestParametersLabel->setText(tr("Best combination") + QStringLiteral(": ") +
                                 QString::fromLocal8Bit(bestParamsCopy.description().c_str()) + QStringLiteral(" - ") +
                                 QString::fromLocal8Bit(benchmark->rateText(benchmark->resultRate.load()).c_str()));
  }
  updateControls();
}

void DetectBestParametersDialog::onBenchmarkFailed(const QString& message) {
  bestParametersLabel->setText(tr("Best combination could not be detected: %1").arg(message));
  // Without this flag the updateControls call below would clear the message at once, as bestFound
  // is false.
  errorLineShown = true;
  updateControls();
}

// A result arrives while the runner still counts as running. Only now is its thread gone, so this
// second update unlocks the inputs and sets the bar to 100 or 0.
void DetectBestParametersDialog::onBenchmarkStopped() {
  progressTimer.stop();
  updateControls();
}

// Text without a line end leaves the last block open, and the next message continues it: "a" with
// false, then "b" with true, gives the single line "ab".
void DetectBestParametersDialog::onBenchmarkLogMessage(const QString& message, bool endCurrentLine) {
  QTextCursor cursor(logTextEdit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  cursor.insertText(message);
  if (endCurrentLine) cursor.insertBlock();
  cursor.endEditBlock();
  logTextEdit->verticalScrollBar()->setValue(logTextEdit->verticalScrollBar()->maximum());
}

void DetectBestParametersDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnParentWindow(this);
}
