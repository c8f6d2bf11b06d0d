#pragma once
// The frequency images of the editor's viewer: for one of the three
// luma/chroma channels of the task's current frame its high, middle and low
// bands (one three-plane image), or the three channels' assist images side by
// side (channel 4), in the normal or the profile-assist form. Computed on
// demand, one pair (channel, mode) at a time, on a VEThread; cached until the
// source's content signature changes; images that no page shows are freed
// before a new calculation allocates.
//
// All calls come from the interface thread. The lock keeps the fields
// consistent with a finish being handled and with a stop in progress; it is
// recursive, so receivers of the signals emitted under it (beforeCalculationStarted,
// beforeRelease, allocateFailed) may call back.
#include <QObject>
#include <cstdint>
#include <memory>

#include "engine/profiles/filter_settings.h"
#include "engine/runtime/critical_section.h"
#include "host/task/bool.h"
#include "host/task/image_with_levels.h"

class VEThread;
struct NoiseProfile;

class FreqImage : public QObject {
  Q_OBJECT

 public:
  enum Channel : int32_t {
    chNone = 0,
    chFirst = 1,   // the viewer's first luma/chroma channel
    chSecond = 2,
    chThird = 3,
    chAll = 4,     // the three channels' assist images together
  };
  Q_ENUM(Channel)
  enum Mode : int32_t {
    fmNormal = 0,
    fmProfileAssist = 1,  // the noise profile page's form of the decomposition
  };
  Q_ENUM(Mode)
  // The bands of a single-channel image, plane by plane.
  enum Frequency : int32_t {
    fqHigh = 0,
    fqMiddle = 1,
    fqLow = 2,
  };
  Q_ENUM(Frequency)

  static constexpr int kChannels = 5;
  static constexpr int kModes = 2;

  explicit FreqImage(QObject* parent = nullptr);
  // Cancels and waits for a running calculation.
  ~FreqImage() override;

  // The image to decompose (borrowed): stops a running calculation, then
  // marks every pair stale, or releases every image when the source holds
  // no pixels or has a side of 0.
  void setSource(const Image* image);
  // The pair's image when it is computed for the present source; else null.
  const ImageWithLevels* image(Channel channel, Mode mode) const;
  // A page wants the pair: while another pair is computed that one is
  // cancelled and this request answered when its thread ends; otherwise
  // freqImageChanged tells whether the pair needs calculate (null image).
  void update(Channel channel, Mode mode);
  // Starts computing a stale pair; false when it is not stale, a
  // calculation runs or is being stopped, the source holds no usable
  // pixels, or its images cannot be allocated.
  bool calculate(Channel channel, Mode mode);
  bool isCalculating() const;
  // With wait the thread is stopped at once (no finish handling follows and
  // calculate works again); without, it is cancelled and its finish reports.
  void stopCalculation(bool wait);

  // ---- state
  std::unique_ptr<NoiseProfile> profile;  // empty, colour space from the preferences
  FilterSettings settings;
  mutable VICommonCriticalSection lock;
  const Image* source = nullptr;
  int64_t allocatedPixels[kChannels][kModes] = {};
  uint32_t sourceSignature[kChannels][kModes] = {};
  Image components[kModes][3];  // single-plane bands whose planes form the channel-4 image
  ImageWithLevels images[kChannels][kModes];
  bool stale[kChannels][kModes] = {};
  VEThread* thread = nullptr;
  bool cancelRequested = false;
  bool destroying = false;
  bool waiting = false;
  Channel runningChannel = chNone;
  Mode runningMode = fmNormal;
  Channel pendingChannel = chNone;
  Mode pendingMode = fmNormal;

 Q_SIGNALS:
  void freqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode, const ImageWithLevels* freqImg);
  void allocateFailed(FreqImage::Channel channel, FreqImage::Mode mode);
  void inProgressChanged(FreqImage::Channel channel, FreqImage::Mode mode);
  // A receiver showing the pair's image sets deny to keep it.
  void beforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool& deny);
  void beforeCalculationStarted();
  void afterCalculationFinished();

 private Q_SLOTS:
  void threadFinished();

 private:
  bool sourceValid() const;
  bool sourceUsable() const;
  // Stops the thread, waits for it and deletes it (under the lock).
  void stopAndReleaseThread();
  // The pair's staleness for the present source, as update computes it.
  bool pairStale(int channel, int mode) const;
  void freePair(int channel, int mode);
  // Frees every pair no receiver of beforeRelease keeps (ask), or every pair.
  void releaseImages(bool ask);
  bool allocatePair(int channel, int mode);
};
