#pragma once
// The task's filtered frame: the working frame filtered spatially with the
// active settings, with a proposed save path, two save settings and a
// not-saved state. Dropped as soon as the settings or the source change.
//
// filter runs on the engine thread of the task's filter operation while the
// interface thread waits for its end; everything else runs on the interface
// thread. The signals reach interface-thread receivers as queued calls when
// filter emits them.
#include <QObject>
#include <QString>
#include <cstdint>

#include "engine/imagefiles/image_io.h"
#include "host/task/bool.h"

class FilterEngine;

struct OutputImageSaveParams {
  QString path;
  bool pathPresent = false;
  int32_t value1 = 0;
  bool value1Present = false;
  int32_t value2 = 0;
  bool value2Present = false;
};

class OutputImage : public QObject {
  Q_OBJECT

 public:
  explicit OutputImage(QObject* parent = nullptr);
  ~OutputImage() override;

  // Drops the image, empties the path, takes both save values from the
  // preferences and clears both flags. Returns true.
  bool reset();
  // Filters source into the frame with the engine's settings and profile.
  // The engine's result; an engine failure or exception leaves no image.
  bool filter(FilterEngine* engine, const ImageIO& source, int32_t sampleType);
  // Present values that differ replace the stored ones; a change marks a
  // filtered image as not saved. Returns true.
  bool setSaveParams(const OutputImageSaveParams& params);

  // The frame holds an image (buffers, or pixels that were dropped).
  bool holdsImage() const { return outputFrame.hasBuffers || outputFrame.pixelsDropped; }

  ImageIO outputFrame;
  QString savePath;
  int32_t saveValue1 = 0;
  int32_t saveValue2 = 0;
  bool filtered = false;
  bool notSaved = false;

 public Q_SLOTS:
  // A change made by the task's background profiling (true) keeps the image.
  void onFilterParamsChanged(Bool bgProfileChange);
  void onSrcImageChanged();

 Q_SIGNALS:
  void beforeImageChanged();
  void imageChanged();
  void notSavedChanged();
  void saveParamsChanged();

 private:
  // Emits beforeImageChanged and frees the planes when an image is held;
  // true when it did (the caller then emits imageChanged).
  bool dropImage();
  void setNotSaved(bool value, bool* changed);
  // dropImage, then filtered and notSaved false; returns dropImage's answer.
  bool dropResult(bool* notSavedFlip);
};
