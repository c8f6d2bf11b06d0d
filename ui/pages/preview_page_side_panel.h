#pragma once
// PreviewPageSidePanel: the common base of the filter settings page's two
// side panels (advanced and beginner). It builds the frame from its form:
// the preset row (load, save, undo and redo with history menus, reset all,
// description) above the preset file field, and the "Temporal", "Spatial"
// and "General" tabs, each a VerticalScrollPanel whose SidePanelScrollArea
// the derived panel fills.
//
// The base turns control edits into settings of the active preset variant
// with one undo entry per change, per slider drag and per group reset;
// keeps the shown tab and the fold states inside the record silently; runs
// the history menus; and runs the speed check (a VVBenchmark measured on its
// own thread, the last 64 results remembered by a key of the state that
// decides the speed). Interface thread only; the benchmark's reports arrive
// queued.
#include <QString>
#include <QTimer>
#include <cstdint>

#include "engine/profiles/filter_settings.h"
#include "host/task/bool.h"
#include "ui/editor/common_side_panel.h"
#include "ui_preview_page_side_panel.h"

class ActionsMenu;
class Benchmark;
class BenchmarkRunner;
class ContainerGroupBox;
class FileNameEditWithPopup;
class FlatPanelGroupBox;
class QLabel;
class QTextEdit;
class QToolButton;
class SidePanelGroupBox;
class SidePanelScrollArea;

// The remembered speed-check results: 64 entries written in turn, searched
// newest first.
struct SpeedResultRing {
  static constexpr int kSize = 64;
  struct Entry {
    uint32_t key = 0;
    QString text;
  };
  Entry entries[kSize];
  int64_t next = 0;     // the entry written next
  int64_t written = 0;  // entries written so far, at most kSize

  void store(uint32_t key, const QString& text);
  // The newest text stored under key; empty when none.
  QString find(uint32_t key) const;
};

class PreviewPageSidePanel : public CommonSidePanel, public Ui::previewPageSidePanel {
  Q_OBJECT

 public:
  explicit PreviewPageSidePanel(QWidget* parent);
  ~PreviewPageSidePanel() override;

  void connectFormSignals() override;
  virtual FileNameEditWithPopup* presetNameEdit() = 0;
  virtual void storeGroupFoldStates(FilterSettings* settings) = 0;
  virtual bool updateSettingsFromControls(FilterSettings* settings) = 0;

  // The area of a tab (0 temporal, 1 spatial, 2 general) and of the shown tab.
  SidePanelScrollArea* area(int tab) const;
  SidePanelScrollArea* currentArea() const;
  QWidget* areaContents(int tab) const;

  // The speed check's summary text (Benchmark::settingsHtml and the
  // processor summary).
  QString performanceText(bool beginnerMode) const;
  // Key of the remembered results for the present state.
  uint32_t speedResultKey() const;

  bool isTransferring() const { return transferring; }
  bool isDragInProgress() const { return dragInProgress; }
  ActionsMenu* undoMenu() const { return undoHistoryMenu; }
  ActionsMenu* redoMenu() const { return redoHistoryMenu; }
  const SpeedResultRing& speedResultRing() const { return speedResults; }
  BenchmarkRunner* runner() const { return benchmarkRunner; }
  Benchmark* speedBenchmark() const { return benchmark; }

  // Speed-check widgets, built by the derived panels.
  FlatPanelGroupBox* performanceGroup = nullptr;
  ContainerGroupBox* performanceContainer = nullptr;
  QToolButton* checkSpeedButton = nullptr;
  QToolButton* preferencesButton = nullptr;
  QLabel* speedGauge = nullptr;
  QTextEdit* settingsSummary = nullptr;
  QLabel* speedResult = nullptr;

 public Q_SLOTS:
  virtual void onEditorModeChanged() = 0;
  virtual void onPresetChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                               Bool changedFlagChanged);
  virtual void onStylistStyleChanged();
  virtual void onOptionsChanged();
  void resetBenchmark();

 protected Q_SLOTS:
  void onTaskChanged(VITask* oldTask, VITask* newTask) override;
  void onAfterTaskChanged() override;
  void updateControlsState() override;

  void onPresetEditBeforeShowMenu(QString& rootFolder);
  void onTabsMenuRequested();
  void onTabIndexChanged();
  void onPresetHistoryChanged(VITask* task);
  void onUndoRedoActionHovered();
  void onUndoRedoActionTriggered();
  void onUndoRedoMenuAboutToHide();
  void updateFilterFromControls();
  void onSliderReleased();
  void onScrollAvailabilityMayBeChanged();
  void onGroupBoxCollapsedStateChanged();
  void onGroupResetStarted(SidePanelGroupBox* groupBox);
  void onScrollAreaBeforeShowingContextMenu(Bool& presetDiffersFromDefault, Bool& defaultPresetIsProgramDefault);
  void measureButtonClick();
  void optimizeButtonClick();
  void onMeasureTimerTimeout();
  void onBenchmarkMeasured(bool gpuErrorOccurred);
  void onBenchmarkFailed(const QString& message);
  void onBenchmarkStopped();

 protected:
  // field := value when they differ (floats: unequal or either NaN); sets changed then.
  static void assignIfDifferent(float& field, float value, bool& changed);
  static void assignIfDifferent(uint8_t& field, bool value, bool& changed);
  static void assignIfDifferent(uint8_t& field, uint8_t value, bool& changed);
  static void assignIfDifferent(int32_t& field, int32_t value, bool& changed);
  static void assignIfDifferent(uint32_t& field, int32_t value, bool& changed);
  void updateScrollButtons(SidePanelScrollArea* area);
  void selectTabFromSettings(const FilterSettings& settings);
  void updatePresetEditButtonIcon();
  // The active variant's current settings; null without a task.
  const FilterSettings* currentSettings() const;
  // Makes the benchmark the one the runner measures (derived constructors).
  void installBenchmark(Benchmark* created);

  bool transferring = false;  // controls are being filled from settings
  bool dragInProgress = false;
  FilterSettings preDragSettings{};
  QString pendingUndoText;
  QString pendingRedoText;

  QTimer measureTimer;
  Benchmark* benchmark = nullptr;  // owned
  BenchmarkRunner* benchmarkRunner = nullptr;  // owned
  SpeedResultRing speedResults;
  ActionsMenu* undoHistoryMenu = nullptr;
  ActionsMenu* redoHistoryMenu = nullptr;

 private:
  void rebuildHistoryMenu(ActionsMenu* menu, bool undoMenu, VITask* task);
  void showGauge(const QString& iconName);
};
