#pragma once
// One entry of a selection view's state list: the size it covers and the pen
// the derived views draw such a selection with.
#include <QColor>

struct SelectionState {
  int maxWidth = 0;
  int maxHeight = 0;
  int penStyle = 1;  // Qt::PenStyle
  int penWidth = 1;  // view pixels
  QColor penColor;
  bool outlined = false;
  QColor outlineColor;
};
