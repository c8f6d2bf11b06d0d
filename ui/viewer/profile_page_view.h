#pragma once
// The image view of the noise profile page: a selection view in which the
// user marks the sample area for a profile. One ProfilePageHintGraphicsItem
// draws the selection with pens chosen from the selection states and two
// selection colours, the page's hint text and a caption (the measured noise
// level). A double-click places a selection of a fixed size; the progress
// bar covers the visible area while a profile is built. Interface thread
// only.
#include <QBrush>
#include <QColor>
#include <QPen>
#include <QSize>
#include <QString>

#include "ui/viewer/zoom_select_view.h"

class ProfilePageHintGraphicsItem;

class ProfilePageView : public ZoomSelectView {
  Q_OBJECT

 public:
  ProfilePageView(QWidget* parent, bool mainView);
  ~ProfilePageView() override;

  void showHint(QColor textColor, QColor backgroundColor, QString text);
  void hideHint();
  void setHintAnchor(QColor color, QString text);
  void clearHintAnchor();
  void setPrimarySelectionColor(QColor color);
  void setSecondarySelectionColor(QColor color);
  // Chooses the frame pen and the outline from the selection's size, the
  // states and the marker; gives them to the box when the frame pen changed.
  void applySelectionPens();
  // The state of the given selection size: the first whose maxWidth is at
  // least width or whose maxHeight is at least height; null for none.
  const SelectionState* stateForSize(int width, int height) const;

  // ZoomView.
  void updateSceneItems(bool withProgress) override;
  void updateCaption() override;
  void syncStateFrom(ZoomView* source, const DependencyLink& link) override;
  void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) override;
  QColor selectionColor() const override;
  // ZoomSelectView.
  bool keepsSelectionInView() override { return false; }
 protected Q_SLOTS:
  void onSelectionChanged(Bool inProgress) override;

 public:
  void addSelectionState(const SelectionState& state) override;
  void clearSelectionStates() override;
 public Q_SLOTS:
  void putSelection(QPoint viewportPos) override;

 public:
  ProfilePageHintGraphicsItem* selectionBox = nullptr;
  QPen boxPen;
  QBrush boxBrush{Qt::NoBrush};
  QColor primarySelectionColor;
  QPen outlinePen;
  QColor secondarySelectionColor;
  // The size of a selection placed by putSelection; used when both are above 0.
  QSize putSelectionSize{-1, -1};
};
