#pragma once
// The toolbar of the noise profile page: Auto Profile, Load Profile and Auto
// Fine-Tune, and an Auto Match button that is laid out and connected but
// never shown. The buttons call the page's operations; their enabled states
// follow the page's selection and the task's profile whenever the editor
// window announces a change of control states. Interface thread only.
#include "ui/editor/common_toolbar.h"
#include "ui_profile_page_toolbar.h"

class ProfilePage;

class ProfilePageToolbar : public CommonToolbar, public Ui::profilePageToolbar {
  Q_OBJECT

 public:
  explicit ProfilePageToolbar(QWidget* parent);
  ~ProfilePageToolbar() override;

  // The form's row of buttons (the form's member of the same name).
  QWidget* buttonsWidget() override;
  void connectFormSignals() override;

  // The page the buttons act on; null until connectFormSignals.
  ProfilePage* profilePage = nullptr;

 protected Q_SLOTS:
  void updateControlsState() override;
};
