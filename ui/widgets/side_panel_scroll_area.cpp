/*
 * Builds a settings panel from rows placed at absolute pixel positions and keeps it in step with
 * default values held elsewhere. The add methods read the parent's row record, place widgets below
 * its content height, then grow that container and its ancestors. Binding stores a pointer to a
 * default field or a translator, so a control can be compared with its default or reset at any
 * time. A changed control passes through a slot that records undo text, refreshes reset buttons
 * from the control upwards and emits a signal. The content widget must be set before rows are
 * added, and bound fields must outlive their controls.
 */
#include "ui/widgets/side_panel_scroll_area.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "ui/editor/widget_helpers.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/flat_group_box.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

// The icon and slider columns are measured from the panel's left edge, not from the row's
// container. Rows subtract the container's accumulated indent so that columns line up at every
// nesting depth: in a group indented by 9 the slider is placed at 112 - 9 = 103, which is again
// 112 on the panel.
constexpr int kIconColumn = 85;
constexpr int kSliderColumn = 112;
constexpr int kValueColumn = 214;
constexpr Qt::Alignment kLeftTop = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment kRightTop = Qt::AlignRight | Qt::AlignTop;

// These object names are stored on a reset button to remember which form it has.
// rebuildResetButtons compares against the group name when it replaces a button, so
// applyResetButtonForm has to set one of them whenever it changes the form.
const QString kGroupFormName = QStringLiteral("resetGroup");
const QString kSettingFormName = QStringLiteral("resetSetting");

// Leaves position and size to the caller. The label becomes a child of the parent, so Qt deletes
// it with its container.
QLabel* makeLabel(QWidget* parent, const QString& text, const QString& toolTip, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setContentsMargins(1, 0, 0, 0);
  label->setText(text);
  label->setToolTip(toolTip);
  label->setAlignment(alignment);
  return label;
}

// A note's text: word-wrapped, an 18-pixel row per line of text, and more
// rows when a line wraps in the label's current font rather than being cut at
// the panel's edge (the panels set their fonts once their rows are built, so
// the rows follow font changes). Its icon stays by the rows' middle.
class NoteLabel : public QLabel {
 public:
  // The icon may be null for a note without one. It is a sibling and not a child of the label, so
  // it is held weakly in case it is deleted first.
  NoteLabel(QWidget* parent, int lineFeeds, QLabel* icon) : QLabel(parent), lineFeeds(lineFeeds), icon(icon) {
    setWordWrap(true);
  }

  // Needs the text, the width and the position to be set beforehand: the width decides where lines
  // wrap, and the icon is placed relative to y().
  void fit() {
    // Measured apart from the label's own size hints, which its fixed height bounds.
    const QFontMetrics metrics = fontMetrics();
    // The height of 32767 is there as practically no limit, so that the result is bounded by the
    // wrapping width alone.
    const QRect text = metrics.boundingRect(QRect(0, 0, contentsRect().width(), 32767),
                                            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, this->text());
    const int spacing = std::max(1, metrics.lineSpacing());
    // Turns the measured height into a line count, rounding to the nearest line by adding half a
    // spacing. With a height and spacing of 15, text 30 pixels high gives (30 - 15 + 7) / 15 = 1
    // extra line, so two in all. The lower bound of 1 on the spacing prevents a division by zero.
    const int textLines = 1 + std::max(0, (text.height() - metrics.height() + spacing / 2) / spacing);
    // Explicit line feeds set the minimum, so an empty last line still gets its row.
    const int rows = std::max(lineFeeds + 1, textLines);
    setFixedHeight(18 * rows);
    // Moves the icon vertically and keeps its x. One row puts it 8 / 2 - 1 = 3 pixels below the
    // label's top, two rows (18 + 8) / 2 - 1 = 12 pixels.
    if (icon) icon->move(icon->x(), y() + (18 * (rows - 1) + 8) / 2 - 1);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // Runs after the base class has handled the event, so that the measuring uses the label's new
    // font.
    if (event->type() == QEvent::FontChange) fit();
  }

 private:
  // The number of line breaks in the text, not of lines: a single-line note has 0.
  int lineFeeds;
  QPointer<QLabel> icon;
};

// A list copied to exactly count entries (missing ones empty), so that the
// labeled slider never reads past a short list.
QVector<QString> padded(const QStringList* list, int count) {
  // A negative count, which a maximum below the minimum would produce, is treated as zero. With a
  // count of 5 and three entries in the list, the last two results stay empty; entries beyond the
  // count are ignored.
  QVector<QString> result(std::max(0, count));
  if (list)
    for (int i = 0; i < result.size() && i < list->size(); ++i) result[i] = list->at(i);
  return result;
}

// Inserted into icon file names before the extension: a preference of 1 turns
// PresetResetPartial.png into PresetResetPartialDark.png, and any other value leaves the plain
// name.
QString themeSuffix() { return colorThemePreference() == 1 ? QStringLiteral("Dark") : QString(); }

}  // namespace

BaseParamTranslator::~BaseParamTranslator() = default;

// Either pointer may be null when the caller wants one text only. The change "reset Contrast"
// becomes "Undo reset Contrast" and "Redo reset Contrast".
void makeUndoRedoTexts(const QString& change, QString* undo, QString* redo) {
  if (undo) *undo = QStringLiteral("Undo ") + change;
  if (redo) *redo = QStringLiteral("Redo ") + change;
}

// Creates the actions once and connects them before the menu is filled. A row's widgets are added
// later by the add methods, after setContentWidget has supplied a container for them.
SidePanelScrollArea::SidePanelScrollArea(QWidget* parent) : DraggableScrollArea(parent) {
  struct Entry {
    const char* text;
    const char* icon;
  };
  // Texts and icons are matched to the actions by index, so the order of this table must follow
  // the order of the ContextAction values. A null icon means an entry without one.
  static const Entry entries[caCount] = {
      {"Expand all groups", "ExpandAll.png"},
      {"Expand all changed groups", "ExpandAll.png"},
      {"Collapse all groups", "CollapseAll.png"},
      {"Expand subgroups", nullptr},
      {"Collapse subgroups", nullptr},
      {"Reset changes in this group", "PresetResetPartialGroup.png"},
      {"Reset all filter settings", "Trash.png"},
      {"Save current settings as default preset...", nullptr},
      {"Reset default preset to program's default", nullptr},
      {"Change default preset options...", nullptr},
  };
  // The actions belong to the panel, so that a theme change can replace the menu.
  for (int i = 0; i < caCount; ++i) {
    actions[i] = new QAction(tr(entries[i].text), this);
    if (entries[i].icon) actions[i]->setIcon(DPICapable::icon(QString::fromLatin1(entries[i].icon)));
  }
  connect(actions[caExpandAll], &QAction::triggered, this, &SidePanelScrollArea::onExpandAllTriggered);
  connect(actions[caExpandChanged], &QAction::triggered, this, &SidePanelScrollArea::onExpandAllChangedTriggered);
  connect(actions[caCollapseAll], &QAction::triggered, this, &SidePanelScrollArea::onCollapseAllTriggered);
  connect(actions[caExpandChildren], &QAction::triggered, this, &SidePanelScrollArea::onExpandChildrenTriggered);
  connect(actions[caCollapseChildren], &QAction::triggered, this, &SidePanelScrollArea::onCollapseChildrenTriggered);
  connect(actions[caResetChildren], &QAction::triggered, this, &SidePanelScrollArea::onResetChildrenTriggered);
  // This action and the three after it are forwarded rather than carried out by the panel, since
  // they concern presets and settings beyond its own controls.
  connect(actions[caResetAll], &QAction::triggered, this, &SidePanelScrollArea::resetAllFilterSettingsRequested);
  connect(actions[caSaveAsDefault], &QAction::triggered, this, &SidePanelScrollArea::saveAsDefaultRequested);
  connect(actions[caResetToProgramDefault], &QAction::triggered, this,
          &SidePanelScrollArea::resetToProgramDefaultRequested);
  connect(actions[caChangePresetOptions], &QAction::triggered, this,
          &SidePanelScrollArea::changePresetOptionsRequested);
  // The stylist may be absent. The menu is still built then, but no style changes arrive, and
  // addResetButton treats the style as native.
  fillContextMenu();
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &SidePanelScrollArea::onStylistStyleChanged);
}

// Holds the translators made in addCollapsibleGroupBox for bound toggle buttons. A translator
// handed to addComboBox is not put in this list, so it stays the caller's to delete and has to
// outlive its button's use.
SidePanelScrollArea::~SidePanelScrollArea() { qDeleteAll(ownedTranslators); }

// Makes a new menu around the existing actions and overwrites contextMenu without deleting the
// former one; a caller that replaces a menu must keep the old pointer and dispose of it. The
// separators belong to the menu itself and are therefore created anew.
void SidePanelScrollArea::fillContextMenu() {
  contextMenu = new StyledMenu(this);
  contextMenu->setSmallIconSize(13);
  contextMenu->addAction(actions[caExpandAll]);
  contextMenu->addAction(actions[caExpandChanged]);
  contextMenu->addAction(actions[caCollapseAll]);
  contextMenu->addSeparator();
  contextMenu->addAction(actions[caExpandChildren]);
  contextMenu->addAction(actions[caCollapseChildren]);
  contextMenu->addSeparator();
  contextMenu->addAction(actions[caResetChildren]);
  contextMenu->addAction(actions[caResetAll]);
  contextMenu->addSeparator();
  contextMenu->addAction(actions[caSaveAsDefault]);
  contextMenu->addAction(actions[caResetToProgramDefault]);
  contextMenu->addAction(actions[caChangePresetOptions]);
}

// ---------------------------------------------------------------------------
// Rows and binding

RowContainerRecord SidePanelScrollArea::containerRecord(QWidget* container) const {
  // Returns a copy. A widget that was never registered yields a default-constructed record rather
  // than an error.
  return rowContainers.value(container);
}

// Drops every entry whose key is the root or a descendant of it. The test follows parent pointers
// out of the keys themselves, so this has to run while those widgets are still alive. Translators
// stay in ownedTranslators until the panel is destroyed; just their map entries go.
void SidePanelScrollArea::forgetWidgetsUnder(QWidget* root) {
  // Starts with the object itself, so the root counts as being under itself and its own container
  // record is removed too.
  auto under = [root](const QObject* object) {
    for (const QObject* o = object; o; o = o->parent())
      if (o == root) return true;
    return false;
  };
  for (auto it = rowContainers.begin(); it != rowContainers.end();)
    it = under(it.key()) ? rowContainers.erase(it) : std::next(it);
  // Generic because the maps differ in key and value types. The iterator returned by erase is used
  // to go on, since the erased one is no longer valid.
  auto prune = [&under](auto& map) {
    for (auto it = map.begin(); it != map.end();) it = under(it.key()) ? map.erase(it) : std::next(it);
  };
  prune(valueLabels);
  prune(valueLabelSliders);
  prune(resetButtons);
  prune(resetButtonControls);
  prune(boolDefaults);
  prune(intDefaults);
  prune(floatDefaults);
  prune(choiceTranslators);
  prune(toggleTranslators);
  prune(headerControlGroups);
}

void SidePanelScrollArea::setContentWidget(QWidget* widget) {
  // The old contents go with all their rows; their entries would otherwise
  // outlive the widgets.
  if (QWidget* old = this->widget()) forgetWidgetsUnder(old);
  // The scroll area takes ownership of the new widget and deletes the previous one here, which is
  // why the old entries had to be dropped first.
  setWidget(widget);
  if (!widget) return;
  // Registers the contents as the outermost container. Without this record extendContainers would
  // stop at once and addCheckBox, addIconLabel and addTextLabel would return without adding
  // anything.
  RowContainerRecord record;
  record.acceptsRows = true;
  rowContainers.insert(widget, record);
  // Starts at height 0 to agree with a content height of 0; from here on extendContainers raises
  // both by the same amounts.
  widget->setFixedHeight(0);
  // Comes after setWidget, because QScrollArea switches background filling on for the widget it is
  // given.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  widget->setAutoFillBackground(false);
}

// The gap separates a row from the one above, so a container still marked empty gets none. With a
// content height of 40, an offset of 5 and a gap of 2 the row starts at 47; in an empty container
// it would start at 45.
int SidePanelScrollArea::rowTop(const RowContainerRecord& rec, int yOffset, int gap) const {
  return rec.contentHeight + yOffset + (rec.empty ? 0 : gap);
}

// Adds delta to the height and content height of the parent and of each enclosing container, up to
// the first widget without a record. A 20-pixel row with a 2-pixel gap in a nested group makes
// that group, the group around it and the contents 22 pixels taller each. It moves no sibling
// itself, so rows are expected to be added from top to bottom.
void SidePanelScrollArea::extendContainers(QWidget* parent, int delta) {
  for (QWidget* w = parent; w; w = w->parentWidget()) {
    auto it = rowContainers.find(w);
    if (it == rowContainers.end()) break;
    w->setFixedHeight(w->height() + delta);
    it->empty = false;
    it->contentHeight += delta;
  }
}

// The add methods call this last, when the box has its initial size and its record, so the
// resizing done while creating it does not reach onHeightChanged.
void SidePanelScrollArea::connectGroupBox(SidePanelGroupBox* box, bool collapsible) {
  // The cast is unchecked: collapsible may be true only for a box that really is a
  // CollapsibleGroupBox.
  if (collapsible)
    connect(static_cast<CollapsibleGroupBox*>(box), &CollapsibleGroupBox::collapsedStateChanged, this,
            &SidePanelScrollArea::onCollapsedStateChanged);
  connect(box, &SidePanelGroupBox::heightChanged, this, &SidePanelScrollArea::onHeightChanged);
  connect(box, &SidePanelGroupBox::contextMenuRequested, this, &SidePanelScrollArea::onGroupBoxContextMenuRequested);
  connect(box, &SidePanelGroupBox::controlEnableStateChanged, this, &SidePanelScrollArea::updateResetButtonState);
}

// Flag 0x04 asks for a header check box, 0x20 for a toggle button and 0x08 for a reset button;
// 0x20 wins over 0x04. The field is the default of the header switch and may be null. Inside a
// group that indents its rows the box moves 9 pixels right and gets narrower to match: with a
// parent indent of 9 its own indent becomes 18 and its width panelWidth - 18.
void SidePanelScrollArea::addCollapsibleGroupBox(QWidget* parent, CollapsibleGroupBox** out, const QString& title,
                                                 const QString& toolTip, unsigned flags, const uint8_t* field,
                                                 int yOffset) {
  // A copy taken before the container grows. The later difference between top and contentHeight
  // relies on the old value, while extendContainers updates the record in the map.
  const RowContainerRecord rec = rowContainers.value(parent);
  const int x = rec.indentsRows ? 9 : 0;
  const int indent = rec.indent + x;
  auto* box = new CollapsibleGroupBox(parent, flags & 0x01, flags & 0x02, flags & 0x04, flags & 0x20, flags & 0x10);
  box->setTitle(title);
  box->setHeaderToolTip(toolTip);
  box->setHeaderRightMargin(21);
  // Header height plus 3 pixels below it. The same number becomes the box's initial content
  // height, so that its first row starts beneath the header.
  const int h = box->headerHeight + 3;
  box->setFixedSize(panelWidth - indent, h);
  const int top = rowTop(rec, yOffset, 3);
  box->move(x, top);
  // The box is both the button's parent and the control to be reset. This has to follow
  // setFixedSize, because the button is placed from the parent's right edge.
  if (flags & 0x08) addResetButton(box, box, box->alignedY(17), true);
  if (flags & 0x20) {
    if (ToggleButton* toggle = box->headerToggleButton()) {
      if (field) {
        // The translator presents the byte as a toggle state, so that it can be compared with the
        // button's current state. Without a field the toggle has no default and counts as
        // unchanged, but switching it is still watched below.
        auto* translator = new ParamTranslator<uint8_t>(field);
        ownedTranslators.append(translator);
        toggleTranslators.insert(toggle, translator);
      }
      watchHeaderControl(toggle, box);
    }
  } else if (flags & 0x04) {
    if (QCheckBox* check = box->headerCheckBox()) watchHeaderCheckBox(check, box, field);
  }
  extendContainers(parent, top - rec.contentHeight + h);
  // Registers the box as a container in its own right. Rows added to it afterwards start their
  // labels 21 pixels in, and nested collapsible groups start 9 pixels in.
  RowContainerRecord own;
  own.acceptsRows = true;
  own.contentHeight = h;
  own.indentsRows = true;
  own.indent = indent;
  rowContainers.insert(box, own);
  connectGroupBox(box, true);
  if (out) *out = box;
}

// The map entry makes changes of this control count as header changes of the box and sends button
// updates to the box, since a header control has no reset button of its own. The connection is
// made on the box, so calling this twice for one box would handle each switch twice.
void SidePanelScrollArea::watchHeaderControl(QWidget* control, SidePanelGroupBox* box) {
  headerControlGroups.insert(control, box);
  connect(box, &SidePanelGroupBox::toggled, this, &SidePanelScrollArea::onGroupBoxToggled);
}

// A null field leaves the check box without a default: it is watched for undo texts and signals
// but counts as unchanged.
void SidePanelScrollArea::watchHeaderCheckBox(QCheckBox* check, SidePanelGroupBox* box, const uint8_t* field) {
  if (field) boolDefaults.insert(check, field);
  watchHeaderControl(check, box);
}

// Uses the same flag bits as addCollapsibleGroupBox, of which 0x04 and 0x08 are the header check
// box and the reset button. Unlike there, the box ignores the parent's indent: it sits at x = 0
// with the full panel width, and its record carries no indent on to its rows.
void SidePanelScrollArea::addFlatPanelGroupBox(QWidget* parent, SidePanelGroupBox** out, const QString& title,
                                               const QString& toolTip, const QString& checkBoxToolTip,
                                               unsigned flags, const uint8_t* field, int yOffset) {
  const RowContainerRecord rec = rowContainers.value(parent);
  auto* box = new FlatPanelGroupBox(parent, flags & 0x01, flags & 0x04);
  box->setTitle(title);
  box->setHeaderToolTip(toolTip);
  const int h = box->height() + 3;
  box->setFixedSize(panelWidth, h);
  box->setHeaderRightMargin(21);
  const int top = rowTop(rec, yOffset, 3);
  box->move(0, top);
  if (flags & 0x08) addResetButton(box, box, box->alignedY(17), true);
  if (flags & 0x04) {
    if (QCheckBox* check = box->headerCheckBox()) {
      // Has to follow setHeaderToolTip, which also sets the tip of the header control and would
      // otherwise replace this one.
      check->setToolTip(checkBoxToolTip);
      watchHeaderCheckBox(check, box, field);
    }
  }
  // The space taken is the offset and gap above the box plus its height: an offset of 0, a gap of
  // 3 and a height of 25 add 28 pixels to the parent.
  extendContainers(parent, top - rec.contentHeight + h);
  RowContainerRecord own;
  own.acceptsRows = true;
  own.contentHeight = h;
  rowContainers.insert(box, own);
  connectGroupBox(box, false);
  if (out) *out = box;
}

// Adds a box without a title or reset button that begins 1 pixel high and grows with its rows. It
// is shifted by 9 pixels when the parent indents its rows and both indentsRows and indented are
// set; otherwise it takes over the parent's indent unchanged, so its rows keep the same columns.
void SidePanelScrollArea::addContainerGroupBox(QWidget* parent, ContainerGroupBox** out, const QString& toolTip,
                                               int yOffset, bool indentsRows, bool indented) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int x = rec.indentsRows && indentsRows && indented ? 9 : 0;
  const int indent = rec.indent + x;
  auto* box = new ContainerGroupBox(parent);
  const int top = rowTop(rec, yOffset, 3);
  box->setFixedSize(panelWidth - indent, 1);
  box->move(x, top);
  box->setToolTip(toolTip);
  extendContainers(parent, top - rec.contentHeight + 1);
  RowContainerRecord own;
  own.acceptsRows = true;
  own.contentHeight = 1;
  own.indentsRows = indentsRows;
  own.indent = indent;
  rowContainers.insert(box, own);
  connectGroupBox(box, false);
  if (out) *out = box;
}

// Sets the whole grid of a slider. Callers do this before giving it a float value, since that
// value is mapped through the ranges set here.
void SidePanelScrollArea::configureSlider(PreciseSlider* slider, int minimum, int maximum, int step, int pageStep,
                                          float floatMinimum, float floatMaximum) {
  // The slider refuses grid changes that would break its own constraints,
  // so the range is opened with step 1 first, in the order that keeps
  // minimum <= maximum, and the step comes last.
  if (step <= 0) step = 1;
  slider->setPreciseStep(1);
  // Example: a slider at 0 to 99 that is to become 100 to 200 must get its maximum first, as a
  // minimum of 100 would lie above 99. For a new range of -100 to 50 the minimum can go first.
  if (minimum > slider->preciseMaximumValue()) {
    slider->setPreciseMaximum(maximum);
    slider->setPreciseMinimum(minimum);
  } else {
    slider->setPreciseMinimum(minimum);
    slider->setPreciseMaximum(maximum);
  }
  slider->setPreciseStep(step);
  // The page step is given in the same units as the step and converted to a number of steps: 10
  // with a step of 5 gives 2. The division truncates, so a page step smaller than the step gives
  // 0.
  slider->setPageStep(pageStep / step);
  slider->setFloatRange(floatMinimum, floatMaximum);
}

// An empty icon name means no icon: the result and the caller's pointer, if given, are both null.
// The icon reacts as clickable just when the caller asks for the pointer.
DoubleClickableLabel* SidePanelScrollArea::makeIconLabel(QWidget* parent, const QString& iconName,
                                                         const QString& toolTip, int x, int y,
                                                         DoubleClickableLabel** out) {
  if (iconName.isEmpty()) {
    if (out) *out = nullptr;
    return nullptr;
  }
  auto* icon = new DoubleClickableLabel(parent);
  icon->setPixmap(DPICapable::pixmap(iconName));
  icon->setAlignment(Qt::AlignHCenter);
  icon->setToolTip(toolTip);
  icon->move(x, y);
  // Fixes the width alone; the height of 20 set by the resize below remains changeable.
  icon->setFixedWidth(27);
  icon->resize(27, 20);
  connect(icon, &DoubleClickableLabel::released, this, &SidePanelScrollArea::onIconLabelReleased);
  connect(icon, &DoubleClickableLabel::contextMenuRequested, this,
          &SidePanelScrollArea::onIconLabelContextMenuRequested);
  if (out) {
    icon->setCursor(Qt::ArrowCursor);
    icon->clickable = true;
    *out = icon;
  }
  return icon;
}

// Creates the number beside a slider and links the two in both directions: valueLabels leads from
// slider to field for updates, valueLabelSliders from field to slider for typed values. Both
// entries are needed, since each slot knows just its sender.
EditableLabel* SidePanelScrollArea::makeValueField(QWidget* parent, PreciseSlider* slider, int x, int y,
                                                   int minimum, int maximum, int step, bool offText,
                                                   const QString& toolTip) {
  auto* field = new EditableLabel(parent);
  field->setRange(minimum, maximum, step, QLatin1Char('%'));
  // The word replaces the number 0, so it is offered for ranges that begin at 0 and for callers
  // that want it.
  if (minimum == 0 && offText) field->setSpecialValueTexts({{0, QStringLiteral("  off  ")}});
  field->setEditorOffsets(2, 2);
  field->setAlignment(kRightTop);
  field->move(x, y);
  field->setToolTip(toolTip);
  field->setFixedSize(40, 18);
  // Copies the slider's current value, so the slider must already have its range and default. The
  // edit signal is connected afterwards.
  field->setValue(slider->preciseValue());
  connect(field, &EditableLabel::valueEdited, this, &SidePanelScrollArea::onLabelValueEdited);
  valueLabels.insert(slider, field);
  valueLabelSliders.insert(field, slider);
  return field;
}

// Adds one row: name, optional icon, slider, editable value and a hidden reset button. The out
// pointers may be null, and the widgets belong to the parent either way. A null field gives a
// slider without a default, which counts as unchanged and is skipped by resets.
void SidePanelScrollArea::addSlider(QWidget* parent, QLabel** outNameLabel, const QString& name,
                                    DoubleClickableLabel** outIconLabel, float floatMinimum, float floatMaximum,
                                    const QString& iconName, const QString& iconToolTip, PreciseSlider** outSlider,
                                    const QString& toolTip, int minimum, int maximum, int step, int pageStep,
                                    const float* field, const QString& undoName, EditableLabel** outValueLabel,
                                    const QString& valueToolTip, int yOffset, int x, bool offText) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rowTop(rec, yOffset, 2);

  QLabel* nameLabel = makeLabel(parent, name, toolTip, kLeftTop);
  nameLabel->move(x + labelIndent, top + 1);
  // With an icon the name ends before the icon column at 85; without one it may run up to the
  // slider column at 112.
  nameLabel->setFixedSize((iconName.isEmpty() ? 111 : 84) - x, 18);
  if (outNameLabel) *outNameLabel = nameLabel;

  makeIconLabel(parent, iconName, iconToolTip, kIconColumn - rec.indent, top, outIconLabel);

  auto* slider = new FixedPosSlider(parent);
  slider->setAttribute(Qt::WA_MacSmallSize);
  configureSlider(slider, minimum, maximum, step, pageStep, floatMinimum, floatMaximum);
  if (field) {
    // Keeps the address and not the value, so a later change of the field is seen by the next
    // comparison or reset.
    floatDefaults.insert(slider, field);
    slider->defaultValue = *field;
    slider->setFloatValue(*field);
  }
  slider->setOrientation(Qt::Horizontal);
  slider->setToolTip(toolTip);
  slider->move(kSliderColumn - rec.indent, top);
  slider->setFixedSize(102, 19);
  slider->undoName = undoName;
  // Connected after the initial value is set, so that building the row records no undo text and
  // reports no change.
  connect(slider, &PreciseSlider::preciseValueChanged, this, &SidePanelScrollArea::onSliderValueChanged);
  connect(slider, &QSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
  if (outSlider) *outSlider = slider;

  EditableLabel* value = makeValueField(parent, slider, (rightEdge - 41) - rec.indent, top + 1, minimum, maximum,
                                        step, offText, valueToolTip);
  if (outValueLabel) *outValueLabel = value;

  // Example: with a content height of 40 and a gap of 2, top is 42 and the containers grow by 42 -
  // 40 + 20 = 22 pixels, to a content height of 62.
  extendContainers(parent, top - rec.contentHeight + 20);
  addResetButton(parent, slider, top - 1, false);
}

// Puts a slider into the header line of a collapsible group. No container is extended, because the
// header's height is already counted, and no reset button is added, because the group's own button
// covers header controls. With any other parent nothing is created and the out pointers are left
// untouched.
void SidePanelScrollArea::addHeaderSlider(QWidget* parent, DoubleClickableLabel** outIconLabel,
                                          const QString& iconName, const QString& iconToolTip,
                                          PreciseSlider** outSlider, float floatMinimum, float floatMaximum,
                                          const QString& toolTip, int minimum, int maximum, int step, int pageStep,
                                          const float* field, const QString& undoName, EditableLabel** outValueLabel,
                                          const QString& valueToolTip) {
  auto* group = qobject_cast<CollapsibleGroupBox*>(parent);
  if (!group) return;
  const RowContainerRecord rec = rowContainers.value(parent);
  // Used here as a vertical position: the value field sits at this y and the slider one pixel
  // higher.
  const int base = group->headerIndent();

  makeIconLabel(parent, iconName, iconToolTip, kIconColumn - rec.indent, 0, outIconLabel);

  auto* slider = new FixedPosSlider(parent);
  slider->setAttribute(Qt::WA_MacSmallSize);
  configureSlider(slider, minimum, maximum, step, pageStep, floatMinimum, floatMaximum);
  if (field) {
    floatDefaults.insert(slider, field);
    slider->defaultValue = *field;
    slider->setFloatValue(*field);
  }
  slider->setOrientation(Qt::Horizontal);
  slider->setToolTip(toolTip);
  slider->move(kSliderColumn - rec.indent, base - 1);
  slider->setFixedSize(102, 19);
  slider->undoName = undoName;
  connect(slider, &PreciseSlider::preciseValueChanged, this, &SidePanelScrollArea::onSliderValueChanged);
  connect(slider, &QSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
  // Entered directly rather than through watchHeaderControl: the slider reports its own changes,
  // so the group's toggled signal is not needed for it. The entry sends button updates to the
  // group.
  headerControlGroups.insert(slider, group);
  if (outSlider) *outSlider = slider;

  EditableLabel* value = makeValueField(parent, slider, (rightEdge - 41) - rec.indent, base, minimum, maximum,
                                        step, true, valueToolTip);
  if (outValueLabel) *outValueLabel = value;
}

// Adds a name, an "Enable" link and a check box on one line. Unlike the slider rows it leaves no
// automatic gap above, so yOffset alone separates it from the previous row. If the parent does not
// accept rows, it returns without touching the out pointers.
void SidePanelScrollArea::addCheckBox(QWidget* parent, LabeledCheckBox** outCheckBox, LinkLabel** outNameLabel,
                                      LinkLabel** outEnableLabel, const uint8_t* field, const QString& name,
                                      const QString& toolTip, int yOffset, int x) {
  const RowContainerRecord rec = rowContainers.value(parent);
  if (!rec.acceptsRows) return;
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rec.contentHeight + yOffset;
  const int y = top + 1;
  const bool on = field && *field != 0;

  auto* nameLabel = new LinkLabel(parent);
  nameLabel->setText(name);
  nameLabel->setToolTip(toolTip);
  nameLabel->setContentsMargins(1, 0, 0, 0);
  nameLabel->setAlignment(kLeftTop);
  nameLabel->move(x + labelIndent, y);
  // The name reaches to the check box at 239, and the link covers its last 50 pixels from 189. The
  // link is created later and so lies above the name.
  nameLabel->setFixedSize(239 - (x + labelIndent), 18);
  nameLabel->setHoverHighlight(false);
  nameLabel->setCursor(Qt::ArrowCursor);
  if (outNameLabel) *outNameLabel = nameLabel;

  auto* enableLink = new LinkLabel(parent);
  enableLink->setText(QStringLiteral("Enable"));
  enableLink->setToolTip(toolTip);
  enableLink->setContentsMargins(0, 0, 4, 0);
  enableLink->setAlignment(kRightTop);
  enableLink->setFixedSize(50, 18);
  enableLink->move(189, y);
  enableLink->setCursor(Qt::ArrowCursor);
  if (outEnableLabel) *outEnableLabel = enableLink;

  auto* check = new LabeledCheckBox(parent, nameLabel);
  check->setAttribute(Qt::WA_MacSmallSize);
  check->setToolTip(toolTip);
  check->move(239, y);
  check->resize(check->sizeHint());
  // Set before the toggled signal is connected below, so the starting state is not taken for a
  // user's change.
  check->setChecked(on);
  if (outCheckBox) *outCheckBox = check;
  connect(enableLink, &LinkLabel::linkActivated, check, &QCheckBox::toggle);

  // Inside a group the name is disabled with the check box as the reason, so it stays disabled
  // while some other reason still holds. onCheckBoxToggled must use the same key to withdraw it.
  // Outside a group there are no reasons to keep, and the plain property is set.
  if (auto* group = qobject_cast<SidePanelGroupBox*>(parent))
    group->setControlEnabled(nameLabel, check, on);
  else
    nameLabel->setEnabled(on);

  extendContainers(parent, yOffset + 19);
  addResetButton(parent, check, top - 1, false);
  if (field) boolDefaults.insert(check, field);
  connect(check, &QCheckBox::toggled, this, &SidePanelScrollArea::onCheckBoxToggled);
}

// Adds a slider whose positions have texts of their own. Ticks make the slider 22 instead of 19
// pixels high, and captions add 14 pixels instead of 1: a plain row takes 20 pixels, one with both
// takes 36. Without a field the slider starts at the minimum and has no default.
void SidePanelScrollArea::addLabeledSlider(QWidget* parent, const QString& name, const QString& toolTip,
                                           LabeledSlider** outSlider, const QStringList* labels,
                                           const QStringList* sliderToolTips, const QStringList* labelToolTips,
                                           int minimum, int maximum, const int* field, const QString& leftCaption,
                                           const QString& rightCaption, const QString& undoName, int yOffset, int x,
                                           bool tickMarks, bool editableValue) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rowTop(rec, yOffset, 2);
  const int y = top + 1;
  const int sliderHeight = tickMarks ? 22 : 19;
  const bool captions = !leftCaption.isEmpty() || !rightCaption.isEmpty();
  const int rowHeight = sliderHeight + (captions ? 14 : 1);

  QLabel* nameLabel = makeLabel(parent, name, toolTip, kLeftTop);
  nameLabel->move(x + labelIndent, y);
  nameLabel->setFixedSize(111 - x, 18);

  QLabel* value;
  // The editable variant accepts typed numbers within the slider's range in steps of 1; otherwise
  // the value is a plain label.
  if (editableValue) {
    auto* editable = new EditableLabel(parent);
    editable->setRange(minimum, maximum, 1, QLatin1Char(' '));
    editable->setEditorOffsets(2, 2);
    editable->setToolTip(toolTip);
    value = editable;
  } else {
    value = new QLabel(parent);
  }
  value->move((rightEdge - 39) - rec.indent, y);
  value->setFixedSize(40, 18);
  value->setAlignment(kRightTop);

  // Both ends are included, so a range of 0 to 4 needs 5 texts. Tool tip lists that were not given
  // are passed on as null instead of as lists of empty texts.
  const int count = maximum - minimum + 1;
  const QVector<QString> texts = padded(labels, count);
  const QVector<QString> sliderTips = padded(sliderToolTips, count);
  const QVector<QString> labelTips = padded(labelToolTips, count);
  auto* slider = new LabeledSlider(parent, minimum, maximum, field ? *field : minimum, texts.constData(),
                                   sliderToolTips ? sliderTips.constData() : nullptr,
                                   labelToolTips ? labelTips.constData() : nullptr, value, tickMarks, toolTip);
  slider->setAttribute(Qt::WA_MacSmallSize);
  slider->setOrientation(Qt::Horizontal);
  slider->move(kSliderColumn - rec.indent, y);
  slider->setFixedSize(102, sliderHeight);
  slider->undoName = undoName;
  // The overload must be named because QSlider has a valueChanged signal with one argument as
  // well. The old value is needed for the undo text.
  connect(slider, QOverload<int, int>::of(&LabeledSlider::valueChanged), this,
          &SidePanelScrollArea::onLabeledSliderValueChanged);
  connect(slider, &QSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
  if (outSlider) *outSlider = slider;

  // Centres a small text under a point of the slider, so the slider must already be in place. The
  // offsets 6 and 96 lie 6 pixels in from the ends of its 102-pixel width: a left caption 30
  // pixels wide starts at slider x - 15 + 6.
  auto caption = [&](const QString& text, int offset) {
    if (text.isEmpty()) return;
    auto* label = new QLabel(parent);
    QFont font = label->font();
    // A font sized in pixels reports a negative point size. Its pixel size is reduced instead, and
    // never below 1.
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() - 1);
    else
      font.setPixelSize(std::max(1, font.pixelSize() - 1));
    label->setFont(font);
    label->setText(text);
    const int width = label->sizeHint().width();
    label->setFixedSize(width, 16);
    label->move(slider->x() - width / 2 + offset, y + sliderHeight - 3);
  };
  caption(leftCaption, 6);
  caption(rightCaption, 96);

  // Besides the default, this entry makes the slider one of those that isSliderDown examines.
  if (field) intDefaults.insert(slider, field);
  extendContainers(parent, top - rec.contentHeight + rowHeight);
  addResetButton(parent, slider, top, false);
}

// Adds a button with a menu of choices. The translator supplies the default as an item number; it
// may be null, and the panel does not take ownership of it. A null itemTexts gives an empty menu,
// otherwise it must hold count entries, as must itemMenuTexts when given.
void SidePanelScrollArea::addComboBox(QWidget* parent, const QString& name, const QString& toolTip,
                                      MenuButton** outButton, QLabel** outNameLabel, const QString* itemTexts,
                                      const QString* itemMenuTexts, int count, BaseParamTranslator* translator,
                                      const QString& undoName, int yOffset, int x) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rowTop(rec, yOffset, 2);

  QLabel* nameLabel = makeLabel(parent, name, toolTip, kLeftTop);
  nameLabel->move(x + labelIndent, top + 1);
  nameLabel->setFixedSize(111, 18);
  if (outNameLabel) *outNameLabel = nameLabel;

  auto* button = new MenuButton(parent);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Group 0 has to exist before items are added, since the current choice is later set and read in
  // that group.
  button->actionsMenu()->addGroup(0, true);
  button->actionsMenu()->addSection(0, 0, QString());
  // An item's number is its index in the array, so the translator must deliver values counted the
  // same way for comparison and reset to match.
  for (int i = 0; itemTexts && i < count; ++i)
    button->addAction(nullptr, i, itemTexts[i], itemMenuTexts ? itemMenuTexts[i] : QString(), false, false,
                      QString(), 0, 0, itemTexts[i], QKeySequence());
  if (translator) {
    // Chosen before the change signal is connected, so the initial choice is not reported.
    button->setCurrentAction(translator->value(), 0);
    choiceTranslators.insert(button, translator);
  }
  button->undoName = undoName;
  button->setToolTip(toolTip);
  button->move(kSliderColumn - rec.indent, top);
  button->setFixedSize(102, 18);
  connect(button, &MenuButton::currentIndexChanged, this, &SidePanelScrollArea::onComboBoxIndexChanged);
  if (outButton) *outButton = button;

  extendContainers(parent, top - rec.contentHeight + 19);
  addResetButton(parent, button, top - 1, false);
}

// Lays out a fixed block of 334 pixels: the text view from 1 to 281, the buttons from 287 to 309
// and the status line from 313 to 333, counted from top. Nothing here is bound to a default, so
// the block gets no reset button and does not affect a group's change state.
void SidePanelScrollArea::addPerformanceBlock(QWidget* parent, const QString& firstButtonText,
                                              const QString& firstButtonToolTip, QToolButton** outFirstButton,
                                              const QString& secondButtonText, const QString& secondButtonToolTip,
                                              QToolButton** outSecondButton, QLabel** outStateLabel,
                                              QTextEdit** outTextView, const QString& textViewToolTip,
                                              QLabel** outStatusLabel, const QString& statusToolTip, int yOffset) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rowTop(rec, yOffset, 2);

  auto makeButton = [&](const QString& text, const QString& tip, int x, QToolButton** out) {
    auto* button = new QToolButton(parent);
    button->setFixedHeight(22);
    button->setText(text);
    button->setToolTip(tip);
    button->move(x, top + 287);
    button->setFixedSize(97, 22);
    if (out) *out = button;
  };
  makeButton(firstButtonText, firstButtonToolTip, labelIndent + 1, outFirstButton);
  makeButton(secondButtonText, secondButtonToolTip, labelIndent + 177, outSecondButton);

  auto* text = new QTextEdit(parent);
  if (outTextView) *outTextView = text;
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->viewport()->setAutoFillBackground(false);
  // Subtracting the indent keeps the view at x = 1 on the panel, however deeply its container is
  // nested.
  text->move(1 - rec.indent, top + 1);
  text->setFixedSize(273, 280);
  text->setAlignment(kLeftTop);
  text->setFrameShape(QFrame::Panel);
  text->setFrameShadow(QFrame::Sunken);
  text->setToolTip(textViewToolTip);

  auto* status = new QLabel(parent);
  if (outStatusLabel) *outStatusLabel = status;
  status->move(1 - rec.indent, top + 313);
  status->setFixedSize(273, 20);
  status->setWordWrap(true);
  status->setFrameShape(QFrame::Panel);
  status->setFrameShadow(QFrame::Sunken);
  status->setToolTip(statusToolTip);

  auto* state = new QLabel(parent);
  if (outStateLabel) *outStateLabel = state;
  state->move(kSliderColumn - rec.indent, top + 290);
  state->setFixedSize(16, 16);

  extendContainers(parent, top - rec.contentHeight + 334);
}

// Adds a note whose line breaks give its minimum number of rows. There is no automatic gap above,
// and a parent that does not accept rows is left unchanged.
void SidePanelScrollArea::addIconLabel(QWidget* parent, QLabel** outLabel, const QString& text,
                                       const QString& iconName, int yOffset, int x) {
  const RowContainerRecord rec = rowContainers.value(parent);
  if (!rec.acceptsRows) return;
  const int top = rec.contentHeight + yOffset;
  const int iconX = (rec.indentsRows ? 22 : 1) + x;
  const int lines = text.count(QLatin1Char('\n'));
  QLabel* icon = nullptr;
  int textX = iconX - 1;
  if (!iconName.isEmpty()) {
    icon = new QLabel(parent);
    icon->setPixmap(DPICapable::pixmap(iconName));
    icon->setFixedSize(10, 10);
    // Leaves room for the 10-pixel icon and 3 pixels of space. Without an icon the text starts one
    // pixel further left than the icon would, which the label's own 1-pixel margin makes up for.
    textX = iconX + 13;
  }
  auto* label = new NoteLabel(parent, lines, icon);
  label->setContentsMargins(1, 0, 0, 0);
  label->setText(text);
  label->setAlignment(kLeftTop);
  label->move(textX, top);
  label->setFixedWidth(panelWidth - textX);
  if (icon) icon->move(iconX, top);
  // Comes after the text, width and position are set, because fit measures within that width and
  // places the icon from the label's y. It also overrides the icon's provisional y.
  label->fit();
  if (outLabel) *outLabel = label;
  extendContainers(parent, yOffset + 18 * (lines + 1));
}

// Adds a name and a value that starts empty; the caller fills it through outValueLabel. The pair
// is purely for display: no default, no signals and no reset button.
void SidePanelScrollArea::addTextLabel(QWidget* parent, QLabel** outNameLabel, QLabel** outValueLabel,
                                       const QString& name, const QString& toolTip, int yOffset, int x) {
  const RowContainerRecord rec = rowContainers.value(parent);
  if (!rec.acceptsRows) return;
  const int labelIndent = rec.indentsRows ? 21 : 0;
  const int top = rec.contentHeight + yOffset;
  QLabel* nameLabel = makeLabel(parent, name, toolTip, kLeftTop);
  nameLabel->move(x + labelIndent, top);
  // Ends the name where the value begins: with x = 0 in an indenting group it is 214 - 21 = 193
  // pixels wide.
  nameLabel->setFixedSize(kValueColumn - (x + labelIndent), 18);
  QLabel* valueLabel = makeLabel(parent, QString(), toolTip, kRightTop);
  valueLabel->move(kValueColumn, top);
  valueLabel->setFixedSize(40, 18);
  if (outNameLabel) *outNameLabel = nameLabel;
  if (outValueLabel) *outValueLabel = valueLabel;
  extendContainers(parent, yOffset + 18);
}

// Adds a separator 2 pixels high that takes up 4. Below earlier rows, with an offset of 0, the gap
// of 4 comes on top, so the container grows by 8.
void SidePanelScrollArea::addFlatGroupBox(QWidget* parent, int yOffset) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int top = rowTop(rec, yOffset, 4);
  auto* line = new FlatGroupBox(parent);
  line->setFixedSize(panelWidth - rec.indent, 2);
  line->move(0, top);
  extendContainers(parent, top - rec.contentHeight + 4);
}

// Takes the same height as addFlatGroupBox but uses a bare widget, so it shows as empty space.
void SidePanelScrollArea::addSpacer(QWidget* parent, int yOffset) {
  const RowContainerRecord rec = rowContainers.value(parent);
  const int top = rowTop(rec, yOffset, 4);
  auto* line = new QWidget(parent);
  line->setFixedSize(rightEdge - rec.indent, 2);
  line->move(0, top);
  extendContainers(parent, top - rec.contentHeight + 4);
}

// ---------------------------------------------------------------------------
// Changes against defaults

void SidePanelScrollArea::applyResetButtonForm(QAbstractButton* button, bool groupForm) const {
  // Looked up on every call, so a button takes on the current theme's icon whenever its state is
  // refreshed.
  const QString suffix = themeSuffix();
  if (groupForm) {
    button->setToolTip(tr("Reset settings in this group"));
    button->setIcon(DPICapable::icon(QStringLiteral("PresetResetPartialGroup%1.png").arg(suffix)));
    button->setObjectName(kGroupFormName);
  } else {
    button->setToolTip(tr("Reset this setting"));
    button->setIcon(DPICapable::icon(QStringLiteral("PresetResetPartial%1.png").arg(suffix)));
    button->setObjectName(kSettingFormName);
  }
}

// Creates the hidden button for a control or group and enters the pair in both maps. The parent
// must already have its final width, since the button is placed once from the right edge: 17
// pixels wide at width - 19, it leaves 2 pixels free. updateResetButtonState decides later when it
// is shown.
void SidePanelScrollArea::addResetButton(QWidget* parent, QWidget* control, int y, bool groupForm) {
  QAbstractButton* button;
  // The button class depends on the style in use, which is why a style change has to rebuild the
  // buttons instead of just repainting them.
  if (!applicationStylist || applicationStylist->isNativeStyle()) {
    auto* push = new QPushButton(parent);
    push->setFlat(true);
    button = push;
  } else {
    auto* tool = new QToolButton(parent);
    tool->setAutoRaise(true);
    button = tool;
  }
  button->setFixedSize(17, 17);
  if (DPICapable::isHighDpi()) button->setIconSize(QSize(10, 11));
  applyResetButtonForm(button, groupForm);
  button->move(parent->width() - 19, y);
  button->hide();
  // If the control already had a button, that one loses its way back to the control, so a click on
  // it would do nothing. It is not deleted here.
  if (QAbstractButton* previous = resetButtons.value(control)) resetButtonControls.remove(previous);
  resetButtons.insert(control, button);
  resetButtonControls.insert(button, control);
  connect(button, &QAbstractButton::clicked, this, &SidePanelScrollArea::onResetButtonClicked);
}

// Compares a control, a group or, for null, the entire contents with the defaults. Groups are
// examined recursively through their direct children, and a changed nested group counts as one
// change however many of its rows differ. Nothing is cached: each call reads the live control
// values and the bound fields.
ChangeState SidePanelScrollArea::changeState(QWidget* control) {
  ChangeState state;
  if (!control) {
    // For the whole contents one changed child decides the answer, so the search stops there. The
    // enabled flag is set just in that case, which leaves the menu's reset entry disabled when
    // there is nothing to reset.
    QWidget* contents = widget();
    if (!contents) return state;
    const QObjectList children = contents->children();
    for (QObject* child : children) {
      if (!child->isWidgetType()) continue;
      if (changeState(static_cast<QWidget*>(child)).changed) {
        state.changed = true;
        state.enabled = true;
        break;
      }
    }
    return state;
  }
  bool control_kind = true;
  // An unbound control of a bindable kind has no default: it counts as unchanged.
  if (auto* slider = qobject_cast<PreciseSlider*>(control)) {
    if (const float* field = floatDefaults.value(slider)) {
      // Refreshes the slider's own copy, because the bound field may have changed since the row
      // was built.
      slider->defaultValue = *field;
      const float value = slider->floatValue();
      state.changed = !(value == *field);  // NaN compares unequal
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    if (const uint8_t* field = boolDefaults.value(check)) state.changed = check->isChecked() != (*field != 0);
  } else if (auto* labeled = qobject_cast<LabeledSlider*>(control)) {
    if (const int* field = intDefaults.value(labeled)) state.changed = labeled->value() != *field;
  } else if (auto* menu = qobject_cast<MenuButton*>(control)) {
    if (BaseParamTranslator* translator = choiceTranslators.value(menu))
      state.changed = menu->currentAction(0) != translator->value();
  } else if (auto* toggle = qobject_cast<ToggleButton*>(control)) {
    if (BaseParamTranslator* translator = toggleTranslators.value(toggle))
      state.changed = toggle->currentState != translator->value();
  } else {
    control_kind = false;
  }
  if (control_kind) {
    // A single control shows its button exactly when it differs; the finer rules below are for
    // groups.
    state.resetVisible = state.changed;
    state.enabled = control->isEnabled();
    return state;
  }
  // Labels, links and reset buttons end here with an unchanged state, so the loops over children
  // need not filter them out.
  auto* group = qobject_cast<SidePanelGroupBox*>(control);
  if (!group) return state;

  auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group);
  const bool collapsed = collapsible && collapsible->isCollapsed();
  bool switchedOn = true;
  if (group->headerCheckBox() || group->headerToggleButton()) {
    // A group that is switched off has its contents disabled but can still be reset, so with a
    // header switch the state of that switch counts and not that of the contents.
    state.enabled = group->isHeaderControlEnabled();
    switchedOn = group->isChecked();
  } else {
    state.enabled = group->isContentsEnabled();
  }
  const QObjectList children = group->children();
  for (QObject* child : children) {
    if (!child->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(child);
    // Header and content changes are counted apart because a click on the group's button resets
    // one kind or the other, never both at once.
    const bool header = headerControlGroups.value(w) == group;
    if (!changeState(w).changed) continue;
    if (header)
      ++state.headerChanges;
    else
      ++state.contentChanges;
  }
  state.changed = state.headerChanges + state.contentChanges > 0;
  // Inside another group, a single changed row in an open, switched-on group keeps its own button
  // and the group shows none. Two changed rows, or one that is folded away or switched off, bring
  // up the group's button. A group that is not nested shows it from the first change.
  if (qobject_cast<SidePanelGroupBox*>(group->parentWidget())) {
    state.groupForm = state.contentChanges >= 2 || (state.contentChanges == 1 && (!switchedOn || collapsed));
    state.resetVisible = state.headerChanges > 0 || state.groupForm;
  } else {
    state.groupForm = state.contentChanges > 0;
    state.resetVisible = state.headerChanges > 0 || state.contentChanges > 0;
  }
  return state;
}

// Refreshes the button of the control and then of each enclosing group, since a group's state
// depends on what it contains. The climb ends at the panel or at the first widget that has no
// reset button, such as the content widget.
void SidePanelScrollArea::updateResetButtonState(QWidget* control) {
  while (control && control != this) {
    // A header control is represented by its group's button, so the update is passed on to the
    // group.
    if (SidePanelGroupBox* group = headerControlGroups.value(control)) {
      updateResetButtonState(group);
      control = control->parentWidget();
      continue;
    }
    QAbstractButton* button = resetButtons.value(control);
    if (!button) return;
    const ChangeState state = changeState(control);
    applyResetButtonForm(button, state.groupForm);
    button->setEnabled(state.enabled);
    button->setVisible(state.changed && state.resetVisible);
    control = control->parentWidget();
  }
}

// Sets bound controls back through their ordinary setters, so their change signals still update
// value fields and buttons and notify listeners. Null means the whole contents. The two flags
// matter for groups: they select the header controls and the rest. Unbound controls are left as
// they are.
void SidePanelScrollArea::resetControl(QWidget* control, bool resetHeader, bool resetContents) {
  // While this is above zero recordChange does nothing, so the many individual changes do not
  // overwrite the undo text. It is a counter because the method calls itself.
  ++resetDepth;
  if (!control) {
    if (QWidget* contents = widget()) {
      const QObjectList children = contents->children();
      for (QObject* child : children)
        if (child->isWidgetType()) resetControl(static_cast<QWidget*>(child), true, true);
    }
  } else if (auto* slider = qobject_cast<PreciseSlider*>(control)) {
    if (const float* field = floatDefaults.value(slider)) {
      // The default is read anew, so a reset leads to the field's present value and not to the one
      // seen when the row was built.
      slider->defaultValue = *field;
      slider->setFloatValue(*field);
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    if (const uint8_t* field = boolDefaults.value(check)) check->setChecked(*field != 0);
  } else if (auto* labeled = qobject_cast<LabeledSlider*>(control)) {
    if (const int* field = intDefaults.value(labeled)) labeled->setValue(*field);
  } else if (auto* menu = qobject_cast<MenuButton*>(control)) {
    if (BaseParamTranslator* translator = choiceTranslators.value(menu))
      menu->setCurrentAction(translator->value(), 0);
  } else if (auto* toggle = qobject_cast<ToggleButton*>(control)) {
    if (BaseParamTranslator* translator = toggleTranslators.value(toggle))
      toggle->setCurrentState(translator->value());
  } else if (auto* group = qobject_cast<SidePanelGroupBox*>(control)) {
    // A copy of the list, because slots that run during the reset may add children to the group.
    const QObjectList children = group->children();
    for (QObject* child : children) {
      if (!child->isWidgetType()) continue;
      auto* w = static_cast<QWidget*>(child);
      // Nested groups reached as contents are reset completely, with their own header controls;
      // the caller's choice applies to the outermost group alone.
      if (headerControlGroups.value(w) == group) {
        if (resetHeader) resetControl(w, true, false);
      } else if (resetContents) {
        resetControl(w, true, true);
      }
    }
  }
  --resetDepth;
}

void SidePanelScrollArea::undoRedoTexts(QString* undo, QString* redo) const {
  if (undo) *undo = undoText;
  if (redo) *redo = redoText;
}

// Looks at the sliders that have a value field and at the labeled sliders bound to a default.
bool SidePanelScrollArea::isSliderDown() const {
  for (auto it = valueLabels.begin(); it != valueLabels.end(); ++it)
    if (it.key()->isSliderDown()) return true;
  for (auto it = intDefaults.begin(); it != intDefaults.end(); ++it)
    if (it.key()->isSliderDown()) return true;
  return false;
}

// Keeps one change, the latest; undoRedoTexts hands it out. Calls made during a reset are ignored,
// so a text for the reset has to be recorded before it starts.
void SidePanelScrollArea::recordChange(const QString& change) {
  if (resetDepth == 0) makeUndoRedoTexts(change, &undoText, &redoText);
}

void SidePanelScrollArea::recordSwitch(const QString& name, bool switchedOn) {
  recordChange(name + (switchedOn ? QStringLiteral(": Disabled -> Enabled") : QStringLiteral(": Enabled -> Disabled")));
}

// Finds the control through the button that was clicked. For a group the button's present form
// decides what is reset, for a single control the control itself; a button no longer in the map is
// ignored.
void SidePanelScrollArea::onResetButtonClicked() {
  auto* button = qobject_cast<QAbstractButton*>(sender());
  QWidget* control = resetButtonControls.value(button);
  if (!control) return;
  if (auto* group = qobject_cast<SidePanelGroupBox*>(control)) {
    // The flag and the signal come before the first control changes, so a listener can still see
    // the old settings and treat what follows as one reset.
    groupResetInProgress = true;
    emit groupResetStarted(group);
    // The group form resets the contents and leaves the header alone. If both differ, the first
    // click resets the contents, after which just header changes remain, the button takes its
    // other form and a second click resets the header.
    if (changeState(group).groupForm)
      resetControl(group, false, true);
    else
      resetControl(group, true, false);
    groupResetInProgress = false;
    return;
  }
  QString name;
  if (auto* slider = qobject_cast<PreciseSlider*>(control))
    name = slider->undoName;
  else if (auto* check = qobject_cast<LabeledCheckBox*>(control))
    name = check->nameLabelText();
  else if (auto* toggle = qobject_cast<ToggleButton*>(control))
    name = toggle->undoName;
  else if (auto* labeled = qobject_cast<LabeledSlider*>(control))
    name = labeled->undoName;
  else if (auto* menu = qobject_cast<MenuButton*>(control))
    name = menu->undoName;
  // Must precede resetControl, which suppresses recording while it runs.
  recordChange(QStringLiteral("reset ") + name);
  resetControl(control, true, false);
}

// Serves sliders with a value field; others are ignored. Typed values arrive here too, by way of
// onLabelValueEdited.
void SidePanelScrollArea::onSliderValueChanged(int sliderValue, int) {
  auto* slider = qobject_cast<PreciseSlider*>(sender());
  EditableLabel* field = valueLabels.value(slider);
  if (!field) return;
  // Read before the field is updated, since the old text appears in the undo text. Taking both
  // texts from the field gives them the displayed form, such as "off" for 0.
  const QString old = field->text();
  field->setValue(sliderValue);
  recordChange(slider->undoName + QStringLiteral(": ") + old + QStringLiteral(" -> ") + field->text());
  updateResetButtonState(slider);
  emit controlValueChanged(slider);
}

// Describes a whole drag as one change. Dragging from 2 over 3 and 4 to 5 stores 2 at the first
// step and yields "2 -> 5" at the last. Without a drag the flag stays false, so each change starts
// from its own old value.
void SidePanelScrollArea::onLabeledSliderValueChanged(int newValue, int oldValue) {
  auto* slider = qobject_cast<LabeledSlider*>(sender());
  if (!slider) return;
  if (!dragging) {
    dragStartValue = oldValue;
    dragging = slider->isSliderDown();
  }
  recordChange(slider->undoName + QStringLiteral(": ") + slider->text(dragStartValue) + QStringLiteral(" -> ") +
               slider->text(newValue));
  if (intDefaults.contains(slider)) updateResetButtonState(slider);
  emit controlValueChanged(slider);
}

void SidePanelScrollArea::onSliderReleased() {
  // Ends the drag, so that the next change of a labeled slider stores a new starting value.
  // Skipping this would leave later undo texts starting from an old drag.
  dragging = false;
  emit sliderReleased();
}

void SidePanelScrollArea::onLabelValueEdited(int labelValue) {
  auto* field = qobject_cast<EditableLabel*>(sender());
  PreciseSlider* slider = valueLabelSliders.value(field);
  if (!slider) return;
  // Changing the slider leads to onSliderValueChanged, which updates the field, the undo text and
  // the button. The signal emitted below therefore comes in addition, and also reports an edit
  // that left the slider where it was.
  slider->setPreciseValue(labelValue);
  emit controlValueChanged(slider);
}

// Keeps the name's enabled look in step with the box. The check box itself is not disabled, so the
// setting can be switched on again.
void SidePanelScrollArea::onCheckBoxToggled() {
  auto* check = qobject_cast<LabeledCheckBox*>(sender());
  if (!check) return;
  const bool on = check->isChecked();
  recordSwitch(check->nameLabelText(), on);
  if (QWidget* label = check->nameLabel()) {
    // Uses the check box as the reason, as addCheckBox did; with another key the original reason
    // would never be withdrawn and the name would stay disabled.
    if (auto* group = qobject_cast<SidePanelGroupBox*>(check->parentWidget()))
      group->setControlEnabled(label, check, on);
    else
      label->setEnabled(on);
  }
  if (boolDefaults.contains(check)) updateResetButtonState(check);
  emit controlValueChanged(check);
}

// The sender is the group and not its check box or toggle button, so both kinds of header switch
// share this slot. Groups without a switch are ignored.
void SidePanelScrollArea::onGroupBoxToggled() {
  auto* group = qobject_cast<SidePanelGroupBox*>(sender());
  if (!group || (!group->headerCheckBox() && !group->headerToggleButton())) return;
  recordSwitch(group->titleText(), group->isChecked());
  updateResetButtonState(group);
  emit controlValueChanged(group);
}

void SidePanelScrollArea::onToggleButtonToggled() {
  auto* toggle = qobject_cast<ToggleButton*>(sender());
  if (!toggle) return;
  recordSwitch(toggle->undoName, toggle->currentState == 1);
  if (toggleTranslators.contains(toggle)) updateResetButtonState(toggle);
  emit controlValueChanged(toggle);
}

// Both texts come from the button by item number, so the old choice can still be named after the
// new one is in effect.
void SidePanelScrollArea::onComboBoxIndexChanged(int newIdx, int oldIdx) {
  auto* button = qobject_cast<MenuButton*>(sender());
  if (!button) return;
  recordChange(button->undoName + QStringLiteral(": ") + button->buttonText(oldIdx) + QStringLiteral(" -> ") +
               button->buttonText(newIdx));
  if (choiceTranslators.contains(button)) updateResetButtonState(button);
  emit controlValueChanged(button);
}

void SidePanelScrollArea::onIconLabelReleased(QMouseEvent* e) {
  if (auto* label = qobject_cast<DoubleClickableLabel*>(sender())) emit iconLabelReleased(label, e);
}

void SidePanelScrollArea::onIconLabelContextMenuRequested(QContextMenuEvent* e) {
  if (auto* label = qobject_cast<DoubleClickableLabel*>(sender())) emit iconLabelContextMenuRequested(label, e);
}

// To be called after bound fields have been changed in place, since the panel holds plain pointers
// and gets no notice. The order of the controls does not matter: a group is worked out from the
// live values each time one of its controls leads up to it.
void SidePanelScrollArea::onDefaultsChanged() {
  const QList<QWidget*> controls = resetButtonControls.values();
  for (QWidget* control : controls) updateResetButtonState(control);
  const QList<SidePanelGroupBox*> groups = headerControlGroups.values();
  for (SidePanelGroupBox* group : groups) updateResetButtonState(group);
}

// ---------------------------------------------------------------------------
// Groups and the context menu

QList<SidePanelGroupBox*> SidePanelScrollArea::topLevelGroups() const {
  // Lists direct children of the content widget alone; nested groups are reached from these by the
  // callers.
  QList<SidePanelGroupBox*> groups;
  if (QWidget* contents = widget())
    for (QObject* child : contents->children())
      if (auto* group = qobject_cast<SidePanelGroupBox*>(child)) groups.append(group);
  return groups;
}

// A click outside the groups has no target, and null then stands for the whole panel in the change
// test and the reset.
void SidePanelScrollArea::contextMenuEvent(QContextMenuEvent* e) { showGroupContextMenu(nullptr, e); }

void SidePanelScrollArea::onGroupBoxContextMenuRequested(QContextMenuEvent* e) {
  if (auto* group = qobject_cast<SidePanelGroupBox*>(sender())) showGroupContextMenu(group, e);
}

// Sets up the shared actions for the clicked group or, for null, the whole panel, then runs the
// menu. The target is stored because the triggered slots receive no argument.
void SidePanelScrollArea::showGroupContextMenu(QWidget* group, QContextMenuEvent* e) {
  contextMenuTarget = group;
  bool canExpand = false, canCollapse = false, canExpandChanged = false;
  groupMenuStates(&canExpand, &canCollapse, &canExpandChanged);
  for (ContextAction shown : {caExpandAll, caCollapseAll, caExpandChanged}) actions[shown]->setVisible(true);
  actions[caExpandAll]->setEnabled(canExpand);
  actions[caCollapseAll]->setEnabled(canCollapse);
  actions[caExpandChanged]->setEnabled(canExpandChanged);
  actions[caExpandChildren]->setVisible(false);
  actions[caCollapseChildren]->setVisible(false);

  QAction* reset = actions[caResetChildren];
  reset->setText(qobject_cast<CollapsibleGroupBox*>(group) ? tr("Reset changes in this group")
                                                           : QStringLiteral("Reset ") + windowTitle());
  // The reset entry needs both a change and a group that is enabled; for the whole panel
  // changeState sets the two together.
  const ChangeState state = changeState(group);
  reset->setVisible(true);
  reset->setEnabled(state.changed && state.enabled);
  actions[caResetAll]->setVisible(true);
  actions[caResetAll]->setEnabled(true);

  Bool presetDiffersFromDefault = true;
  Bool defaultPresetIsProgramDefault = false;
  // Slots connected to the signal, like the chosen action later, may delete the panel. Each time
  // this pointer is checked before a member is used again.
  QPointer<SidePanelScrollArea> self(this);
  emit beforeShowingContextMenu(presetDiffersFromDefault, defaultPresetIsProgramDefault);
  if (!self) return;
  // The two values are read after listeners had the chance to set them. If nobody does, both
  // entries are enabled.
  actions[caSaveAsDefault]->setEnabled(presetDiffersFromDefault);
  actions[caResetToProgramDefault]->setEnabled(!defaultPresetIsProgramDefault);

  // Has to come after the entries have been shown or hidden, as that decides which separators are
  // left with nothing to separate.
  hideRedundantMenuSeparators(contextMenu);
  // The chosen action runs inside the menu's loop and may delete the panel.
  QPointer<StyledMenu> menu(contextMenu);
  // Counts menus in progress, because exec runs its own event loop in which a style change can
  // arrive. onStylistStyleChanged then keeps the old menu in retiredMenus instead of deleting it.
  ++menuDepth;
  menu->exec(e ? e->globalPos() : QCursor::pos());
  if (!self) return;
  --menuDepth;
  // Cleared after exec has returned, since the chosen action's slot runs inside it and still needs
  // the target.
  contextMenuTarget = nullptr;
  // With nested menus an inner one may return while an outer one is still running, so the retired
  // menus wait until the last has finished.
  if (menuDepth == 0) {
    for (const QPointer<StyledMenu>& retired : retiredMenus)
      if (retired) retired->deleteLater();
    retiredMenus.clear();
  }
}

// Visits the groups level by level and finds out which of the three entries would have an effect:
// one folded group allows expanding, one open group that can be folded allows collapsing.
void SidePanelScrollArea::groupMenuStates(bool* canExpand, bool* canCollapse, bool* canExpandChanged) {
  bool expand = false, collapse = false, expandChanged = false;
  QQueue<SidePanelGroupBox*> queue;
  for (SidePanelGroupBox* group : topLevelGroups()) queue.enqueue(group);
  while (!queue.isEmpty()) {
    SidePanelGroupBox* group = queue.dequeue();
    if (auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group)) {
      if (collapsible->isCollapsed()) {
        expand = true;
        const ChangeState state = changeState(collapsible);
        // A changed header control is visible even in a folded group, so just changes in the
        // contents make unfolding worthwhile.
        if (state.changed && state.contentChanges > 0) expandChanged = true;
      } else if (collapsible->isCollapsible()) {
        collapse = true;
      }
    }
    for (QObject* child : group->children())
      if (auto* nested = qobject_cast<SidePanelGroupBox*>(child)) queue.enqueue(nested);
  }
  if (canExpand) *canExpand = expand;
  if (canCollapse) *canCollapse = collapse;
  if (canExpandChanged) *canExpandChanged = expandChanged;
}

void SidePanelScrollArea::expandAll() {
  // Hiding the panel spares it a repaint for each group. It is shown again just if it was visible
  // before, so a panel in a hidden page is not brought up.
  const bool shown = isVisible();
  if (shown) hide();
  for (SidePanelGroupBox* group : topLevelGroups()) group->setCollapsedRecursively(false);
  // Unfolding scrolls to the bottom of each group through makeGroupBottomVisible, so the view is
  // returned to the top at the end.
  verticalScrollBar()->setValue(0);
  if (shown) show();
}

void SidePanelScrollArea::collapseAll() {
  const QList<SidePanelGroupBox*> groups = topLevelGroups();
  // Groups the page hid stay hidden.
  QList<bool> wereHidden;
  // Uses isHidden and not isVisible: the latter is false for every group while the panel itself is
  // not on screen, and they would then all stay hidden afterwards.
  for (SidePanelGroupBox* group : groups) wereHidden.append(group->isHidden());
  for (int i = groups.size() - 1; i >= 0; --i) groups[i]->hide();
  for (SidePanelGroupBox* group : groups) group->setCollapsedRecursively(true);
  for (int i = 0; i < groups.size(); ++i)
    if (!wereHidden[i]) groups[i]->show();
}

// Unfolds groups with changed contents and leaves the others as they are. A change deep inside
// counts as a content change of each group around it, so the whole chain of groups down to the
// changed row is opened.
void SidePanelScrollArea::expandChangedGroups() {
  QQueue<SidePanelGroupBox*> queue;
  for (SidePanelGroupBox* group : topLevelGroups()) queue.enqueue(group);
  while (!queue.isEmpty()) {
    SidePanelGroupBox* group = queue.dequeue();
    if (auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group)) {
      const ChangeState state = changeState(collapsible);
      if (state.changed && state.contentChanges > 0) collapsible->setCollapsed(false);
    }
    for (QObject* child : group->children())
      if (auto* nested = qobject_cast<SidePanelGroupBox*>(child)) queue.enqueue(nested);
  }
}

void SidePanelScrollArea::onExpandAllTriggered() { expandAll(); }

void SidePanelScrollArea::onExpandAllChangedTriggered() { expandChangedGroups(); }

void SidePanelScrollArea::onCollapseAllTriggered() { collapseAll(); }

void SidePanelScrollArea::onExpandChildrenTriggered() {
  if (auto* group = qobject_cast<SidePanelGroupBox*>(contextMenuTarget.data())) group->setCollapsedRecursively(false);
}

void SidePanelScrollArea::onCollapseChildrenTriggered() {
  if (auto* group = qobject_cast<SidePanelGroupBox*>(contextMenuTarget.data())) group->setCollapsedRecursively(true);
}

// With no target both the signal and the reset get null, meaning the whole panel. Unlike a group's
// own button this resets header and contents together. No undo text is recorded on the way, so
// listeners have the start signal to go by.
void SidePanelScrollArea::onResetChildrenTriggered() {
  QWidget* target = contextMenuTarget.data();
  groupResetInProgress = true;
  emit groupResetStarted(qobject_cast<SidePanelGroupBox*>(target));
  resetControl(target, true, true);
  groupResetInProgress = false;
}

// Makes room after a widget has changed its height by delta, which is negative when it shrinks. A
// group at y = 50 that grows by 80 pushes a sibling at 73 down to 153 and makes the container 80
// taller; the same is then done for the container among its siblings. It ends at the content
// widget, whose parent has no record.
void SidePanelScrollArea::shiftRowsBelow(QWidget* w, int delta) {
  while (w) {
    QWidget* container = w->parentWidget();
    if (!container || !rowContainers.contains(container)) return;
    const int top = w->y();
    for (QObject* child : container->children()) {
      if (!child->isWidgetType()) continue;
      auto* below = static_cast<QWidget*>(child);
      // Strictly below: widgets starting at the same y, the changed one included, stay where they
      // are.
      if (below->y() > top) below->move(below->x(), below->y() + delta);
    }
    // A folded container does not change its visible height. The difference is added to the height
    // it will take when unfolded, and nothing outside it has to move.
    if (auto* collapsible = qobject_cast<CollapsibleGroupBox*>(container); collapsible && collapsible->isCollapsed()) {
      collapsible->adjustExpandedHeight(delta);
      return;
    }
    container->setFixedHeight(container->height() + delta);
    w = container;
  }
}

// Scrolls down just far enough and never up. In a panel 400 pixels high a bottom edge at 450 moves
// the bar by 50; an edge at or above 400 leaves it alone.
void SidePanelScrollArea::makeGroupBottomVisible(QWidget* group) {
  const int bottom = group->mapTo(this, QPoint(0, group->height())).y();
  if (bottom > height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + bottom - height());
}

void SidePanelScrollArea::onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight) {
  auto* group = qobject_cast<CollapsibleGroupBox*>(sender());
  if (!group) return;
  // A folded group shows its own button for a single changed row.
  updateResetButtonState(group);
  // The rows are moved before scrolling, because makeGroupBottomVisible depends on the new layout.
  // A folded group is not scrolled to, as it has just become smaller.
  shiftRowsBelow(group, newHeight - oldHeight);
  if (!isCollapsed) makeGroupBottomVisible(group);
  emit groupBoxCollapsedStateChanged();
}

// Handles a group that changes height without being folded or unfolded. The reset buttons need no
// update, since such a change does not alter any setting.
void SidePanelScrollArea::onHeightChanged(int oldHeight, int newHeight) {
  auto* group = qobject_cast<SidePanelGroupBox*>(sender());
  if (!group) return;
  shiftRowsBelow(group, newHeight - oldHeight);
  makeGroupBottomVisible(group);
}

// Replaces every reset button by one of the class that suits the present style and carries over
// its place, form, enabled state and visibility.
void SidePanelScrollArea::rebuildResetButtons() {
  // A copy, because both maps are emptied and then filled again by addResetButton inside the loop.
  const QMap<QWidget*, QAbstractButton*> pairs = resetButtons;
  resetButtons.clear();
  resetButtonControls.clear();
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    QAbstractButton* old = it.value();
    QWidget* parent = old->parentWidget();
    addResetButton(parent, it.key(), old->y(), old->objectName() == kGroupFormName);
    QAbstractButton* fresh = resetButtons.value(it.key());
    // Asks for the button's state relative to its parent. isEnabled would also be false in a
    // disabled group, and the new button would then stay disabled after the group is enabled
    // again.
    fresh->setEnabled(old->isEnabledTo(parent));
    // A button counts as shown unless it was hidden itself, so the state survives even when the
    // panel or the group around it is not on screen.
    if (!old->isHidden()) fresh->show();
    // The old button exists until deleteLater takes effect, so it is cut off and hidden now to
    // keep it from acting beside its replacement.
    disconnect(old, &QAbstractButton::clicked, this, &SidePanelScrollArea::onResetButtonClicked);
    old->hide();
    old->deleteLater();
  }
}

void SidePanelScrollArea::onStylistStyleChanged() {
  // A style sheet may switch filling on again; the panel stays transparent.
  if (QWidget* contents = widget()) contents->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  rebuildResetButtons();
  // Kept because fillContextMenu overwrites the member. Actions belong to the panel, so both menus
  // can hold them until the old one is gone.
  StyledMenu* old = contextMenu;
  fillContextMenu();
  // An open menu is still running its loop: it goes once that returns.
  if (menuDepth > 0)
    retiredMenus.append(old);
  else
    old->deleteLater();
}
