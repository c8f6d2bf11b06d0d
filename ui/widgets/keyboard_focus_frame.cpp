#include "ui/widgets/keyboard_focus_frame.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegion>
#include <QTabBar>
#include <QTextEdit>

namespace {

// A ring along the inside of the focused control's edge, in the highlight
// colour: a child of the control, so that it moves and resizes with it and
// no parent that fits the control tightly clips it.
class FocusRing : public QWidget {
 public:
  explicit FocusRing(QWidget* target) : QWidget(target) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("keyboardFocusRing"));
    target->installEventFilter(this);
    fit();
    show();
    raise();
  }

  QWidget* target() const { return parentWidget(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parent() && e->type() == QEvent::Resize) fit();
    if (watched == parent() && e->type() == QEvent::ChildAdded) raise();
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
  }

 private:
  static constexpr int kWidth = 2;

  void fit() {
    const QRect all = parentWidget()->rect();
    setGeometry(all);
    QRegion ring(all);
    ring -= all.adjusted(kWidth, kWidth, -kWidth, -kWidth);
    setMask(ring);
  }
};

// The styles frame a check box's or radio button's label when it has the
// focus; one without a label (a group box's switch) shows nothing.
bool showsOwnFocus(const QWidget* w) {
  if (auto* button = qobject_cast<const QAbstractButton*>(w);
      button && (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)))
    return !button->text().trimmed().isEmpty();
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QTabBar*>(w);
}

class KeyboardFocus : public QObject {
 public:
  explicit KeyboardFocus(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("keyboardFocus")); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    const QEvent::Type type = e->type();
    if ((type != QEvent::FocusIn && type != QEvent::FocusOut) || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
    // A popup or another window took the keyboard for a while: the ring stays.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
    if (type == QEvent::FocusOut) {
      if (ring && ring->target() == w) remove();
      return false;
    }
    remove();
    const bool byKey = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    if (byKey && !w->isWindow() && !showsOwnFocus(w)) ring = new FocusRing(w);
    return false;
  }

 private:
  void remove() {
    if (!ring) return;
    ring->hide();
    ring->deleteLater();
    ring = nullptr;
  }

  QPointer<FocusRing> ring;  // goes with the control it is drawn on
};

}  // namespace

void showKeyboardFocus(QCoreApplication* application) {
  if (!application ||
      application->findChild<KeyboardFocus*>(QStringLiteral("keyboardFocus"), Qt::FindDirectChildrenOnly))
    return;
  application->installEventFilter(new KeyboardFocus(application));
}
