#pragma once
// The editor page of the noise profile (view index 1, the "Device Noise
// Profile" tab). A thin layer over the task: it checks the selected area,
// asks the user, starts the task's profile operations (automatic profiling
// with or without a selection, fine-tuning, completion, undo and reset of
// the fine-tune levels, a new profile, loading and saving profile files and
// the profile's camera data) and follows the task's signals to show
// progress in the window title and over the view. Around the selection it
// keeps the outline states of every view, the size caption while the user
// drags, the analysis of a finished selection (ProfileAreaCheck and the
// per-channel brightness points) and the profiling hint over the main view.
// The simple and advanced side panels follow the task themselves.
// Interface thread only.
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/task/bool.h"
#include "host/task/vi_task.h"
#include "ui/editor/common_editor_page.h"

class ProfileAreaCheck;
class ProfilePageView;
class QMenu;

class ProfilePage : public CommonEditorPage {
  Q_OBJECT

 public:
  // The size of the selection a double-click places.
  static constexpr int kPutSelectionSide = 192;
  // Smallest sides: fine-tuning, profiling, no question asked.
  static constexpr int kFineTuneMinimum = 16;
  static constexpr int kProfilingMinimum = 32;
  static constexpr int kRecommendedSide = 128;
  // Smallest frame side of the automatic uniform-area search.
  static constexpr int kSearchMinimumFrameSide = 64;

  // referenceArea's special values: no area known, and an area no
  // selection can equal (a search over the whole frame, a loaded file).
  static QRect nullArea() { return QRect(QPoint(0, 0), QPoint(-1, -1)); }
  static QRect noArea() { return QRect(QPoint(0, 0), QPoint(-2, -2)); }

  explicit ProfilePage(QWidget* parent);
  ~ProfilePage() override;

  ZoomView* createZoomView(bool mainView) override;
  FreqImage::Mode freqImageMode() override;
  void updateViewerModeItems() override;
  int maxViewerMode() override;
  void setEditorForm(BaseFiltrationTaskEditorForm* form) override;
  void loadViewerState() override;
  void saveViewerState() override;

  // The area check before a profile is built: refuses a side under 32,
  // asks about a smaller side under 128 while ShowProfilingWarnings is on.
  bool confirmProfilingArea(int width, int height);
  // The caption with the selection's noise level and the warning box.
  void updateProfilingHint();
  // The caption of a selection whose smaller side is s while it is dragged.
  static QString sizeCaption(int s, bool advancedMode);

  ProfilePageView* view() const { return profileView; }
  ProfileAreaCheck* selectionCheck() const { return areaCheck; }

  // Replaces the modal run of the views' context menu (tests, screenshots):
  // gets the built menu and the global position. Returns the previous one.
  using ContextMenuRunner = std::function<void(QMenu& menu, const QPoint& globalPos)>;
  static ContextMenuRunner setContextMenuRunner(ContextMenuRunner runner);
  // The profile viewer, run modally with the editor window as parent:
  // ProfileViewerDialog unless replaced (tests, screenshots); with none the
  // menu's "Profile &Viewer..." item is not connected and stays hidden.
  using ProfileViewerRunner = std::function<void(QWidget* parent, VITask* task)>;
  static ProfileViewerRunner setProfileViewerRunner(ProfileViewerRunner runner);

  ProfilePageView* profileView = nullptr;
  ProfileAreaCheck* areaCheck = nullptr;
  int64_t operationStart = 0;
  QRect referenceArea;
  int64_t selectionLevelIndex[3] = {-1, -1, -1};

 Q_SIGNALS:
  void eqMeasurementsChanged();

 private Q_SLOTS:
  void onSelectionChanged(Bool changing);
  void onSrcImageChanged(bool mainImageChanged) override;
  void loadDefaultProfileOnSetSrcImage();
  void onAfterTaskChanged() override;
  void onCurrentViewIndexChanged() override;
  void onFinishedBuildProfile(VITask* task, Bool success);
  void onFinishedAutoFineTune(VITask* task, Bool success);
  void onFinishedFineTune(VITask* task, Bool success);
  void onFinishedPrepareProfileInBG(VITask* task);
  void onProfileChanged();
  void onTaskProgressUpdated();
  void onOptionsChanged();

 protected Q_SLOTS:
  void onTaskChanged(VITask* oldTask, VITask* newTask) override;
  void onEditorModeChanged() override;
  void updateMenuItemsState() override;
  void zoomViewContextMenuRequested(const QPoint& pos) override;

 public Q_SLOTS:
  void autoBuildProfile();
  void autoBuildProfileWithCalibrationTarget();
  void loadProfile();
  void loadProfile(const QString& path);
  void saveProfile();
  void autoMatchProfile();
  void newProfile();
  void smartProfile();
  void autoFineTune();
  void showProfileViewer();
  void fineTune();
  void autoComplete();
  void undoLastMeasurement();
  void resetEqualizer();
  void updateProfileDevNameMode();
  void saveProfileEXIFToFile(Bool numberedName);
  void onFinishedFindBuildAndTune(FindFlatAreaError findError, const QRect& area, Bool& apply);

 private:
  // The task's current frame, when it holds pixels.
  ImageIO* workingFrame() const;
  // Title status cleared and the view's progress off.
  void clearProgressDisplay();
  // The pending area of the task becomes the reference area and, when
  // there was one, the selection.
  void restorePendingArea();
  void loadProfileFile(const QString& path, int mode);
  // The recent save folder when it exists, else the recent open folder.
  QString saveFolder() const;
  void connectTask(VITask* task);
  void disconnectTask(VITask* task);
};
