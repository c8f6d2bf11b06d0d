/*
 * Answers viewer mode and layout questions by indexing constant tables, with modes checked against
 * the table size first so that an unknown mode yields an empty name, -1 or 0.
 */
#include "ui/editor/viewer_mode_tables.h"

// The position is the mode number, shared with modeIconNames and the rows of both number tables
// below. Inserting a mode means changing them all together.
const QString ViewerModeTables::modeNames[kModeCount] = {
    QStringLiteral("Normal"), QStringLiteral("Assist"),  QStringLiteral("RGB"),     QStringLiteral("YCrCb"),
    QStringLiteral("Y Freq"), QStringLiteral("Cr Freq"), QStringLiteral("Cb Freq")};
const QString ViewerModeTables::modeIconNames[kModeCount] = {
    QStringLiteral("ModeNormal"),   QStringLiteral("ChannelYCrCbLowSum"), QStringLiteral("ChannelRGB"),
    QStringLiteral("ChannelYCrCb"), QStringLiteral("ChannelYFreq"),       QStringLiteral("ChannelCrFreq"),
    QStringLiteral("ChannelCbFreq")};
const QString ViewerModeTables::layoutNames[kLayoutCount] = {QStringLiteral("2 x 2"), QStringLiteral("1+3 Bottom"),
                                                             QStringLiteral("1+3 Right")};
const QString ViewerModeTables::layoutWords[kLayoutCount] = {QStringLiteral("2x2"), QStringLiteral("1+3b"),
                                                             QStringLiteral("1+3r")};

// A negative or too large mode gives an empty string instead of reading outside the table.
QString ViewerModeTables::modeIconFile(int mode) {
  return mode >= 0 && mode < kModeCount ? modeIconNames[mode] + QStringLiteral(".png") : QString();
}

QString ViewerModeTables::layoutIconFile(int layout) {
  return layout >= 0 && layout < kLayoutCount ? QStringLiteral("Mode") + layoutWords[layout] + QStringLiteral(".png")
                                              : QString();
}

int ViewerModeTables::dependentChannelMode(int mode, int layout, int view) {
  // Rows are modes and columns are views 1 to 3. Mode 4 with view 2 gives 8.
  static constexpr int table[kModeCount][3] = {
      {-1, -1, -1}, {16, 17, 18}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
  if (mode < 1 || mode >= kModeCount || view < 1 || view > 3) return -1;
  // In "2 x 2" the RGB mode swaps its first two views.
  if (mode == 2 && layout == 0 && view <= 2) return view == 1 ? 2 : 1;
  // Views count from 1 and columns from 0. The layout has no influence here: RGB view 1 gives 1 in
  // layout 1, but 2 in layout 0.
  return table[mode][view - 1];
}

int freqChannelOfViewerMode(int mode) {
  static constexpr int channels[ViewerModeTables::kModeCount] = {0, 4, 0, 0, 1, 2, 3};
  return mode >= 1 && mode < ViewerModeTables::kModeCount ? channels[mode] : 0;
}
