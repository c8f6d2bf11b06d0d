#pragma once
// Figures of a denoised clip for the main job's report: PSNR against the
// clean clip where there is one, the noise on flat areas before and after,
// and a side-by-side before/after picture.
#include "tools/hostsim/host_frame.h"

#include <vector>

struct FrameFigures {
  // dB (hostFramePsnr), input against clean; 0 without a clean frame of the same size
  double psnrBefore = 0;
  double psnrAfter = 0;        // dB, output against clean
  double flatNoiseBefore = 0;  // RMS on flat areas, 0..255 scale
  double flatNoiseAfter = 0;
  double flatFraction = 0;     // share of the frame counted as flat; 0: the two figures
                               // were not measured (a frame under 16 x 16)
};

class ClipReport {
 public:
  // Figures of one frame. clean may be null (or empty). With a clean frame,
  // flat areas are where the clean picture hardly changes (when that is at
  // least 1 % of the frame, else the 10 % of 16 x 16 blocks of the clean
  // picture with the least variation), and noise is the difference to it;
  // without one, they are the 10 % of 16 x 16 blocks of the input with the
  // least variation, and noise is the deviation from each block's mean.
  static FrameFigures measure(const HostFrame& input, const HostFrame& output, const HostFrame* clean);

  // Input and output next to each other in the input's format, with a
  // 4-pixel grey gap.
  static HostFrame sideBySide(const HostFrame& input, const HostFrame& output);
};
