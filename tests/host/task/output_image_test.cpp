/*
 * Checks which signals an OutputImage emits, in what order, and what it holds after a reset, a
 * filter run, new save parameters or a change of settings or source. The first test is a table:
 * every row builds a fresh image, brings it to a starting state, attaches a log and runs one
 * operation, while the engine, profile and source frame are shared through the fixture. The global
 * options pointer decides the save values a new image starts with, so that test sets it before
 * constructing one. The second test filters through a VEThread and compares the pixels with a
 * direct engine call.
 */
#include "host/task/output_image.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "host/task/ve_thread.h"
#include "tests/host/task/task_test_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

using namespace engine_fixtures;
using namespace task_fixtures;

// The four signals in the order they came.
class SignalLog {
 public:
  // The connections have no receiver object, so they last as long as the image does. The lambdas
  // write through this, so the log must stay alive and in place while the image can still emit.
  explicit SignalLog(OutputImage& image) {
    QObject::connect(&image, &OutputImage::beforeImageChanged, [this] { names.push_back("before"); });
    QObject::connect(&image, &OutputImage::imageChanged, [this] { names.push_back("image"); });
    QObject::connect(&image, &OutputImage::notSavedChanged, [this] { names.push_back("notSaved"); });
    QObject::connect(&image, &OutputImage::saveParamsChanged, [this] { names.push_back("params"); });
  }
  std::vector<std::string> names;
};

// The members are public because the table's operations reach them through an OutputImageTest
// reference; protected access through the base type is not allowed from the derived class that
// TEST_F generates.
class OutputImageTest : public ::testing::Test {
 public:
  void SetUp() override {
    profile_.copyFrom(measuredProfile());
    attach(engine_, profile_, settings_);
    makeNoisyFrame(source_, 96, 80, stUInt8, 4);
    // Set after the frame is made, as a marker that lets the test see whether file information
    // travels from the source to the output.
    source_.xResolution = 300.0f;
  }
  // SignalOrder leaves the global pointer aimed at a local options object, which is gone once the
  // test body returns.
  void TearDown() override { globalOptions = savedOptions_; }

  bool filterInto(OutputImage& out) { return out.filter(&engine_, source_, stUInt8); }

  // Declared before the engine, so the profile and settings are destroyed after it.
  NoiseProfile profile_;
  FilterSettings settings_ = spatialSettings();
  FilterEngine engine_;
  ImageIO source_;
  VornVideoOptions* savedOptions_ = globalOptions;
};

TEST_F(OutputImageTest, SignalOrder) {
  VornVideoOptions options(nullptr);
  // Both values differ from the 0 an image starts with when there are no preferences, so a reset
  // that reads them is a visible change and emits "params".
  options.outputSaveParams[0] = 5;
  options.outputSaveParams[1] = 6;
  struct Case {
    const char* name;
    // The state before the operation: filtered (and not saved), a path, the preferences' save values.
    bool filtered;
    bool saved;
    const char* path;
    bool withPreferences;
    std::function<void(OutputImageTest&, OutputImage&)> operation;
    // Compared as a whole, so a missing, repeated or reordered signal fails the row.
    std::vector<std::string> emitted;
    bool filteredAfter;
    bool notSavedAfter;
  };
  // The present flags decide which fields count: a row can pass a new path or value with its flag
  // off and expect no effect.
  auto saveParams = [](const char* path, bool pathPresent, int32_t v1, bool v1Present) {
    OutputImageSaveParams p;
    p.path = path;
    p.pathPresent = pathPresent;
    p.value1 = v1;
    p.value1Present = v1Present;
    return p;
  };
  // The "notSaved" signal follows a change of the flag, not the operation: filtering an empty
  // image turns it from false to true and emits, filtering again leaves it true and stays silent.
  // A failed filter still emits "before" and "image", even with nothing held, and drops an image
  // held before. Changed settings drop the image without "params", while a changed source also
  // emits "params" when a path was set.
  const Case cases[] = {
      {"reset of an empty image", false, false, "", false, [](auto&, OutputImage& o) { o.reset(); }, {}, false,
       false},
      {"reset of a filtered image with a path", true, false, "/out/a.tif", false,
       [](auto&, OutputImage& o) { o.reset(); }, {"before", "image", "params", "notSaved"}, false, false},
      {"reset to other preference values", false, false, "", true, [](auto&, OutputImage& o) { o.reset(); },
       {"params"}, false, false},
      {"filter succeeds", false, false, "", false, [](OutputImageTest& t, OutputImage& o) { t.filterInto(o); },
       {"before", "image", "notSaved"}, true, true},
      {"filter again", true, false, "", false, [](OutputImageTest& t, OutputImage& o) { t.filterInto(o); },
       {"before", "image"}, true, true},
      {"filter fails", true, false, "", false,
       [](OutputImageTest& t, OutputImage& o) {
         t.engine_.setNoiseProfile(nullptr);  // the engine refuses
         EXPECT_FALSE(t.filterInto(o));
       },
       {"before", "image", "notSaved"}, false, false},
      {"filter fails with nothing held", false, false, "", false,
       [](OutputImageTest& t, OutputImage& o) {
         ImageIO empty;
         EXPECT_FALSE(o.filter(&t.engine_, empty, stUInt8));
       },
       {"before", "image"}, false, false},
      {"save parameters, nothing present", true, true, "/out/a.tif", false,
       [&](auto&, OutputImage& o) { o.setSaveParams(saveParams("/out/b.tif", false, 9, false)); }, {}, true, false},
      {"save parameters, the same path", true, true, "/out/a.tif", false,
       [&](auto&, OutputImage& o) { o.setSaveParams(saveParams("/out/a.tif", true, 0, false)); }, {}, true, false},
      {"save parameters, a new path", true, true, "/out/a.tif", false,
       [&](auto&, OutputImage& o) { o.setSaveParams(saveParams("/out/b.tif", true, 0, false)); },
       {"params", "notSaved"}, true, true},
      {"save parameters, a value, not filtered", false, false, "", false,
       [&](auto&, OutputImage& o) { o.setSaveParams(saveParams("", false, 9, true)); }, {"params"}, false, false},
      {"settings changed by background profiling", true, false, "", false,
       [](auto&, OutputImage& o) { o.onFilterParamsChanged(true); }, {}, true, true},
      {"settings changed", true, false, "/out/a.tif", false,
       [](auto&, OutputImage& o) { o.onFilterParamsChanged(false); }, {"before", "image", "notSaved"}, false, false},
      {"settings changed with nothing held", false, false, "", false,
       [](auto&, OutputImage& o) { o.onFilterParamsChanged(false); }, {}, false, false},
      {"source changed", true, false, "/out/a.tif", false, [](auto&, OutputImage& o) { o.onSrcImageChanged(); },
       {"before", "image", "params", "notSaved"}, false, false},
      {"source changed with nothing held", false, false, "", false,
       [](auto&, OutputImage& o) { o.onSrcImageChanged(); }, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have left the preferences set; without this the new image would start
    // with 5 instead of 0.
    globalOptions = nullptr;
    // The engine is shared by the rows, and the "filter fails" row takes its profile away.
    engine_.setNoiseProfile(&profile_);
    OutputImage out;
    EXPECT_EQ(out.saveValue1, 0);
    if (c.filtered) {
      ASSERT_TRUE(filterInto(out));
    }
    if (*c.path) out.setSaveParams(saveParams(c.path, true, 0, false));
    // This has to follow setSaveParams, because a new path on a filtered image marks it as not
    // saved again.
    if (c.saved) out.notSaved = false;  // as after the task saved the image
    // Set after construction, so the image still carries the values from before and the reset
    // finds different ones.
    if (c.withPreferences) globalOptions = &options;
    // Attached last, so the signals from building the starting state are not logged.
    SignalLog log(out);
    c.operation(*this, out);
    EXPECT_EQ(log.names, c.emitted);
    EXPECT_EQ(out.filtered, c.filteredAfter);
    EXPECT_EQ(out.notSaved, c.notSavedAfter);
    EXPECT_EQ(out.holdsImage(), c.filteredAfter);
    if (c.filteredAfter) {
      EXPECT_EQ(out.outputFrame.width, 96);
      EXPECT_EQ(out.outputFrame.xResolution, 300.0f);  // the source's file information came along
    }
  }
  // The values the preferences gave.
  globalOptions = &options;
  OutputImage out;
  EXPECT_EQ(out.saveValue1, 5);
  EXPECT_EQ(out.saveValue2, 6);
  // The helper fills in no second value, so saveValue2 keeps the 6 taken from the preferences at
  // construction.
  out.setSaveParams(saveParams("/out/c.tif", true, 7, true));
  EXPECT_EQ(out.savePath, QString("/out/c.tif"));
  EXPECT_EQ(out.saveValue1, 7);
  EXPECT_EQ(out.saveValue2, 6);
}

// The task's filter operation fills the output image with exactly what the
// engine's whole-frame spatial filter gives, and its signals reach this
// thread queued.
TEST_F(OutputImageTest, FilterOperationEqualsTheEngineBitForBit) {
  for (int32_t sampleType : {stUInt8, stUInt16, stFloat}) {
    SCOPED_TRACE(sampleType);
    // A fresh image for each sample type makes the flag go from false to true every time, which is
    // why one notSavedChanged is expected per run.
    OutputImage out;
    QSignalSpy before(&out, &OutputImage::beforeImageChanged);
    QSignalSpy changed(&out, &OutputImage::imageChanged);
    QSignalSpy notSaved(&out, &OutputImage::notSavedChanged);
    // The thread gets the same profile and settings that SetUp attached to engine_; with different
    // ones the pixel comparison below would mean nothing.
    VEThread thread(VEThread::funcFilter, profile_, settings_, nullptr);
    thread.startFilter(&source_, &out, sampleType, false, false, true, 0);
    finish(thread);
    ASSERT_TRUE(thread.result);
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(notSaved.count(), 1);
    ASSERT_TRUE(out.filtered);

    Image expected;
    // The expected frame is computed by the fixture's own engine after the thread has finished,
    // from the same source frame.
    ASSERT_TRUE(engine_.filterImageSpatial(source_, expected, sampleType));
    EXPECT_EQ(out.outputFrame.sampleType, sampleType);
    EXPECT_TRUE(samePixels(out.outputFrame, expected));
  }
}

}  // namespace
