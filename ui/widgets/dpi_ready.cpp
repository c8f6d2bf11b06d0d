/*
 * Runs the shared tree walk with geometry updates off, recording the density before the walk so
 * that a repeated call returns early.
 */
#include "ui/widgets/dpi_ready.h"

#include <QWidget>

DPIReady::DPIReady(QWidget* ownerWidget) : DPICapable(ownerWidget) {}

DPIReady::~DPIReady() = default;

void DPIReady::screenDpiChanged(bool) {
  const int density = screenDensity();
  if (density == dpiX && density == dpiY) return;
  dpiX = density;
  dpiY = density;
  if (density > 120 && owner) rebuildWidgetTree(owner);
}

void DPIReady::rebuildWidgetTree(QWidget* widget) { fitTree<DPIReady>(widget, false); }
