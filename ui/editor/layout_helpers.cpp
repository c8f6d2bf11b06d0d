#include "ui/editor/layout_helpers.h"

#include <QAbstractButton>
#include <QBrush>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdint>

#include "ui/editor/widget_helpers.h"

void centerOnParentScreen(QWidget* window) {
  if (!window) return;
  QObject* parent = window->parent();
  const int index = parent ? screenIndexOfWidget(qobject_cast<QWidget*>(parent)) : screenIndexAt(QCursor::pos());
  moveToScreenCentre(window, index);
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
