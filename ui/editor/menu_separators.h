#pragma once
// Menu tidying of the editing window and the side panels.
class QWidget;

// Shows a separator of the menu (any widget with actions) only where a
// visible action other than a separator stands between it and the previous
// shown separator or the start, and hides the last shown separator when no
// visible action follows it. Other actions are left as they are.
void hideRedundantMenuSeparators(QWidget* menu);
