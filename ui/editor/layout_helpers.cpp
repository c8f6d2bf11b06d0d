#include "ui/editor/layout_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "ui/dialogs/window_placement.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/widget_placement.h"

namespace {

const PlacementScreen* screenAt(const PlacementScreens& screens, const QPoint& point) {
  for (const PlacementScreen& screen : screens.screens)
    if (screen.geometry.contains(point)) return &screen;
  return nullptr;
}

// The client size a dialog opens with: on its first placement one larger
// than the area is shrunk, though not below the size its layout asks for (a
// later size the program chooses itself is kept).
QSize openingClientSize(const QWidget* window, const QSize& decoration, const QRect& area, bool first) {
  const QSize opened = window->size();
  if (!first) return opened;
  return opened.boundedTo(area.size() - decoration)
      .expandedTo(window->sizeHint().boundedTo(opened))
      .expandedTo(window->minimumSize());
}

QSize decorationOf(const QMargins& margins) {
  return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// Placed at the size it opens with: a pending layout may still grow it.
void activateLayout(QWidget* window) {
  if (QLayout* layout = window->layout()) layout->activate();
}

// Dialogs follow their own layout while it still grows them after they opened.
bool followsLayout(const QWidget* window) { return qobject_cast<const QDialog*>(window) != nullptr; }

}  // namespace

void centerOnParentScreen(QWidget* window, const std::function<QPoint(const QRect&)>& adjust) {
  if (!window) return;
  activateLayout(window);
  placeFrame(
      window,
      [window, adjust](const QMargins& margins, bool first) {
        const QWidget* parent = qobject_cast<const QWidget*>(window->parent());
        const int index = parent ? screenIndexOfWidget(parent) : screenIndexAt(QCursor::pos());
        const QList<QScreen*> screens = QGuiApplication::screens();
        const QScreen* screen = index == -1 ? QGuiApplication::primaryScreen()
                                : index >= 0 && index < screens.size() ? screens[index]
                                                                        : nullptr;
        // Beyond the screens: the empty rectangle at the origin, with no area to keep it in.
        const QRect whole = screen ? screen->geometry() : QRect(0, 0, 0, 0);
        // Dialogs stay wholly on the screen; other windows (the host's hidden
        // one) keep the size they were given.
        const bool keptOnScreen = screen && qobject_cast<const QDialog*>(window);
        const QSize decoration = decorationOf(margins);
        const QSize client =
            keptOnScreen ? openingClientSize(window, decoration, screen->availableGeometry(), first) : window->size();
        // The screen's centre for the client size, as the frame's top left.
        QRect frame(whole.left() + (whole.width() - client.width()) / 2,
                    whole.top() + (whole.height() - client.height()) / 2, client.width() + decoration.width(),
                    client.height() + decoration.height());
        if (adjust) frame.moveTopLeft(adjust(frame));
        // Wholly on the screen's available area (top left inside when larger).
        if (keptOnScreen) frame = frameWithin(frame, screen->availableGeometry());
        return FrameTarget{frame.topLeft(), client};
      },
      followsLayout(window));
}

void centerOnParentWindow(QWidget* window) {
  if (!window) return;
  activateLayout(window);
  placeFrame(
      window,
      [window](const QMargins& margins, bool first) {
        const PlacementScreens screens = currentPlacementScreens();
        if (screens.screens.empty()) {
          const QRect client = window->geometry();
          return FrameTarget{client.topLeft() - QPoint(margins.left(), margins.top()), client.size()};
        }
        const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        // Also a parent the window system has not framed yet.
        const QRect parentFrame = parent ? expectedFrameGeometry(parent) : QRect();
        const PlacementScreen* screen =
            parent && parent->isVisible() ? screenAt(screens, parentFrame.center()) : nullptr;
        const bool onParent = screen != nullptr;
        if (!screen) screen = screenAt(screens, QCursor::pos());
        if (!screen) screen = &screens.screens[static_cast<size_t>(screens.primary)];
        const QRect area = screen->available;
        const QSize decoration = decorationOf(margins);
        const QSize client = openingClientSize(window, decoration, area, first);
        const QRect frame = centredFrameWithin(onParent ? parentFrame : area, client + decoration, area);
        return FrameTarget{frame.topLeft(), client};
      },
      followsLayout(window));
}

namespace {

class DialogFocusReturn : public QObject {
 public:
  explicit DialogFocusReturn(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("dialogFocusReturn"));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    const QEvent::Type type = e->type();
    if (type != QEvent::Hide && type != QEvent::WindowActivate && type != QEvent::WindowDeactivate) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow()) return false;
    if (type == QEvent::WindowActivate) {
      lastActive = dialog;
      return false;
    }
    // Losing the keyboard as it closes (the toolkit may let go of it before
    // the dialog is hidden) is not the user's going elsewhere.
    if (type == QEvent::WindowDeactivate) {
      if (lastActive == dialog && dialog->testAttribute(Qt::WA_Mapped)) lastActive = nullptr;
      return false;
    }
    const QWidget* active = QApplication::activeWindow();
    const bool hadKeyboard = active == dialog || (!active && lastActive == dialog);
    lastActive = nullptr;
    if (!hadKeyboard) return false;
    QWidget* opener = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!opener || opener == dialog) return false;
    // Once the dialog has gone: unless a window of the program (a window
    // manager's choice, another dialog) has the keyboard by then. Asked a few
    // times: the window system ignores a request stamped before the moment
    // it took the keyboard from the dialog, and each request brings the
    // program's notion of the time up to date.
    activateLater(QPointer<QWidget>(opener), kActivationTries);
    return false;
  }

 private:
  static constexpr int kActivationTries = 5;
  QPointer<QDialog> lastActive;  // the dialog that last took the keyboard, while it has it

  static void activateLater(QPointer<QWidget> target, int tries) {
    QTimer::singleShot(tries == kActivationTries ? 0 : 50, target, [target, tries] {
      if (!target || !target->isVisible() || target->isMinimized()) return;
      const QWidget* active = QApplication::activeWindow();
      if (active && active->isVisible()) return;
      const QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal != target && modal->isVisible()) return;
      target->activateWindow();
      if (tries > 1) activateLater(target, tries - 1);
    });
  }
};

}  // namespace

void returnFocusAfterDialogs(QCoreApplication* application) {
  if (!application || application->findChild<DialogFocusReturn*>(QStringLiteral("dialogFocusReturn"))) return;
  application->installEventFilter(new DialogFocusReturn(application));
}

int preferredButtonWidth(const QAbstractButton* button) {
  if (!button) return 0;
  int width = button->fontMetrics().horizontalAdvance(button->text());
  width += button->icon().isNull() ? 12 : button->iconSize().width() + 16;
  if (!button->inherits("SquareButton")) width += 12;
  return width;
}

QColor averageBrushColor(const QBrush& brush) {
  if (brush.style() != Qt::TexturePattern) return brush.color();
  const QImage texture = brush.textureImage().convertToFormat(QImage::Format_ARGB32);
  const int64_t count = static_cast<int64_t>(texture.width()) * texture.height();
  if (count == 0) return brush.color();
  int64_t red = 0, green = 0, blue = 0;
  for (int y = 0; y < texture.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(texture.constScanLine(y));
    for (int x = 0; x < texture.width(); ++x) {
      red += qRed(row[x]);
      green += qGreen(row[x]);
      blue += qBlue(row[x]);
    }
  }
  auto mean = [count](int64_t sum) { return static_cast<int>((2 * sum + count) / (2 * count)); };
  return QColor(mean(red), mean(green), mean(blue));
}

void registerCustomEventType(int* type) {
  if (type && *type == 0) *type = QEvent::registerEventType();
}

void registerCustomEventType(int& type) { registerCustomEventType(&type); }
