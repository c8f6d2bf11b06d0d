#pragma once
// SidePanelScrollArea: the scrollable panel of filter controls. The page
// builds its rows with the add... builders, top to bottom and depth first;
// the panel places every row by fixed geometry in a 276-pixel-wide panel
// (no layout managers) and grows each container around a new row. Each
// value control is bound to a field of the default filter settings, which
// the panel only reads: to mark changed settings, to show reset buttons and
// to reset. The page moves current values itself and listens to
// controlValueChanged(QWidget*), whose undo and redo texts the panel keeps.
// Groups fold and unfold (all, or only the changed ones), the rows below a
// group follow its height, and a context menu offers resets and the
// default-preset commands. Interface thread only.
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "host/task/bool.h"
#include "ui/widgets/draggable_scroll_area.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QContextMenuEvent;
class QLabel;
class QMouseEvent;
class QTextEdit;
class QToolButton;
class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class LabeledCheckBox;
class LabeledSlider;
class LinkLabel;
class MenuButton;
class PreciseSlider;
class SidePanelGroupBox;
class StyledMenu;
class ToggleButton;

// How far a container's rows have grown; one per container widget.
struct RowContainerRecord {
  bool acceptsRows = false;  // check-box and text rows are added only here
  bool empty = true;         // the first row gets no gap above it
  int contentHeight = 0;     // where the next row starts
  bool indentsRows = false;  // labels 21 and nested groups 9 pixels further right
  int indent = 0;            // left edge from the panel's left edge
};

// Whether a control or group differs from its default, and how its reset
// button should look.
struct ChangeState {
  bool changed = false;
  bool enabled = false;
  bool resetVisible = false;  // a group's own button is worth showing
  int headerChanges = 0;
  int contentChanges = 0;
  bool groupForm = false;
};

// Binder of a choice control to one settings field, read as an int.
class BaseParamTranslator {
 public:
  virtual int value() const = 0;
  virtual ~BaseParamTranslator();
};

template <class T>
class ParamTranslator : public BaseParamTranslator {
 public:
  explicit ParamTranslator(const T* boundField) : field(boundField) {}
  int value() const override { return static_cast<int>(*field); }

  const T* field;  // not owned
};

// Switches are bytes: any non-zero byte is on.
template <>
inline int ParamTranslator<uint8_t>::value() const {
  return *field != 0 ? 1 : 0;
}
template <>
inline int ParamTranslator<bool>::value() const {
  return *field ? 1 : 0;
}

// undo = "Undo " + change, redo = "Redo " + change.
void makeUndoRedoTexts(const QString& change, QString* undo, QString* redo);

class SidePanelScrollArea : public DraggableScrollArea {
  Q_OBJECT

 public:
  static constexpr int panelWidth = 276;

  // The context menu's entries, in menu order.
  enum ContextAction {
    caExpandAll,
    caExpandChanged,
    caCollapseAll,
    caExpandChildren,
    caCollapseChildren,
    caResetChildren,
    caResetAll,
    caSaveAsDefault,
    caResetToProgramDefault,
    caChangePresetOptions,
    caCount
  };

  explicit SidePanelScrollArea(QWidget* parent);
  ~SidePanelScrollArea() override;

  // Makes widget the contents (once, before the first builder).
  void setContentWidget(QWidget* widget);

  // Builders. parent is the contents widget or a group box made by a
  // builder; out-parameters may be null. Group flags: 0x01 bold title,
  // 0x02 collapsible, 0x04 header check box, 0x08 group reset button,
  // 0x10 fold icon, 0x20 Begin/Finish button (binds field instead of a
  // check box). A null field leaves the control unbound: it never counts as
  // changed and is never reset.
  void addCollapsibleGroupBox(QWidget* parent, CollapsibleGroupBox** out, const QString& title,
                              const QString& toolTip, unsigned flags, const uint8_t* field, int yOffset);
  void addFlatPanelGroupBox(QWidget* parent, SidePanelGroupBox** out, const QString& title, const QString& toolTip,
                            const QString& checkBoxToolTip, unsigned flags, const uint8_t* field, int yOffset);
  void addContainerGroupBox(QWidget* parent, ContainerGroupBox** out, const QString& toolTip, int yOffset,
                            bool indentsRows, bool indented);
  void addSlider(QWidget* parent, QLabel** outNameLabel, const QString& name, DoubleClickableLabel** outIconLabel,
                 float floatMinimum, float floatMaximum, const QString& iconName, const QString& iconToolTip,
                 PreciseSlider** outSlider, const QString& toolTip, int minimum, int maximum, int step, int pageStep,
                 const float* field, const QString& undoName, EditableLabel** outValueLabel,
                 const QString& valueToolTip, int yOffset, int x, bool offText);
  // The same slider in the header of parent, which must be a
  // CollapsibleGroupBox (nothing is made otherwise); the group's reset
  // button covers it.
  void addHeaderSlider(QWidget* parent, DoubleClickableLabel** outIconLabel, const QString& iconName,
                       const QString& iconToolTip, PreciseSlider** outSlider, float floatMinimum, float floatMaximum,
                       const QString& toolTip, int minimum, int maximum, int step, int pageStep, const float* field,
                       const QString& undoName, EditableLabel** outValueLabel, const QString& valueToolTip);
  void addCheckBox(QWidget* parent, LabeledCheckBox** outCheckBox, LinkLabel** outNameLabel,
                   LinkLabel** outEnableLabel, const uint8_t* field, const QString& name, const QString& toolTip,
                   int yOffset, int x);
  // The lists hold maximum - minimum + 1 entries (missing ones read as
  // empty); the tool-tip lists may be null.
  void addLabeledSlider(QWidget* parent, const QString& name, const QString& toolTip, LabeledSlider** outSlider,
                        const QStringList* labels, const QStringList* sliderToolTips,
                        const QStringList* labelToolTips, int minimum, int maximum, const int* field,
                        const QString& leftCaption, const QString& rightCaption, const QString& undoName,
                        int yOffset, int x, bool tickMarks, bool editableValue);
  // itemMenuTexts may be null; the caller keeps the translator, which
  // outlives the panel.
  void addComboBox(QWidget* parent, const QString& name, const QString& toolTip, MenuButton** outButton,
                   QLabel** outNameLabel, const QString* itemTexts, const QString* itemMenuTexts, int count,
                   BaseParamTranslator* translator, const QString& undoName, int yOffset, int x);
  void addPerformanceBlock(QWidget* parent, const QString& firstButtonText, const QString& firstButtonToolTip,
                           QToolButton** outFirstButton, const QString& secondButtonText,
                           const QString& secondButtonToolTip, QToolButton** outSecondButton,
                           QLabel** outStateLabel, QTextEdit** outTextView, const QString& textViewToolTip,
                           QLabel** outStatusLabel, const QString& statusToolTip, int yOffset);
  void addIconLabel(QWidget* parent, QLabel** outLabel, const QString& text, const QString& iconName, int yOffset,
                    int x);
  void addTextLabel(QWidget* parent, QLabel** outNameLabel, QLabel** outValueLabel, const QString& name,
                    const QString& toolTip, int yOffset, int x);
  void addFlatGroupBox(QWidget* parent, int yOffset);
  void addSpacer(QWidget* parent, int yOffset);

  // Changes against defaults. A null control means the whole panel.
  void addResetButton(QWidget* parent, QWidget* control, int y, bool groupForm);
  ChangeState changeState(QWidget* control);
  void resetControl(QWidget* control, bool resetHeader, bool resetContents);
  void undoRedoTexts(QString* undo, QString* redo) const;
  bool isSliderDown() const;

  // Groups and the context menu. A null group means the whole panel; a null
  // event opens the menu at the pointer.
  void showGroupContextMenu(QWidget* group, QContextMenuEvent* e);
  bool isContextMenuAvailable() const { return true; }
  void groupMenuStates(bool* canExpand, bool* canCollapse, bool* canExpandChanged);
  void shiftRowsBelow(QWidget* widget, int delta);
  void rebuildResetButtons();

  // Read access for the page and the tests.
  RowContainerRecord containerRecord(QWidget* container) const;
  QAbstractButton* resetButtonOf(QWidget* control) const { return resetButtons.value(control); }
  QList<QAbstractButton*> allResetButtons() const { return resetButtons.values(); }
  StyledMenu* contextMenuWidget() const { return contextMenu; }
  QAction* contextAction(ContextAction which) const { return actions[which]; }
  QWidget* currentContextMenuTarget() const { return contextMenuTarget; }

  bool groupResetInProgress = false;  // true while a group reset runs

 signals:
  void controlValueChanged(QWidget* control);
  void sliderReleased();
  void groupResetStarted(SidePanelGroupBox* groupBox);
  void iconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e);
  void iconLabelContextMenuRequested(DoubleClickableLabel* label, QContextMenuEvent* e);
  void groupBoxCollapsedStateChanged();
  void resetAllFilterSettingsRequested();
  void saveAsDefaultRequested();
  void resetToProgramDefaultRequested();
  void changePresetOptionsRequested();
  void beforeShowingContextMenu(Bool& presetDiffersFromDefault, Bool& defaultPresetIsProgramDefault);

 public slots:
  void onDefaultsChanged();
  void expandAll();
  void expandChangedGroups();
  void collapseAll();

 private slots:
  void onSliderValueChanged(int sliderValue, int oldValue);
  void onLabelValueEdited(int labelValue);
  void onResetButtonClicked();
  void onGroupBoxToggled();
  void onCheckBoxToggled();
  void onToggleButtonToggled();
  void onLabeledSliderValueChanged(int newValue, int oldValue);
  void onComboBoxIndexChanged(int newIdx, int oldIdx);
  void onIconLabelReleased(QMouseEvent* e);
  void onIconLabelContextMenuRequested(QContextMenuEvent* e);
  void onSliderReleased();
  void updateResetButtonState(QWidget* control);

  void onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);
  void onHeightChanged(int oldHeight, int newHeight);
  void onGroupBoxContextMenuRequested(QContextMenuEvent* e);
  void onCollapseAllTriggered();
  void onExpandAllTriggered();
  void onExpandAllChangedTriggered();
  void onCollapseChildrenTriggered();
  void onExpandChildrenTriggered();
  void onResetChildrenTriggered();
  void onStylistStyleChanged();

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // The row's top: contentHeight + yOffset, plus gap unless the container is empty.
  int rowTop(const RowContainerRecord& rec, int yOffset, int gap) const;
  void extendContainers(QWidget* parent, int delta);
  void connectGroupBox(SidePanelGroupBox* box, bool collapsible);
  // A group box's header check box or toggle: its group, and the box's
  // toggles reach onGroupBoxToggled.
  void watchHeaderControl(QWidget* control, SidePanelGroupBox* box);
  // The same for a header check box, with its default field when given.
  void watchHeaderCheckBox(QCheckBox* check, SidePanelGroupBox* box, const uint8_t* field);
  // The grid of a slider row; works from any grid the slider holds.
  static void configureSlider(PreciseSlider* slider, int minimum, int maximum, int step, int pageStep,
                              float floatMinimum, float floatMaximum);
  EditableLabel* makeValueField(QWidget* parent, PreciseSlider* slider, int x, int y, int minimum, int maximum,
                                int step, bool offText, const QString& toolTip);
  DoubleClickableLabel* makeIconLabel(QWidget* parent, const QString& iconName, const QString& toolTip, int x,
                                      int y, DoubleClickableLabel** out);
  void applyResetButtonForm(QAbstractButton* button, bool groupForm) const;
  void recordChange(const QString& change);
  void recordSwitch(const QString& name, bool switchedOn);
  void fillContextMenu();
  void makeGroupBottomVisible(QWidget* group);
  void forgetWidgetsUnder(QWidget* root);
  QList<SidePanelGroupBox*> topLevelGroups() const;

  QHash<QWidget*, RowContainerRecord> rowContainers;
  QMap<PreciseSlider*, EditableLabel*> valueLabels;
  QMap<EditableLabel*, PreciseSlider*> valueLabelSliders;
  QMap<QWidget*, QAbstractButton*> resetButtons;
  QMap<QAbstractButton*, QWidget*> resetButtonControls;
  QMap<QCheckBox*, const uint8_t*> boolDefaults;
  QMap<LabeledSlider*, const int*> intDefaults;
  QMap<PreciseSlider*, const float*> floatDefaults;
  QMap<MenuButton*, BaseParamTranslator*> choiceTranslators;
  QMap<ToggleButton*, BaseParamTranslator*> toggleTranslators;
  QMap<QWidget*, SidePanelGroupBox*> headerControlGroups;
  QList<BaseParamTranslator*> ownedTranslators;
  bool dragging = false;
  int dragStartValue = 0;
  int rightEdge = 255;
  int resetDepth = 0;
  QString undoText;
  QString redoText;
  StyledMenu* contextMenu = nullptr;
  QAction* actions[caCount] = {};
  QPointer<QWidget> contextMenuTarget;
  // Menus replaced by a theme change while they were open; deleted after.
  QList<QPointer<StyledMenu>> retiredMenus;
  int menuDepth = 0;
};
