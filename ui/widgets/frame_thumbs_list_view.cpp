/*
 * Steps through the strip one row at a time. The key and wheel handlers each work out a target
 * from the current row, limit it to 0 to 10 and pass it to moveToRow, which alone changes the
 * current index.
 */
#include "ui/widgets/frame_thumbs_list_view.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>

#include "ui/widgets/frame_thumbs_item_delegate.h"

namespace {
constexpr int kLastRow = 10;
}

FrameThumbsListView::FrameThumbsListView(QWidget* parent) : QListView(parent), DPIReady(this) {
  thumbsDelegate = new FrameThumbsItemDelegate(this);
  setItemDelegate(thumbsDelegate);
  setSpacing(2);
}

FrameThumbsListView::~FrameThumbsListView() {
  // Detached first, so the view does not hold a deleted delegate while its base class is
  // destroyed.
  setItemDelegate(nullptr);
  delete thumbsDelegate;
}

void FrameThumbsListView::moveToRow(int row) {
  if (!model() || !selectionModel()) return;
  const QModelIndex target = model()->index(row, 0);
  if (!target.isValid()) return;
  const Qt::ItemFlags flags = target.flags();
  // A refused row ends the step: the current row stays, and the row beyond is not tried.
  if (!(flags & Qt::ItemIsSelectable) || !(flags & Qt::ItemIsEnabled)) return;
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void FrameThumbsListView::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key != Qt::Key_Right && key != Qt::Key_Left) {
    QListView::keyPressEvent(e);
    return;
  }
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  int target = 0;
  // Without a current row either key goes to row 0.
  if (row >= 0) target = key == Qt::Key_Right ? std::min(row + 1, kLastRow) : std::max(row - 1, 0);
  e->accept();
  moveToRow(target);
}

void FrameThumbsListView::wheelEvent(QWheelEvent* e) {
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  const int delta = e->angleDelta().y() >= 0 ? 1 : -1;
  e->accept();
  // Without a current row the sum is 0 or -2, and both end at row 0.
  moveToRow(std::clamp(row + delta, 0, kLastRow));
}
