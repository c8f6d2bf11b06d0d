#pragma once
// The lighter density mix-in: on a high-density screen its first
// screenDpiChanged records the density and swaps the icons of its owner's
// tree once, without touching scale factors or geometry.
#include "ui/widgets/dpi_capable.h"

class DPIReady : public DPICapable {
 public:
  explicit DPIReady(QWidget* owner);
  ~DPIReady() override;

  void screenDpiChanged(bool flag) override;
  // The tree walk of screenDpiChanged; other DPIReady objects in the tree
  // look after their own subtrees.
  void rebuildWidgetTree(QWidget* widget);
};
