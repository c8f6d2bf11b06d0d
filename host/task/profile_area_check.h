#pragma once
// The noise profile page's check of a selected profiling area: whether each
// channel of the profile's colour space is uniform enough to measure noise
// in, and whether a colour plane is clipped (more than a third of its samples
// piled up at one level). The page creates one, runs it on every new
// selection and resets it when the selection goes away.
#include <QRect>
#include <QString>
#include <memory>

#include "engine/runtime/image.h"

class VITask;

class ProfileAreaCheck {
 public:
  static constexpr float kClippedLimit = 0.33f;  // strict: exactly 0.33 is not clipped

  ProfileAreaCheck();
  ~ProfileAreaCheck();
  ProfileAreaCheck(const ProfileAreaCheck&) = delete;
  ProfileAreaCheck& operator=(const ProfileAreaCheck&) = delete;

  // Checks the rectangle (inclusive corners) of the task's current frame
  // with the task's engine. The caller keeps the rectangle inside the frame.
  // The texts are rebuilt only when they have something to say.
  void analyze(const QRect& rectangle, VITask& task);
  int countClippedChannels() const;
  int countFailedChannels() const;
  // done false, the pixels freed; area and texts stay.
  void reset();

  QRect area;  // (0, 0, -1, -1) when empty
  std::unique_ptr<Image> areaImage;
  bool uniform[3] = {true, true, true};
  float noiseMagnitude = 0.0f;
  QString nonUniformChannels;
  float clippedFraction[3] = {0.0f, 0.0f, 0.0f};
  QString clippedChannels;
  bool done = false;
};
