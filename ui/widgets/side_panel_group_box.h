#pragma once
// SidePanelGroupBox: the base of the titled groups of side-panel controls.
// Its header may carry a check box with an "Enable" link, or a Begin/Finish
// ToggleButton; switching it off disables the contents. Controls are disabled
// on behalf of reason objects (any QObject used only as a key) and enabled
// again only when their last reason is withdrawn. The box also colours its
// labels and buttons on request and reports height changes. The title label
// belongs to the subclasses (group_boxes.h). Interface thread only.
#include <QContextMenuEvent>
#include <QList>
#include <QMultiHash>
#include <QPalette>
#include <QSet>
#include <QString>
#include <QWidget>

#include "ui/widgets/dpi_ready.h"

class QCheckBox;
class QLabel;
class SidePanelScrollArea;
class LinkLabel;
class ToggleButton;

class SidePanelGroupBox : public QWidget, public DPIReady {
  Q_OBJECT

 public:
  // With withBeginFinishButton the header gets the toggle button and
  // checkable is ignored; with checkable alone, the check box and the link.
  SidePanelGroupBox(QWidget* parent, bool checkable, bool withBeginFinishButton);
  ~SidePanelGroupBox() override;

  virtual void setTitle(const QString& title);
  virtual int headerIndent() const;
  virtual int headerControlY() const;
  // Top of a widget of that height centred on the title line.
  virtual int alignedY(int height) const;
  virtual void setCollapsedRecursively(bool collapsed);
  virtual void setContentsColors(const QPalette& palette);
  virtual void resetContentsColors();
  virtual void setGroupHeight(int height);
  virtual bool isCollapsible() const;

  bool isChecked() const;
  void setChecked(bool checked);

  void disableControl(QWidget* control, QObject* reason);
  void enableControl(QWidget* control, QObject* reason);
  void setControlEnabled(QWidget* control, QObject* reason, bool enabled);
  void disableControls(const QList<QWidget*>& controls, QObject* reason);
  void enableControls(const QList<QWidget*>& controls, QObject* reason);
  void setControlsEnabled(const QList<QWidget*>& controls, QObject* reason, bool enabled);

  void disableContents(QObject* reason, bool includeHeader);
  void enableContents(QObject* reason);
  // includeHeader is used only when disabling.
  void setContentsEnabled(QObject* reason, bool enabled, bool includeHeader);
  bool isContentsEnabled() const;

  bool isHeaderControlEnabled() const;
  void setHeaderControlsEnabled(QObject* reason, bool enabled);
  // The title label's and the header control's tool tip; without a title
  // label only the header control's.
  void setHeaderToolTip(const QString& text);
  void setHeaderRightMargin(int margin);
  void setColorExclusions(const QList<QWidget*>& widgets);

  const QString& titleText() const { return title; }
  int currentGroupHeight() const { return groupHeight; }
  QCheckBox* headerCheckBox() const { return checkBox; }
  ToggleButton* headerToggleButton() const { return toggleButton; }
  LinkLabel* headerEnableLink() const { return enableLink; }
  QLabel* headerTitleLabel() const { return titleLabel; }

  // The side panel the box belongs to (a SidePanelScrollArea), not owned.
  SidePanelScrollArea* ownerPanel = nullptr;

 signals:
  void toggled(bool checked);
  void contextMenuRequested(QContextMenuEvent* e);
  void heightChanged(int oldHeight, int newHeight);
  void controlEnableStateChanged(QWidget* control);

 protected slots:
  void onCheckBoxToggled(bool checked);
  void onToggleBtnToggled(int newState);
  void onStylistStyleChanged();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // Forgets the reasons held for a child that goes away.
  void childEvent(QChildEvent* e) override;

  void layoutHeader(int width);
  bool hasHeaderControl() const { return checkBox || toggleButton; }
  // The sheet colouring labels (placeholder %1, %2, %3 for the class name).
  static QString colorSheetTemplate(const QPalette& palette);

  QMultiHash<QWidget*, QObject*> disableReasons;
  int groupHeight = 0;
  QString title;
  QCheckBox* checkBox = nullptr;
  ToggleButton* toggleButton = nullptr;
  QLabel* titleLabel = nullptr;
  LinkLabel* enableLink = nullptr;
  QWidget* alwaysEnabledWidget = nullptr;
  int headerRightMargin = 0;
  bool contentsColored = false;
  QSet<QWidget*> colorExclusions;
};
