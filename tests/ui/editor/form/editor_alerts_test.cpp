// Alerts while the editing window is up: memory running out on an engine
// thread shows a box on the interface thread and the operation completes
// after the answer; a thread the interface thread waits for cannot hang it
// with a box; and where nobody can answer, the frequency-image question
// stops retrying by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QThread>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/processor_info.h"
#include "host/task/freq_image.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/support/alert_sinks.h"
#include "tests/ui/editor/form/editor_form_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/common_editor_page.h"
#include "ui/pages/preview_page.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/widgets/menu_button.h"

namespace {

using profiling_fixtures::Patch;
using editor_form_fixtures::waitUntil;

constexpr int64_t kFrameWidth = 320, kFrameHeight = 240;
constexpr Patch kFlatPatch{60, 20, 200};

// Memory that runs out: the next failures attempts with a code other than 1
// made off the interface thread, or every quiet (code 1) request of one size.
std::atomic<int> gFailuresLeft{0};
std::atomic<int64_t> gQuietSize{-1};
std::atomic<int> gQuietFailures{0};
std::thread::id gInterfaceThread;

bool shortOfMemory(int64_t size, uint32_t code) {
  if (code == 1) {
    if (size != gQuietSize.load()) return false;
    ++gQuietFailures;
    return true;
  }
  if (std::this_thread::get_id() == gInterfaceThread) return false;
  int left = gFailuresLeft.load();
  while (left > 0 && !gFailuresLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

struct SeenBox {
  QString title, header, text;
  int buttons;
  bool onInterfaceThread;
};

class EditorAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_form_fixtures::useWindowTestPreferences(options, 8);
    gInterfaceThread = std::this_thread::get_id();
    previousHook = setAllocationFaultHook(shortOfMemory);
    installInterfaceAlertSink();
    previousRunner = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.push_back({box.windowTitle(), box.text(), box.informativeText(), int(box.buttons().size()),
                       QThread::currentThread() == qApp->thread()});
      return int(QMessageBox::Ok);
    });
  }
  void TearDown() override {
    setMessageBoxRunner(previousRunner);
    removeInterfaceAlertSink();
    setAllocationFaultHook(previousHook);
    gFailuresLeft = 0;
    gQuietSize = -1;
    globalOptions = nullptr;
  }

  void fillTask(VITask& task) {
    for (int i = 0; i < 11; ++i) {
      profiling_fixtures::makeTexturedFrame(frames[i], kFrameWidth, kFrameHeight, stUInt8, kFlatPatch,
                                            40u + uint32_t(i));
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    task.setProfile(editor_form_fixtures::patchProfileOnce(kFrameWidth, kFrameHeight, kFlatPatch),
                    QStringLiteral("clip profile"));
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
  }

  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  AllocationFaultHook previousHook = nullptr;
  MessageBoxRunner previousRunner;
  std::vector<SeenBox> boxes;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
};

TEST_F(EditorAlerts, OutOfMemoryOnAnEngineThreadAsksTheUserAndTheRetryCompletesThePreview) {
  VITask task;
  fillTask(task);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  ASSERT_TRUE(window.isUsable());
  auto* page = static_cast<PreviewPage*>(window.page(2));
  QSignalSpy finished(page->previewObject(), &VIPreview::finishedFilterPreview);
  gFailuresLeft = 2;
  window.show();
  window.setCurrentViewIndex(2);
  page->view()->setSelection(QRect(100, 60, 120, 120), false);
  ASSERT_TRUE(waitUntil([&] {
    return !finished.isEmpty() && finished.last()[0].toBool() && !page->isPreviewOutdated() &&
           !page->previewObject()->isRunning();
  }));
  EXPECT_EQ(gFailuresLeft.load(), 0);
  // One box per failed attempt, each closed by the user, then the retry served.
  ASSERT_EQ(boxes.size(), 2u);
  for (const SeenBox& box : boxes) {
    EXPECT_TRUE(box.onInterfaceThread);
    EXPECT_EQ(box.title, QStringLiteral("Error!"));
    EXPECT_EQ(box.header, QStringLiteral("Error!"));
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral(
        "Line: 280\nFunc: Malloc\nError: Vorn Video (64 bit) cannot get free memory block from the operating "
        "system (or plug-in host).\n(")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(
        QStringLiteral("Please make more memory available for application and retry.\nID1: 0x0\nID2: 0x0")));
  }
  ASSERT_NE(page->view()->drawer->preview, nullptr);
  EXPECT_EQ(page->view()->drawer->preview->width, 120);
}

TEST_F(EditorAlerts, AThreadTheInterfaceWaitsForGivesUpItsBoxInsteadOfHanging) {
  vvtest::RecordingLog log;
  // One failure: the alert, then a retry that is served.
  gFailuresLeft = 1;
  std::atomic<bool> served{false};
  std::unique_ptr<QThread> worker(QThread::create([&] {
    void* block = Malloc(4096, 0x5EED);
    served = block != nullptr;
    freeMemory(block);
  }));
  worker->start();
  // The interface thread blocks on the worker without serving its events.
  ASSERT_TRUE(worker->wait(20000));
  EXPECT_TRUE(served.load());
  EXPECT_NE(log.text().find("cannot get free memory block"), std::string::npos);
  // The withdrawn box never comes up later.
  editor_form_fixtures::processEventsFor(50);
  EXPECT_TRUE(boxes.empty());
}

// Counts the calls queued to the application object as they run: each is a
// box another thread posted to the interface thread and waited for.
class QueuedAlertBoxCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::MetaCall) ++posted;
    return false;
  }
  int posted = 0;
};

TEST_F(EditorAlerts, OnceABoxIsWithdrawnTheBlockedInterfaceIsNotWaitedForAgainUntilItServes) {
  vvtest::RecordingLog log;
  QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);  // nothing left over
  std::atomic<bool> served{false};
  auto allocate = [&] {
    void* block = Malloc(4096, 0x5EED);
    served = block != nullptr;
    freeMemory(block);
  };
  // Three alerts nobody answers, then a retry that is served.
  gFailuresLeft = 3;
  std::unique_ptr<QThread> worker(QThread::create(allocate));
  worker->start();
  ASSERT_TRUE(worker->wait(20000));  // the interface thread blocks on the worker
  EXPECT_TRUE(served.load());
  size_t logged = 0;
  for (const std::string& entry : log.entries) logged += entry.find("cannot get free memory block") != std::string::npos;
  EXPECT_EQ(logged, 3u);
  // Only the first alert was posted to the interface thread and waited for.
  QueuedAlertBoxCounter counter;
  qApp->installEventFilter(&counter);
  QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(counter.posted, 1);
  EXPECT_TRUE(boxes.empty());
  // It has picked that up: the next alert is a box again.
  gFailuresLeft = 1;
  served = false;
  worker.reset(QThread::create(allocate));
  worker->start();
  ASSERT_TRUE(waitUntil([&] { return worker->isFinished(); }));
  EXPECT_TRUE(served.load());
  EXPECT_EQ(boxes.size(), 1u);
}

std::vector<QString> gHookedAlerts;

TEST_F(EditorAlerts, WithOnlyTheHookSetAnAlertGoesToTheHookAndIsNotAnswered) {
  setMessageBoxRunner({});
  gHookedAlerts.clear();
  const MessageBoxHook previous = setMessageBoxHook(
      [](const QString& title, const QString& text) { gHookedAlerts.push_back(title + QLatin1Char('|') + text); });
  const bool answered = showErrorAlertAnswered("Error!", "short", nullptr, -1, 0, 0);
  setMessageBoxHook(previous);
  EXPECT_FALSE(answered);
  ASSERT_EQ(gHookedAlerts.size(), 1u);
  EXPECT_EQ(gHookedAlerts[0], QStringLiteral("Error!|Error: short\nID1: 0x0\nID2: 0x0"));
}

TEST_F(EditorAlerts, WhereNobodyCanAnswerTheFrequencyQuestionRetriesThreeTimesThenCancels) {
  setMessageBoxRunner({});  // nobody answers: offscreen, no runner
  ASSERT_TRUE(boxesAnswerThemselves());
  VITask task;
  fillTask(task);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  ASSERT_TRUE(window.isUsable());
  window.show();
  window.setCurrentViewIndex(2);
  auto* page = static_cast<PreviewPage*>(window.page(2));
  QSignalSpy failed(task.freqImage.get(), &FreqImage::allocateFailed);
  // Every frequency image of the frame is refused.
  gQuietSize = kFrameWidth * kFrameHeight * int64_t(sizeof(float));
  // The user picks a frequency mode from the viewer's mode menu.
  QAction* frequencies = nullptr;
  ViewerToolbar* viewer = static_cast<CommonEditorPage*>(page)->toolbar();
  ASSERT_NE(viewer, nullptr);
  for (QAction* action : viewer->viewerModeButton->findChildren<QAction*>())
    if (action->text() == QStringLiteral("Preview Assist")) frequencies = action;
  ASSERT_NE(frequencies, nullptr);
  frequencies->trigger();
  ASSERT_TRUE(waitUntil([&] { return failed.count() >= 4; }));
  editor_form_fixtures::processEventsFor(200);  // time for a further retry, were there one
  // The first failure and three retries answered by themselves; then the
  // page stays as Cancel leaves it.
  EXPECT_EQ(failed.count(), 4);
  EXPECT_EQ(page->currentViewerMode(), 0);
}

}  // namespace
