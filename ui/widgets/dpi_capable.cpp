#include "ui/widgets/dpi_capable.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// The process-wide density: 192 on a main screen of scale factor 2, else 96.
// Fixed at the first call that has a toolkit; screen changes later are not followed.
int screenDensity() {
  static int density = -1;
  if (density > 0) return density;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 96;
  const QScreen* screen = QGuiApplication::primaryScreen();
  density = screen && screen->devicePixelRatio() == 2.0 ? 192 : 96;
  return density;
}

}  // namespace

DPICapable::DPICapable(QWidget* owner) : owner_(owner), scale_(screenDensity() / 96.0) {}

DPICapable::~DPICapable() = default;

bool DPICapable::isHighDpi() { return screenDensity() > 120; }
