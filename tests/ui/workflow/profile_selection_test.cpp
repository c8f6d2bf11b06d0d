// The profile page's selection as a user draws it with the mouse: drags in
// every direction and of every size class, at two zooms, then resizing by
// an edge and a corner and moving from inside; the W/H caption follows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/ui/workflow/workflow_fixtures.h"

namespace {

using namespace workflow_fixtures;

class ProfileSelectionWorkflow : public WorkflowTest {};

QString caption(int w, int h) { return QStringLiteral("W:%1 H:%2").arg(w).arg(h); }

// The rectangle a drag from a to b covers, in image pixels.
QRect dragged(QPoint a, QPoint b) {
  return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
               QSize(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
}

// Sets the page's zoom through View > Zoom.
void zoomTo(FiltrationTaskEditorForm& form, const QString& item) {
  ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"), item})) << item.toStdString();
  settle(30);
}

TEST_F(ProfileSelectionWorkflow, DragsSelectExactlyTheDraggedRectangle) {
  // Corners of the drags; all coordinates even, so that half zoom reaches them.
  struct Span {
    const char* what;
    QPoint a, b;
  } spans[] = {
      {"inside one size class, in the flat patch", {262, 122}, {300, 154}},
      {"across size classes", {250, 110}, {396, 256}},
      {"larger than 511", {40, 36}, {600, 330}},
  };
  openWindow([&](FiltrationTaskEditorForm& form) {
    ProfilePage* page = profilePageOf(form);
    ProfilePageView* view = page->view();
    for (const QString& zoom : {QStringLiteral("100%"), QStringLiteral("50%")}) {
      zoomTo(form, zoom);
      ASSERT_DOUBLE_EQ(view->currentZoomFactor(), zoom == QLatin1String("100%") ? 1.0 : 0.5);
      for (const Span& s : spans) {
        // Down-right, up-left, down-left, up-right.
        const std::pair<QPoint, QPoint> drags[] = {{s.a, s.b},
                                                   {s.b, s.a},
                                                   {QPoint(s.b.x(), s.a.y()), QPoint(s.a.x(), s.b.y())},
                                                   {QPoint(s.a.x(), s.b.y()), QPoint(s.b.x(), s.a.y())}};
        for (const auto& [from, to] : drags) {
          SCOPED_TRACE(::testing::Message() << zoom.toStdString() << ", " << s.what << ", from " << from.x() << ","
                                            << from.y() << " to " << to.x() << "," << to.y());
          // A click away from the last selection clears it; the drag starts anew.
          clickInImage(view, QPoint(4, 356));
          EXPECT_FALSE(view->hasSelection());
          dragInImage(view, from, to);
          const QRect expected = dragged(from, to);
          EXPECT_TRUE(view->hasSelection());
          EXPECT_EQ(view->selectionRect(), expected);
          EXPECT_EQ(sizeCaption(page), caption(expected.width(), expected.height()));
        }
      }
    }
  });
}

TEST_F(ProfileSelectionWorkflow, EdgeAndCornerDragsResizeAndAnInsideDragMoves) {
  openWindow([&](FiltrationTaskEditorForm& form) {
    ProfilePage* page = profilePageOf(form);
    ProfilePageView* view = page->view();
    zoomTo(form, QStringLiteral("100%"));
    const QRect start(200, 100, 200, 150);
    dragInImage(view, start.topLeft(), start.topLeft() + QPoint(start.width(), start.height()));
    ASSERT_EQ(view->selectionRect(), start);

    struct Step {
      const char* what;
      QPoint from, to;  // image pixels
      QRect after;
    } steps[] = {
        // Just outside an edge grabs it; the pointer's pixel becomes the new edge.
        {"right edge out", {400, 175}, {560, 175}, QRect(200, 100, 360, 150)},
        {"bottom edge in", {380, 250}, {380, 200}, QRect(200, 100, 360, 100)},
        {"left edge out", {199, 150}, {20, 150}, QRect(20, 100, 540, 100)},
        {"top edge out", {300, 99}, {300, 30}, QRect(20, 30, 540, 170)},
        {"bottom-right corner", {560, 200}, {620, 340}, QRect(20, 30, 600, 310)},
        {"top-left corner", {19, 29}, {100, 60}, QRect(100, 60, 520, 280)},
        {"inside: moved", {300, 200}, {260, 180}, QRect(60, 40, 520, 280)},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      dragInImage(view, s.from, s.to);
      EXPECT_EQ(view->selectionRect(), s.after);
      EXPECT_EQ(sizeCaption(page), caption(s.after.width(), s.after.height()));
    }
  });
}

}  // namespace
