#pragma once
// Paints one frame of the thumbnail strip from the model's roles: the
// thumbnail (rendered at its own size through the viewer's drawer and
// centred), marks for missing, repeated and copied frames, and the frames
// of the current frame and of the temporal window. One scratch stack serves
// every thumbnail drawn. Interface thread only.
#include <QStyledItemDelegate>
#include <memory>

#include "ui/widgets/dpi_ready.h"

class FrameThumbsListView;
class GrowingMemoryStack;

class FrameThumbsItemDelegate : public QStyledItemDelegate, public DPIReady {
  Q_OBJECT

 public:
  explicit FrameThumbsItemDelegate(QWidget* parent);
  ~FrameThumbsItemDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The text centred in the rectangle over a one-pixel outline.
  void drawMark(QPainter* painter, const QRect& rect, const QString& text, const QColor& textColor,
                const QColor& outlineColor) const;

  std::unique_ptr<GrowingMemoryStack> drawScratch;
  FrameThumbsListView* listView;
};
