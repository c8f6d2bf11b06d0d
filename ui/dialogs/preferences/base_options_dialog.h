#pragma once
// The generic half of the Preferences dialog: the update-check group, the
// default profile and preset choosers, the folder fields, the code-built
// Performance tab (processing mode, processor cores, GPU devices with their
// memory shares, "Check Speed", "Optimize Settings...", "GPU
// Troubleshooting...") and the open modes. The controls meet the
// preferences record only in optionsToControls (on showing) and
// controlsToOptions (on OK). OptionsDialog adds the product's parts.
// Interface thread only.
#include <QDialog>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "ui/dialogs/benchmark/performance_params.h"
#include "ui/widgets/dpi_ready.h"
#include "ui_options_dialog.h"

class BaseOptions;
class Benchmark;
class BenchmarkRunner;
class PreciseSlider;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QShortcut;
class QToolButton;
class QVBoxLayout;

// What the dialog opens modally besides message boxes; tests replace them.
struct PreferencesDialogRunners {
  // Runs the best combination dialog on the runner; returns exec()'s result.
  std::function<int(QWidget* parent, BenchmarkRunner* runner)> detectBestParameters;
  // Runs the GPU troubleshooting dialog.
  std::function<void(QWidget* parent)> gpuDetectionLog;
  // The help document at a topic (default: showHelp).
  std::function<void(int topic)> help;
};
PreferencesDialogRunners& preferencesDialogRunners();

class BaseOptionsDialog : public QDialog, public Ui::OptionsDialog, public DPIReady {
  Q_OBJECT

 public:
  BaseOptionsDialog(QWidget* parent, int openMode);
  // Detaches from the update checker and the benchmark runner before the
  // runner (which ends a running job) and the benchmark are deleted.
  ~BaseOptionsDialog() override;

  void screenDpiChanged(bool flag) override;
  virtual void controlsToOptions(BaseOptions* options);
  virtual void optionsToControls(const BaseOptions* options);

  // The Performance tab, built by the product dialog's constructor.
  void createPerformanceTab(QWidget* page, QVBoxLayout* layout);
  // The combination the tab's controls describe.
  PerformanceParams controlsPerformanceParams() const;

  // ---- Performance tab
  QRadioButton* cpuRB = nullptr;
  QRadioButton* gpuRB = nullptr;
  QRadioButton* gpuHybridRB = nullptr;
  QToolButton* detectBestCombinationButton = nullptr;
  QGroupBox* cpuGroupBox = nullptr;
  QLabel* numThreadsLabel = nullptr;
  QComboBox* numThreadsCombo = nullptr;
  QLabel* coresFoundLabel = nullptr;
  QGroupBox* gpuGroupBox = nullptr;
  QLabel* gpuDevicesLabel = nullptr;
  QToolButton* gpuLogButton = nullptr;
  QGridLayout* gpuDevicesLayout = nullptr;
  QToolButton* measureButton = nullptr;
  QFrame* measureFrame = nullptr;
  QLabel* measureResultLabel = nullptr;
  QLabel* measureProgressLabel = nullptr;
  QCheckBox* gpuCheckboxes[16] = {};
  PreciseSlider* gpuMemUsageSliders[16] = {};
  QLabel* gpuMemUsageLabels[16] = {};
  QLabel* gpuMemUsageTextLabels[16] = {};
  int64_t controlsUpdateLock = 0;
  bool gpuDevicesFound = false;

  QShortcut* helpShortcut = nullptr;
  int openMode;
  QTimer progressTimer;
  Benchmark* benchmark = nullptr;              // owned
  BenchmarkRunner* benchmarkRunner = nullptr;  // owned
  QString profilePath;
  QString presetPath;

 Q_SIGNALS:
  void performanceParamsChanged();

 public Q_SLOTS:
  virtual void setControlsActive();
  virtual void onHelpShortcutActivated() = 0;
  virtual void okButtonClick();

  void profileLoadBtnClick();
  void selectProfile(const QString& fileName);
  void profileEditBeforeShowMenu(QString& rootFolder);
  void presetLoadBtnClick();
  void selectPreset(const QString& fileName);
  void presetEditBeforeShowMenu(QString& rootFolder);
  void checkForUpdatesButtonClick();
  void onUpdateCurrentVerUpToDate();
  void onUpdateNewVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL);
  void onUpdateConnectionError(const QString& error);
  void onUpdateServerError();

  void gpuCheckboxClick();
  void gpuMemUsageSliderChange();
  void cpuRBClick();
  void gpuHybridRBClick();
  void gpuLogButtonClicked();
  void measureButtonClick();
  void detectBestCombinationButtonClick();
  void onProgressTimerTimeout();
  void onBenchmarkMeasured(bool gpuErrorOccurred);
  void onBenchmarkFailed(const QString& message);
  void onBenchmarkStopped();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The device row's text: name and memory.
  static QString deviceText(int device);
  void reserveUpdateTextWidths();
};
