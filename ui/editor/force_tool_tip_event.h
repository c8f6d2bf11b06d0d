#pragma once
// A tool-tip event that the editor window's filter lets through even when
// the preferences switch tool tips off (the image information button sends
// one to show its text at once).
#include <QEvent>
#include <QHelpEvent>

class QForceToolTipEvent : public QHelpEvent {
 public:
  QForceToolTipEvent(const QPoint& pos, const QPoint& globalPos) : QHelpEvent(QEvent::ToolTip, pos, globalPos) {}
  ~QForceToolTipEvent() override;
};
