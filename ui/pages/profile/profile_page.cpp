#include "ui/pages/profile/profile_page.h"

#include "ui/viewer/profile_page_view.h"

ProfilePage::ProfilePage(QWidget* parent) : CommonEditorPage(parent) {}

ProfilePage::~ProfilePage() = default;

ZoomView* ProfilePage::createZoomView(bool mainView) {
  auto* view = new ProfilePageView(this, mainView);
  view->putSelectionSize = QSize(kPutSelectionSide, kPutSelectionSide);
  return view;
}
