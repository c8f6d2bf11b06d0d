#pragma once
// Figures of a denoised clip for the main job's report: PSNR against the
// clean clip where there is one, the noise on flat areas before and after,
// and a side-by-side before/after picture.
#include "tools/hostsim/host_frame.h"

#include <vector>

// Where the flat-area noise of a frame was measured.
enum class FlatArea {
  none,              // not measured (a frame under 16 x 16)
  cleanFlat,         // the pixels where the clean frame is flat
  cleanQuietBlocks,  // the 16 x 16 blocks where the clean frame varies least
  noiseBlocks,       // no clean frame: the 16 x 16 blocks of the input that vary as noise alone does
};

struct FrameFigures {
  // dB (hostFramePsnr), input against clean; 0 without a clean frame of the same size
  double psnrBefore = 0;
  double psnrAfter = 0;        // dB, output against clean
  double flatNoiseBefore = 0;  // RMS on flat areas, 0..255 scale
  double flatNoiseAfter = 0;
  double flatFraction = 0;     // share of the frame counted as flat; 0: the two figures
                               // were not measured (a frame under 16 x 16)
  FlatArea flatArea = FlatArea::none;
};

// Words for where the flat-area noise was measured: "where the clean frames are flat".
const char* flatAreaWords(FlatArea area);

class ClipReport {
 public:
  // Figures of one frame. clean may be null (or empty). With a clean frame,
  // flat areas are where the clean picture hardly changes (when that is at
  // least 1 % of the frame, else the 10 % of 16 x 16 blocks of the clean
  // picture with the least variation), and noise is the difference to it;
  // without one, they are the 16 x 16 blocks of the input that vary no more
  // than noise alone does (within 1.5 times the variance of the quietest,
  // blocks at black or white left out), and noise is the deviation from
  // each block's mean.
  static FrameFigures measure(const HostFrame& input, const HostFrame& output, const HostFrame* clean);

  // Input and output next to each other in the input's format, with a
  // 4-pixel grey gap.
  static HostFrame sideBySide(const HostFrame& input, const HostFrame& output);
};
