// Frequency images: the results against the engine's own decomposition, the
// signature cache, cancelling for another pair, stops, denied releases and
// refused allocations. Built for the thread checker as well.
#include "host/task/freq_image.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "engine/runtime/allocator.h"
#include "host/task/ve_thread.h"
#include "tests/host/task/task_test_fixtures.h"

namespace {

using namespace engine_fixtures;

// Host callbacks that refuse blocks of at least refuseFrom bytes while set.
std::atomic<int64_t> refuseFrom{0};
// A limit of 0 turns refusal off and every request goes to malloc. With the limit at 1 << 30, a 4
// GiB plane is refused, while a 256 x 256 float plane of 262144 bytes still passes.
void* refusingAllocate(int64_t size) {
  const int64_t limit = refuseFrom.load();
  if (limit > 0 && size >= limit) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}
void hostFree(void* block) { std::free(block); }

#ifdef VV_SANITIZER_BUILD
constexpr int64_t kSide = 128;
#else
constexpr int64_t kSide = 256;
#endif

using Ch = FreqImage::Channel;
using Md = FreqImage::Mode;

// Serves both signal logs: entries in failed_ carry a null image, and in answers_ null means the
// pair still has to be computed. The pointer is not owned, and tests compare it by address to tell
// a kept image from a new one.
struct Answer {
  Ch channel;
  Md mode;
  const ImageWithLevels* image;
};

class FreqImageTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is constructed, so the callbacks are in place
  // before any frame_ or freq_ exists.
  static void SetUpTestSuite() { setHostAllocator(refusingAllocate, hostFree); }

  void SetUp() override {
    makeNoisyFrame(frame_, kSide, kSide, stUInt8, 21);
    // Connected without a receiver object, the lambda runs directly inside the emit, so an answer
    // given within update is already in answers_ when update returns.
    QObject::connect(&freq_, &FreqImage::freqImageChanged, [this](Ch c, Md m, const ImageWithLevels* image) {
      answers_.push_back({c, m, image});
    });
    QObject::connect(&freq_, &FreqImage::inProgressChanged, [this](Ch, Md) { ++inProgress_; });
    QObject::connect(&freq_, &FreqImage::allocateFailed, [this](Ch c, Md m) { failed_.push_back({c, m, nullptr}); });
    freq_.setSource(&frame_);
  }
  // The limit is shared by the whole file. A failed ASSERT leaves a test body before its own
  // reset, and the refusal would otherwise carry over into the next test.
  void TearDown() override { refuseFrom = 0; }

  // Delivers queued calls until no calculation runs.
  void waitIdle() {
    QElapsedTimer clock;
    clock.start();
    // The end of a calculation arrives as a queued call, so isCalculating stays true until events
    // are processed here; sleeping alone would never finish. The limit of 120 seconds turns a hang
    // into a failure.
    while (freq_.isCalculating() && clock.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(freq_.isCalculating());
  }
  // Only for a pair that needs computing: calculate returns false when the image is current, which
  // fails the expectation here.
  const ImageWithLevels* compute(Ch c, Md m) {
    freq_.update(c, m);
    EXPECT_TRUE(freq_.calculate(c, m)) << c << " " << m;
    waitIdle();
    return freq_.image(c, m);
  }

  // Declared before freq_ and so destroyed after it, because freq_ is given this frame's address
  // as its source.
  ImageIO frame_;
  FreqImage freq_;
  std::vector<Answer> answers_;
  std::vector<Answer> failed_;
  int inProgress_ = 0;
};

// The engine's own decomposition of the frame, as the thread asks for it.
struct Reference {
  Image bands[3];
  Image joined;
  float low[3] = {0, 0, 0};
  float high[3] = {0, 0, 0};
};

// A single channel always lands in bands[0], whichever slot asks for it: channel 2 passes null,
// &bands[0], null. Channel 4 fills all three bands, and joined then refers to the first plane of
// each, so it is usable only while the bands live.
void computeReference(const Image& frame, int channel, int mode, Reference* r) {
  NoiseProfile profile;
  FilterSettings settings = defaultFilterSettings;
  FilterEngine engine;
  attach(engine, profile, settings);
  engine.hostRender = 0;
  Image* b[3] = {nullptr, nullptr, nullptr};
  if (channel == 4) {
    for (int k = 0; k < 3; ++k) b[k] = &r->bands[k];
  } else {
    b[channel - 1] = &r->bands[0];
  }
  ASSERT_TRUE(engine.computeFrequencyImages(frame, b[0], b[1], b[2], channel == 4, mode == 1));
  if (channel == 4) {
    r->joined.attach(r->bands[0].planes[0], r->bands[1].planes[0], r->bands[2].planes[0], nullptr, frame.width,
                     frame.height, stFloat, false);
    engine.computeDisplayLevels(r->joined, r->low, r->high, 1);
  } else {
    engine.computeDisplayLevels(r->bands[0], r->low, r->high, 0);
  }
}

// Bitwise equality with no tolerance, so even 0.0 and -0.0 differ. Size and type are checked first
// because the byte count of a also sets how much is read from b.
bool sameFloatPlanes(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.sampleType != stFloat || b.sampleType != stFloat) return false;
  for (int c = 0; c < 3; ++c) {
    if (std::memcmp(a.planes[c], b.planes[c], static_cast<size_t>(a.planeBytes())) != 0) return false;
  }
  return true;
}

TEST_F(FreqImageTest, EveryChannelAndModeEqualsTheEngine) {
  for (int m = 0; m < 2; ++m) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(testing::Message() << "channel " << c << " mode " << m);
      const ImageWithLevels* image = compute(static_cast<Ch>(c), static_cast<Md>(m));
      ASSERT_NE(image, nullptr);
      Reference r;
      computeReference(frame_, c, m, &r);
      EXPECT_TRUE(sameFloatPlanes(*image, c == 4 ? r.joined : r.bands[0]));
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image->lowLevels[k], r.low[k]);
        EXPECT_EQ(image->highLevels[k], r.high[k]);
      }
      ASSERT_FALSE(answers_.empty());
      // The signal hands out the same object that image returns, not a copy.
      EXPECT_EQ(answers_.back().image, image);
    }
  }
}

TEST_F(FreqImageTest, AnUnchangedSignatureStartsNoThread) {
  const ImageWithLevels* image = compute(FreqImage::chFirst, FreqImage::fmNormal);
  ASSERT_NE(image, nullptr);
  ImageIO copy;
  copy.copyFrom(frame_);
  // A new source hides the stored image even though its content matches. It is update that
  // recognises the content and answers with the old pointer, leaving calculate nothing to do.
  freq_.setSource(&copy);  // the same content in another frame
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), nullptr);  // stale until asked
  answers_.clear();
  freq_.update(FreqImage::chFirst, FreqImage::fmNormal);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].image, image);
  EXPECT_FALSE(freq_.calculate(FreqImage::chFirst, FreqImage::fmNormal));
  EXPECT_FALSE(freq_.isCalculating());

  // Other content: the pair needs computing again.
  ImageIO other;
  makeNoisyFrame(other, kSide, kSide, stUInt8, 22);
  freq_.setSource(&other);
  answers_.clear();
  freq_.update(FreqImage::chFirst, FreqImage::fmNormal);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].image, nullptr);
  EXPECT_TRUE(freq_.calculate(FreqImage::chFirst, FreqImage::fmNormal));
  // The local frame goes out of scope before the fixture's freq_, so the calculation started on it
  // is brought to its end first.
  waitIdle();
}

TEST_F(FreqImageTest, AnotherPairAskedForCancelsAndIsAnsweredAtTheEnd) {
  freq_.update(FreqImage::chFirst, FreqImage::fmNormal);
  ASSERT_TRUE(freq_.calculate(FreqImage::chFirst, FreqImage::fmNormal));
  EXPECT_EQ(inProgress_, 1);
  answers_.clear();
  // No events have run since calculate, so even a thread that is already done still counts as
  // calculating. The request is therefore parked in pendingChannel instead of being answered at
  // once.
  freq_.update(FreqImage::chSecond, FreqImage::fmNormal);  // before the thread's end is delivered
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(freq_.pendingChannel, FreqImage::chSecond);
  waitIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].channel, FreqImage::chSecond);
  EXPECT_EQ(answers_[0].image, nullptr);  // still to be computed
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), nullptr);  // the cancelled pair stays stale
  // Still one: the end of the cancelled run answers the waiting pair but does not start its
  // calculation.
  EXPECT_EQ(inProgress_, 1);
  // The page follows the answer.
  EXPECT_TRUE(freq_.calculate(FreqImage::chSecond, FreqImage::fmNormal));
  waitIdle();
  EXPECT_NE(freq_.image(FreqImage::chSecond, FreqImage::fmNormal), nullptr);
  // Asking again for the pair being computed changes nothing.
  freq_.update(FreqImage::chThird, FreqImage::fmNormal);
  ASSERT_TRUE(freq_.calculate(FreqImage::chThird, FreqImage::fmNormal));
  answers_.clear();
  freq_.update(FreqImage::chThird, FreqImage::fmNormal);
  // chNone means that no other pair is waiting, so the running calculation was not cancelled and
  // its image arrives below.
  EXPECT_EQ(freq_.pendingChannel, FreqImage::chNone);
  waitIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_NE(answers_[0].image, nullptr);
}

TEST_F(FreqImageTest, AStopWithWaitingLeavesItReadyToCalculate) {
  freq_.update(FreqImage::chAll, FreqImage::fmProfileAssist);
  ASSERT_TRUE(freq_.calculate(FreqImage::chAll, FreqImage::fmProfileAssist));
  freq_.stopCalculation(true);
  // True without processing events: a waiting stop settles the state itself, unlike the stop
  // without waiting further down, which needs waitIdle.
  EXPECT_FALSE(freq_.isCalculating());
  EXPECT_EQ(freq_.image(FreqImage::chAll, FreqImage::fmProfileAssist), nullptr);
  // Repeats the same pair without another update. A stop request left over from the first run
  // would end this one early and fail the comparison with the engine.
  ASSERT_TRUE(freq_.calculate(FreqImage::chAll, FreqImage::fmProfileAssist));
  waitIdle();
  const ImageWithLevels* image = freq_.image(FreqImage::chAll, FreqImage::fmProfileAssist);
  ASSERT_NE(image, nullptr);
  Reference r;
  computeReference(frame_, 4, 1, &r);
  EXPECT_TRUE(sameFloatPlanes(*image, r.joined));

  // A stop without waiting: the finish reports the pair as failed.
  freq_.setSource(&frame_);
  ASSERT_TRUE(freq_.calculate(FreqImage::chFirst, FreqImage::fmNormal));
  freq_.stopCalculation(false);
  waitIdle();
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), nullptr);
  // Indexed by channel, then mode: [1][0] is chFirst with fmNormal. Zero shows that the stopped
  // pair holds no pixels.
  EXPECT_EQ(freq_.allocatedPixels[1][0], 0);
}

TEST_F(FreqImageTest, ADeniedReleaseKeepsTheImage) {
  const ImageWithLevels* shown = compute(FreqImage::chFirst, FreqImage::fmNormal);
  ASSERT_NE(shown, nullptr);
  // The slot writes through the reference during the emit, so the sender sees the refusal before
  // it decides about the release. Only this one pair is protected.
  const auto connection = QObject::connect(&freq_, &FreqImage::beforeRelease, [](Ch c, Md m, Bool& deny) {
    if (c == FreqImage::chFirst && m == FreqImage::fmNormal) deny = true;
  });
  compute(FreqImage::chSecond, FreqImage::fmNormal);
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), shown);
  QObject::disconnect(connection);
  // Computing a pair releases the other images unless denied, so this one call drops both the
  // first image, no longer protected, and the second.
  compute(FreqImage::chThird, FreqImage::fmNormal);  // now released
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), nullptr);
  EXPECT_EQ(freq_.image(FreqImage::chSecond, FreqImage::fmNormal), nullptr);
  EXPECT_NE(freq_.image(FreqImage::chThird, FreqImage::fmNormal), nullptr);
}

TEST_F(FreqImageTest, ARefusedAllocationLeavesThePairStale) {
  // A frame whose float planes take 4 GiB each, more than the system heap is
  // asked for: only the host's callbacks could give them, and they refuse.
  // The calculation never starts, so the frame's few real samples suffice.
  constexpr int64_t kWide = 65536, kTall = 16384;
  std::vector<uint8_t> samples(64);
  Image huge;
  huge.attach(samples.data(), samples.data(), samples.data(), nullptr, kWide, kTall, stUInt8, false);
  huge.signature = 12345;
  freq_.setSource(&huge);
  refuseFrom = int64_t{1} << 30;
  for (const Ch c : {FreqImage::chFirst, FreqImage::chAll}) {
    failed_.clear();
    freq_.update(c, FreqImage::fmNormal);
    EXPECT_FALSE(freq_.calculate(c, FreqImage::fmNormal));
    EXPECT_FALSE(freq_.isCalculating());
    // One report for each failed calculate, for the joined image as well, rather than one for each
    // plane.
    ASSERT_EQ(failed_.size(), 1u);
    EXPECT_EQ(failed_[0].channel, c);
    EXPECT_TRUE(freq_.stale[c][0]);
    EXPECT_EQ(freq_.allocatedPixels[c][0], 0);
    EXPECT_FALSE(freq_.images[c][0].hasBuffers);
    EXPECT_EQ(freq_.image(c, FreqImage::fmNormal), nullptr);
  }
  refuseFrom = 0;
  // The source has to change along with the limit, since the huge frame has only 64 real samples
  // behind its stated size and must not be calculated.
  freq_.setSource(&frame_);
  EXPECT_NE(compute(FreqImage::chAll, FreqImage::fmNormal), nullptr);  // a frame that fits works
}

TEST_F(FreqImageTest, NoPixelsNoImages) {
  // Leaves a finished image behind, so the checks below show that it is given up and not merely
  // that none was made.
  compute(FreqImage::chFirst, FreqImage::fmNormal);
  Image empty;
  empty.allocate(0, 0, stUInt8, false, false, false);
  freq_.setSource(&empty);
  answers_.clear();
  freq_.update(FreqImage::chFirst, FreqImage::fmNormal);
  EXPECT_EQ(answers_.back().image, nullptr);
  EXPECT_FALSE(freq_.calculate(FreqImage::chFirst, FreqImage::fmNormal));
  EXPECT_EQ(freq_.allocatedPixels[1][0], 0);
  Image none;
  freq_.setSource(&none);  // no buffers: every image released
  EXPECT_FALSE(freq_.images[1][0].hasBuffers);
  EXPECT_EQ(freq_.image(FreqImage::chFirst, FreqImage::fmNormal), nullptr);
  freq_.update(FreqImage::chNone, FreqImage::fmNormal);
  // chNone names no pair, so there is nothing to start.
  EXPECT_FALSE(freq_.calculate(FreqImage::chNone, FreqImage::fmNormal));
}

TEST_F(FreqImageTest, DestroyedWhileCalculating) {
  auto freq = std::make_unique<FreqImage>();
  freq->setSource(&frame_);
  ASSERT_TRUE(freq->calculate(FreqImage::chAll, FreqImage::fmNormal));
  // Destroys the object while its calculation has not been reported as ended. The events processed
  // afterwards give any call still queued for it the chance to show up as a use of the deleted
  // object.
  freq.reset();
  QCoreApplication::processEvents();
}

}  // namespace
