#pragma once
// The vocabulary of the editor pages' viewer modes (0 Normal to 6 Cb Freq)
// and split layouts (0 "2 x 2", 1 "1+3 Bottom", 2 "1+3 Right"): names, icon
// names, the frequency channel each mode needs and the channel display mode
// of each dependent view. Constant after load.
#include <QString>

struct ViewerModeTables {
  static constexpr int kModeCount = 7;
  static constexpr int kLayoutCount = 3;

  static const QString modeNames[kModeCount];
  // Without the ".png" suffix.
  static const QString modeIconNames[kModeCount];
  static const QString layoutNames[kLayoutCount];
  static const QString layoutWords[kLayoutCount];

  // Icon file names: the mode's icon name + ".png"; "Mode" + the layout word + ".png".
  static QString modeIconFile(int mode);
  static QString layoutIconFile(int layout);
  // The ZoomView channel mode of dependent view 1..3 in a viewer mode and
  // layout; -1 for mode 0 or any value out of range.
  static int dependentChannelMode(int mode, int layout, int view);
};

// The frequency channel (1 Y, 2 Cr, 3 Cb, 4 the colour assist image) a
// viewer mode needs; 0 for modes without one and values outside 1..6.
int freqChannelOfViewerMode(int mode);
