#pragma once
// A plain widget with the density mix-in: the host window and the scale
// source of the theme when no other window exists.
#include <QWidget>

#include "ui/widgets/dpi_capable.h"

class DPICapableWidget : public QWidget, public DPICapable {
  Q_OBJECT

 public:
  explicit DPICapableWidget(QWidget* parent = nullptr);
  ~DPICapableWidget() override;
};
