#include "ui/widgets/dpi_capable.h"

#include <QGuiApplication>
#include <QScreen>

DPICapable::DPICapable(QWidget* owner) : owner_(owner) {}

DPICapable::~DPICapable() = default;

bool DPICapable::isHighDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen && 96.0 * screen->devicePixelRatio() > 120.0;
}
