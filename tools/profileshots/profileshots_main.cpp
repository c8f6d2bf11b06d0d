// profileshots: the "Device Noise Profile" tab of the real editing window on
// a generated noisy 1280 x 720 clip with a flat patch: a 40 x 40 selection
// on a burnt-out highlight (its noise-level caption and the warning box), the
// area that Auto Profile finds in blue after a real search, in the Advanced
// and the Beginner editor mode, and the views' context menu over the
// selection. Saves profile-page-<shot>-<look>-<density>.png.
//
//   profileshots --output FOLDER [--look light|dark]
//
// Run under xvfb-run (scripts/screenshots profile-page): the context menu is
// a window of its own, so that shot is taken from the screen.
#include <QApplication>
#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tools/shots/shots_support.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/settings_store.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
const QRect kPatch(700, 160, 360, 360);
const QRect kHighlight(180, 560, 240, 110);

int usage() {
  std::fprintf(stderr, "usage: profileshots --output FOLDER [--look light|dark]\n");
  return 2;
}

using shots::settle;
using shots::waitUntil;

bool save(const QImage& image, const QString& path) { return shots::save(image, path, "profileshots"); }

bool shoot(VITask& task, const QString& folder, const QString& look, const QString& density) {
  auto name = [&](const char* shot) {
    return QDir(folder).filePath(QStringLiteral("profile-page-%1-%2-%3.png").arg(QLatin1String(shot), look, density));
  };
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  if (!window.isUsable()) {
    std::fprintf(stderr, "profileshots: the window refused the frames\n");
    return false;
  }
  // The whole window on the screen: the menu shot is taken from it.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.resize(std::min(1500, screen.width() - 80), std::min(860, screen.height() - 80));
  window.move(40, 40);
  window.show();
  window.setEditorMode(1);
  settle(400);
  auto* page = static_cast<ProfilePage*>(window.page(1));
  ProfilePageView* view = page->view();
  view->zoomFit(false);
  settle(300);

  // A small selection on the highlight: its level and the warning box.
  view->setSelection(QRect(280, 600, 40, 40), false);
  settle(300);
  bool ok = save(window.grab().toImage(), name("small"));

  // Auto Profile without a selection: the real search; a small area is accepted.
  view->clearSelection();
  page->autoBuildProfile();
  if (!waitUntil([&] { return task.profile->ready && !task.thread; }, 180000) || !view->hasSelection()) {
    std::fprintf(stderr, "profileshots: Auto Profile found nothing\n");
    return false;
  }
  settle(400);  // the progress bar hides, the window repaints
  ok = save(window.grab().toImage(), name("found-advanced")) && ok;
  window.setEditorMode(0);
  settle(300);
  ok = save(window.grab().toImage(), name("found-beginner")) && ok;
  window.setEditorMode(1);
  settle(200);

  // The context menu over the selection, taken from the screen.
  const QRect found = view->selectionRect();
  const QPoint inView = view->mapFromScene(QPointF(found.center()));
  view->hitZone = 2;
  QImage withMenu;
  ProfilePage::ContextMenuRunner previous =
      ProfilePage::setContextMenuRunner([&](QMenu& menu, const QPoint& globalPos) {
        menu.popup(globalPos);
        // Its first entry as the pointer hovers it.
        for (QAction* item : menu.actions())
          if (!item->isSeparator() && item->isEnabled()) {
            menu.setActiveAction(item);
            break;
          }
        settle(400);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = window.frameGeometry().united(menu.geometry());
        withMenu = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        menu.close();
      });
  emit view->customContextMenuRequested(inView);
  ProfilePage::setContextMenuRunner(previous);
  ok = save(withMenu, name("menu")) && ok;
  window.close();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  prepareShotsApplication();

  shots::Arguments arguments;
  if (!shots::readArguments(arguments)) return usage();
  if (!shots::makeOutputFolder(arguments.output, "profileshots")) return 1;

  // Preferences as a fresh installation has them, in a store of the run's own.
  shots::Session session(application);
  VornVideoOptions& options = session.options;
  options.ShowToolHints = true;
  options.ShowProfilingWarnings = true;
  // Questions about a small area are answered Yes; nothing else is asked.
  setMessageBoxRunner([](QMessageBox& box) {
    return int(box.text() == QLatin1String("Confirm") ? QMessageBox::Yes : QMessageBox::Ok);
  });

  // Textured frames with noise of sigma 3, a flat grey patch and a highlight
  // burnt out in red and green.
  shots::Clip clip(kWidth, kHeight,
                   {{kPatch, {120.0f, 112.0f, 128.0f}}, {kHighlight, {262.0f, 260.0f, 190.0f}}});

  const QString density = QStringLiteral("%1x").arg(QGuiApplication::primaryScreen()->devicePixelRatio());
  int failures = 0;
  for (const QString& look : arguments.looks) {
    session.useLook(look);
    VITask task;
    shots::startTask(task, clip);
    if (!shoot(task, arguments.output, look, density)) ++failures;
  }
  setMessageBoxRunner(nullptr);
  return failures ? 1 : 0;
}
