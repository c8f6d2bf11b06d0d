#pragma once
// A tool-tip request (QEvent::ToolTip) that a widget sends to show its tool
// tip at once. The editor window's event filter, which swallows tool-tip
// events while the preferences switch tool tips off, lets this class
// through. Send it directly to the widget.
#include <QHelpEvent>
#include <QPoint>

class QForceToolTipEvent : public QHelpEvent {
 public:
  // localPosition in the receiving widget, globalPosition on the screen.
  QForceToolTipEvent(const QPoint& localPosition, const QPoint& globalPosition);
  ~QForceToolTipEvent() override;
};
