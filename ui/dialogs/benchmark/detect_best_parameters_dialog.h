#pragma once
// The "Optimizing Performance Settings" window of the Performance tab: the
// test frame (bit depth, size, scan type), the search for the fastest
// processor and graphics-processor combination with its log and progress,
// the log copied to the clipboard, and the best combination accepted
// (exec() answers Accepted; the tab then takes the benchmark's bestParams
// over). Works on the tab's runner and its benchmark; writes no
// preferences but its own window size. Interface thread only.
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "ui/dialogs/benchmark/performance_params.h"
#include "ui/widgets/dpi_capable.h"
#include "ui_detect_best_parameters_dialog.h"

class Benchmark;
class BenchmarkRunner;
class Image;

class DetectBestParametersDialog : public QDialog, public Ui_detectBestParametersDialog, public DPICapable {
  Q_OBJECT

 public:
  DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner);
  // Saves the window size, then stops a running search and waits for it.
  ~DetectBestParametersDialog() override;

  // The test-frame sizes offered for a working frame (null: none): 720 x 576,
  // 1280 x 720, 1920 x 1080 and the frame's (a single field's height
  // doubled), ascending by width then height, repeats dropped.
  static void frameSizes(const Image* workingFrame, std::vector<int64_t>& widths, std::vector<int64_t>& heights);
  // The working frame of the open editing window's task; null without one.
  static const Image* editorWorkingFrame();

  bool bestFound = false;
  bool errorLineShown = false;  // the GPU error line of the last search is shown
  PerformanceParams bestParamsCopy;

 protected:
  // Opens centred on the dialog that opened it, wholly on its screen.
  void showEvent(QShowEvent* event) override;

 private Q_SLOTS:
  void bitdepthComboChanged();
  void sizeComboChanged();
  void startButtonClicked();
  void stopButtonClicked();
  void copyButtonClicked();
  void onProgressTimerTimeout();
  void onBestParametersDetected(bool gpuErrorOccurred);
  void onBenchmarkFailed(const QString& message);
  void onBenchmarkStopped();
  void onBenchmarkLogMessage(const QString& message, bool endCurrentLine);

 private:
  void updateControls();
  void fitProgressTextMargin();

  BenchmarkRunner* benchmarkRunner;  // not owned
  Benchmark* benchmark;              // not owned
  QTimer progressTimer;
  int bitDepth16Index = 1;
  int bitDepth32Index = 2;
  std::vector<int64_t> frameWidths;
  std::vector<int64_t> frameHeights;
};
