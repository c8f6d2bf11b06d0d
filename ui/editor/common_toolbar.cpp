/*
 * Draws a right-aligned row of pictures and keeps the tooltip of the one under the cursor current.
 * Painting and hit testing both take positions from itemPosition, so a picture and its tooltip
 * area stay in step. Showing a tooltip starts a timer that posts a fresh tooltip event to the
 * widget, a loop that lasts until the cursor moves or the tooltip disappears.
 */
#include "ui/editor/common_toolbar.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_editor_page.h"

namespace {

// Pixmap sizes are in device pixels but the layout is in logical ones: 40 pixels at ratio 2 take
// up 20.
double logicalWidth(const QPixmap& p) { return p.width() / p.devicePixelRatio(); }
double logicalHeight(const QPixmap& p) { return p.height() / p.devicePixelRatio(); }

}  // namespace

CommonToolbar::CommonToolbar(QWidget* parent) : QWidget(parent), DPICapable(this) {}
CommonToolbar::~CommonToolbar() = default;

BaseFiltrationTaskEditorForm* CommonToolbar::form() const { return page ? page->form() : nullptr; }
VITask* CommonToolbar::task() const { return form() ? form()->task() : nullptr; }
QWidget* CommonToolbar::buttonsWidget() { return nullptr; }
void CommonToolbar::updateControlsState() {}

void CommonToolbar::connectFormSignals() {
  if (BaseFiltrationTaskEditorForm* window = form())
    connect(window, &BaseFiltrationTaskEditorForm::controlsStateChanged, this, &CommonToolbar::updateControlsState);
}

QPoint CommonToolbar::itemPosition(int key) const {
  // Right-aligned in a row with 2-pixel gaps, the last one ending 8 pixels
  // from the right edge; each centred vertically.
  int start = width() - 8;
  for (const CommonToolbarItem& item : items) start = int(start - logicalWidth(item.picture));
  // There is one gap fewer than pictures, hence the + 2. With width 200 and two pictures 20 wide,
  // start is 152 and x is 150; the second begins at 172 and ends at 192.
  int x = start - 2 * items.size() + 2;
  for (auto it = items.cbegin(); it != items.cend(); ++it) {
    if (it.key() == key) return QPoint(x, int((height() - logicalHeight(it->picture)) * 0.5));
    x = int(x + logicalWidth(it->picture) + 2);
  }
  return QPoint();
}

void CommonToolbar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (items.isEmpty()) return;
  QPainter painter(this);
  for (auto it = items.cbegin(); it != items.cend(); ++it) painter.drawPixmap(itemPosition(it.key()), it->picture);
}

bool CommonToolbar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
      const QRect area(itemPosition(it.key()),
                       QSize(int(logicalWidth(it->picture)), int(logicalHeight(it->picture))));
      if (!area.contains(mouse)) continue;
      QToolTip::showText(help->globalPos(), it->toolTip, this);
      lastToolTipPosition = help->globalPos();
      QTimer::singleShot(100, this, &CommonToolbar::onRefreshToolTipTimeout);
      return true;
    }
  }
  return QWidget::event(event);
}

void CommonToolbar::onRefreshToolTipTimeout() {
  const QPoint cursor = QCursor::pos();
  if (cursor != lastToolTipPosition || !QToolTip::isVisible()) return;
  // Must be allocated on the heap, because the event queue takes ownership. Handling it reads
  // toolTip again, so a changed text appears while the cursor rests.
  QApplication::postEvent(this, new QHelpEvent(QEvent::ToolTip, mapFromGlobal(cursor), cursor));
}
