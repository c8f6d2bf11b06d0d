#pragma once
// The colour table of the dark theme: colour texts ready for the style sheet
// ("rgb(R,G,B)"), colours for code that paints, and one grey level. A new
// table holds empty texts and invalid colours; ApplicationStylist fills it
// each time the dark theme is applied.
#include <QColor>
#include <QString>

struct ThemeColors {
  QString dialogBackground;
  int viewerBackgroundLevel = 0;
  QString panelBackground;
  QColor textColor;
  QString textColorName;
  QColor disabledTextColor;
  QString disabledTextColorName;
  QString comboButtonTop;
  QString comboButtonBottom;
  QString frameBorder;
  QString boxBorder;
  QString tabBorder;
  QString inactiveTabText;
  QString inactiveTabBackground;
  QString disabledTabText;
  QString editBackground;
  QString listSelectionBackground;
  QString disabledButtonText;
  QString buttonBorderLight;
  QString buttonBorderDark;
  QString pressedBorderDark;
  QString pressedBorderLight;
  QString buttonTop;
  QString buttonBottom;
  QString pressedButtonTop;
  QString pressedButtonBottom;
  QString tabsAreaBackground;
  QString sliderBorder;
  QString sliderGroove;
  QString sliderHandle;
  QString disabledSliderBorder;
  QString disabledSliderGroove;
  QString disabledSliderHandle;
  QString progressBackground;
  QString progressBorder;
  QString progressChunkTop;
  QString progressChunkBottom;
  QString scrollBarBackground;
  QString scrollHandleBorder;
  QString scrollPageStart;
  QString scrollPageEnd;
  QString scrollHandleStart;
  QString scrollHandleEnd;
  QString percentLabelBackground;
  QString cornerBackground;
  QString flatPanelTitleBackground;
  QColor viewerBackground;
  QColor lineDark;
  QColor lineLight;
  QColor fileNameHighlighted;
  QColor fileNameEmpty;
  QColor graphGrid;
  QColor graphCurve;
  QColor graphCurve2;
};
