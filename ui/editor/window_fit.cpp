/*
 * Picks a zoom factor and the window rectangle that goes with it. The loop runs from the last
 * index down and takes the first factor that fits, so zoomFactor must rise with the index for that
 * to be the largest. out is written only on success.
 */
#include "ui/editor/window_fit.h"

#include <algorithm>

bool fitWindowToFrame(const WindowFitInput& in, const std::function<double(int)>& zoomFactor, int zoomCount,
                      WindowFit& out) {
  const QRect& a = in.available;
  const QRect& f = in.frameRect;
  const int extraW = f.width() - in.viewsSize.width() + 1;
  const int extraH = f.height() - in.viewsSize.height() + 1;
  for (int i = zoomCount - 1; i >= 0; --i) {
    const double z = zoomFactor(i);
    if (z > 1.0) continue;
    int w = int(double(in.imageSize.width()) * z + double(extraW));
    int h = int(double(in.imageSize.height()) * z + double(extraH));
    if (w > a.width() || h > a.height()) continue;
    if (w <= 0 || h <= 0) return false;
    w = std::max(w, in.minimumSize.width() + in.decoration.width());
    h = std::max(h, in.minimumSize.height() + in.decoration.height());
    // QRect's right and bottom are inclusive: the last column is left + width - 1.
    const int right = a.x() + a.width();
    const int bottom = a.y() + a.height();
    int x = f.x() - (w - f.width()) / 2;
    // The lower bound is applied last: a window raised above the available width by its minimum
    // size still starts at the left edge.
    x = std::max(std::min(x, right - w), a.x());
    int y = f.y() - (h - f.height()) / 2;
    y = std::max(std::min(y, bottom - h), a.y());
    out.factor = z;
    out.position = QPoint(x, y);
    out.clientSize = QSize(w - in.decoration.width(), h - in.decoration.height());
    return true;
  }
  return false;
}
