#include "ui/widgets/draggable_scroll_area.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QQueue>
#include <QScrollBar>
#include <QSlider>
#include <cstdlib>

#include "ui/editor/layout_helpers.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/link_labels.h"

int DraggableScrollArea::customEventType = 0;

DraggableScrollArea::DraggableScrollArea(QWidget* parent) : QScrollArea(parent), DPIReady(this) {
  setStyle(QApplication::style());
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  dragScrolling = false;
  movedPastThreshold = false;
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DraggableScrollArea::onScrollBarMoved);
  registerCustomEventType(&customEventType);
}

bool DraggableScrollArea::contentsTaller() const { return widget() && widget()->height() > height(); }

bool DraggableScrollArea::canScrollUp() const {
  return contentsTaller() && verticalScrollBar()->sliderPosition() > 0;
}

bool DraggableScrollArea::canScrollDown() const {
  return contentsTaller() && verticalScrollBar()->sliderPosition() < verticalScrollBar()->maximum();
}

void DraggableScrollArea::scrollUp() { verticalScrollBar()->setValue(verticalScrollBar()->value() - 20); }

void DraggableScrollArea::scrollDown() { verticalScrollBar()->setValue(verticalScrollBar()->value() + 20); }

void DraggableScrollArea::onScrollBarMoved() { emit scrollAvailabilityMayBeChanged(); }

void DraggableScrollArea::installDragFilters() {
  QQueue<QWidget*> queue;
  queue.enqueue(this);
  while (!queue.isEmpty()) {
    QWidget* current = queue.dequeue();
    for (QObject* child : current->children()) {
      if (!child->isWidgetType()) continue;
      auto* w = static_cast<QWidget*>(child);
      if (w != this) {
        w->installEventFilter(this);
        w->setMouseTracking(true);
      }
      queue.enqueue(w);
    }
  }
}

bool DraggableScrollArea::isInteractive(const QWidget* w) const {
  if (!w->isEnabled()) return false;
  if (auto* label = qobject_cast<const DoubleClickableLabel*>(w)) return label->clickable;
  return qobject_cast<const EditableLabel*>(w) || qobject_cast<const QSlider*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractButton*>(w);
}

void DraggableScrollArea::mouseMoveEvent(QMouseEvent* e) {
  armed = false;
  if (dragScrolling) {
    const int y = viewport()->mapFromGlobal(e->globalPos()).y();
    bool scroll = true;
    if (!movedPastThreshold) {
      const int d = std::abs(y - dragStartRow);
      movedPastThreshold = d > 3;
      if (d < 4) scroll = false;
    }
    if (scroll) verticalScrollBar()->setValue(dragStartScrollValue + dragStartRow - y);
  } else if (!contentsTaller()) {
    setCursor(Qt::ArrowCursor);
    return;
  } else {
    // Events arrive from the viewport and from filtered descendants in their
    // own coordinates: the global position places them all alike.
    const QPoint at = mapFromGlobal(e->globalPos());
    QWidget* under = childAt(at);
    if (!under) under = this;
    if (isInteractive(under)) {
      setCursor(Qt::ArrowCursor);
    } else {
      setCursor(DPICapable::cursor(Qt::OpenHandCursor));
      armed = true;
    }
  }
  QScrollArea::mouseMoveEvent(e);
}

void DraggableScrollArea::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !armed) {
    QScrollArea::mousePressEvent(e);
    return;
  }
  dragScrolling = true;
  movedPastThreshold = false;
  dragStartRow = viewport()->mapFromGlobal(e->globalPos()).y();
  dragStartScrollValue = verticalScrollBar()->value();
  setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
  e->accept();
}

void DraggableScrollArea::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && dragScrolling) {
    dragScrolling = false;
    mouseMoveEvent(e);
    e->accept();
    return;
  }
  QScrollArea::mouseReleaseEvent(e);
}

// The keys a value field's open editor declines as a shortcut override but
// acts on, or that end the edit: Return and Enter commit it, Escape and the
// arrow keys stay inside it, so that none of them applies or cancels the
// window or moves the panel. The line edit itself claims its editing keys
// (text, Backspace, Delete, Home, End, left and right, undo, copy and paste).
bool DraggableScrollArea::editorKeepsKey(const QKeyEvent* key) {
  const Qt::KeyboardModifiers held = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (held != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

bool DraggableScrollArea::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::MouseMove ||
      ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && !qobject_cast<QMenu*>(watched))) {
    const auto* original = static_cast<QMouseEvent*>(e);
    QMouseEvent copy(QEvent::MouseMove, mapFromGlobal(original->globalPos()), original->globalPos(),
                     original->button(), original->buttons(), original->modifiers());
    if (type == QEvent::MouseMove)
      mouseMoveEvent(&copy);
    else if (type == QEvent::MouseButtonPress)
      mousePressEvent(&copy);
    else
      mouseReleaseEvent(&copy);
  } else if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && qobject_cast<EditableLabel*>(watched)) {
    // Keys at a value field neither reach the panel nor scroll it. A key that
    // its open editor passed on still reaches the window's shortcuts, unless
    // it is one of the field's own (see editorKeepsKey).
    if (type == QEvent::KeyPress || static_cast<QWidget*>(watched)->hasFocus() ||
        editorKeepsKey(static_cast<QKeyEvent*>(e))) {
      e->accept();
      return true;
    }
  } else if (type == QEvent::Resize && watched == widget()) {
    QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(customEventType)), Qt::NormalEventPriority);
  }
  return QScrollArea::eventFilter(watched, e);
}

bool DraggableScrollArea::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(customEventType)) {
    emit scrollAvailabilityMayBeChanged();
    return true;
  }
  return QScrollArea::event(e);
}

void DraggableScrollArea::resizeEvent(QResizeEvent* e) {
  emit scrollAvailabilityMayBeChanged();
  QScrollArea::resizeEvent(e);
}
