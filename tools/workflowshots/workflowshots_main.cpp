// workflowshots: the real editing window on a generated noisy 1280 x 720
// clip with a flat patch, driven through a new user's steps by mouse, key
// and wheel events on the widgets (never by calls on the code behind them),
// with a picture of the window after each step:
//
//   00-zoom-menu      View > Zoom opened as the window opens (the menu alone):
//                     the view's level checked
//   01-open           the "Device Noise Profile" tab as it opens, no profile,
//                     View > Zoom > Zoom to fit picked
//   02-drag           a selection dragged inside the flat patch, its caption
//   03-profiled       Auto Profile on the toolbar, building from that selection
//   04-new            Profile > New and a click beside the selection
//   05-auto-profile   Auto Profile with no selection: the area it found
//   06-filter         the "Noise Filter Settings" tab with its preview, the
//                     frame zoomed to fit, the panel's "Spatial" tab clicked
//   06b-navigator-profile  F8 pressed on the filter page to unfold the
//                     navigator, the "Device Noise Profile" tab clicked and a
//                     double-click on its view: the 192 x 192 selection, its
//                     size in the toolbar, the navigator drawing it
//   06c-navigator-filter   the "Noise Filter Settings" tab again: the
//                     navigator draws no selection (that view has none); F8
//                     folds it again for the steps after
//   07-slider         the Luminance amount dragged to its right end
//   08-undo           the panel's Undo button: the former preview
//   09-preset-saved   Filter > Save Filter Preset... (the file chooser answered)
//   10-slider-again   the Luminance amount lowered by keys and a wheel step
//   11-preset-loaded  Filter > Load Filter Preset... of the saved preset
//   12-slow-shutter   Tools > Advanced Mode, "Slow Shutter" unfolded, switched on
//                     and set to Adaptive: the estimated frame rate it reads
//   13-apply          the Apply button held down, just before the window closes
//
// Saves workflow-<step>-<look>-<density>.png and prints what each step left
// (profile state, settings values, preset name) so that a run can be read
// without the pictures.
//
//   workflowshots --output FOLDER [--look light|dark]
#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>

#include "engine/imagefiles/image_io.h"
#include "engine/profiles/noise_profile.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "tools/shots/shots_support.h"
#include "tools/shots/user_input.h"
#include "tools/shots/window_state.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/pages/preview_page_simple_side_panel.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
const QRect kPatch(700, 160, 360, 360);

int usage() {
  std::fprintf(stderr, "usage: workflowshots --output FOLDER [--look light|dark]\n");
  return 2;
}

using shots::settle;
using shots::waitUntil;
using user_input::click;
using user_input::pickMenuItem;
using user_input::sendMouse;

void clickTabOf(QTabWidget* tabs, QWidget* page) {
  QTabBar* bar = tabs->tabBar();
  click(bar, bar->tabRect(tabs->indexOf(page)).center());
}

bool zoomToFit(FiltrationTaskEditorForm& window) {
  const bool picked =
      pickMenuItem(window.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"), QStringLiteral("Zoom to fit")});
  settle(300);
  return picked;
}

class Run {
 public:
  Run(VITask& task, const QString& folder, const QString& look, const QString& density)
      : task(task), folder(folder), look(look), density(density) {}

  bool shoot(const char* step, const QString& note) {
    const QString path =
        QDir(folder).filePath(QStringLiteral("workflow-%1-%2-%3.png").arg(QLatin1String(step), look, density));
    std::printf("%s: %s\n", step, qPrintable(note));
    return shots::save(window->grab().toImage(), path, "workflowshots");
  }

  // The submenu sub of the menu bar's menu top, opened with clicks and shot
  // alone (a menu is a window of its own), then closed.
  bool shootSubmenu(const char* step, const QString& top, const QString& sub) {
    QMenuBar* bar = window->menu();
    QAction* entry = user_input::actionNamed(bar->actions(), top);
    if (!entry || !entry->menu()) return fail("no such menu");
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(entry).center());
    QMenu* menu = entry->menu();
    if (!waitUntil([menu] { return menu->isVisible(); }, 5000)) return fail("the menu did not open");
    QAction* subEntry = user_input::actionNamed(menu->actions(), sub);
    if (!subEntry || !subEntry->menu()) {
      menu->close();
      return fail("no such submenu");
    }
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(subEntry).center());
    QMenu* shown = subEntry->menu();
    const bool opened = waitUntil([shown] { return shown->isVisible(); }, 5000);
    settle(200);
    QStringList checked;
    for (QAction* a : shown->actions())
      if (a->isVisible() && a->isChecked()) checked << user_input::plainText(a);
    const QString path =
        QDir(folder).filePath(QStringLiteral("workflow-%1-%2-%3.png").arg(QLatin1String(step), look, density));
    std::printf("%s: checked \"%s\"\n", step, qPrintable(checked.join(QStringLiteral("\", \""))));
    const bool saved = opened && shots::save(shown->grab().toImage(), path, "workflowshots");
    shown->close();
    menu->close();
    settle(200);
    return saved;
  }

  bool fail(const char* what) {
    std::fprintf(stderr, "workflowshots: %s\n", what);
    return false;
  }

  QString profileNote() const {
    const NoiseProfile& p = *task.profile;
    return p.ready ? QStringLiteral("profile ready, area %1 x %2").arg(p.areaWidth).arg(p.areaHeight)
                   : QStringLiteral("no profile");
  }

  bool run(const QString& presetFolder) {
    // Each window opens as a new user's does, in the beginner mode (the
    // previous window stored the advanced mode it ended in).
    if (userSettings) userSettings->setValue(QStringLiteral("AdvancedControlsMode"), 0);
    FiltrationTaskEditorForm form(nullptr, &task, 2);
    window = &form;
    if (!form.isUsable()) return fail("the window refused the frames");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    form.resize(std::min(1500, screen.width() - 80), std::min(860, screen.height() - 80));
    form.move(40, 40);
    form.show();
    if (!waitUntil([&] { return form.isVisible() && form.isIdle(); }, 30000)) return fail("the window did not come up");
    // The window the user works in is the active one, which its keys need;
    // a bare X server without a window manager activates nothing by itself.
    form.activateWindow();
    if (!waitUntil([&] { return QApplication::activeWindow() == &form; }, 5000)) return fail("the window is not active");
    settle(400);
    bool ok = shootSubmenu("00-zoom-menu", QStringLiteral("View"), QStringLiteral("Zoom"));
    if (!zoomToFit(form)) return fail("no View > Zoom > Zoom to fit");
    auto* profilePage = static_cast<ProfilePage*>(form.page(1));
    ProfilePageView* view = profilePage->view();
    ok = shoot("01-open", profileNote()) && ok;

    // A selection dragged inside the flat patch, from its lower right to its upper left.
    const QPoint from = view->mapFromScene(QPointF(kPatch.x() + 300, kPatch.y() + 260));
    const QPoint to = view->mapFromScene(QPointF(kPatch.x() + 60, kPatch.y() + 40));
    if (!view->viewport()->rect().contains(from) || !view->viewport()->rect().contains(to))
      return fail("the patch is off the view");
    user_input::drag(view->viewport(), from, to);
    settle(300);
    ok = shoot("02-drag", QStringLiteral("caption \"%1\"").arg(shots::sizeCaption(profilePage))) && ok;

    auto* autoProfile = profilePage->findChild<QAbstractButton*>(QStringLiteral("autoProfileButton"));
    if (!autoProfile) return fail("no Auto Profile button");
    click(autoProfile);
    if (!waitUntil([&] { return form.isIdle() && task.profile->ready; }, 180000)) return fail("no profile built");
    settle(500);
    ok = shoot("03-profiled", profileNote()) && ok;

    if (!pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("New")})) return fail("no Profile > New");
    // A click beside the selection, where a user drops a selection.
    user_input::pressAndRelease(view->viewport(), view->mapFromScene(QPointF(200, 200)));
    settle(300);
    ok = shoot("04-new", profileNote() + (view->hasSelection() ? ", a selection" : ", no selection")) && ok;

    click(autoProfile);
    if (!waitUntil([&] { return form.isIdle() && task.profile->ready; }, 180000)) return fail("Auto Profile found nothing");
    settle(500);
    ok = shoot("05-auto-profile", profileNote()) && ok;

    clickTabOf(form.modeTabs, form.previewTab);
    if (!waitUntil([&] { return shots::previewShown(form); }, 180000)) return fail("no preview");
    if (!zoomToFit(form)) return fail("no View > Zoom > Zoom to fit");
    if (!waitUntil([&] { return shots::previewShown(form); }, 180000)) return fail("no preview");
    settle(400);
    auto* preview = static_cast<PreviewPage*>(form.page(2));
    auto* panel = static_cast<PreviewPageSimpleSidePanel*>(preview->beginnerSidePanel);
    clickTabOf(panel->filterSettingsTabs, panel->spatialTab);
    settle(200);
    PreciseSlider* slider = panel->luminanceAmountSlider;
    if (!slider->isVisible()) return fail("the Luminance amount is not shown");
    const FilterSettings& current = *task.currentVariant->currentSettings;
    auto amountNote = [&] { return QStringLiteral("Luminance amount %1").arg(double(current.channelReductionAmounts[0])); };
    ok = shoot("06-filter", amountNote()) && ok;

    // The navigator unfolded by its key, on each page in turn.
    auto pressKey = [](QWidget* target, Qt::Key key) {
      target->setFocus(Qt::TabFocusReason);
      QTest::keyClick(target, key);
      settle(300);
    };
    auto navigatorNote = [&form](ZoomSelectView* shownView) {
      return QStringLiteral("navigator %1, view %2 selection, caption \"%3\"")
          .arg(form.navigatorPanel()->isUnfolded() ? QStringLiteral("unfolded") : QStringLiteral("folded"),
               shownView->hasSelection() ? QStringLiteral("with a") : QStringLiteral("without"),
               shots::sizeCaption(form.page(form.currentViewIndex())));
    };
    pressKey(preview->view(), Qt::Key_F8);
    clickTabOf(form.modeTabs, form.profileTab);
    settle(300);
    {
      const QPoint at = view->mapFromScene(QPointF(kPatch.center()));
      sendMouse(view->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
      sendMouse(view->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
      sendMouse(view->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
      sendMouse(view->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
      sendMouse(view->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
      sendMouse(view->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    settle(300);
    ok = shoot("06b-navigator-profile", navigatorNote(view)) && ok;
    clickTabOf(form.modeTabs, form.previewTab);
    if (!waitUntil([&] { return shots::previewShown(form); }, 180000)) return fail("no preview");
    settle(400);
    ok = shoot("06c-navigator-filter", navigatorNote(preview->view())) && ok;
    pressKey(preview->view(), Qt::Key_F8);
    if (!waitUntil([&] { return shots::previewShown(form); }, 180000)) return fail("no preview");
    settle(200);

    auto waitForNewPreview = [&] {
      settle(100);
      return waitUntil([&] { return shots::previewShown(form); }, 180000);
    };
    const QPoint handle = user_input::handleCentre(slider);
    user_input::drag(slider, handle, QPoint(slider->width() - 1, handle.y()));
    if (!waitForNewPreview()) return fail("no preview after the drag");
    settle(400);
    ok = shoot("07-slider", amountNote()) && ok;

    click(panel->undoButton);
    if (!waitForNewPreview()) return fail("no preview after undo");
    settle(400);
    ok = shoot("08-undo", amountNote()) && ok;

    presetPath = QDir(presetFolder).filePath(QStringLiteral("my preset.vfp"));
    if (!pickMenuItem(form.menu(), {QStringLiteral("Filter"), QStringLiteral("Save Filter Preset...")}))
      return fail("no Filter > Save Filter Preset...");
    settle(400);
    ok = shoot("09-preset-saved", QStringLiteral("preset \"%1\", file %2")
                                      .arg(task.currentVariant->name,
                                           QFileInfo::exists(presetPath) ? QStringLiteral("written")
                                                                         : QStringLiteral("missing"))) &&
         ok;

    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Left);
    user_input::wheelStep(slider, -1);
    if (!waitForNewPreview()) return fail("no preview after the keys");
    settle(400);
    ok = shoot("10-slider-again", amountNote()) && ok;

    if (!pickMenuItem(form.menu(), {QStringLiteral("Filter"), QStringLiteral("Load Filter Preset...")}))
      return fail("no Filter > Load Filter Preset...");
    if (!waitForNewPreview()) return fail("no preview after loading the preset");
    settle(400);
    ok = shoot("11-preset-loaded", amountNote() + QStringLiteral(", preset \"%1\"").arg(task.currentVariant->name)) && ok;

    // The advanced mode's "Slow Shutter" group, switched on in Adaptive mode.
    if (!pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}))
      return fail("no Tools > Advanced Mode");
    settle(300);
    auto* advanced = static_cast<PreviewPageAdvancedSidePanel*>(preview->advancedSidePanel);
    clickTabOf(advanced->filterSettingsTabs, advanced->temporalTab);
    if (advanced->slowShutterGroup->isCollapsed()) click(advanced->slowShutterGroup->headerTitleLabel(), QPoint(4, 4));
    if (!advanced->slowShutterGroup->isChecked()) click(advanced->slowShutterGroup->headerCheckBox());
    if (!user_input::choose(advanced->slowShutterModeChoice, QStringLiteral("Adaptive"))) return fail("no Adaptive mode");
    if (!waitForNewPreview()) return fail("no preview with Slow Shutter");
    settle(400);
    ok = shoot("12-slow-shutter",
               QStringLiteral("estimated frame rate %1, radius %2, warning %3")
                   .arg(advanced->estimatedFrameRateValue->text())
                   .arg(current.temporalRadius)
                   .arg(advanced->slowShutterWarningHolder->height() > 0 ? QStringLiteral("shown")
                                                                          : QStringLiteral("hidden"))) &&
         ok;

    // Apply held down: the last picture of the window.
    QWidget* apply = form.applyButton;
    sendMouse(apply, QEvent::MouseButtonPress, apply->rect().center(), Qt::LeftButton, Qt::LeftButton);
    settle(100);
    ok = shoot("13-apply", QStringLiteral("Apply pressed")) && ok;
    sendMouse(apply, QEvent::MouseButtonRelease, apply->rect().center(), Qt::LeftButton, Qt::NoButton);
    waitUntil([&] { return !form.isVisible(); }, 10000);
    std::printf("after Apply: %s, window %s\n", task.applied ? "applied" : "not applied",
                form.isVisible() ? "still open" : "closed");
    ok = ok && task.applied;
    window = nullptr;
    return ok;
  }

  QString presetPath;

 private:
  VITask& task;
  QString folder, look, density;
  FiltrationTaskEditorForm* window = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  prepareShotsApplication();

  shots::Arguments arguments;
  if (!shots::readArguments(arguments)) return usage();
  if (!shots::makeOutputFolder(arguments.output, "workflowshots")) return 1;
  const QString& output = arguments.output;

  // Preferences as a fresh installation has them, in a store of the run's own.
  shots::Session session(application);
  session.options.ShowToolHints = true;
  session.options.ShowProfilingWarnings = true;
  // Questions are answered Yes, notes Ok; each is printed.
  setMessageBoxRunner([](QMessageBox& box) {
    std::printf("message box: %s | %s\n", qPrintable(box.text()), qPrintable(box.informativeText()));
    return int(box.standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
  });
  QTemporaryDir presets;
  QString presetPath = presets.filePath(QStringLiteral("my preset.vfp"));
  setFilePathChooser([&presetPath](const FilePathRequest& request) {
    std::printf("file chooser: %s\n", qPrintable(request.caption));
    return presetPath;
  });

  // Textured frames with noise of sigma 3 and a flat grey patch.
  shots::Clip clip(kWidth, kHeight, {{kPatch, {120.0f, 112.0f, 128.0f}}});

  const QString density = QStringLiteral("%1x").arg(QGuiApplication::primaryScreen()->devicePixelRatio());
  int failures = 0;
  for (const QString& look : arguments.looks) {
    session.useLook(look);
    QFile::remove(presetPath);
    VITask task;
    shots::startTask(task, clip);
    Run run(task, output, look, density);
    if (!run.run(presets.path())) ++failures;
  }
  setFilePathChooser(nullptr);
  setMessageBoxRunner(nullptr);
  return failures ? 1 : 0;
}
