// The best combination dialog: the test-frame sizes it offers, a scripted
// search with its result line, Accept and Copy, a size change, closing while
// a search runs, its stored size, and the Performance tab taking an accepted
// combination over.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/window_placement.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/precise_slider.h"

using namespace prefstest;

namespace {

QStringList items(const QComboBox* combo) {
  QStringList list;
  for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
  return list;
}

// Answers with markup or plain text depending on useMarkup, so a test can tell from the copied
// text which form the dialog asked for. Both forms carry the same single setting.
class MarkedBenchmark : public benchtest::ScriptedBenchmark {
 public:
  std::string settingsHtml(bool, bool) override {
    return useMarkup ? "<table><tr><td>Frame Size:</td><td>64x64</td></tr></table>" : "Frame Size:\t64x64\n";
  }
};

// Each case builds the dialog over an editor window with its own working frame. 1920x1080 is
// already in the list and adds nothing. The 1920x540 field counts as a 1080-line frame and adds
// nothing either. 1440x1080 gains a progressive and an interlaced entry between 1280 and 1920, and
// an empty 0x0 frame leaves the list as it is.
TEST(BestCombinationSizes, TheWorkingFrameJoinsTheStandardSizes) {
  PrefsScope scope;
  struct Case {
    int64_t width, height;
    int32_t layout;
    QStringList expected;
  };
  // The list goes by size, progressive before interlaced, so even indexes are progressive and odd
  // ones interlaced. Index 3, for example, is 1280x720 i.
  const QStringList standard = {"720x576 p", "720x576 i", "1280x720 p", "1280x720 i", "1920x1080 p", "1920x1080 i"};
  const Case cases[] = {
      {1920, 1080, flProgressive, standard},
      {1920, 540, flFirstField, standard},
      {1440,
       1080,
       flProgressive,
       {"720x576 p", "720x576 i", "1280x720 p", "1280x720 i", "1440x1080 p", "1440x1080 i", "1920x1080 p",
        "1920x1080 i"}},
      {0, 0, flProgressive, standard},
  };
  for (const Case& c : cases) {
    // Folds both dimensions into one number for the failure trace: 1440x1080 becomes 14401080.
    SCOPED_TRACE(c.width * 10000 + c.height);
    PrefsEditorWindow window(0, c.width, c.height, c.layout);
    benchtest::ScriptedBenchmark benchmark;
    // The initial selection has to come from the benchmark's own settings, not from the window's
    // working frame, so it is the same 1280x720 i in all the cases.
    benchmark.setFrameSize(1280, 720);
    benchmark.setInterlaced(true);
    benchmark.setBitDepth(2);
    BenchmarkRunner runner(nullptr, &benchmark);
    DetectBestParametersDialog dialog(&window, &runner);
    EXPECT_EQ(items(dialog.sizeCombo), c.expected);
    EXPECT_EQ(dialog.sizeCombo->currentText(), "1280x720 i");
    EXPECT_EQ(dialog.bitdepthCombo->currentText(), "32 bits per channel");
    // The dialog is not shown here, so isVisible would be false whatever the box's own state.
    // isVisibleTo tells whether the box itself is hidden within the dialog.
    EXPECT_FALSE(dialog.doNotSkipCheckBox->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.doNotSkipCheckBox->isChecked());
  }
  // Values the dialog does not offer: 333x333 leaves the size box without a selection, while the
  // unlisted depth 7 falls back to the 8-bit entry.
  benchtest::ScriptedBenchmark benchmark;
  benchmark.setFrameSize(333, 333);
  benchmark.setBitDepth(7);
  BenchmarkRunner runner(nullptr, &benchmark);
  DetectBestParametersDialog dialog(nullptr, &runner);
  EXPECT_EQ(dialog.sizeCombo->currentIndex(), -1);
  EXPECT_EQ(dialog.bitdepthCombo->currentText(), "8 bits per channel");
}

// Follows one dialog through a whole search: idle, running, finished, copied, then invalidated by
// a new size. The steps build on each other, because Accept and the result line must be set before
// the size change can be seen to clear them.
TEST(BestCombinationSearch, AScriptedSearchEnablesAcceptUntilTheFrameChanges) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(2);
  MarkedBenchmark benchmark;
  // Times are in microseconds per frame. Two workers take 20000, which gives 1000000 / 20000 = 50
  // frames/sec, and one worker takes 40000, which gives 25. Two cores must therefore win with the
  // exact rate checked below.
  benchmark.passTime = [](int64_t, const benchtest::ScriptedBenchmark&) {
    return processorInfo.cpuWorkerCount == 2 ? int64_t{20000} : int64_t{40000};
  };
  BenchmarkRunner runner(nullptr, &benchmark);
  DetectBestParametersDialog dialog(nullptr, &runner);
  dialog.show();
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_FALSE(dialog.copyButton->isEnabled());
  EXPECT_FALSE(dialog.stopButton->isEnabled());
  dialog.startButton->click();
  EXPECT_EQ(runner.searchMode, smAll);
  EXPECT_FALSE(dialog.startButton->isEnabled());
  EXPECT_FALSE(dialog.sizeCombo->isEnabled());
  ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
  // The runner being idle does not mean that the dialog has handled the last notifications. Events
  // are processed a little longer before its buttons and labels are read.
  processEventsFor(50);
  EXPECT_TRUE(dialog.bestFound);
  EXPECT_TRUE(dialog.acceptButton->isEnabled());
  EXPECT_TRUE(dialog.copyButton->isEnabled());
  EXPECT_EQ(dialog.progressBar->value(), 100);
  EXPECT_EQ(dialog.bestParamsCopy.threadCount, 2);
  EXPECT_EQ(dialog.bestParametersLabel->text(), "Best combination: 2 cores - 50 frames/sec")
      << dialog.bestParametersLabel->text().toStdString();
  EXPECT_FALSE(dialog.logTextEdit->toPlainText().isEmpty());

  // The copied text is the plain form of the settings followed by the log. The benchmark's
  // useMarkup has to be true again afterwards, so the switch to plain text for the copy must not
  // outlast it.
  dialog.copyButton->click();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith("Frame Size:\t64x64\n")) << copied.toStdString();
  EXPECT_TRUE(copied.endsWith(dialog.logTextEdit->toPlainText()));
  EXPECT_FALSE(copied.contains('<'));
  EXPECT_TRUE(benchmark.useMarkup);

  // Index 5 is 1920x1080 i in the standard list, which is what a dialog without an editor window
  // offers. The result was measured for another frame, so it is dropped, and the new size and scan
  // type go straight to the benchmark.
  dialog.sizeCombo->setCurrentIndex(5);
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_TRUE(dialog.bestParametersLabel->text().isEmpty());
  int64_t w = 0, h = 0;
  benchmark.frameSize(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_TRUE(benchmark.interlaced);
  // The position in the depth box is the benchmark's depth code, so the second entry sets 1.
  dialog.bitdepthCombo->setCurrentIndex(1);
  EXPECT_EQ(benchmark.bitDepth, 1);
}

// The finished search's "100%" in the dark look, where the percentage is drawn
// right of the bar: the text is whole and clear of the bar's border.
TEST(BestCombinationSearch, TheFinalPercentageStandsClearOfTheBar) {
  // Measures the drawn pixels instead of the layout, as the percentage is painted by the style.
  // The stylist outlives the inner block, so the dialog is destroyed before the native style is
  // put back.
  PrefsScope scope;
  benchtest::BenchmarkScope clock(2);
  ApplicationStylist stylist(qApp);
  stylist.setDarkStyle(nullptr, 0.2f);
  {
    benchtest::ScriptedBenchmark benchmark;
    BenchmarkRunner runner(nullptr, &benchmark);
    DetectBestParametersDialog dialog(nullptr, &runner);
    dialog.show();
    QTest::mouseClick(dialog.startButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
    processEventsFor(50);
    ASSERT_EQ(dialog.progressBar->text(), "100%");
    const QImage image = dialog.progressBar->grab().toImage();
    // The image is in device pixels while font metrics are in logical ones. The ratio converts
    // between them, so the limits hold at double density too.
    const int ratio = qRound(image.devicePixelRatio());
    // The top right corner is taken as the background. It lies beyond the bar and above the
    // digits, and any pixel that differs from it counts as border or text.
    const QRgb outside = image.pixel(image.width() - 1, 0);
    // The bar's top border ends at its right edge; the text is right of it.
    int barRight = image.width() - 1;
    while (barRight >= 0 && image.pixel(barRight, 0) == outside) --barRight;
    ASSERT_GT(barRight, 0);
    // Scans columns rightwards from the bar's edge. The first column with a differing pixel sets
    // inkLeft and each later one moves inkRight, so the gaps between the digits do not end the
    // text.
    int inkLeft = -1, inkRight = -1;
    for (int x = barRight + 1; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != outside) {
          if (inkLeft < 0) inkLeft = x;
          inkRight = x;
          break;
        }
    ASSERT_GE(inkLeft, 0) << "no text right of the bar";
    EXPECT_GE(inkLeft - barRight, 3 * ratio) << "the text touches the bar's border";
    const int textWidth = dialog.progressBar->fontMetrics().horizontalAdvance(QStringLiteral("100%"));
    // The drawn ink is slightly narrower than the advance width because of the space around the
    // glyphs, hence the allowance of 3. A larger shortfall means that some of the text lies left
    // of the bar's edge and was not counted.
    EXPECT_GE((inkRight - inkLeft + 1) / ratio, textWidth - 3) << "part of the text is inside the bar";
  }
  stylist.setNativeStyle();
}

TEST(BestCombinationSearch, GpuErrorsLeaveNoResultButSayWhy) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(2);
  MarkedBenchmark benchmark;
  // Raises the error flag during every pass, so no combination can finish without one. The label
  // must then give the reason instead of a rate.
  benchmark.duringPass = [](int64_t, benchtest::ScriptedBenchmark& b) { b.gpuErrorOccurred = true; };
  BenchmarkRunner runner(nullptr, &benchmark);
  DetectBestParametersDialog dialog(nullptr, &runner);
  dialog.show();
  dialog.startButton->click();
  ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
  processEventsFor(50);
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_EQ(dialog.bestParametersLabel->text(), "Best combination could not be detected due to GPU errors");
}

TEST(BestCombinationSearch, ClosingMidRunStopsAndWaitsAndKeepsTheSize) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(2);
  MarkedBenchmark benchmark;
  // Set by the pass on the search thread and read by the test's thread, hence atomic. It proves
  // that a pass is really under way before the dialog goes.
  std::atomic<bool> inside{false};
  // The pass holds until a stop is requested, so the search cannot end by itself and the run is
  // certain to be in progress at the moment of closing.
  benchmark.duringPass = [&](int64_t, benchtest::ScriptedBenchmark& b) {
    inside = true;
    while (!b.stopRequested.load()) QThread::msleep(2);
  };
  BenchmarkRunner runner(nullptr, &benchmark);
  int stops = 0;
  QObject::connect(&runner, &BenchmarkRunner::stopped, [&] { ++stops; });
  {
    // The end of this block destroys the dialog in mid-run. No events are processed between that
    // and the checks below, so the destructor itself has to request the stop and wait for the run
    // to end.
    DetectBestParametersDialog dialog(nullptr, &runner);
    dialog.show();
    dialog.resize(900, 610);
    dialog.startButton->click();
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
  }
  EXPECT_FALSE(runner.isRunning());
  EXPECT_EQ(benchmark.jobState.load(), 0);
  EXPECT_EQ(stops, 1);
  processEventsFor(50);
  const QByteArray blob = scope.reopen()->value("DetectBestParametersDialog").toByteArray();
  // Asserted before decoding, because the decoder gets a bare pointer without a length and a
  // shorter value would be read past its end.
  ASSERT_GE(blob.size(), kSizeBlobSize);
  const StoredPlacement stored = decodeSizeBlob(reinterpret_cast<const unsigned char*>(blob.constData()));
  EXPECT_EQ(QSize(stored.width, stored.height), QSize(900, 610));
  // Restored where the screen holds it (the offscreen screen at double density does not).
  DetectBestParametersDialog again(nullptr, &runner);
  if (QApplication::primaryScreen()->availableGeometry().height() > 700) {
    EXPECT_EQ(again.size(), QSize(900, 610));
  }
}

// Unlike closing, Stop leaves the dialog open. It must return to a state where a new search can
// start, with no result to accept.
TEST(BestCombinationSearch, StoppingLeavesTheLogToCopyAndNoResult) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(2);
  MarkedBenchmark benchmark;
  std::atomic<bool> inside{false};
  benchmark.duringPass = [&](int64_t, benchtest::ScriptedBenchmark& b) {
    inside = true;
    while (!b.stopRequested.load()) QThread::msleep(2);
  };
  BenchmarkRunner runner(nullptr, &benchmark);
  DetectBestParametersDialog dialog(nullptr, &runner);
  dialog.show();
  dialog.startButton->click();
  ASSERT_TRUE(waitFor([&] { return inside.load(); }));
  EXPECT_TRUE(dialog.stopButton->isEnabled());
  dialog.stopButton->click();
  ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
  processEventsFor(50);
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_TRUE(dialog.startButton->isEnabled());
  // How much was logged before the stop is not fixed, so Copy is compared with the log: enabled
  // exactly when there is text.
  EXPECT_EQ(dialog.copyButton->isEnabled(), !dialog.logTextEdit->document()->isEmpty());
}

// Runs the real dialog inside the tab's slot: starts its search, waits for
// the result and accepts it.
int acceptAfterSearch(QWidget* parent, BenchmarkRunner* runner) {
  // Does not run the dialog modally. Accept becoming enabled is the sign of a result, and a search
  // that ends without one waits out the limit and counts as rejected.
  DetectBestParametersDialog dialog(parent, runner);
  dialog.show();
  dialog.startButton->click();
  if (!waitFor([&] { return dialog.acceptButton->isEnabled(); })) return QDialog::Rejected;
  return QDialog::Accepted;
}

TEST(BestCombinationAccept, TheTabTakesModeCoresAndDevicesButNotTheSliders) {
  PrefsScope scope;
  StandInDevices devices({vvtest::FakeDevice("Stand-in GPU A"), vvtest::FakeDevice("Stand-in GPU B")});
  benchtest::BenchmarkScope clock(2);
  scope.options->NumThreads = 2;
  // The stored options start from the current device settings and then select device 0 alone in
  // GPU-only mode. The winner below differs in mode, device and core count, so each change on the
  // tab is visible.
  scope.options->gpuSettings = currentGPUSettings;
  scope.options->gpuSettings.deviceEnabled[0] = 1;
  scope.options->gpuSettings.enabledDeviceCount = 1;
  scope.options->gpuSettings.useOnlyGPU = 1;
  // On the heap because it replaces the dialog's own benchmark, which is deleted below. The runner
  // is pointed at the new one first, so it is not left holding a deleted object.
  auto* benchmark = new MarkedBenchmark;
  // One processor core with the second device is fastest.
  benchmark->passTime = [](int64_t, const benchtest::ScriptedBenchmark&) {
    const GPUSettings& s = currentGPUSettings;
    // One combination takes 5000 microseconds, or 200 frames/sec, and the others 20000, or 50. The
    // winner is mixed mode with the second device alone and one worker.
    const bool best = !s.useOnlyGPU && s.deviceEnabled[1] && !s.deviceEnabled[0] && processorInfo.cpuWorkerCount == 1;
    return best ? int64_t{5000} : int64_t{20000};
  };
  preferencesDialogRunners().detectBestParameters = acceptAfterSearch;
  OptionsDialog dialog(nullptr, 3);
  dialog.benchmarkRunner->setBenchmark(benchmark);
  delete dialog.benchmark;
  dialog.benchmark = benchmark;
  dialog.show();
  EXPECT_TRUE(dialog.gpuRB->isChecked());
  EXPECT_EQ(dialog.numThreadsCombo->currentText(), "2");
  // Two different values, so a takeover that reset the sliders or swapped them between devices
  // would show.
  dialog.gpuMemUsageSliders[0]->setPreciseValue(45);
  dialog.gpuMemUsageSliders[1]->setPreciseValue(60);
  // The click returns after the installed runner has finished its search, so the tab can be
  // checked at once.
  dialog.detectBestCombinationButton->click();
  EXPECT_TRUE(dialog.gpuHybridRB->isChecked());
  EXPECT_FALSE(dialog.gpuCheckboxes[0]->isChecked());
  EXPECT_TRUE(dialog.gpuCheckboxes[1]->isChecked());
  EXPECT_EQ(dialog.numThreadsCombo->currentText(), "1");
  EXPECT_TRUE(dialog.numThreadsCombo->isEnabled());
  EXPECT_EQ(dialog.gpuMemUsageSliders[0]->preciseValue(), 45);
  EXPECT_EQ(dialog.gpuMemUsageSliders[1]->preciseValue(), 60);
  EXPECT_TRUE(dialog.detectBestCombinationButton->isEnabled());
}

// Here the passes are really measured, so either one or two cores may win. The test checks that
// the tab agrees with the recorded winner, where entry 0 stands for one core.
TEST(BestCombinationAccept, TheRealSearchOnTheProcessorEndsWithACombination) {
  PrefsScope scope(2);
  scope.options->NumThreads = 2;
  preferencesDialogRunners().detectBestParameters = acceptAfterSearch;
  OptionsDialog dialog(nullptr, 3);
  dialog.benchmark->setFrameSize(64, 64);
  dialog.show();
  dialog.detectBestCombinationButton->click();
  const int64_t best = dialog.benchmark->bestParams.threadCount;
  ASSERT_GE(best, 1);
  ASSERT_LE(best, 2);
  EXPECT_EQ(dialog.numThreadsCombo->currentIndex(), best - 1);
  EXPECT_TRUE(dialog.cpuRB->isChecked());
}

}  // namespace
