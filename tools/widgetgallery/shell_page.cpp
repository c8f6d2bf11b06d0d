// The editing window's shell: a window with one plain page over a frame and
// its main menu open (shell-window), the viewer toolbar describing a frame
// (shell-toolbar), and the message boxes at their computed widths
// (shell-boxes).
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>

#include "host/task/vi_task.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_editor_page.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/viewer/zoom_view.h"

namespace {

// Shows real editor widgets over a drawn frame, grabs them and returns the pictures, so the
// widgets themselves end with each builder. GalleryWindow joins a menu bar and a plain page and
// answers the form's virtual calls with fixed values. buildWindow and buildToolbar both take a
// frame from galleryTask and hand it to such a window, while buildBoxes needs neither. The settle
// calls between steps matter, because positions and grabs depend on what has been laid out by
// then.
class ShellGalleryPage : public CommonEditorPage {
 public:
  explicit ShellGalleryPage(QWidget* parent) : CommonEditorPage(parent) {}
  int maxViewerMode() override { return 6; }
};

class GalleryWindow : public BaseFiltrationTaskEditorForm {
 public:
  explicit GalleryWindow(VITask* task) : BaseFiltrationTaskEditorForm(nullptr, task, 2) {
    auto* bar = new MainMenu(this);
    mainMenu = bar;
    setMenuBar(bar);
    // The actions must exist before the list below reads their pointers.
    bar->createActions();
    bar->createMenus();
    page = new ShellGalleryPage(this);
    setCentralWidget(page);
    page->setEditorForm(this);
    // These four get an empty slot before hideUnusedItems runs; triggering them does nothing here.
    for (QAction* handled : std::initializer_list<QAction*>{bar->applyAction, bar->navigatorTopLeftAction,
                                                            bar->navigatorBottomLeftAction, bar->showNavigatorAction})
      connect(handled, &QAction::triggered, this, [] {});
    bar->hideUnusedItems();
    // Comes after the hiding above, since hidden items are what can leave separators next to each
    // other.
    bar->hideRedundantSeparators();
    setWindowTitle(QStringLiteral("Vorn Video"));
  }
  // Returns the title the constructor set, so composing it again changes nothing.
  QString composeWindowTitle() override { return windowTitle(); }
  void setTitleStatus(const QString&, int64_t) override {}
  int currentViewIndex() override { return 2; }
  void setCurrentViewIndex(int) override {}
  bool isCurrentPage(CommonEditorPage* p) override { return p == page; }
  ZoomView* currentZoomView() override { return page->mainView(); }
  void setScanTypeQuestionForced(bool) override {}
  int distinctFrameRatioPercent() override { return 100; }
  int distinctFrameDistance(const FilterSettings&) override { return 1; }
  int distinctFrameDistanceProgressive(const FilterSettings&) override { return 1; }
  int sidePanelScreenX() override { return 0; }
  void toggleNavigator() override {}
  void onNavigatorPositionChangedFromMenu() override {}
  void onNavigatorPositionChangedFromNavigator() override {}
  ShellGalleryPage* page;
};

// An 8-bit colour frame: a diagonal gradient with a bright disc.
std::unique_ptr<VITask> galleryTask(int width, int height) {
  auto task = std::make_unique<VITask>();
  Image& image = task->workingImage;
  image.allocate(width, height, 0, false, false, true);
  for (int c = 0; c < 3; ++c) {
    auto* plane = static_cast<uint8_t*>(image.planes[c]);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int dx = x - width / 2, dy = y - height / 2;
        // For 640x360 the disc is centred on (320, 180) with a radius of 90.
        const bool disc = dx * dx + dy * dy < (height / 4) * (height / 4);
        // Rows are packed with no padding, so the stride is the width. Inside the disc the three
        // planes hold 230, 190 and 150; in plane 0 the pixel (320, 180) would otherwise be 40 + 30
        // = 70.
        plane[int64_t(y) * width + x] = uint8_t(disc ? 230 - 40 * c : (x * (80 + 60 * c) / width + y * 60 / height));
      }
  }
  return task;
}

QWidget* buildWindow() {
  // Static, so the frame outlives the local window that uses it; a second call replaces it.
  static std::unique_ptr<VITask> task;
  task = galleryTask(640, 360);
  GalleryWindow window(task.get());
  window.setTask(task.get());
  window.resize(960, 600);
  window.move(0, 0);
  window.show();
  settle(300);
  window.page->mainView()->zoomFit();
  settle(200);
  QMenu* view = window.menu()->viewMenu;
  // The menu is opened by hand, so its place under the title is computed from the bar's geometry
  // and turned into screen coordinates.
  const QRect title = window.menu()->actionGeometry(view->menuAction());
  view->popup(window.menu()->mapToGlobal(title.bottomLeft()));
  settle(200);
  QMenu* modes = window.menu()->viewerModeMenu;
  modes->popup(view->mapToGlobal(view->actionGeometry(modes->menuAction()).topRight()));
  // The entries under the pointer show as the hovered ones.
  view->setActiveAction(modes->menuAction());
  for (QAction* item : modes->actions())
    if (item->text().startsWith(QLatin1String("RGB"))) modes->setActiveAction(item);
  settle(300);
  // The menus are windows of their own and don't appear in the main window's grab, so three
  // pictures are taken and put together below.
  const QPixmap base = window.grab();
  const QPixmap first = view->grab();
  const QPixmap second = modes->grab();
  const QPoint at1 = window.mapFromGlobal(view->pos());
  const QPoint at2 = window.mapFromGlobal(modes->pos());
  QRect bounds = QRect(QPoint(0, 0), window.size()) | QRect(at1, view->size()) | QRect(at2, modes->size());
  // The canvas is allocated in device pixels but painted in logical ones: 960x600 at ratio 2
  // becomes 1920x1200, and the offsets below need no scaling.
  QPixmap canvas(bounds.size() * base.devicePixelRatio());
  canvas.setDevicePixelRatio(base.devicePixelRatio());
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, base);
    painter.drawPixmap(at1, first);
    painter.drawPixmap(at2, second);
  }
  modes->hide();
  view->hide();
  return pictureWidget(canvas);
}

QWidget* buildToolbar() {
  static std::unique_ptr<VITask> task;
  task = galleryTask(1920, 1080);
  task->workingImage.fieldLayout = 3;
  GalleryWindow window(task.get());
  window.setTask(task.get());
  window.page->setViewerMode(2, 1);
  ViewerToolbar* bar = window.page->toolbar();
  bar->setLevelAdjustment(65);
  // Without a parent the bar is a window of its own, which can be sized and grabbed alone. The
  // page no longer owns it, hence the delete below.
  bar->setParent(nullptr);
  bar->resize(777, 25);
  bar->show();
  settle(200);
  bar->updateCoordsOrSize(true, QPoint(5, 5), QSize(320, 180), 127, 12, 255, 1, QSize(1920, 1080), 0);
  settle(50);
  const QPixmap picture = bar->grab();
  delete bar;
  return pictureWidget(picture);
}

QWidget* buildBoxes() {
  OSXMessageBox information(nullptr, QStringLiteral("Information"),
                            QStringLiteral("Frame is too small. It should be at least 48x48 pixels large."));
  OSXMessageBox confirm(nullptr, QStringLiteral("Confirm"), QStringLiteral("Reset all filter settings?"));
  confirm.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // Both buttons have to be there first, so this follows setStandardButtons.
  equalizeYesNoButtonWidths(&confirm);
  OSXMessageBox error(nullptr, QStringLiteral("Error"),
                      QStringLiteral("Help file is missing:\n /opt/vornvideo/VornVideo.pdf\n\nRe-installing Vorn "
                                     "Video may help to resolve this issue, and a very long line like this one "
                                     "wraps at sixty capital letters H."));
  QList<QPixmap> shots;
  for (QMessageBox* box : std::initializer_list<QMessageBox*>{&information, &confirm, &error}) {
    // show() returns at once, where exec() would wait for an answer.
    box->show();
    settle(200);
    shots.append(box->grab());
    box->hide();
  }
  return tiled(shots, 1);
}

}  // namespace

VV_GALLERY_PAGE("shell-window", buildWindow);
VV_GALLERY_PAGE("shell-toolbar", buildToolbar);
VV_GALLERY_PAGE("shell-boxes", buildBoxes);
