/*
 * Passes the widget itself to the density mix-in as owner.
 */
#include "ui/widgets/dpi_capable_widget.h"

DPICapableWidget::DPICapableWidget(QWidget* parent) : QWidget(parent), DPICapable(this) {}

DPICapableWidget::~DPICapableWidget() = default;
