#pragma once
// The editing window: the noise profile page and the filter settings page in
// two tabs, the frame thumbnails and the Cancel and Apply buttons along the
// bottom, the menu bar on top and the floating navigator over the current
// page's views. It refuses input frames it cannot work with (an unusable
// window is 0 x 0 and closes itself when shown), keeps the menu bar, the
// zoom and the viewer mode in step with the current page, keeps the title
// and the enabled state of every control current, and ends the editing with
// Apply or Cancel. Interface thread only.
#include <QPointer>
#include <QString>
#include <cstdint>

#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui_filtration_task_editor_form.h"

#include <functional>

class FrameThumbsModel;
class GrowingMemoryStack;
class QSizeGrip;
class UpdateChecker;

class FiltrationTaskEditorForm : public BaseFiltrationTaskEditorForm, public Ui::filtrationTaskEditorForm {
  Q_OBJECT

 public:
  // The delay of the menu's Apply item.
  static constexpr int kDelayedApplyMs = 200;
  // Working frames narrower or lower than this are refused.
  static constexpr int kMinFrameSide = 48;

  FiltrationTaskEditorForm(QWidget* parent, VITask* task, int openMode);
  ~FiltrationTaskEditorForm() override;

  void setTask(VITask* newTask) override;
  QString composeWindowTitle() override;
  void setTitleStatus(const QString& status, int64_t value) override;
  int currentViewIndex() override;
  void setCurrentViewIndex(int index) override;
  bool isCurrentPage(CommonEditorPage* page) override;
  ZoomView* currentZoomView() override;
  void setEditorMode(int mode) override;
  void setScanTypeQuestionForced(bool forced) override;
  int distinctFrameRatioPercent() override;
  int distinctFrameDistance(const FilterSettings& settings) override;
  int distinctFrameDistanceProgressive(const FilterSettings& settings) override;
  int sidePanelScreenX() override;
  void screenDpiChanged(bool flag) override;

  // False when the input frames were refused.
  bool isUsable() const { return usable; }
  // The page of an index (1 noise profile, 2 filter settings), null for the others.
  CommonEditorPage* page(int index) const { return index >= 0 && index < 4 ? pages[index] : nullptr; }
  FrameThumbsModel* thumbnailModel() const { return thumbsModel; }
  // Whether the controls may be used now: no engine operation but the
  // filter page's spatial preview runs.
  bool isIdle() const;

  // The automatic or manual update check the start-up prompts ask for: the
  // process-wide checker unless replaced (tests record instead). Returns the
  // previous requester; an empty one restores the checker.
  using UpdateCheckRequester = std::function<void(bool isManual)>;
  static UpdateCheckRequester setUpdateCheckRequester(UpdateCheckRequester requester);

 private Q_SLOTS:
  void onModeTabsCurrentChanged(int index);
  void onZoomIndexChangedOnPage(int index);
  void onZoomIndexChangedInMainMenu(int index);
  void onViewerModeChangedOnPage(int viewerMode, int viewerLayout);
  void onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout);
  void onStylistStyleChanged();
  void applyPlugin();
  void applyPluginDelayed();
  void cancelPlugin();
  void onFreqImageAllocateFailed();
  void onTaskWorkingImageChanged();
  void onTaskScanTypeChanged();
  void onTaskGammaChanged();
  void onPresetVariantIndexChanged(VITask* task);
  void onNextLayout();
  void onPrevLayout();
  void onScanTypeSelected();
  void onGammaSelected();
  void onProfileChanged();

 public Q_SLOTS:
  void updateControlsState() override;
  void emitSrcImageChanged(bool mainImageChanged) override;
  void onNavigatorUnfoldStateChanged();
  void toggleNavigator() override;
  void onNavigatorPositionChangedFromMenu() override;
  void onNavigatorPositionChangedFromNavigator() override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setUpPages();
  void attachPageToMenu(CommonEditorPage* page);
  void detachPageFromMenu(CommonEditorPage* page);
  void connectTask(VITask* task);
  void disconnectTask(VITask* task);
  void setViewerModeMenuItems(int viewerMode, int viewerLayout);
  bool navigatorUnfolded() const;
  CommonEditorPage* pageOfTab(int tab) const;
  CommonEditorPage* currentPage() const;
  bool framePresent() const;
  // Hands a key event to the current page's main view.
  void forwardKey(QKeyEvent* event);
  // Whether a shortcut override is taken by the window (its key then comes
  // to the window's key handler instead of the shortcut).
  bool takesKeyFromShortcuts(const QKeyEvent* key) const;
  // The scan-type and gamma choices (filtration_task_editor_form_startup.cpp).
  void setUpChoices();
  void updateGammaIcon();
  void initialiseChoices();
  void enableChoices();
  void fitToFrame();
  void runStartupPrompts();
  // Applies a choice to the task, or posts the event again after a short
  // delay while the current page calculates.
  void applyChoice(int eventType);

  int attachedTabIndex = 0;
  int currentTabIndex = 0;
  bool firstShow = true;
  bool scanTypeQuestionForced = false;
  bool usable = true;
  // The update checker this window made (none when one existed already).
  QPointer<UpdateChecker> ownedUpdateChecker;
  // Retries of frequency images that the question answered by itself
  // (nobody could answer it) since a user last answered.
  int automaticFreqImageRetries = 0;
  int* tabToPage = nullptr;
  int pageToTab[4] = {-1, -1, -1, -1};
  QString statusText;
  int64_t statusValue = -1;
  CommonEditorPage* pages[4] = {nullptr, nullptr, nullptr, nullptr};
  QSizeGrip* sizeGrip = nullptr;
  FrameThumbsModel* thumbsModel = nullptr;
  GrowingMemoryStack* scanTypeScratch = nullptr;
  bool forwardingKey = false;

  static int menuSetupEventType;
  static int pageUpdatesEventType;
  static int zoomFitEnlargeEventType;
  static int zoomFitEventType;
  static int startupPromptsEventType;
  static int scanTypeEventType;
  static int gammaEventType;
};
