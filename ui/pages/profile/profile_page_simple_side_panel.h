#pragma once
// The profile page's side panel in the beginner editor mode, and the base
// of the advanced one: the "Device Noise Profile" group with the load, save
// and viewer buttons, the profile's name with the profile folder's menu,
// the optional device name and mode texts (stored in the profile by the
// task) and the quality bar. It follows the task's profileChanged and
// ignores the echo of its own writes through `updating`. Interface thread
// only.
#include <QString>

#include "host/task/bool.h"
#include "ui/editor/common_side_panel.h"
#include "ui_profile_page_simple_side_panel.h"

class QMouseEvent;
class ProfilePage;

// Cuts text from its end, one whole character at a time (a surrogate pair
// goes as one), until its UTF-8 form fits maxBytes. True when it cut.
bool cutToUtf8Bytes(QString& text, int maxBytes);

class ProfilePageSimpleSidePanel : public CommonSidePanel, public Ui::profilePageSimpleSidePanel {
  Q_OBJECT

 public:
  static constexpr int kDeviceNameLimit = 50;
  static constexpr int kDeviceModeLimit = 500;

  explicit ProfilePageSimpleSidePanel(QWidget* parent);

  void connectFormSignals() override;
  virtual void setModeCommentVisible(bool visible);
  ProfilePage* profilePage() const;

  QWidget* qualityBox = nullptr;
  bool updating = false;

 protected Q_SLOTS:
  void onTaskChanged(VITask* oldTask, VITask* newTask) override;
  void onAfterTaskChanged() override;
  void updateControlsState() override;

 public Q_SLOTS:
  virtual void onSrcImageChanged();
  virtual void onProfileChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                Bool changedFlagChanged, Bool deviceNameModeChanged);
  virtual void onStylistStyleChanged();

 private Q_SLOTS:
  void onDeviceNameTextEdited();
  void onDeviceModeTextChanged();
  void onProfileEditBeforeShowMenu(QString& rootFolder);
  void onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* e);

 protected:
  // The stylist's highlight as the bar, its shade as the background.
  static void applySelectionColors(PercentLabel* label);
  bool profileReady() const;
};
