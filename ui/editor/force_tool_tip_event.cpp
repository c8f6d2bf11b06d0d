/*
 * Defines the destructor out of line, apart from the class's inline constructor.
 */
#include "ui/editor/force_tool_tip_event.h"

QForceToolTipEvent::~QForceToolTipEvent() = default;
