// The thumbnail fits, the task thumbnail's stamp rule and the builder thread.
#include "host/task/thumbnail.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <cstring>
#include <fstream>

#include "host/task/image_thumb_builder.h"
#include "host/task/source_file_stamp.h"
#include "tests/host/task/task_test_fixtures.h"

namespace {

using namespace engine_fixtures;

// Checks how thumbnail sizes are fitted, when a task thumbnail is remade, what a file's stamp
// records, and how the builder thread reports. The fits are pure arithmetic and run from tables.
// The builder tests attach a signal log before calling start, then process events on the test
// thread until calculated arrives, because the result is not delivered without that. Only after
// this do they look at the builder's target, and the logged order of signals is itself part of
// what is checked.
struct FitCase {
  int64_t sourceWidth, sourceHeight, boxWidth, boxHeight;
  int64_t width, height;
};

TEST(ThumbnailFit, BuilderFitsTheBox) {
  // The source is scaled by the side that reaches the box first, and fractions are cut off. For
  // 1000 x 333 the width gives 300 and the height 333 * 300 / 1000 = 99.9, so 99, one short of the
  // box and raised to 100. For 1000 x 500 the width would give a height of 150, so the height
  // decides instead.
  const FitCase cases[] = {
      {1000, 333, 300, 100, 300, 100},  // truncated height 99 is raised to the box
      {1000, 320, 300, 100, 300, 96},   // further short: kept
      {333, 1000, 100, 300, 100, 300},  // the same across
      {1000, 500, 300, 100, 200, 100},  // height-bound
      {100, 50, 300, 100, 200, 100},    // smaller sources are fitted up
      {0, 100, 300, 100, 0, 0},         // a side of 0: nothing to fit
      {100, 0, 300, 100, 0, 0},
      {100, 100, 0, 100, 0, 0},
      {100000, 10, 300, 100, 300, 1},   // a fitted side of 0 becomes 1
      {10, 100000, 300, 100, 1, 100},
  };
  for (const FitCase& c : cases) {
    const ThumbnailSize s = ImageThumbBuilderThread::fit(c.sourceWidth, c.sourceHeight, c.boxWidth, c.boxHeight);
    EXPECT_EQ(s.width, c.width) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(s.height, c.height) << c.sourceWidth << "x" << c.sourceHeight;
  }
}

TEST(ThumbnailFit, TaskThumbnailFitsOneNinetyByOneForty) {
  // The box is fixed, so the two box columns stay 0 and are not read. Fractions are cut here too:
  // 1080 * 190 / 1920 = 106.875 gives 106. Unlike the builder's fit, a side one short of the box
  // is not raised: 1000 * 140 / 737 = 189.96 stays 189.
  const FitCase cases[] = {
      {1000, 1000, 0, 0, 140, 140}, {1920, 1080, 0, 0, 190, 106}, {1080, 1920, 0, 0, 78, 140},
      {1000, 737, 0, 0, 189, 140},  {0, 1080, 0, 0, 0, 0},        {100000, 1, 0, 0, 190, 1},
  };
  for (const FitCase& c : cases) {
    const ThumbnailSize s = Thumbnail::fit(c.sourceWidth, c.sourceHeight);
    EXPECT_EQ(s.width, c.width) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(s.height, c.height) << c.sourceWidth << "x" << c.sourceHeight;
  }
}

// The creation time is fixed, so two stamps differ just by size or by the minute of modification.
SourceFileStamp stampOf(int64_t size, int minute) {
  SourceFileStamp s;
  s.created = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
  s.modified = QDateTime(QDate(2024, 5, 1), QTime(11, minute));
  s.size = size;
  return s;
}

uint8_t firstSample(const Image& image) { return *static_cast<const uint8_t*>(image.planes[0]); }

TEST(Thumbnail, RemadeOnlyForANewStamp) {
  Image a, b, empty;
  makeNoisyFrame(a, 1000, 1000, stUInt8, 1);
  b.allocate(1000, 1000, stUInt8, false, false, false);
  b.fillZero();
  std::memset(b.planes[0], 7, static_cast<size_t>(b.planeBytes()));

  Thumbnail thumbnail;
  const SourceFileStamp one = stampOf(10, 1), two = stampOf(10, 2);
  thumbnail.update(one, a);
  ASSERT_TRUE(thumbnail.image.hasBuffers);
  EXPECT_EQ(thumbnail.image.width, 140);
  EXPECT_EQ(thumbnail.image.height, 140);
  // The noisy source must not start with 7, the value that fills b; otherwise the checks below
  // could not tell which image the thumbnail came from.
  const uint8_t made = firstSample(thumbnail.image);
  EXPECT_NE(made, 7);
  EXPECT_TRUE(thumbnail.imageStamp == one);

  thumbnail.update(one, b);  // same stamp: kept
  EXPECT_EQ(firstSample(thumbnail.image), made);
  thumbnail.update(two, b);  // another stamp: remade
  EXPECT_EQ(firstSample(thumbnail.image), 7);
  EXPECT_TRUE(thumbnail.imageStamp == two);

  // The stamp equals the one held, so the missing pixels have to be noticed before an equal stamp
  // counts as a reason to keep the image.
  thumbnail.update(two, empty);  // no pixels: freed, stamp cleared
  EXPECT_FALSE(thumbnail.image.hasBuffers);
  SourceFileStamp cleared;
  cleared.clear();
  EXPECT_TRUE(thumbnail.imageStamp == cleared);
  thumbnail.update(two, a);  // the same stamp again, but nothing is held
  EXPECT_TRUE(thumbnail.image.hasBuffers);
}

TEST(SourceFileStamp, FileTimesAndSize) {
  const QString path = QString::fromStdString(::testing::TempDir()) + QStringLiteral("stamp_test.bin");
  {
    // The inner scope closes the stream, so all 12 bytes are in the file before its size is read.
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "twelve bytes";
  }
  const SourceFileStamp a = SourceFileStamp::fromFile(path);
  const SourceFileStamp b = SourceFileStamp::fromFile(path);
  EXPECT_EQ(a.size, 12);
  EXPECT_EQ(a.kind, 1);
  EXPECT_TRUE(a.modified.isValid());
  EXPECT_TRUE(a == b);
  SourceFileStamp c = a;
  c.size = 13;
  EXPECT_FALSE(a == c);
  c = a;
  c.modified = c.modified.addSecs(1);
  EXPECT_FALSE(a == c);
  const SourceFileStamp missing = SourceFileStamp::fromFile(path + QStringLiteral(".none"));
  EXPECT_EQ(missing.size, 0);
  EXPECT_FALSE(missing.modified.isValid());
  std::remove(path.toStdString().c_str());
}

// Signal names in the order they came.
struct ThumbBuilderSignalLog {
  // Connected without a receiver object, the lambdas run directly inside the emit, so names keeps
  // the order of emission. They capture this, so the log must stay at its address while the
  // builder can emit.
  explicit ThumbBuilderSignalLog(ImageThumbBuilder& builder) {
    QObject::connect(&builder, &ImageThumbBuilder::ready, [this] { names << QStringLiteral("ready"); });
    QObject::connect(&builder, &ImageThumbBuilder::calculated, [this](const void* d) {
      names << QStringLiteral("calculated");
      data = d;
    });
  }
  // Delivers queued calls until calculated came (at most 30 s).
  bool waitForCalculated() {
    QElapsedTimer clock;
    clock.start();
    while (!names.contains(QStringLiteral("calculated")) && clock.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return names.contains(QStringLiteral("calculated"));
  }
  QStringList names;
  const void* data = nullptr;
};

TEST(ImageThumbBuilder, BuildsOnItsThreadAndReports) {
  Image source;
  makeNoisyFrame(source, 1000, 333, stUInt8, 3);
  ImageThumbBuilder builder;
  ThumbBuilderSignalLog log(builder);
  int tag = 0;
  builder.start(&source, 300, 100, &tag);
  ASSERT_TRUE(log.waitForCalculated());
  // No events are processed after the wait, so the closing ready must arrive in the same round of
  // delivery as calculated.
  EXPECT_EQ(log.names, (QStringList{"ready", "calculated", "ready"}));
  EXPECT_EQ(log.data, &tag);
  EXPECT_EQ(builder.thread, nullptr);
  EXPECT_EQ(builder.target.width, 300);
  EXPECT_EQ(builder.target.height, 100);
  EXPECT_NE(builder.target.signature, 0u);
  EXPECT_NE(builder.target.signature, kSignatureStale);

  Image reference;
  source.downscaleTo(reference, 300, 100);
  EXPECT_TRUE(samePixels(builder.target, reference));
}

TEST(ImageThumbBuilder, ANewStartServesTheLatestRequest) {
  Image first, second;
  makeNoisyFrame(first, 640, 480, stUInt8, 4);
  makeNoisyFrame(second, 480, 640, stUInt8, 5);
  ImageThumbBuilder builder;
  ThumbBuilderSignalLog log(builder);
  int a = 0, b = 0;
  builder.start(&first, 190, 140, &a);
  builder.start(&second, 190, 140, &b);  // waits for the first thread
  ASSERT_TRUE(log.waitForCalculated());
  // Gives a late report from the first request the chance to show up as a second calculated in the
  // log.
  QCoreApplication::processEvents();
  EXPECT_EQ(log.names, (QStringList{"ready", "calculated", "ready"}));
  EXPECT_EQ(log.data, &b);
  // The second source is upright: 480 * 140 / 640 = 105. The first would have given a width of
  // 186, so the size also tells which one was served.
  EXPECT_EQ(builder.target.width, 105);
  EXPECT_EQ(builder.target.height, 140);
}

TEST(ImageThumbBuilder, StopWithoutThreadOnlyReportsReady) {
  ImageThumbBuilder builder;
  ThumbBuilderSignalLog log(builder);
  builder.stop();
  EXPECT_EQ(log.names, (QStringList{"ready"}));

  // With a thread: it is waited for, its result not reported.
  Image source;
  makeNoisyFrame(source, 640, 480, stUInt8, 6);
  builder.start(&source, 190, 140, nullptr);
  builder.stop();
  QCoreApplication::processEvents();
  // The start and the stop after it add one ready between them and no calculated, even once the
  // queued events have been delivered.
  EXPECT_EQ(log.names, (QStringList{"ready", "ready"}));
  EXPECT_EQ(builder.thread, nullptr);
}

TEST(ImageThumbBuilder, ZeroSidedSourceGivesAnEmptyTarget) {
  Image source;
  source.allocate(0, 480, stUInt8, false, false, false);
  ImageThumbBuilder builder;
  // The target starts with buffers, so finding it empty later proves that the build cleared an old
  // thumbnail.
  builder.target.allocate(10, 10, stUInt8, false, false, false);
  ThumbBuilderSignalLog log(builder);
  builder.start(&source, 300, 100, nullptr);
  ASSERT_TRUE(log.waitForCalculated());
  EXPECT_FALSE(builder.target.hasBuffers);
  EXPECT_EQ(builder.target.width, 0);
}

}  // namespace
