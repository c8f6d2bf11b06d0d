#pragma once
// The concrete side-panel groups. CollapsibleGroupBox: the ordinary group, a
// title behind an optional fold icon that folds the group to its header when
// collapsible. FlatPanelGroupBox: a top-level group whose title is a shaded
// bar across the full width. ContainerGroupBox: an untitled holder of rows.
// Interface thread only.
#include <QLabel>

#include "ui/widgets/side_panel_group_box.h"

class CollapsibleGroupBox : public SidePanelGroupBox {
  Q_OBJECT

 public:
  CollapsibleGroupBox(QWidget* parent, bool boldTitle, bool collapsible, bool checkable, bool withBeginFinishButton,
                      bool showFoldIcon);

  void setTitle(const QString& title) override;
  void setCollapsedRecursively(bool collapsed) override;
  void setGroupHeight(int height) override;
  bool isCollapsible() const override;

  void setCollapsed(bool collapsed);
  bool isCollapsed() const { return collapsed; }
  // While folded, adds delta to the height restored by unfolding.
  void adjustExpandedHeight(int delta);
  int expandedGroupHeight() const { return expandedHeight; }
  // The name of the fold pixmap in the current state and theme; empty without a fold icon.
  QString foldPixmapName() const;
  QLabel* foldIconLabel() const { return static_cast<QLabel*>(alwaysEnabledWidget); }

  int headerHeight = 0;  // the height of the folded group; read by the side panel

 signals:
  void collapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);

 private slots:
  void onLinkActivated();

 private:
  bool collapsible;
  bool showFoldIcon;
  bool collapsed = false;
  int expandedHeight = 0;
};

class FlatPanelGroupBox : public SidePanelGroupBox {
  Q_OBJECT

 public:
  FlatPanelGroupBox(QWidget* parent, bool boldTitle, bool checkable);

  int headerIndent() const override;
  int alignedY(int height) const override;
  void setContentsColors(const QPalette& palette) override;
  void resetContentsColors() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

class ContainerGroupBox : public SidePanelGroupBox {
  Q_OBJECT

 public:
  explicit ContainerGroupBox(QWidget* parent);
};
