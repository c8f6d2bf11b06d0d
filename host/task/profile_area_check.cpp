/*
 * Judges a selected part of the current frame from one copied region: the task's engine rates how
 * uniform each channel is, then the copy reports the clipped share of each plane. The two counting
 * methods read the flags and fractions that analyze leaves behind, and analyze uses them itself to
 * decide whether a text of channel names is built.
 */
#include "host/task/profile_area_check.h"

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "host/task/vi_task.h"

namespace {

// The names whose flag is set, joined by ", ".
QString joinedNames(const char* const names[3], const bool flags[3]) {
  QString text;
  for (int c = 0; c < 3; ++c) {
    if (flags[c]) text += QString::fromLatin1(names[c]) + QStringLiteral(", ");
  }
  // Removes the separator after the last name, so "X, Y, " becomes "X, Y"; an empty text stays
  // empty.
  text.chop(2);
  return text;
}

}  // namespace

ProfileAreaCheck::ProfileAreaCheck() : areaImage(std::make_unique<Image>()) {}

ProfileAreaCheck::~ProfileAreaCheck() = default;

void ProfileAreaCheck::analyze(const QRect& rectangle, VITask& task) {
  area = rectangle;
  done = false;
  areaImage->freeBuffers();
  const Image* frame = task.frame(task.currentFrameIndex);
  // Only the part inside the frame is read.
  const QRect inside = frame ? rectangle & QRect(0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height))
                             : QRect();
  if (frame && frame->hasBuffers && !inside.isEmpty()) {
    frame->extractRegion(inside.left(), inside.top(), inside.width(), inside.height(), *areaImage, frame->sampleType);
  }

  // With no pixels to inspect the flags stay 1, so every channel counts as uniform and none is
  // named.
  uint8_t flags[3] = {1, 1, 1};
  noiseMagnitude = 0.0f;
  if (areaImage->hasBuffers) task.engine->inspectArea(*areaImage, &flags[0], &flags[1], &flags[2], &noiseMagnitude);
  for (int c = 0; c < 3; ++c) uniform[c] = flags[c] != 0;
  if (countFailedChannels() > 0) {
    int32_t space = task.profile->colorSpace;
    // Keeps the index inside the name table when the profile holds an unknown colour space.
    if (space < 0 || space >= kColorSpaceCount) space = csLumaChroma;
    const bool failed[3] = {!uniform[0], !uniform[1], !uniform[2]};
    nonUniformChannels = joinedNames(colorSpaceTable.channelShortNames[space], failed);
  }

  for (float& f : clippedFraction) f = 0.0f;
  areaImage->clippedFractions(&clippedFraction[0], &clippedFraction[1], &clippedFraction[2]);
  if (countClippedChannels() > 0) {
    const bool clipped[3] = {clippedFraction[0] > kClippedLimit, clippedFraction[1] > kClippedLimit,
                             clippedFraction[2] > kClippedLimit};
    // Clipping is measured per colour plane, so the names come from the RGB row whatever the
    // profile's space is.
    clippedChannels = joinedNames(colorSpaceTable.channelShortNames[csRGB], clipped);
  }
  done = true;
}

int ProfileAreaCheck::countClippedChannels() const {
  int n = 0;
  for (float f : clippedFraction) n += f > kClippedLimit ? 1 : 0;
  return n;
}

int ProfileAreaCheck::countFailedChannels() const {
  int n = 0;
  for (bool u : uniform) n += u ? 0 : 1;
  return n;
}

void ProfileAreaCheck::reset() {
  done = false;
  areaImage->freeBuffers();
}
