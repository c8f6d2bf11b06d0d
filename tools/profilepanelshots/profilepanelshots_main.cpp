// profilepanelshots: the noise profile page's side panels and the profile
// viewer on the real editing window, on a generated noisy 640 x 360 clip
// with a flat patch whose profile the engine builds. Saves
//   profile-panels-<advanced|beginner>-<colour|grey>-<look>-<density>.png
//   profile-viewer-<sample|nosample>-<look>-<density>.png
//
//   profilepanelshots --output FOLDER [--panels] [--viewer] [--look light|dark]
//
// Without --panels or --viewer both are taken.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "tools/shots/shots_support.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/settings_store.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/common_side_panel.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/pages/profile/profile_viewer_dialog.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;
// Used twice, to place the flat patch in the clip and as the area buildProfile measures, so the
// two cannot drift apart. It must stay inside the frame: it ends at 560 of 640 across and 280 of
// 360 down.
const QRect kPatch(360, 80, 200, 200);

int usage() {
  std::fprintf(stderr, "usage: profilepanelshots --output FOLDER [--panels] [--viewer] [--look light|dark]\n");
  return 2;
}

using shots::settle;
using shots::waitUntil;

bool save(const QImage& image, const QString& path) { return shots::save(image, path, "profilepanelshots"); }

// Textured frames with noise of sigma 3 and a flat patch; grey frames hold
// one plane.
struct Clip : shots::Clip {
  explicit Clip(bool grey) : shots::Clip(kWidth, kHeight, {{kPatch, {120.0f, 112.0f, 128.0f}}}, grey) {}
};

// Needs a task that already has its frames. Starts the build on the current frame, waits for it,
// then gives the task a named copy of the result.
bool buildProfile(VITask& task) {
  ImageIO* frame = task.frame(task.currentFrameIndex);
  task.buildProfile(frame, kPatch.x(), kPatch.y(), kPatch.width(), kPatch.height(), true);
  // Waits for the profile to be ready and also for the task's thread to be gone, so the profile is
  // not copied while the build is still winding up. Running out of time counts as failure.
  if (!waitUntil([&] { return task.profile->ready && !task.thread; }, 180000)) {
    std::fprintf(stderr, "profilepanelshots: the profile was not built\n");
    return false;
  }
  // The names are written into a copy, and the task receives the finished profile and its caption
  // in one call.
  NoiseProfile named;
  named.copyFrom(*task.profile);
  std::strcpy(named.deviceName, "Studio Camera 1");
  std::strcpy(named.deviceDescription, "ISO 800, standard sharpness");
  task.setProfile(named, QStringLiteral("clip profile"));
  return true;
}

// Takes four pictures a look: colour and grey clip, each in both editor modes. An unusable window
// or a failed build ends the run at once, while a failed save is remembered and the remaining
// pictures are still taken.
bool shootPanels(const QString& folder, const QString& look, const QString& density) {
  bool ok = true;
  for (bool grey : {false, true}) {
    Clip clip(grey);
    // Declared after the clip and before the window, so destruction runs window, task, clip and
    // the window never outlives the task it points to.
    VITask task;
    shots::startTask(task, clip);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    if (!window.isUsable()) return false;
    window.resize(1200, 820);
    window.move(40, 40);
    window.show();
    window.setEditorMode(1);
    settle(300);
    if (!buildProfile(task)) return false;
    // The cast is unchecked: page 1 has to be the profile page.
    auto* page = static_cast<ProfilePage*>(window.page(1));
    // Lies wholly inside the flat patch, covering 380 to 500 across and 100 to 220 down.
    page->view()->setSelection(QRect(380, 100, 120, 120), false);
    settle(500);
    // Mode 1 shows the advanced panel and mode 0 the beginner one; the panel grabbed below must
    // belong to the mode just set.
    for (int mode : {1, 0}) {
      window.setEditorMode(mode);
      settle(300);
      CommonSidePanel* panel = mode == 1 ? page->advancedSidePanel : page->beginnerSidePanel;
      const QString name = QStringLiteral("profile-panels-%1-%2-%3-%4.png")
                               .arg(mode == 1 ? QStringLiteral("advanced") : QStringLiteral("beginner"),
                                    grey ? QStringLiteral("grey") : QStringLiteral("colour"), look, density);
      // The frame around the panel draws its title: grab them together.
      QWidget* framed = panel->parentWidget() ? panel->parentWidget() : panel;
      // The save stands left of &&, so it runs even after an earlier one has failed.
      ok = save(framed->grab().toImage(), QDir(folder).filePath(name)) && ok;
    }
    window.close();
  }
  return ok;
}

// Opens the viewer without an editing window, so the task is given its frames and a default preset
// directly.
bool shootViewer(const QString& folder, const QString& look, const QString& density) {
  Clip clip(false);
  VITask task;
  task.setFrames(clip.pointers);
  task.currentVariant->setPreset(defaultFilterSettings, QStringLiteral("default"));
  if (!buildProfile(task)) return false;
  // Set once before the loop, so the values are in place when either dialog is constructed.
  task.profile->clipping[1] = 1;
  task.profile->clipping[2] = 1;
  bool ok = true;
  // The order matters: dropSamples changes the profile the task holds, so the picture with the
  // sample has to come first.
  for (bool sample : {true, false}) {
    if (!sample) task.profile->dropSamples();
    ProfileViewerDialog dialog(nullptr, &task);
    // A missing sample is only reported; the picture is still taken and the result is not
    // affected.
    if (sample && !dialog.sampleImage) std::fprintf(stderr, "profilepanelshots: the built profile holds no sample\n");
    dialog.show();
    settle(400);
    const QString name = QStringLiteral("profile-viewer-%1-%2-%3.png")
                             .arg(sample ? QStringLiteral("sample") : QStringLiteral("nosample"), look, density);
    ok = save(dialog.grab().toImage(), QDir(folder).filePath(name)) && ok;
    dialog.close();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  prepareShotsApplication();

  shots::Arguments arguments;
  bool panels = false, viewer = false;
  // Returns 1 for the two options it takes and 0 for anything else. The second parameter is
  // unnamed because neither option has a value.
  const auto own = [&](const QString& option, const QString*) {
    if (option == QLatin1String("--panels"))
      panels = true;
    else if (option == QLatin1String("--viewer"))
      viewer = true;
    else
      return 0;
    return 1;
  };
  if (!shots::readArguments(arguments, own)) return usage();
  if (!panels && !viewer) panels = viewer = true;
  if (!shots::makeOutputFolder(arguments.output, "profilepanelshots")) return 1;

  // Preferences as a fresh installation has them, in a store of the run's own.
  shots::Session session(application);
  VornVideoOptions& options = session.options;
  options.ShowProfilingWarnings = false;
  options.ProfileDir = session.settingsFolder.path();
  // Answers message boxes in code, so the run does not wait for a person: Yes when the text is
  // "Confirm", Ok otherwise.
  setMessageBoxRunner([](QMessageBox& box) {
    return int(box.text() == QLatin1String("Confirm") ? QMessageBox::Yes : QMessageBox::Ok);
  });

  // Becomes part of the file names: a ratio of 2 gives "2x" and 1.5 gives "1.5x".
  const QString density = QStringLiteral("%1x").arg(QGuiApplication::primaryScreen()->devicePixelRatio());
  int failures = 0;
  for (const QString& look : arguments.looks) {
    // The look is applied before the shots because each of them builds its windows afresh. A
    // failed shot is counted and the loop goes on, so one bad look does not cost the others their
    // pictures.
    session.useLook(look);
    if (panels && !shootPanels(arguments.output, look, density)) ++failures;
    if (viewer && !shootViewer(arguments.output, look, density)) ++failures;
  }
  setMessageBoxRunner(nullptr);
  // Any failure gives 1, whatever the count; 2 is kept for wrong arguments.
  return failures ? 1 : 0;
}
