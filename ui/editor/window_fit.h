#pragma once
// Sizing the editing window to its frame: the window grows or shrinks about
// its centre to the size that shows the whole frame at the largest zoom
// factor not above 1 that fits the available area, and stays inside it.
// A pure function of the geometry, so it can be checked without a screen.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

struct WindowFitInput {
  QRect available;      // the screen's available area
  QRect frameRect;      // the window with its decoration
  QSize viewsSize;      // the current page's views grid
  QSize imageSize;      // the working frame in pixels
  QSize decoration;     // frame rectangle minus client rectangle
  QSize minimumSize;    // the window's minimum client size
};

struct WindowFit {
  double factor = 0.0;  // the zoom factor chosen
  QPoint position;      // the new top-left corner of the frame rectangle
  QSize clientSize;     // the new client size
};

// False when nothing changes (no factor fits, or a size would be 0 or less).
// zoomFactors lists the zoom factors by index, zoomCount of them.
bool fitWindowToFrame(const WindowFitInput& in, const std::function<double(int)>& zoomFactor, int zoomCount,
                      WindowFit& out);
