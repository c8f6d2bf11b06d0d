#include "ui/editor/layout_helpers.h"

#include <QAbstractButton>
#include <QBrush>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QMoveEvent>
#include <QScreen>
#include <QWidget>
#include <cstdint>

#include "ui/dialogs/window_placement.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/widget_placement.h"

namespace {

// The title bar and borders around the window's client area, as far as the
// window system has told them (none before it has shown the window).
QMargins frameMargins(const QWidget* window) {
  const QRect frame = window->frameGeometry(), client = window->geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

const PlacementScreen* screenAt(const PlacementScreens& screens, const QPoint& point) {
  for (const PlacementScreen& screen : screens.screens)
    if (screen.geometry.contains(point)) return &screen;
  return nullptr;
}

// fit: shrink a window larger than the area, though not below the size its
// layout asks for (the first placement only: a later size the program
// chooses itself is kept).
void placeOnParent(QWidget* window, bool fit) {
  const PlacementScreens screens = currentPlacementScreens();
  if (screens.screens.empty()) return;
  // Placed at the size it opens with: a pending layout may still grow it.
  if (QLayout* layout = window->layout()) layout->activate();
  const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  const QRect parentFrame = parent ? parent->frameGeometry() : QRect();
  const PlacementScreen* screen =
      parent && parent->isVisible() ? screenAt(screens, parentFrame.center()) : nullptr;
  const bool onParent = screen != nullptr;
  if (!screen) screen = screenAt(screens, QCursor::pos());
  if (!screen) screen = &screens.screens[static_cast<size_t>(screens.primary)];
  const QRect area = screen->available;

  QMargins margins = frameMargins(window);
  if (margins.isNull() && onParent) margins = frameMargins(parent);
  const QSize decoration(margins.left() + margins.right(), margins.top() + margins.bottom());
  const QSize opened = window->size();
  const QSize client = fit ? opened.boundedTo(area.size() - decoration)
                                 .expandedTo(window->sizeHint().boundedTo(opened))
                                 .expandedTo(window->minimumSize())
                           : opened;
  const QRect frame = centredFrameWithin(onParent ? parentFrame : area, client + decoration, area);
  window->setGeometry(QRect(frame.topLeft() + QPoint(margins.left(), margins.top()), client));
}

// Keeps an opening dialog centred while its own layout still grows it (a
// deferred layout request after the first show): the program's resizes
// centre it again. It ends when the dialog is moved elsewhere (by the user,
// the window manager or the program) or resized by the user, or hides.
class OpeningPlacement : public QObject {
 public:
  explicit OpeningPlacement(QWidget* window) : QObject(window), window(window), placedAt(window->pos()) {
    setObjectName(QStringLiteral("openingPlacement"));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != window || placing) return false;
    const QEvent::Type type = e->type();
    const bool movedElsewhere = type == QEvent::Move && static_cast<QMoveEvent*>(e)->pos() != placedAt;
    if (type == QEvent::Hide || movedElsewhere || (type == QEvent::Resize && e->spontaneous())) {
      window->removeEventFilter(this);
      deleteLater();
    } else if (type == QEvent::Resize) {
      placing = true;
      placeOnParent(window, false);
      placedAt = window->pos();
      placing = false;
    }
    return false;
  }

 private:
  QWidget* window;
  QPoint placedAt;
  bool placing = false;
};

}  // namespace

void centerOnParentScreen(QWidget* window) {
  if (!window) return;
  placeOnParent(window, true);
  if (qobject_cast<QDialog*>(window) &&
      !window->findChild<OpeningPlacement*>(QStringLiteral("openingPlacement"), Qt::FindDirectChildrenOnly))
    new OpeningPlacement(window);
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
