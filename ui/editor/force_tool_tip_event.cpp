#include "ui/editor/force_tool_tip_event.h"

QForceToolTipEvent::QForceToolTipEvent(const QPoint& localPosition, const QPoint& globalPosition)
    : QHelpEvent(QEvent::ToolTip, localPosition, globalPosition) {}

// Out of line, so that the class's type information has one home.
QForceToolTipEvent::~QForceToolTipEvent() = default;
