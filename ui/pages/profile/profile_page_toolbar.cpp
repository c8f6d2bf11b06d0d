/*
 * Passes button clicks to the profile page and keeps the buttons' enabled states in step with its
 * selection and profile. connectFormSignals has to run first, as it finds the page; until then
 * updateControlsState changes nothing.
 */
#include "ui/pages/profile/profile_page_toolbar.h"

#include "engine/profiles/noise_profile.h"
#include "host/task/vi_task.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/viewer/profile_page_view.h"

ProfilePageToolbar::ProfilePageToolbar(QWidget* parent) : CommonToolbar(parent) {
  setupUi(this);
  autoMatchButton->hide();
}

ProfilePageToolbar::~ProfilePageToolbar() = default;

QWidget* ProfilePageToolbar::buttonsWidget() { return Ui::profilePageToolbar::buttonsWidget; }

void ProfilePageToolbar::connectFormSignals() {
  CommonToolbar::connectFormSignals();
  profilePage = qobject_cast<ProfilePage*>(page);
  // On a page of another class the pointer stays null and the buttons remain unconnected.
  if (!profilePage) return;
  connect(autoProfileButton, &QPushButton::clicked, profilePage, &ProfilePage::autoBuildProfile);
  connect(loadProfileButton, &QPushButton::clicked, profilePage, qOverload<>(&ProfilePage::loadProfile));
  connect(autoMatchButton, &QPushButton::clicked, profilePage, &ProfilePage::autoMatchProfile);
  connect(autoFineTuneButton, &QPushButton::clicked, profilePage, &ProfilePage::autoFineTune);
}

void ProfilePageToolbar::updateControlsState() {
  if (!profilePage) return;
  VITask* t = task();
  autoFineTuneButton->setEnabled(t && t->profile && t->profile->ready);
  ProfilePageView* view = profilePage->view();
  // No selection at all counts as large enough; a drawn one must reach the minimum in both width
  // and height, so a long thin strip disables the button.
  bool selectionLargeEnough = true;
  if (view && view->hasSelection()) {
    const QRect r = view->selectionRect();
    selectionLargeEnough = r.width() >= ProfilePage::kProfilingMinimum && r.height() >= ProfilePage::kProfilingMinimum;
  }
  autoProfileButton->setEnabled(selectionLargeEnough);
  loadProfileButton->setEnabled(true);
}
