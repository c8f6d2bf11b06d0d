// The filter preview on a real task: eleven small noisy frames, a profile
// measured by the analysis, and a page stand-in that asks for a preview with
// requestStart, starts it on readyToStartPreview and reads the results after
// finishedFilterPreview.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstring>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace task_fixtures;
using namespace vitask_fixtures;

#ifdef VV_TSAN_BUILD
// The fixed areas used below fit this size as well. The one at (32, 32) with 96 by 64 ends at
// column 127, the last one, so a narrower frame would clip it and break the size checks.
constexpr int64_t kPreviewWidth = 128, kPreviewHeight = 112;
#else
constexpr int64_t kPreviewWidth = 192, kPreviewHeight = 160;
#endif

// Factory settings: the temporal filter at radius 2 and the spatial filter.
FilterSettings temporalSettings() {
  // Adaptation is the only departure from the factory values. With it off, the temporal pass has
  // no adaptive step, and a direct engine run can be compared pixel by pixel.
  FilterSettings s = factoryFilterSettings;
  s.adaptToChangingNoise = 0;
  return s;
}

bool samePixels(const Image& a, const Image& b) { return engine_fixtures::samePixels(a, b); }

// The rectangle of image (covering imageArea) at area, as its own image.
void copyOut(const Image& image, const QRect& imageArea, const QRect& area, Image& out) {
  // The image's first pixel is imageArea's top left corner, so frame coordinates are shifted by
  // it: column 40 of the frame is column 8 of an image that starts at 32. The area has to lie
  // inside imageArea.
  image.extractRegion(area.left() - imageArea.left(), area.top() - imageArea.top(), area.width(), area.height(),
                      out, image.sampleType);
}

// requestStart carries no area, so ask() stores area and channel first and the ready handler
// passes them on to start. Results and progress are appended in the order they arrive, which lets
// a test tell a failed request from the one that replaced it.
class Page {
 public:
  explicit Page(VITask& task, int64_t cacheLimit = PreviewResultCache::kDefaultByteLimit)
      : task_(task), preview(new VIPreview(&owner, cacheLimit)) {
    QObject::connect(preview, &VIPreview::readyToStartPreview, &owner,
                     [this] { preview->start(&task_, area_, channel_); });
    // owner is the context of these connections, so they end with it and a test can cut one by
    // naming it.
    QObject::connect(preview, &VIPreview::finishedFilterPreview, &owner, [this](bool ok, uint32_t hash) {
      results.push_back({ok, hash});
    });
    QObject::connect(preview, &VIPreview::progressChanged, &owner, [this](float p) { progress.push_back(p); });
  }
  // Asks for a preview and waits for its end; false when none came.
  bool show(const QRect& area, int32_t channel) {
    ask(area, channel);
    // Counts on no result arriving inside ask(): even a cached preview ends through an event. A
    // result delivered at once would already be in the size, and this would wait for one more.
    return waitForResults(results.size() + 1);
  }
  void ask(const QRect& area, int32_t channel) {
    area_ = area;
    channel_ = channel;
    preview->requestStart();
  }
  bool waitForResults(size_t n) {
    // The result alone is not enough. The thread pointer has to be cleared too, so that a test can
    // read the counters or start again with no pass left over.
    return waitUntil([&] { return results.size() >= n && !preview->thread; });
  }
  bool lastOk() const { return !results.empty() && results.back().first; }

  VITask& task_;
  // Must stay ahead of preview: members are initialized in this order, and preview takes the
  // address of owner as its parent. Destroying owner deletes preview.
  QObject owner;
  VIPreview* preview;  // a child of owner
  QRect area_;
  int32_t channel_ = 0;
  // Success and hash. The hash is the signature of the previewed frame on success and 0 on
  // failure.
  std::vector<std::pair<bool, uint32_t>> results;
  std::vector<float> progress;
};

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    task.setFrames(clip.pointers);
    task.setProfile(measuredProfile(), QStringLiteral("clip profile"));
    task.currentVariant->setPreset(temporalSettings(), QStringLiteral("clip preset"));
  }
  const Image& current() const { return *task.frame(task.currentFrameIndex); }

  OptionsScope options;
  // Declared before task, so the frames behind its pointers are destroyed after the task.
  ClipFrames clip{kPreviewWidth, kPreviewHeight};
  VITask task;
};

TEST_F(Preview, ChannelZeroEqualsTheEnginesTwoPassesRunDirectly) {
  Page page(task);
  const QRect area(40, 24, 64, 56);
  ASSERT_TRUE(page.show(area, 0));
  ASSERT_TRUE(page.lastOk());
  EXPECT_EQ(page.results.back().second, current().signature);
  EXPECT_EQ(page.preview->requestedArea, area);
  // One thread for each pass: the temporal one over the whole frame, then the spatial one over the
  // area.
  EXPECT_EQ(page.preview->temporalThreadsCreated, 1);
  EXPECT_EQ(page.preview->spatialThreadsCreated, 1);
  const Image& shown = *page.preview->previewImage;
  ASSERT_EQ(shown.width, area.width());
  ASSERT_EQ(shown.height, area.height());
  ASSERT_EQ(shown.sampleType, stUInt8);
  // Checks the range only; reports need not rise here. The last one has to be exactly 1.
  for (size_t i = 1; i < page.progress.size(); ++i) {
    EXPECT_GE(page.progress[i], 0.0f);
    EXPECT_LE(page.progress[i], 1.0f);
  }
  EXPECT_EQ(page.progress.back(), 1.0f);

  // The same two passes on an engine of our own.
  NoiseProfile profile;
  // A copy, so that dropping the samples leaves the task's own profile as it was.
  profile.copyFrom(*task.profile);
  profile.dropSamples();
  const FilterSettings settings = temporalSettings();
  FilterEngine engine;
  // The engine works with this profile and these settings, both declared before it and so
  // destroyed after it.
  engine_fixtures::attach(engine, profile, settings);
  engine.hostRender = 0;
  Image* window[5];
  // Radius 2 takes 2 * 2 + 1 = 5 frames: 3 to 7, centred on frame 5.
  for (int k = 0; k < 5; ++k) window[k] = task.frame(3 + k);
  Image temporal;
  std::vector<float> map(static_cast<size_t>(kPreviewWidth * kPreviewHeight));
  ASSERT_EQ(engine.temporalPreview(window, &temporal, map.data(), nullptr, nullptr), 1);
  Image input;
  // The temporal pass needs the whole frame, the spatial pass only the area. Cutting it out as
  // float avoids rounding to 8 bits between the two.
  temporal.extractRegion(area.left(), area.top(), area.width(), area.height(), input, stFloat);
  std::vector<float> cropped;
  // bottom() and right() of a QRect are inclusive, hence the <=. Rows 24 to 79 and columns 40 to
  // 103 give 56 * 64 = 3,584 values, and at a width of 192 the first one is map[24 * 192 + 40] =
  // map[4648].
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      cropped.push_back(map[static_cast<size_t>(y * kPreviewWidth + x)]);
    }
  }
  Image expected;
  // The cropped map has to match the input pixel for pixel, because the spatial pass reads it
  // alongside the area and no longer knows the frame's width.
  ASSERT_TRUE(engine.filterFrameSpatial(input, input, expected, stUInt8, cropped.data(), nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(samePixels(shown, expected));
}

TEST_F(Preview, AnIdenticalSecondStartCompletesFromTheCacheWithoutAThread) {
  Page page(task);
  const QRect area(16, 16, 64, 64);
  ASSERT_TRUE(page.show(area, 0));
  ASSERT_TRUE(page.lastOk());
  Image first;
  // A deep copy is needed for the comparison, since the next request sets previewImage again.
  first.copyFrom(*page.preview->previewImage);

  QSignalSpy running(page.preview, &VIPreview::isRunningChanged);
  page.ask(area, 0);
  EXPECT_EQ(page.preview->thread, nullptr);  // completes through the completion event
  ASSERT_TRUE(page.waitForResults(2));
  EXPECT_TRUE(page.lastOk());
  EXPECT_EQ(page.results.back().second, current().signature);
  // The counters run over the preview's whole life, so 1 here is still the thread of the first
  // request.
  EXPECT_EQ(page.preview->temporalThreadsCreated, 1);
  EXPECT_EQ(page.preview->spatialThreadsCreated, 1);
  EXPECT_TRUE(samePixels(*page.preview->previewImage, first));
  EXPECT_EQ(page.progress.back(), 1.0f);
  EXPECT_EQ(running.count(), 1);  // the end only
}

TEST_F(Preview, ASpatialOnlyChangeReusesTheTemporalResult) {
  Page page(task);
  const QRect area(32, 32, 96, 64);
  ASSERT_TRUE(page.show(area, 0));
  Image before;
  before.copyFrom(*page.preview->previewImage);

  FilterSettings changed = *task.currentVariant->currentSettings;
  // An amount used by the spatial filter alone, so the stored temporal result stays valid and only
  // the second pass has to run again.
  changed.channelReductionAmounts[0] = 0.9f;
  task.currentVariant->setSettings(changed, true);
  page.progress.clear();
  ASSERT_TRUE(page.show(area, 0));
  ASSERT_TRUE(page.lastOk());
  EXPECT_EQ(page.preview->temporalThreadsCreated, 1);
  EXPECT_EQ(page.preview->spatialThreadsCreated, 2);
  // With the temporal pass skipped, the spatial pass gets the whole progress range instead of its
  // estimated share.
  EXPECT_EQ(page.preview->spatialShare, 1.0f);
  EXPECT_FALSE(samePixels(*page.preview->previewImage, before));
  // Progress runs from 0 to 1 within the spatial pass.
  ASSERT_FALSE(page.progress.empty());
  for (size_t i = 1; i < page.progress.size(); ++i) EXPECT_GE(page.progress[i], page.progress[i - 1]);
  EXPECT_EQ(page.progress.back(), 1.0f);

  // Back to the first settings: both results come from the caches.
  FilterSettings original = changed;
  // Only this amount is put back, which makes the settings equal to the first ones. The cache has
  // to recognise them by their values, as nothing else links the two requests.
  original.channelReductionAmounts[0] = temporalSettings().channelReductionAmounts[0];
  task.currentVariant->setSettings(original, true);
  ASSERT_TRUE(page.show(area, 0));
  EXPECT_EQ(page.preview->spatialThreadsCreated, 2);
  EXPECT_TRUE(samePixels(*page.preview->previewImage, before));
}

TEST_F(Preview, SmallAreasRunOnWholeTilesAndAreCutBack) {
  Page page(task);
  const int64_t t = task.engine->spatialTileSize(0);
  ASSERT_GT(t, 0);
  // Only 40 columns wide, and not lined up with the tiles on the left.
  const QRect small(30, 8, 40, 100);
  ASSERT_TRUE(page.show(small, 0));
  ASSERT_TRUE(page.lastOk());
  ASSERT_EQ(page.preview->previewImage->width, 40);
  ASSERT_EQ(page.preview->previewImage->height, 100);
  // The widening stays internal: the area reported here is the one asked for, not the tiles it ran
  // on.
  EXPECT_EQ(page.preview->processingArea, small);
  Image cut;
  cut.copyFrom(*page.preview->previewImage);

  // The tile-aligned area the small one was widened to, asked for directly.
  const int right = static_cast<int>(std::min<int64_t>(t * ((small.right() + t) / t) - 1, kPreviewWidth - 1));
  const int bottom = static_cast<int>(std::min<int64_t>(t * ((small.bottom() + t) / t) - 1, kPreviewHeight - 1));
  const QRect tiles(QPoint(static_cast<int>(small.left() / t * t), static_cast<int>(small.top() / t * t)),
                    QPoint(right, bottom));
  ASSERT_GE(tiles.width(), 48);
  ASSERT_GE(tiles.height(), 48);
  ASSERT_TRUE(page.show(tiles, 0));
  ASSERT_TRUE(page.lastOk());
  Image expected;
  // Equal pixels show that the small request really ran on the whole tiles and was cut afterwards.
  // Filtering the 40 columns alone would see other surroundings at the edges.
  copyOut(*page.preview->previewImage, tiles, small, expected);
  EXPECT_TRUE(samePixels(cut, expected));
}

TEST_F(Preview, FrequencyChannelsGiveImagesOfTheRequestedSize) {
  Page page(task);
  const QRect area(20, 30, 60, 50);
  for (int32_t channel = 1; channel <= 4; ++channel) {
    ASSERT_TRUE(page.show(area, channel)) << channel;
    ASSERT_TRUE(page.lastOk()) << channel;
    const Image& image = *page.preview->channelImage;
    EXPECT_EQ(image.width, area.width()) << channel;
    EXPECT_EQ(image.height, area.height()) << channel;
    EXPECT_EQ(image.sampleType, stFloat) << channel;
    EXPECT_FALSE(image.grey) << channel;
    // The filtered preview is delivered along with the channel image, at the same size.
    EXPECT_EQ(page.preview->previewImage->width, area.width()) << channel;
  }
  // The channel images come back from the cache too.
  Image stored;
  // The loop leaves the image of channel 4, so the repeated request has to name that channel to be
  // comparable.
  stored.copyFrom(*page.preview->channelImage);
  const int64_t threads = page.preview->spatialThreadsCreated;
  ASSERT_TRUE(page.show(area, 4));
  EXPECT_EQ(page.preview->spatialThreadsCreated, threads);
  EXPECT_TRUE(samePixels(*page.preview->channelImage, stored));
}

TEST_F(Preview, ChannelFourOfASinglePlaneFrameIsGrey) {
  ImageIO grey[11];
  ImageIO* pointers[11];
  for (int i = 0; i < 11; ++i) {
    // The last argument makes the frame a single plane.
    engine_fixtures::makeNoisyFrame(grey[i], kPreviewWidth, kPreviewHeight, stUInt8, 70 + static_cast<uint32_t>(i),
                                    true);
    pointers[i] = &grey[i];
  }
  // Replaces the colour frames from SetUp, and has to come before the page asks for a preview.
  task.setFrames(pointers);
  Page page(task);
  const QRect area(8, 8, 64, 64);
  ASSERT_TRUE(page.show(area, 4));
  ASSERT_TRUE(page.lastOk());
  const Image& image = *page.preview->channelImage;
  EXPECT_EQ(image.width, area.width());
  EXPECT_EQ(image.height, area.height());
  EXPECT_TRUE(image.grey);
  // A single plane has one component, so the second slot stays null. Code that walks the
  // components has to allow for that.
  EXPECT_EQ(page.preview->componentImages[1], nullptr);
}

TEST_F(Preview, MissingNeighboursAreZeroFilled) {
  // At radius 2 the first frame has no neighbours at -2 and -1. The preview still has to succeed
  // and report the signature of frame 0.
  task.setCurrentFrame(0);
  Page page(task);
  ASSERT_TRUE(page.show(QRect(0, 0, 64, 64), 0));
  EXPECT_TRUE(page.lastOk());
  EXPECT_EQ(page.results.back().second, task.frame(0)->signature);
  EXPECT_EQ(page.preview->previewImage->width, 64);
}

TEST_F(Preview, RequestStartDuringAPassCancelsIt) {
  Page page(task);
  QSignalSpy ready(page.preview, &VIPreview::readyToStartPreview);
  // Starts directly and skips requestStart, so a pass is under way before any event is processed.
  page.preview->start(&task, QRect(0, 0, 96, 96), 0);
  ASSERT_NE(page.preview->thread, nullptr);
  // A fast pass may already be over. Its thread pointer stays set all the same, because the end is
  // handled by an event that has not been processed yet.
  EXPECT_TRUE(page.preview->isRunning() || page.preview->thread->isFinished());
  // The page is not to start again on this ready signal.
  QObject::disconnect(page.preview, &VIPreview::readyToStartPreview, &page.owner, nullptr);
  page.progress.clear();
  page.preview->requestStart();
  // The reset to 0 is sent from within requestStart, not later through the event loop.
  ASSERT_EQ(page.progress.size(), 1u);
  EXPECT_EQ(page.progress[0], 0.0f);
  EXPECT_TRUE(page.preview->restartPending);
  // The ready signal is held back until the cancelled pass has ended, so by then the thread is
  // gone and the flag is cleared.
  ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }));
  ASSERT_EQ(page.results.size(), 1u);
  // The cancelled pass still reports once, as a failure with hash 0, so a caller waiting for an
  // answer gets one.
  EXPECT_FALSE(page.results[0].first);
  EXPECT_EQ(page.results[0].second, 0u);
  EXPECT_EQ(page.preview->thread, nullptr);
  EXPECT_FALSE(page.preview->restartPending);
  // No earlier preview was completed on this page, so there is no image to show.
  EXPECT_EQ(page.preview->previewImage, nullptr);
}

TEST_F(Preview, ASupersededCompletionEventReportsFailureAndLeavesTheNewRequestAlone) {
  Page page(task);
  const QRect cached(16, 16, 64, 64), other(48, 40, 64, 64);
  ASSERT_TRUE(page.show(cached, 0));
  page.preview->start(&task, cached, 0);  // posts its completion event
  // Follows without processing events, so the completion of the first start is still queued when
  // the new request takes over.
  page.preview->start(&task, other, 0);   // runs the passes
  ASSERT_TRUE(page.waitForResults(3));
  ASSERT_EQ(page.results.size(), 3u);
  // Result 0 is from show() above. Result 1 is the replaced request, which must fail although its
  // image was in the cache, and result 2 is the new one.
  EXPECT_FALSE(page.results[1].first);
  EXPECT_EQ(page.results[1].second, 0u);
  EXPECT_TRUE(page.results[2].first);
  EXPECT_EQ(page.preview->requestedArea, other);
  EXPECT_EQ(page.preview->previewImage->width, 64);
}

TEST_F(Preview, TheFilteredOutputImageServesChannelZero) {
  // Spatial filtering only, for the working frame's output and for the later preview of frame 4.
  task.currentVariant->setPreset(spatialSettings(), QStringLiteral("clip preset"));
  QSignalSpy filtered(&task, &VITask::finishedFilterAll);
  task.filterAll(VEThread::kWaitWithoutLimit);
  ASSERT_TRUE(waitIdle(task));
  ASSERT_EQ(filtered.count(), 1);
  ASSERT_TRUE(task.output.filtered);
  // The sample type has to match the preview's for the output to be usable as it is and for the
  // pixel comparison to hold.
  ASSERT_EQ(task.output.outputFrame.sampleType, stUInt8);

  Page page(task);
  const QRect area(10, 12, 50, 60);
  ASSERT_TRUE(page.show(area, 0));
  ASSERT_TRUE(page.lastOk());
  // No thread at all: the area is cut straight out of the finished output.
  EXPECT_EQ(page.preview->temporalThreadsCreated, 0);
  EXPECT_EQ(page.preview->spatialThreadsCreated, 0);
  Image expected;
  copyOut(task.output.outputFrame, QRect(0, 0, kPreviewWidth, kPreviewHeight), area, expected);
  EXPECT_TRUE(samePixels(*page.preview->previewImage, expected));

  // Another frame than the working one is filtered for itself.
  task.setCurrentFrame(4);
  ASSERT_TRUE(page.show(area, 0));
  EXPECT_EQ(page.preview->spatialThreadsCreated, 1);
}

TEST_F(Preview, AreasAreClippedToTheFrame) {
  Page page(task);
  ASSERT_TRUE(page.show(QRect(kPreviewWidth - 50, kPreviewHeight - 60, 200, 200), 0));
  ASSERT_TRUE(page.lastOk());
  // On a 192 by 160 frame the request starts at (142, 100), so 200 by 200 is cut to the 50 by 60
  // that remain.
  EXPECT_EQ(page.preview->requestedArea, QRect(kPreviewWidth - 50, kPreviewHeight - 60, 50, 60));
  EXPECT_EQ(page.preview->previewImage->width, 50);

  // Wholly outside: empty, and done through the completion event.
  ASSERT_TRUE(page.show(QRect(kPreviewWidth + 10, 0, 64, 64), 0));
  EXPECT_TRUE(page.lastOk());
  // An empty result is a success without pixels, so a reader has to check hasBuffers before it
  // touches the image. The thread count stays at 1 from the preview before.
  EXPECT_FALSE(page.preview->previewImage->hasBuffers);
  EXPECT_EQ(page.preview->spatialThreadsCreated, 1);
  // Ends at column and row -51, so negative areas and a frequency channel take the same empty
  // path.
  ASSERT_TRUE(page.show(QRect(-100, -100, 50, 50), 2));
  EXPECT_TRUE(page.lastOk());
}

TEST_F(Preview, DestroyedMidPassRunsNoFinishSlot) {
  // 0: during the temporal pass; 1: with the temporal pass's end queued;
  // 2: during a spatial pass started at once (temporal cache hit).
  for (int when = 0; when < 3; ++when) {
    int finished = 0;
    // A new page for each round brings its own preview, so a temporal result from an earlier round
    // is not at hand.
    auto page = std::make_unique<Page>(task);
    // Connected without the page's owner as context, so the count does not depend on an object
    // that is torn down with the page.
    QObject::connect(page->preview, &VIPreview::finishedFilterPreview, [&finished] { ++finished; });
    const QRect area(0, 0, 96, 96);
    if (when == 2) {
      ASSERT_TRUE(page->show(area, 0));
      FilterSettings changed = *task.currentVariant->currentSettings;
      changed.channelReductionAmounts[1] += 0.05f;
      task.currentVariant->setSettings(changed, true);
      // The show() above has already counted one finish.
      finished = 0;
    }
    page->preview->start(&task, area, 0);
    ASSERT_NE(page->preview->thread, nullptr);
    // Waits for the worker without processing events, so its end is left in the queue when the
    // page is destroyed.
    if (when == 1) page->preview->thread->wait();
    if (when == 2) {
      EXPECT_EQ(page->preview->thread->func, VEThread::funcSpatialPreview);
    }
    // Destroys the preview with its pass running or its end still queued. The processing that
    // follows would deliver any event left behind, and none may reach the finish signal.
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0) << when;
  }
}

}  // namespace
