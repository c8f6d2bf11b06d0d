#pragma once
// The processing task behind one opening of the editing window: the current
// frame and its ten neighbours, the working copy of the current frame, the
// noise profile being edited, up to four preset variants, the filtered
// output, the frequency images and the thumbnails, with an engine of its own.
// The pages start engine operations through it; each runs on one VEThread at
// a time, whose progress the task polls every 50 ms and whose result it
// takes over on the interface thread, telling the pages through signals.
//
// Everything here runs on the interface thread. The only cross-thread
// traffic is the operation thread's finished() and
// finishedPreparingProfileInBG() (queued to the task) and the polling of its
// progress. Operations that free, replace or convert frames stop a running
// operation and a running frequency-image calculation first.
//
// Files: vi_task.cpp (frames, source, threads, filtering), vi_task_variants.cpp
// (preset variants), vi_task_profile.cpp (profile operations).
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "engine/imagefiles/image_io.h"
#include "host/task/bool.h"
#include "host/task/output_image.h"
#include "host/task/preset_variant.h"
#include "host/task/thumbnail.h"
#include "host/task/ve_thread.h"

class FilterEngine;
class FreqImage;
class GrowingMemoryStack;
struct NoiseLevelRecord;
struct NoiseProfile;

// The raw result of the uniform-area search (UniformAreaResult, 0 to 5).
using FindFlatAreaError = int32_t;

class VITask : public QObject {
  Q_OBJECT

 public:
  static constexpr int64_t kFrameCount = 11;
  static constexpr int64_t kCentreFrame = 5;
  static constexpr int kFieldLayouts = 4;
  static constexpr int kGammaModes = 3;
  static constexpr int kMaxVariants = 4;
  static constexpr int kProgressIntervalMs = 50;
  static constexpr int kDeviceNameLimit = 50;          // bytes of the local 8-bit text
  static constexpr int kDeviceDescriptionLimit = 500;

  VITask();
  ~VITask() override;

  // ---- frames and source (vi_task.cpp)
  // Source image of the task's file path; the load result of the image files.
  virtual int32_t loadSourceImage(const QString& path, bool infoOnly);

 protected:
  virtual void createThread(VEThread::Funcs function);
  virtual void startThread(VEThread::Funcs function);
  virtual void onThreadResult(bool success);

 protected Q_SLOTS:
  virtual void FinishFilterAll();
  virtual void FinishFilter();
  virtual void FinishPrepareProfileInBG();

 public:
  // "n/a" without a source; else the source path, or its file name.
  virtual QString sourceName(bool fullPath) const;
  virtual void clearSource();
  // Filters the whole working frame into the output image.
  virtual void filterAll(int64_t lockTimeoutMs);

  // Eleven frames, index 5 the current frame (copied into the working
  // image); the others are borrowed.
  void setFrames(ImageIO* const* newFrames);
  ImageIO* frame(int64_t i) const { return frames[i]; }
  // The 2r + 1 frames around the current one; null outside 0..10 (outside set).
  void neighbourFrames(int64_t radius, ImageIO** out, bool* outside) const;
  void setCurrentFrame(int64_t i);
  // The thumbnail of frame i under the working image's scan type and gamma.
  Image* frameThumbnail(int64_t i) const;
  void setFrameThumbnail(int64_t i, const Image& image);
  void setScanType(bool interlaced, GrowingMemoryStack& stack);
  void setGammaMode(int32_t mode);

  // ---- operations (vi_task.cpp)
  void filter(bool all, int64_t lockTimeoutMs);
  // Cancels the running operation (its Finish slot reports failure), or with
  // wait stops it at once (no Finish slot runs; it stays attached until the
  // next operation or the task's end).
  void stopBackgroundThread(bool wait);
  VEThread::Funcs currentFunction() const;
  float threadProgress() const;
  bool isInAnalysisPhase() const;
  bool isBuildingProfile() const;

  // ---- preset variants (vi_task_variants.cpp)
  void activatePresetVariant(int index, bool loadedFromFile);
  void addPresetVariant(const PresetVariant& source, bool loadedFromFile);
  void removePresetVariant(int index);
  int64_t nextVariantNumber() const;

  // ---- profile operations (vi_task_profile.cpp)
  void setProfile(const NoiseProfile& source, const QString& name);
  int loadProfile(const QString& path);
  int saveProfile(const QString& path);
  bool saveProfileExif(const QString& path);
  void clearProfile();
  void setUnspecifiedDevice();
  void setDeviceName(const QString& text);
  void setDeviceDescription(const QString& text);
  void resetFineTune();
  void autoCompleteProfile();
  void undoLastMeasurement();
  void beginLevelsChange();
  NoiseLevelRecord* setProfileLevel(int channel, int level, float value, uint8_t setWithoutMeasurement,
                                    uint8_t aboveThree, uint8_t flagged);
  void endLevelsChange(bool notify);
  void setProfileArea(const QRect& area, bool flag);
  bool takeProfileArea(QRect* area, bool* flag);
  void setProfileNameFromImage(const Image& image);
  void buildProfile(ImageIO* frame, int64_t x, int64_t y, int64_t width, int64_t height, bool tune);
  void autoBuildProfile(ImageIO* frame, int32_t searchOption);
  void fineTune(ImageIO* frame, int64_t x, int64_t y, int64_t width, int64_t height);
  void autoFineTune(ImageIO* frame);

  // ---- state
  ImageIO* operationImage = nullptr;      // borrowed
  std::unique_ptr<Image> areaImage;       // area operations
  QTimer progressTimer;
  std::unique_ptr<FreqImage> freqImage;
  ImageIO* frames[kFrameCount] = {};      // borrowed but for 5, the working image
  std::unique_ptr<Image> thumbnails[kFieldLayouts][kGammaModes][kFrameCount];
  int64_t currentFrameIndex = kCentreFrame;
  QString sourcePath;
  std::unique_ptr<NoiseProfile> profile;
  QString profileName;
  bool profileModified = false;
  QRect pendingProfileArea;  // (0, 0, -1, -1) when empty
  bool hasPendingProfileArea = false;
  bool profileAreaFlag = false;
  int32_t notifySuppress = 0;
  int32_t levelsBatch = 0;
  PresetVariant variants[kMaxVariants];
  int32_t variantCount = 1;
  int32_t currentVariantIndex = 0;
  int32_t previousVariantIndex = -1;
  PresetVariant* currentVariant = &variants[0];
  VEThread* thread = nullptr;
  int32_t outputSampleType = stUInt8;
  bool stopRequested = false;
  bool threadIdle = true;
  int32_t threadPriority = QThread::NormalPriority;
  std::unique_ptr<FilterEngine> engine;
  ImageIO workingImage;
  Thumbnail thumbnail;
  std::unique_ptr<Image> viewerOverlay;
  QRect viewerOverlayArea;
  bool buildProfileInBG = false;
  bool autoFineTuneInBG = false;
  OutputImage output;
  int32_t editorMode = 0;
  bool applied = false;
  // Counts started operations, so that a Finish slot can tell whether a
  // receiver of its signals replaced the thread it was finishing.
  uint64_t threadGeneration = 0;

 Q_SIGNALS:
  void finishedFindBuildAndTune(FindFlatAreaError findError, QRect APRect, Bool& applyProfile);
  void finishedBuildProfile(VITask* task, Bool success);
  void finishedFineTune(VITask* task, Bool success);
  void finishedAutoFineTune(VITask* task, Bool success);
  void finishedPrepareProfileInBG(VITask* task);
  void finishedFilterAll(VITask* task, Bool success);
  void finishedFilter(VITask* task, Bool success);
  void taskProgressUpdated(VITask* task);
  void profileChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged,
                      Bool deviceNameModeChanged);
  void presetChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void presetHistoryChanged(VITask* task);
  void presetVariantActivated(VITask* task, int prevPresetVariantIdx, int presetVariantIdx);
  void presetVariantAdded(VITask* task, int presetVariantIdx);
  void presetVariantRemoved(VITask* task, int presetVariantIdx);
  void threadCreated(VITask* task);
  void threadDestroyed(VITask* task);
  void beforeThreadTerminated(VEThread::Funcs curFunction);
  void workingImageChanged();
  void scanTypeChanged();
  void gammaChanged();

 public Q_SLOTS:
  void onProgressTimerTimeout();
  void onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void onPresetHistoryChanged();

 protected Q_SLOTS:
  void FinishBuildProfile();
  void FinishFineTune();
  void FinishAutoFineTune();

 protected:
  // The profile change notification of every profile-changing operation.
  void notifyProfileChanged(bool dataChanged, const QString& oldName, bool loadedFromFile, bool oldModified,
                            bool deviceNameModeChanged, bool bgProfileChange);
  // Connects the operation thread's finished() to a Finish slot.
  void connectFinish(void (VITask::*slot)());
  // Waits for the operation thread that has ended or been stopped.
  void awaitThreadEnd();
  // Waits for the ended thread, deletes it and stops the progress timer.
  void releaseFinishedThread();
  // Stops an attached operation that has not ended (its result is dropped).
  void stopRunningOperation();
  // Stops everything that reads the frames: the operation and the
  // frequency-image calculation.
  void stopFrameReaders();
  // The profile operations' starter for an area of a frame.
  void startAreaOperation(VEThread::Funcs function, ImageIO* frame, int64_t x, int64_t y, int64_t width,
                          int64_t height);
  void setDeviceText(const QString& text, char* target, int limit);
  void finishFiltering(void (VITask::*finished)(VITask*, Bool));
  void finishTune(bool withArea, void (VITask::*finished)(VITask*, Bool));
};

// The longest prefix of text whose local 8-bit encoding fits in limit bytes,
// cut between whole characters.
QByteArray localTextPrefix(const QString& text, int limit);

// The types of the task's signals, for queued connections and signal spies.
Q_DECLARE_METATYPE(VEThread::Funcs)
Q_DECLARE_METATYPE(VITask*)
