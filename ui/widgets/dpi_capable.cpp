/*
 * Settles the density once and loads icons to match it. screenDpiChanged walks the owner's tree
 * through fitTree, which calls swapIconsForDpi on the widgets it visits; that traces a shown icon
 * back to its resource name with replaceIconForDpi and rebuilds it with icon(). The name lookup
 * links the two halves: an icon whose pixmap has no known name is left alone.
 */
#include "ui/widgets/dpi_capable.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QTabWidget>
#include <QWidget>
#include <cmath>

#include "platform/desktop/main_screen.h"
#include "ui/widgets/pixmap_name_resolver.h"

namespace {

const QString kSmallFolder = QStringLiteral(":/icons/small/");
const QString kLargeFolder = QStringLiteral(":/icons/large/");

QPixmap largeOrSmall(const QString& name, const QPixmap& small) {
  const QPixmap large(kLargeFolder + name);
  return large.isNull() ? small : large;
}

}  // namespace

int screenDensity() {
  static int density = -1;
  if (density > 0) return density;
  // Asked before a screen can answer: normal density, decided later.
  const double factor = mainScreenScaleFactor();
  if (factor == 0.0) return 96;
  // Only a factor of exactly 2 counts as high density; 1.5 gives 96.
  density = factor == 2.0 ? 192 : 96;
  return density;
}

// The scales follow the density known now, while dpiX and dpiY begin at 96, so at 192 the first
// screenDpiChanged still fits the tree.
DPICapable::DPICapable(QWidget* ownerWidget)
    : scaleX(screenDensity() / 96.0), scaleY(screenDensity() / 96.0), owner(ownerWidget) {}

DPICapable::~DPICapable() = default;

bool DPICapable::isHighDpi() { return screenDensity() > 120; }

QPixmap DPICapable::pixmap(const QString& name) {
  if (name.isEmpty()) return QPixmap();
  const QPixmap small(kSmallFolder + name);
  if (!isHighDpi() || small.isNull()) return small;
  // A 16 x 16 small pixmap gives 32 x 32 device pixels, which a ratio of 2 lays out as 16 x 16
  // again.
  QPixmap result =
      largeOrSmall(name, small).scaled(small.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  result.setDevicePixelRatio(2.0);
  return result;
}

QIcon DPICapable::icon(const QString& name) {
  QIcon result;
  if (name.isEmpty()) return result;
  const QPixmap small(kSmallFolder + name);
  if (small.isNull()) return result;
  result.addPixmap(small, QIcon::Normal, QIcon::Off);
  if (!isHighDpi()) return result;
  QPixmap large(kLargeFolder + name);
  if (large.isNull()) {
    // Only a starting point for the doubling; it is already in the icon, so it is not added twice.
    // A 24 pixel small file becomes one extra pixmap of 48.
    large = small;
  } else {
    large.setDevicePixelRatio(2.0);
    result.addPixmap(large, QIcon::Normal, QIcon::Off);
  }
  const int wantedWidth = small.width() * 2;
  const int wantedHeight = small.height() * 2;
  while (large.width() < wantedWidth || large.height() < wantedHeight) {
    large = large.scaledToHeight(large.height() * 2, Qt::SmoothTransformation);
    large.setDevicePixelRatio(2.0);
    result.addPixmap(large, QIcon::Normal, QIcon::Off);
  }
  return result;
}

QCursor DPICapable::cursor(Qt::CursorShape shape) { return QCursor(shape); }

void DPICapable::screenDpiChanged(bool) {
  const int density = screenDensity();
  if ((density == dpiX && density == dpiY) || density <= 120) return;
  scaleX = density / 96.0;
  scaleY = density / 96.0;
  if (owner) rescaleWidgetTree(owner);
  dpiX = density;
  dpiY = density;
}

void DPICapable::rescaleWidgetTree(QWidget* widget) { fitTree<DPICapable>(widget, true); }

void DPICapable::swapIconsForDpi(QObject* object) {
  QIcon replacement;
  if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    if (replaceIconForDpi(button->icon(), replacement)) button->setIcon(replacement);
  } else if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (replaceIconForDpi(tabs->tabIcon(i), replacement)) tabs->setTabIcon(i, replacement);
  }
}

bool DPICapable::replaceIconForDpi(const QIcon& icon, QIcon& result) {
  const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
  // Returning false leaves result untouched, so callers must not use it then.
  if (sizes.isEmpty()) return false;
  const QPixmap shown = icon.pixmap(sizes.first(), QIcon::Normal, QIcon::Off);
  const QString name = pixmapNameResolver->nameOf(shown);
  if (name.isEmpty()) return false;
  result = DPICapable::icon(name);
  return true;
}
