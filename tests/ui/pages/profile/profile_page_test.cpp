// The noise profile page in the real editing window on a real task: task
// changes, Auto Profile and the answers of an automatic search, the size
// classes of a selection with their captions, outlines and area checks, the
// profiling hint, fine-tuning, profile files, progress, the undo shortcut,
// the menu states, the toolbar and the views' context menu. The task's
// finished signals are emitted by the tests where the engine's own answer
// does not matter.
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "engine/profiles/noise_level_record.h"
#include "engine/profiles/noise_profile_file.h"
#include "engine/profiles/profile_messages.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "tests/ui/pages/profile/profile_page_fixtures.h"
#include "ui/viewer/selection_state.h"

namespace {

using namespace profile_page_fixtures;

// The heading has to match exactly but the text only at its start, so a test can name the first
// sentence of a message and leave out the rest. The position among the recorded boxes does not
// matter.
bool contains(const std::vector<Box>& boxes, const QString& heading, const QString& start) {
  for (const Box& b : boxes)
    if (b.heading == heading && b.text.startsWith(start)) return true;
  return false;
}

// Just the opening sentences of the messages, for use as prefixes with contains; where a test
// compares the entire text it appends the remainder.
const QString kTooSmallToProfile = QStringLiteral("Too small area to build a noise profile.");
const QString kSmallAreaQuestion = QStringLiteral("The selected area is small.");

// ---- task changes

TEST_F(ProfilePageTest, TaskChangesMoveTheSevenConnectionsAndBringTheSelectionBack) {
  // Two tasks take turns in one window, and each has to get back the selection it was left with.
  // CountingTask is needed because QObject::receivers is protected.
  CountingTask first, second;
  fillTask(first);
  auto window = openWindow(first);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  ASSERT_NE(view, nullptr);

  const QRect onFirst(70, 30, 100, 90);
  view->setSelection(onFirst, false);
  fillTask(second);
  window->setTask(&second);
  const QRect onSecond(10, 10, 40, 40);
  // The second argument marks the area as found by a search. It differs between the two tasks, so
  // a switch that restored only the rectangle would be noticed.
  view->setSelection(onSecond, true);
  window->setTask(&first);
  EXPECT_TRUE(view->hasSelection());
  EXPECT_EQ(view->selectionRect(), onFirst);
  EXPECT_FALSE(view->selectionMarker);
  EXPECT_EQ(page->referenceArea, onFirst);
  window->setTask(&second);
  EXPECT_EQ(view->selectionRect(), onSecond);
  EXPECT_TRUE(view->selectionMarker);

  // Each signal reaches the page once from the current task and not at all
  // from the other: detaching the page from a task removes exactly its own.
  const char* const signals_[] = {
      SIGNAL(finishedFindBuildAndTune(FindFlatAreaError, QRect, Bool&)),
      SIGNAL(finishedBuildProfile(VITask*, Bool)),
      SIGNAL(finishedAutoFineTune(VITask*, Bool)),
      SIGNAL(finishedFineTune(VITask*, Bool)),
      SIGNAL(finishedPrepareProfileInBG(VITask*)),
      SIGNAL(taskProgressUpdated(VITask*)),
      SIGNAL(profileChanged(VITask*, Bool, Bool, Bool, Bool, Bool)),
  };
  // The counts come in the order of signals_, so two results can be compared index by index.
  auto counts = [&](const CountingTask& t) {
    std::vector<int> n;
    for (const char* signal : signals_) n.push_back(t.receiverCount(signal));
    return n;
  };
  // The slot is invoked by name on the page alone. A switch through the window would also move the
  // connections of its other listeners and blur the counts. The ASSERT leaves only this lambda,
  // which therefore has to return void.
  auto detach = [&](VITask* from, VITask* to) {
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "onTaskChanged", Q_ARG(VITask*, from), Q_ARG(VITask*, to)));
  };
  const std::vector<int> firstBefore = counts(first), secondBefore = counts(second);
  detach(&second, nullptr);
  // The first task is not the current one, so the page has no connection to it and detaching must
  // change nothing.
  detach(&first, nullptr);
  const std::vector<int> firstAfter = counts(first), secondAfter = counts(second);
  for (size_t i = 0; i < std::size(signals_); ++i) {
    SCOPED_TRACE(signals_[i]);
    // A difference of 0 would mean that the page was not connected or did not let go; more than 1
    // would mean a double connection or the loss of another receiver's.
    EXPECT_EQ(secondBefore[i] - secondAfter[i], 1);
    EXPECT_EQ(firstBefore[i] - firstAfter[i], 0);
  }
  // Attaches the page again, so the window is closed in the state it was in before the detaching,
  // and shows that connecting restores the same counts.
  detach(nullptr, &second);
  EXPECT_EQ(counts(second), secondBefore);
}

// ---- Auto Profile

TEST_F(ProfilePageTest, AutoProfileChecksTheSelectionOrTheFrameBeforeStarting) {
  // With a selection its smaller side decides and has to be at least 32, so 31 x 200 is refused.
  // Without a selection the frame itself is judged and needs 64 pixels on both sides.
  VITask task;
  fillTask(task);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);

  page->view()->setSelection(QRect(10, 10, 31, 200), false);
  boxes.clear();
  page->autoBuildProfile();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].heading, QStringLiteral("Error"));
  EXPECT_EQ(boxes[0].text, kTooSmallToProfile +
                               QStringLiteral("\n\nThe selected area should be at least 32x32 pixels large."));
  // The refusal comes before a thread is created, so the task stays idle.
  EXPECT_EQ(task.thread, nullptr);

  for (const int height : {64, 63}) {
    SCOPED_TRACE(height);
    VITask small;
    // The last argument shares one frame between all eleven pointers, so a single small frame is
    // generated per pass.
    fillTask(small, 64, height, Patch{0, 0, 64}, true);
    auto smallWindow = openWindow(small);
    ProfilePage* smallPage = pageOf(*smallWindow);
    ASSERT_FALSE(smallPage->view()->hasSelection());
    boxes.clear();
    smallPage->autoBuildProfile();
    if (height == 64) {
      EXPECT_TRUE(boxes.empty());
      ASSERT_NE(small.thread, nullptr);
      EXPECT_EQ(small.currentFunction(), VEThread::funcFindBuildAndTuneProfile);
      EXPECT_EQ(smallPage->referenceArea, ProfilePage::noArea());
      // A real search was started in this pass; it is stopped before the window and the task go
      // out of scope at the end of the pass.
      small.stopBackgroundThread(true);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].heading, QStringLiteral("Information"));
      EXPECT_EQ(boxes[0].text, QStringLiteral("Frame size is too small to find a uniform area automatically.\n"
                                              "Please select a uniform area manually."));
      EXPECT_EQ(small.thread, nullptr);
    }
  }
}

TEST_F(ProfilePageTest, AnswersToAnAutomaticSearch) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  // With sides of 150 this area is above the 128 pixels below which the small-area question is
  // asked; the other one, with 90, is below.
  const QRect found(70, 30, 150, 150);
  const QRect small(70, 30, 90, 90);

  // 1: nothing found: the message, title status and progress cleared.
  window->setTitleStatus(QStringLiteral("Profiling: 40%"), -1);
  view->setProgress(40);
  // The page answers by writing to apply while the signal is being emitted. It starts here at the
  // opposite of the expected value, so an answer that was never written would be noticed.
  Bool apply = true;
  emit task.finishedFindBuildAndTune(1, found, apply);
  EXPECT_FALSE(apply);
  EXPECT_TRUE(contains(boxes, QStringLiteral("Information"),
                       QStringLiteral("Vorn Video cannot automatically find a uniform area.")));
  EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("Profiling")));
  EXPECT_EQ(view->progress, -1);
  EXPECT_FALSE(view->hasSelection());

  // 3, answered No: the found area stays selected as a found area.
  boxes.clear();
  // The fixture's message box runner takes answers from the front of this queue, one per Confirm
  // box, so the order of the answers is the order of the questions.
  answers = {QMessageBox::No};
  apply = true;
  emit task.finishedFindBuildAndTune(3, small, apply);
  EXPECT_FALSE(apply);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Vorn Video cannot automatically find a large uniform area.")));
  EXPECT_EQ(view->selectionRect(), small);
  EXPECT_TRUE(view->selectionMarker);

  // 3, answered Yes, an area of 150 passes its check without a question.
  boxes.clear();
  // Only one Yes is queued. A second question would get the No that the runner gives on an empty
  // queue, and it would also show in the box count.
  answers = {QMessageBox::Yes};
  apply = false;
  emit task.finishedFindBuildAndTune(3, found, apply);
  EXPECT_TRUE(apply);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(page->referenceArea, found);
  // Emitted by hand because no profile is really taken here. The selection is the reference area
  // by now, so the caption gives the level without a deviation.
  emit task.profileChanged(&task, true, false, false, false, false);
  // The expected number is read from the page's own area check, since the level measured depends
  // on the noise generated in the frame.
  EXPECT_EQ(view->selectionBox->hintCaption,
            QStringLiteral("Noise Level: ") + QString::number(double(page->areaCheck->noiseMagnitude), 'f', 1));

  // 2 (found, a side under 128) asks the small-area question while warnings are on.
  for (const bool warnings : {true, false}) {
    SCOPED_TRACE(warnings);
    options.ShowProfilingWarnings = warnings;
    boxes.clear();
    answers = {QMessageBox::Yes};
    apply = true;
    emit task.finishedFindBuildAndTune(2, small, apply);
    // True on both passes, for different reasons: with the warnings on the queued Yes accepts the
    // area, with them off nothing is asked.
    EXPECT_TRUE(apply);
    EXPECT_EQ(contains(boxes, QStringLiteral("Confirm"), kSmallAreaQuestion), warnings);
  }
}

// ---- size classes

TEST_F(ProfilePageTest, SizeClassesGiveCaptionsOutlinesAndAreaChecks) {
  VITask task;
  // The frame has to hold the largest selection of the table: placed at (20, 10), 600 x 800
  // reaches 620 and 810, inside 640 x 820. Sharing one frame avoids generating eleven of this
  // size.
  fillTask(task, 640, 820, Patch{20, 10, 600}, true);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  ASSERT_EQ(page->views().size(), 4);  // Profile Assist with its three dependent views
  auto* dependent = qobject_cast<ProfilePageView*>(page->views()[1]);
  ASSERT_NE(dependent, nullptr);

  const QColor grey(192, 192, 192), darkGrey(64, 64, 64);
  const QColor red(255, 15, 15), amber(255, 208, 15), green(15, 192, 15);
  // The smaller side picks the class: 15 x 300 is refused in spite of its length, and 511 x 800 is
  // only Good while 600 x 800 is Best. Outlines grow wider with the class, from 1 to 10.
  const struct {
    int w, h;
    // The same size has two captions: the advanced mode also names the frequencies, the beginner's
    // mode gives a plain verdict.
    const char* advanced;
    const char* beginner;
    Qt::PenStyle style;
    int penWidth;
    QColor outer;
    QColor inner;
    int confirm;  // 0 refused, 1 asks (warnings on), 2 accepted
  } cases[] = {
      {15, 300, "", "", Qt::DashLine, 1, red, QColor(128, 0, 0), 0},
      {16, 16, "Size: Fine-tuning only", "Size: Too small to profile", Qt::SolidLine, 1, amber, QColor(100, 97, 2), 0},
      {40, 40, "Size: Small (High Freq)", "Size: Small", Qt::SolidLine, 2, amber, QColor(100, 97, 2), 1},
      {511, 800, "Size: Good (Ultra Low Freq)", "Size: Good", Qt::SolidLine, 8, green, QColor(0, 94, 0), 2},
      {600, 800, "Size: Best (Ultra Low Freq)", "Size: Best", Qt::SolidLine, 10, green, QColor(0, 94, 0), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.w).arg(c.h).toStdString());
    const QRect r(20, 10, c.w, c.h);
    // While dragged: the caption of the mode.
    for (const int mode : {1, 0}) {
      window->setEditorMode(mode);
      // The fields are set and the signal is emitted by hand, because selectionChanged(true) is
      // what the page gets while the mouse is still dragging; setSelection would deliver a
      // completed selection, whose caption is the noise level instead of the size.
      view->selection = r;
      view->selectionSet = true;
      emit view->selectionChanged(true);
      EXPECT_EQ(view->selectionBox->hintCaption, QLatin1String(mode == 1 ? c.advanced : c.beginner));
      EXPECT_EQ(view->selectionBox->captionColor, QColor(220, 220, 220));
      EXPECT_FALSE(view->selectionBox->textVisible);
    }
    // Complete: the outline of the class on the main view, grey on the dependent ones.
    view->setSelection(r, false);
    EXPECT_EQ(view->boxPen.style(), c.style);
    EXPECT_EQ(view->boxPen.width(), c.penWidth);
    EXPECT_EQ(view->boxPen.color(), c.outer);
    EXPECT_EQ(view->outlinePen.color(), c.inner);
    // Looks up what the dependent view draws for this size: pen style and width come from the
    // class as on the main view, but the colours are grey for each size.
    const SelectionState* state = dependent->stateForSize(c.w, c.h);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->penStyle, int(c.style));
    EXPECT_EQ(state->penWidth, c.penWidth);
    EXPECT_EQ(state->penColor, grey);
    EXPECT_EQ(state->outlineColor, darkGrey);
    QApplication::processEvents();  // the dependent views follow the main view
    ASSERT_TRUE(dependent->hasSelection());
    EXPECT_EQ(dependent->selectionRect(), r);
    EXPECT_EQ(dependent->boxPen.color(), grey);
    EXPECT_EQ(dependent->boxPen.width(), c.penWidth);
    EXPECT_EQ(dependent->boxPen.style(), c.style);
    // The noise-level caption only from 16 on both sides.
    const bool levelCaption = std::min(c.w, c.h) >= 16;
    EXPECT_EQ(view->selectionBox->captionShown && view->selectionBox->hintCaption.startsWith("Noise Level: "),
              levelCaption);
    // The area check before profiling, with the warnings on and off.
    for (const bool warnings : {true, false}) {
      options.ShowProfilingWarnings = warnings;
      boxes.clear();
      // With a Yes waiting, only the refused class can return false. The recorded boxes then tell
      // whether the area was accepted by the answer or without a question.
      answers = {QMessageBox::Yes};
      EXPECT_EQ(page->confirmProfilingArea(c.w, c.h), c.confirm != 0);
      const bool asked = contains(boxes, QStringLiteral("Confirm"), kSmallAreaQuestion);
      EXPECT_EQ(asked, c.confirm == 1 && warnings);
      EXPECT_EQ(contains(boxes, QStringLiteral("Error"), kTooSmallToProfile), c.confirm == 0);
    }
    options.ShowProfilingWarnings = true;
    // The opposite check with No: a class that asks is now turned down, while one that needs no
    // question is still accepted and leaves the answer in the queue.
    answers = {QMessageBox::No};
    EXPECT_EQ(page->confirmProfilingArea(c.w, c.h), c.confirm == 2);
  }
  // An area found by a search: blue on the main view whatever its size.
  view->setSelection(QRect(20, 10, 15, 15), true);
  // Selected by hand, 15 x 15 would be outlined in dashed red; the mark of a found area comes
  // before the size class.
  EXPECT_EQ(view->boxPen.color(), QColor(15, 15, 255));
  EXPECT_EQ(view->outlinePen.color(), QColor(15, 15, 128));
  // The dependent views keep grey as their selection colour, so they take over the found rectangle
  // without its blue.
  EXPECT_EQ(dependent->primarySelectionColor, grey);
  QApplication::processEvents();
  EXPECT_EQ(dependent->boxPen.color(), grey);
}

// ---- the profiling hint

TEST_F(ProfilePageTest, HintCaptionAndWarningBox) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  HintGraphicsItem* box = view->selectionBox;
  const QRect r(70, 30, 64, 64);
  view->setSelection(r, false);
  // A reference to the object the page itself reads, so values written here are what the next
  // updateProfilingHint works with.
  ProfileAreaCheck& check = *page->areaCheck;
  // Stands in for a finished analysis: it sets the level and withdraws the uniformity and clipping
  // warnings, so a warning wanted in a step has to be set after this call.
  auto analysed = [&](float level) {
    check.done = true;
    check.noiseMagnitude = level;
    for (bool& u : check.uniform) u = true;
    for (float& f : check.clippedFraction) f = 0.0f;
  };

  // The deviation is taken from the profile's main-sample level of 2.0: (3.0 - 2.0) / 2.0 gives
  // +50%, and a level of 1.0 gives -50%.
  analysed(3.0f);
  // The percentage appears only when the selection is not the area the profile refers to, so the
  // reference area is set to something other than r.
  page->referenceArea = ProfilePage::nullArea();
  page->updateProfilingHint();
  EXPECT_EQ(view->selectionBox->hintCaption, QStringLiteral("Noise Level: 3.0 (+50%)"));
  EXPECT_FALSE(box->textVisible);
  analysed(1.0f);
  page->updateProfilingHint();
  EXPECT_EQ(view->selectionBox->hintCaption, QStringLiteral("Noise Level: 1.0 (-50%)"));

  // No percentage: for the reference area, while a profile is built, with no main-sample level.
  analysed(3.0f);
  page->referenceArea = r;
  page->updateProfilingHint();
  EXPECT_EQ(view->selectionBox->hintCaption, QStringLiteral("Noise Level: 3.0"));
  page->referenceArea = ProfilePage::nullArea();
  // Has to be paired with endThread, which deletes the thread and marks the task idle; otherwise
  // the steps below would still count as a build in progress.
  fakeThread(task, VEThread::funcBuildAndTuneProfile, 1);
  page->updateProfilingHint();
  EXPECT_EQ(view->selectionBox->hintCaption, QStringLiteral("Noise Level: 3.0"));
  endThread(task);
  // A main-sample level of 0 cannot serve as the divisor of the deviation, so the caption gives
  // the level alone.
  makeReady(task, 0.0f);
  analysed(3.0f);
  page->updateProfilingHint();
  EXPECT_EQ(view->selectionBox->hintCaption, QStringLiteral("Noise Level: 3.0"));
  makeReady(task, 2.0f);

  // Clipped R and G; a non-uniform Cr (the profile is luma and chroma).
  analysed(3.0f);
  check.clippedFraction[0] = check.clippedFraction[1] = 0.5f;
  // No analysis runs that could derive the names from the fractions, so both are set and have to
  // agree.
  check.clippedChannels = QStringLiteral("R, G");
  page->updateProfilingHint();
  EXPECT_TRUE(box->textVisible);
  // Two names take the plural, "R, G channels"; the single Cr below has to read "Cr channel".
  EXPECT_EQ(box->text, QStringLiteral(" clipping in \n R, G channels "));
  EXPECT_EQ(box->textColor, QColor(255, 255, 0));
  EXPECT_EQ(box->textBackground.color(), QColor(255, 0, 0));
  ASSERT_EQ(task.profile->colorSpace, 1);
  analysed(3.0f);
  check.uniform[1] = false;
  check.nonUniformChannels = QStringLiteral("Cr");
  page->updateProfilingHint();
  EXPECT_TRUE(box->textVisible);
  EXPECT_EQ(box->text, QStringLiteral(" area not uniform in \n Cr channel "));

  // Warnings off: the box goes, the caption stays.
  options.ShowProfilingWarnings = false;
  page->updateProfilingHint();
  EXPECT_FALSE(box->textVisible);
  EXPECT_TRUE(view->selectionBox->captionShown);
  // Under 16 pixels, and without a selection, neither.
  view->setSelection(QRect(70, 30, 15, 40), false);
  EXPECT_FALSE(view->selectionBox->captionShown);
}

// ---- fine-tuning and files

TEST_F(ProfilePageTest, FineTuningNeedsSixteenPixelsOnBothSides) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);

  // 15 x 40 covers more pixels than the 16 x 16 accepted below but fails on one side; the limit
  // holds for each side and not for the area.
  page->view()->setSelection(QRect(70, 30, 15, 40), false);
  boxes.clear();
  page->fineTune();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].heading, QStringLiteral("Error"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Too small area for fine-tuning.\n\nThe selected area should be at least "
                                          "16x16 pixels large."));
  EXPECT_EQ(task.thread, nullptr);

  page->view()->setSelection(QRect(70, 30, 16, 16), false);
  boxes.clear();
  page->fineTune();
  EXPECT_TRUE(boxes.empty());
  ASSERT_NE(task.thread, nullptr);
  EXPECT_EQ(task.currentFunction(), VEThread::funcFineTune);
  // The accepted area has started a real thread, which must be stopped before the task is
  // destroyed.
  task.stopBackgroundThread(true);
}

// An older profile file (no noise models, no sample) that cannot be rebuilt.
void writeUnrebuildableProfile(const QString& path) {
  MemFile file(&standardAllocator);
  uint8_t header[kProfileHeaderBytes] = {'3', '0', '1', 0};
  // The marker takes two bytes and is stored low byte first.
  header[4] = uint8_t(kProfileFileMarker);
  header[5] = uint8_t(kProfileFileMarker >> 8);
  header[6] = kProfileFlagReadyValid;
  // The same byte is passed to each writeScrambled call below, so the header and the scrambled
  // parts of the file must agree on it.
  header[7] = 0x5D;
  file.write(header, sizeof header);
  // sizeof an array counts the terminating zero, so each text is written together with its end
  // mark.
  const char name[] = "Old camera", description[] = "";
  file.write(name, sizeof name);
  file.write(description, sizeof description);
  const uint8_t colorSpace = 1;
  file.write(&colorSpace, 1);
  std::vector<uint8_t> skipped(kProfileSkipBlock301 + kProfileSkipBlockBefore800, 7);
  file.writeScrambled(skipped.data(), int64_t(skipped.size()), header[7]);
  OldNoiseLevelRecord levels[9] = {};
  for (int c = 0; c < 3; ++c) file.writeScrambled(levels, sizeof levels, header[7]);
  const uint8_t one = 1;
  file.writeScrambled(&one, 1, header[7]);
  const int32_t signature = 0;
  file.write(&signature, 4);
  // A failed ASSERT marks the test as failed but returns only from this helper, which therefore
  // has to be void; the caller goes on.
  ASSERT_EQ(file.saveToFile(path.toLocal8Bit().constData()), 0);
}

TEST_F(ProfilePageTest, SaveLoadAndCameraDataFiles) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  const QString dir = folder.path();

  // A new profile proposes "clip profile.dnp" in the recent save folder; abc is saved as abc.dnp.
  page->newProfile();
  // newProfile leaves the task without a ready profile, so one is set again to have something to
  // save.
  makeReady(task, 2.0f);
  ASSERT_EQ(task.profileName, QStringLiteral("clip profile"));
  // The fixture's chooser returns this path to whatever dialog asks, so it has to be set before
  // each call that opens one. The name has no extension here, which the page must add.
  fileAnswer = dir + QStringLiteral("/abc");
  page->saveProfile();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].caption, QStringLiteral("Save Device Noise Profile As"));
  EXPECT_EQ(requests[0].folder, dir + QStringLiteral("/clip profile.dnp"));
  EXPECT_EQ(requests[0].filter, QStringLiteral("Device Noise Profile (*.dnp)"));
  EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/abc.dnp")));
  EXPECT_EQ(task.profileName, dir + QStringLiteral("/abc.dnp"));
  EXPECT_TRUE(boxes.empty());

  // The camera data of a profile loaded from /x/cam.dnp: cam.dnp proposed, cam.dnp.tif written.
  const uint8_t exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  task.profile->exifBlock.assign(exif, sizeof exif);
  // Nothing is read from this path: only its file name goes into the proposal, joined to the
  // recent save folder.
  task.profileName = QStringLiteral("/x/cam.dnp");
  fileAnswer = dir + QStringLiteral("/cam.dnp");
  page->saveProfileEXIFToFile(false);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].caption, QStringLiteral("Save EXIF From Device Noise Profile As"));
  EXPECT_EQ(requests[1].folder, dir + QStringLiteral("/cam.dnp"));
  EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/cam.dnp.tif")));
  // The chosen name already ends in .dnp, so just .tif may be appended; this catches a second .dnp
  // put in between.
  EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/cam.dnp.dnp.tif")));
  page->saveProfileEXIFToFile(true);
  EXPECT_EQ(requests[2].folder, dir + QStringLiteral("/111190712"));

  // Loading through the dialog: the saved file comes back, its folder remembered.
  fileAnswer = dir + QStringLiteral("/abc.dnp");
  // The fixture had set this folder to the same path. Emptied first, it can only get its value
  // back from the load itself.
  folders.profileOpenFolder.clear();
  page->loadProfile();
  EXPECT_FALSE(requests.back().save);
  EXPECT_EQ(requests.back().caption, QStringLiteral("Load Device Noise Profile"));
  EXPECT_EQ(folders.profileOpenFolder, dir);
  EXPECT_EQ(task.profileName, dir + QStringLiteral("/abc.dnp"));
  // A profile read from a file belongs to no area of this clip, so the reference area has to be
  // noArea after a load.
  EXPECT_EQ(page->referenceArea, ProfilePage::noArea());
  EXPECT_TRUE(boxes.empty());

  // A load that fails with 6: its message, and no wait cursor afterwards.
  const QString old = dir + QStringLiteral("/old.dnp");
  writeUnrebuildableProfile(old);
  page->loadProfile(old);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].heading, QStringLiteral("Information"));
  EXPECT_EQ(boxes[0].text, QString::fromStdString(profileLoadErrorText(old.toLocal8Bit().toStdString(), 6)));
  // The override cursor applies to the whole application, so an error path that forgot to restore
  // it would leave the wait cursor over every window.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // A missing file, through the editor window's drop path.
  boxes.clear();
  page->loadProfile(dir + QStringLiteral("/missing.dnp"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- progress, page switching

TEST_F(ProfilePageTest, ProgressInTheTitleAndOverTheView) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();

  fakeThread(task, VEThread::funcBuildAndTuneProfile, 1);
  task.thread->analysisUnitsTotal = 200;
  task.thread->analysisUnitsDone = 51;
  // The expected percent is rounded from the task's own progress, so the test does not repeat how
  // the units done are turned into a fraction.
  const int percent = int(std::lround(task.threadProgress() * 100.0));
  emit task.taskProgressUpdated(&task);
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - Profiling: %1%").arg(percent)));
  EXPECT_EQ(view->progress, percent);
  // Once a stop is requested the title names that instead of the percent, though the thread is
  // still there.
  task.stopRequested = true;
  emit task.taskProgressUpdated(&task);
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - Terminating")));
  // Past the analysis phase: only the percent goes.
  task.thread->phase = 2;
  emit task.taskProgressUpdated(&task);
  // The value -1 means that no percent is drawn over the view. The title is a separate matter and
  // keeps its last status.
  EXPECT_EQ(view->progress, -1);
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - Terminating")));
  // endThread also takes back the stop request, yet the next update must still leave the title
  // alone. Only the finished signal below removes the status.
  endThread(task);
  view->setProgress(30);
  emit task.taskProgressUpdated(&task);
  EXPECT_EQ(view->progress, -1);
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - Terminating")));

  // A finished operation stores its tag and duration: nothing in the title.
  emit task.finishedBuildProfile(&task, true);
  EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("Terminating")));
}

TEST_F(ProfilePageTest, PageSwitchingMovesTheUndoShortcutAndStopsTheProgress) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  // The undo action for fine-tuning is shown in the advanced mode only, and the test needs it
  // visible.
  window->setEditorMode(1);
  ProfilePage* page = pageOf(*window);
  MainMenu* bar = window->menu();
  QApplication::processEvents();
  ASSERT_TRUE(bar->undoFineTuningAction->isVisible());
  // Qt treats a key sequence held by two active actions as ambiguous and triggers neither, so the
  // undo keys have to move between the pages' actions and may not be held by both.
  const QList<QKeySequence> keys = bar->undoFineTuningAction->shortcuts();
  ASSERT_FALSE(keys.isEmpty());
  // The filter page's undo holds the keys while it is shown, else its stash does.
  auto filterUndoKeys = [bar] {
    QAction* a = bar->undoChangeAction;
    return a->isVisible() ? a->shortcuts() : bar->shortcutStash.value(a);
  };

  // Gives the view a percent that only the page switch can remove, since no thread runs and no
  // progress update is emitted.
  page->view()->setProgress(40);
  window->setCurrentViewIndex(2);
  ASSERT_EQ(window->currentViewIndex(), 2);
  EXPECT_EQ(page->view()->progress, -1);
  EXPECT_EQ(filterUndoKeys(), keys);
  EXPECT_TRUE(bar->undoFineTuningAction->shortcuts().isEmpty());
  window->setCurrentViewIndex(1);
  EXPECT_EQ(bar->undoFineTuningAction->shortcuts(), keys);
  // Coming back has to empty the other side again, in the action as well as in the stash;
  // otherwise the keys would have been copied instead of moved.
  EXPECT_TRUE(filterUndoKeys().isEmpty());
}

// ---- menu, toolbar, context menu

TEST_F(ProfilePageTest, MenuStates) {
  VITask task;
  fillTask(task);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  MainMenu* bar = window->menu();
  QApplication::processEvents();  // the start-up pass hides what nobody listens to
  // An action's place in this array is its place in the strings below. In the 16 x 16 row,
  // "1110111011", the fourth digit is 0 because Auto Profile needs 32 pixels, the seventh is 1
  // because 16 are enough for fine-tuning, and the eighth is 0 because there is no snapshot to
  // undo to.
  QAction* actions[] = {bar->newProfileAction,     bar->loadProfileAction,  bar->saveProfileAction,
                        bar->autoProfileAction,    bar->autoFineTuneAction, bar->profileViewerAction,
                        bar->fineTuneAction,       bar->undoFineTuningAction, bar->autoCompleteAction,
                        bar->resetFineTuningAction};
  // Per action: shown (Advanced only for the last four) and enabled, as "10" strings.
  const struct {
    bool ready;
    QRect selection;  // null: none
    bool snapshot;
    int mode;
    const char* shown;
    const char* enabled;
  } cases[] = {
      {false, QRect(), false, 1, "1111111111", "1101000000"},
      {true, QRect(), false, 1, "1111111111", "1111110011"},
      {true, QRect(), true, 1, "1111111111", "1111110111"},
      {true, QRect(70, 30, 16, 16), false, 1, "1111111111", "1110111011"},
      {true, QRect(70, 30, 31, 60), true, 1, "1111111111", "1110111111"},
      {true, QRect(70, 30, 32, 32), false, 1, "1111111111", "1111111011"},
      {false, QRect(70, 30, 40, 40), false, 1, "1111111111", "1101000000"},
      {true, QRect(70, 30, 40, 40), false, 0, "1111110000", "1111110011"},
      {true, QRect(70, 30, 15, 40), false, 1, "1111111111", "1110110011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("ready %1, %2 x %3, snapshot %4, mode %5")
                     .arg(c.ready)
                     .arg(c.selection.width())
                     .arg(c.selection.height())
                     .arg(c.snapshot)
                     .arg(c.mode)
                     .toStdString());
    window->setEditorMode(c.mode);
    if (c.ready)
      makeReady(task, 2.0f);
    else
      task.clearProfile();
    // Set after the profile has been replaced or cleared, because the flag is part of the profile
    // those calls change.
    task.profile->snapshotValid = c.snapshot;
    if (c.selection.isNull())
      page->view()->clearSelection();
    else
      page->view()->setSelection(c.selection, false);
    // Writing snapshotValid directly emits no signal, so the action states have to be recomputed
    // on request before they are read.
    window->updateControlsState();
    QString shown, enabled;
    for (QAction* a : actions) {
      shown += a->isVisible() ? '1' : '0';
      enabled += a->isEnabled() ? '1' : '0';
    }
    EXPECT_EQ(shown, QLatin1String(c.shown));
    // Hidden actions' enabled states are not looked at.
    for (int i = 0; i < 10; ++i)
      if (c.shown[i] == '1') {
        EXPECT_EQ(enabled[i], QLatin1Char(c.enabled[i])) << i;
      }
  }
  // The menu's actions reach the page.
  makeReady(task, 2.0f);
  bar->profileViewerAction->trigger();
  // The fixture replaces the viewer by a counter, so a count of 1 shows that the action reached
  // the page exactly once.
  EXPECT_EQ(viewerRuns, 1);
  bar->newProfileAction->trigger();
  EXPECT_FALSE(task.profile->ready);
  // The three that do nothing stay unconnected and hidden.
  EXPECT_FALSE(bar->autoMatchAction->isVisible());
  EXPECT_FALSE(bar->smartProfileAction->isVisible());
  EXPECT_FALSE(bar->autoProfileCalibrationTargetAction->isVisible());
}

TEST_F(ProfilePageTest, ToolbarStates) {
  VITask task;
  fillTask(task, 640, 820, Patch{20, 10, 600}, true);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  auto* toolbar = qobject_cast<ProfilePageToolbar*>(page->pageToolbar);
  ASSERT_NE(toolbar, nullptr);
  // The toolbar's method buttonsWidget() hides the form's member of the same name, so the member
  // is reached through its qualified name.
  EXPECT_EQ(toolbar->buttonsWidget(), toolbar->Ui::profilePageToolbar::buttonsWidget);
  EXPECT_FALSE(toolbar->autoMatchButton->isVisible());
  EXPECT_TRUE(toolbar->autoProfileButton->isVisible());
  EXPECT_EQ(toolbar->autoProfileButton->text().trimmed(), QStringLiteral("Auto Profile"));

  // In these rows Auto Profile depends on the selection alone: it is offered without one or from
  // 32 pixels on both sides, so 31 x 500 is refused with or without a ready profile. Auto
  // Fine-Tune follows the ready profile alone.
  const struct {
    QRect selection;
    bool ready;
    bool autoProfile;
  } cases[] = {
      {QRect(), false, true},
      {QRect(), true, true},
      {QRect(20, 10, 31, 500), false, false},
      {QRect(20, 10, 31, 500), true, false},
      {QRect(20, 10, 32, 32), false, true},
      {QRect(20, 10, 32, 32), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 x %2, ready %3").arg(c.selection.width()).arg(c.selection.height()).arg(c.ready).toStdString());
    if (c.ready)
      makeReady(task, 2.0f);
    else
      task.clearProfile();
    if (c.selection.isNull())
      page->view()->clearSelection();
    else
      page->view()->setSelection(c.selection, false);
    // Nothing asks for an update here, unlike in the menu test: the buttons have to follow the
    // profile and the selection by themselves.
    EXPECT_EQ(toolbar->autoProfileButton->isEnabled(), c.autoProfile);
    EXPECT_EQ(toolbar->autoFineTuneButton->isEnabled(), c.ready);
    EXPECT_TRUE(toolbar->loadProfileButton->isEnabled());
  }
  // Load Profile opens the file dialog of the page.
  toolbar->loadProfileButton->click();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().caption, QStringLiteral("Load Device Noise Profile"));
}

TEST_F(ProfilePageTest, ContextMenuByPointerZoneAndEditorMode) {
  VITask task;
  fillTask(task);
  makeReady(task, 2.0f);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  // The fixture records each entry with "+" when enabled and "-" when disabled. This one is
  // enabled in each row and carries its sign here; the other two get theirs in the table.
  const QString put = QStringLiteral("+&Select Area Here\tDouble Click");
  const QString tune = QStringLiteral("&Fine-Tune Using Selected Area");
  const QString profile = QStringLiteral("&Auto Profile Using Selected Area");

  // Zone 1 leaves only the placing entry, even with a selection. The other zones add the entries
  // for the area, fine-tuning only in mode 1. An area that is too small disables an entry but does
  // not remove it: 20 x 20 is enough for fine-tuning (16) but not for profiling (32), and 10 x 10
  // for neither.
  const struct {
    QRect selection;
    int zone;
    int mode;
    QStringList items;
  } cases[] = {
      {QRect(), 1, 1, {put}},
      {QRect(70, 30, 40, 40), 1, 1, {put}},
      {QRect(70, 30, 40, 40), 2, 1, {"+" + tune, "+" + profile, put}},
      {QRect(70, 30, 40, 40), -1, 1, {"+" + tune, "+" + profile, put}},
      {QRect(70, 30, 40, 40), 7, 0, {"+" + profile, put}},
      {QRect(70, 30, 20, 20), 2, 1, {"+" + tune, "-" + profile, put}},
      {QRect(70, 30, 10, 10), 2, 1, {"-" + tune, "-" + profile, put}},
      {QRect(), -1, 0, {"+" + profile, put}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("zone %1, mode %2, side %3").arg(c.zone).arg(c.mode).arg(c.selection.width()).toStdString());
    window->setEditorMode(c.mode);
    if (c.selection.isNull())
      view->clearSelection();
    else
      view->setSelection(c.selection, false);
    // Set by hand in place of a pointer moving over the view, so the point sent below does not
    // have to lie in that zone.
    view->hitZone = c.zone;
    // The runner clears the list as well, but only when a menu opens; without this a menu that
    // never came would leave the previous row's entries to be compared.
    menuItems.clear();
    emit view->customContextMenuRequested(QPoint(20, 20));
    EXPECT_EQ(menuItems, c.items);
  }
  // "Select Area Here" places the view's 192 x 192 selection around the point.
  view->clearSelection();
  view->hitZone = 1;
  // The signal carries a position in the view, so the frame's middle is converted first. Around
  // (160, 120) the 192 x 192 selection spans 64 to 256 and 24 to 216 and fits into 320 x 240
  // without being moved.
  const QPoint at = view->mapFromScene(QPointF(160, 120));
  menuChoice = QStringLiteral("&Select Area Here\tDouble Click");
  emit view->customContextMenuRequested(at);
  // While this text is set the fixture triggers the matching entry of each menu; emptied, later
  // menus are only recorded.
  menuChoice.clear();
  ASSERT_TRUE(view->hasSelection());
  EXPECT_EQ(view->selectionRect().size(), QSize(192, 192));
  // View positions are whole pixels, so converting the point there and back can shift the centre a
  // little; 2 pixels are allowed.
  EXPECT_LE(std::abs(view->selectionRect().center().x() - 160), 2);
  EXPECT_LE(std::abs(view->selectionRect().center().y() - 120), 2);

  // On a dependent view the same, with that view's zone.
  window->setEditorMode(1);
  // In another zone this 40 x 40 selection would bring three entries in the advanced mode, so the
  // single entry below shows that the zone decided.
  view->setSelection(QRect(70, 30, 40, 40), false);
  ASSERT_GE(page->views().size(), 2);
  auto* dependent = qobject_cast<ProfilePageView*>(page->views()[1]);
  dependent->hitZone = 1;
  emit dependent->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(menuItems, QStringList{put});
}

TEST_F(ProfilePageTest, ViewerStateIsKeptUnderTheProfileKeys) {
  // The stored state is written before the window is opened, because the page is expected to start
  // with it.
  store->setValue(QStringLiteral("ViewerMode_Profile"), 0);
  store->setValue(QStringLiteral("ViewerLayout_Profile"), 2);
  VITask task;
  fillTask(task);
  {
    // The window lives only inside this block, so the store is read after the page is gone and
    // must have been written by then.
    auto window = openWindow(task);
    ProfilePage* page = pageOf(*window);
    EXPECT_EQ(page->currentViewerMode(), 0);
    EXPECT_EQ(page->currentViewerLayout(), 2);
    // Mode 2 and layout 0 both differ from the stored 0 and 2, so values left over from the start
    // cannot pass for saved ones.
    page->setViewerMode(2, 0, false);
  }
  EXPECT_EQ(store->value(QStringLiteral("ViewerMode_Profile")).toInt(), 2);
  EXPECT_EQ(store->value(QStringLiteral("ViewerLayout_Profile")).toInt(), 0);
}

}  // namespace
