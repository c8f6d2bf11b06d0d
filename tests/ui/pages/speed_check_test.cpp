// The side panels' speed check: the ring of remembered results, GPU errors,
// a reset while a measurement runs (also run under ThreadSanitizer), and one
// real measurement of a 64 x 64 frame.
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include "tests/ui/pages/panel_fixtures.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"

#ifdef VV_TSAN_BUILD
// Qt 5 is not built for the thread checker: its event queue hands events over
// under a lock the checker cannot see, so the queue's allocations, the posted
// events and the thread object's wait condition seem unsynchronised. Accesses
// in our code are still checked; the runner orders its reports by a lock of
// its own and the panel changes the benchmark only after the runner's thread
// has ended. The window's update checker thread wakes through a descriptor
// its event loop made under Qt's lock, which the checker cannot see either.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n"
         "race:libglib-2.0.so\n"
         "race:libQt5Gui.so\n"
         "race:libQt5Widgets.so\n"
         "race:QWaitCondition::~QWaitCondition\n"
         "race:QEvent::type\n"
         "race:QtPrivate::QSlotObject\n"
         "deadlock:libQt5Core.so\n"
         "called_from_lib:libfontconfig.so\n";
}
#endif

using namespace panel_fixtures;

namespace {

TEST(SpeedResultRingTest, SixtyFourNewestAreFoundNewestFirst) {
  SpeedResultRing ring;
  EXPECT_TRUE(ring.find(0).isEmpty());  // nothing written yet, not even key 0
  for (uint32_t key = 1; key <= 65; ++key) ring.store(key, QStringLiteral("r%1").arg(key));
  EXPECT_TRUE(ring.find(1).isEmpty());  // the 65th overwrote the first
  for (uint32_t key = 2; key <= 65; ++key) EXPECT_EQ(ring.find(key), QStringLiteral("r%1").arg(key)) << key;
  EXPECT_TRUE(ring.find(99).isEmpty());
  // After another full turn every one of the newest 64 is still found.
  for (uint32_t key = 100; key < 164; ++key) ring.store(key, QStringLiteral("s%1").arg(key));
  for (uint32_t key = 100; key < 164; ++key) EXPECT_EQ(ring.find(key), QStringLiteral("s%1").arg(key)) << key;
  // A newer duplicate wins.
  ring.store(120, QStringLiteral("newer"));
  EXPECT_EQ(ring.find(120), QStringLiteral("newer"));
}

class SpeedCheckTest : public PanelWindowTest {};

TEST_F(SpeedCheckTest, AGpuErrorIsShownButNotRemembered) {
  open(1, false, nullptr, false);
  PreviewPageSidePanel* p = advanced();
  const int64_t written = p->speedResultRing().written;
  QMetaObject::invokeMethod(p, "onBenchmarkMeasured", Q_ARG(bool, true));
  EXPECT_EQ(p->speedResult->text(), QStringLiteral("GPU error occurred"));
  EXPECT_EQ(p->speedResultRing().written, written);
  p->resetBenchmark();
  EXPECT_TRUE(p->speedResult->text().isEmpty());
}

TEST_F(SpeedCheckTest, AResetDuringAMeasurementWaitsForItsThread) {
  open(1, false, nullptr, false);
  PreviewPageSidePanel* p = advanced();
  QSignalSpy measured(p->runner(), &BenchmarkRunner::measured);
#ifdef VV_TSAN_BUILD
  const int rounds = 1;  // the job's set-up alone takes minutes under the thread checker
#else
  const int rounds = 3;
#endif
  for (int round = 0; round < rounds; ++round) {
    QMetaObject::invokeMethod(p, "measureButtonClick");
    EXPECT_TRUE(p->runner()->isRunning());
    EXPECT_FALSE(p->checkSpeedButton->isEnabledTo(p));
    p->resetBenchmark();
    EXPECT_FALSE(p->runner()->isRunning());
    EXPECT_TRUE(p->checkSpeedButton->isEnabledTo(p));
  }
  settle(100);
  EXPECT_EQ(measured.count(), 0);  // a stopped job reports no result
}

TEST_F(SpeedCheckTest, OneRealMeasurementShowsFramesPerSecond) {
  open(1, false, nullptr, false);
  PreviewPageSidePanel* p = advanced();
  // The "Check Speed" button's slot (the window keeps the page disabled without a profile).
  QMetaObject::invokeMethod(p, "measureButtonClick");
  ASSERT_TRUE(waitUntil([&] { return !p->runner()->isRunning(); }, 240000));
  settle(20);
  EXPECT_TRUE(p->speedResult->text().endsWith(QStringLiteral("frames/sec"))) << qPrintable(p->speedResult->text());
  EXPECT_EQ(testFrameDefaults.width, 64);
  EXPECT_EQ(testFrameDefaults.height, 64);
  EXPECT_EQ(p->speedResultRing().written, 1);
  // The same state shows the remembered rate again without a measurement.
  const QString shown = p->speedResult->text();
  const FilterSettings measuredSettings = current();
  FilterSettings s = measuredSettings;
  s.spatialFilterOn = 1;
  s.channelReductionAmounts[0] = s.channelReductionAmounts[0] > 0.5f ? 0.2f : 0.9f;
  show(s);
  EXPECT_TRUE(p->speedResult->text().isEmpty());
  show(measuredSettings);
  EXPECT_EQ(p->speedResult->text(), shown);
}

}  // namespace
