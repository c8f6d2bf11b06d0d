/*
 * Manages a titled box of controls that several independent parties can disable at once. Each
 * disabled child is recorded with its reasons, and it becomes usable again only when the last
 * reason is withdrawn; the box itself is a key in the same table, standing for its contents as a
 * whole. The check box or the Begin/Finish button feeds this table with the box as the reason, and
 * nested boxes are handled recursively. Header placement is separate: it is recomputed on resize,
 * show, style and margin changes. A missing title label or header control is tolerated throughout.
 */
#include "ui/widgets/side_panel_group_box.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QChildEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>

#include "ui/widgets/application_stylist.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/side_panel_scroll_area.h"
#include "ui/widgets/link_labels.h"

namespace {

// The nearest ancestor that is the side panel.
SidePanelScrollArea* findOwnerPanel(QWidget* parent) {
  // A parent box has already found its panel in its own constructor, so its result is reused, null
  // included, instead of walking up again.
  if (auto* box = qobject_cast<SidePanelGroupBox*>(parent)) return box->ownerPanel;
  for (QWidget* w = parent; w; w = w->parentWidget())
    if (auto* panel = qobject_cast<SidePanelScrollArea*>(w)) return panel;
  return nullptr;
}

}  // namespace

SidePanelGroupBox::SidePanelGroupBox(QWidget* parent, bool checkable, bool withBeginFinishButton)
    : QWidget(parent), DPIReady(this) {
  ownerPanel = findOwnerPanel(parent);
  // The Begin/Finish button wins when both flags are set, so a box has at most one header control.
  if (withBeginFinishButton) {
    toggleButton = new ToggleButton(this, {tr("Begin"), tr("Finish")},
                                    {QStringLiteral("StartTuning.png"), QStringLiteral("FinishTuning.png")},
                                    {QStringLiteral("StartTuningDark.png"), QStringLiteral("FinishTuning.png")});
    toggleButton->setFixedSize(58, 18);
    connect(toggleButton, &ToggleButton::toggled, this, &SidePanelGroupBox::onToggleBtnToggled);
  } else if (checkable) {
    checkBox = new QCheckBox(this);
    checkBox->setAttribute(Qt::WA_MacSmallSize);
    checkBox->setText(QStringLiteral(" "));
    // Set before the signal is connected, so construction emits nothing and leaves the contents
    // enabled.
    checkBox->setChecked(true);
    checkBox->setFixedWidth(16);
    // Only as tall as it draws, so that it covers none of the first row.
    checkBox->resize(16, checkBox->sizeHint().height());
    checkBox->setObjectName(QStringLiteral("groupBoxCheckBox"));
    enableLink = new LinkLabel(this);
    enableLink->setCursor(Qt::ArrowCursor);
    enableLink->setFixedWidth(50);
    enableLink->setAlignment(Qt::AlignRight | Qt::AlignTop);
    enableLink->setContentsMargins(0, 0, 4, 0);
    enableLink->setText(QStringLiteral("Enable"));
    enableLink->setObjectName(QStringLiteral("groupBoxEnableLabel"));
    enableLink->resize(50, enableLink->sizeHint().height());
    connect(checkBox, &QCheckBox::toggled, this, &SidePanelGroupBox::onCheckBoxToggled);
    // The link only flips the check box; the contents then follow through the check box's own
    // signal, so both ways of switching share one path.
    connect(enableLink, &LinkLabel::linkActivated, checkBox, &QCheckBox::toggle);
  }
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &SidePanelGroupBox::onStylistStyleChanged);
}

SidePanelGroupBox::~SidePanelGroupBox() = default;

void SidePanelGroupBox::setTitle(const QString& text) {
  // Without a label the text is not even stored, so a title given before the label exists is lost.
  if (!titleLabel) return;
  title = text;
  titleLabel->setText(text);
}

int SidePanelGroupBox::headerIndent() const { return hasHeaderControl() ? 2 : 3; }

int SidePanelGroupBox::headerControlY() const {
  if (!titleLabel || !hasHeaderControl()) return 0;
  const int controlHeight = checkBox ? checkBox->height() : toggleButton->height();
  // Centres the control on the title: with a title 16 high and a check box 12 high, 2 + (16 - 12)
  // / 2 = 4. A control taller than the title gets a negative share and moves up.
  return headerIndent() + (titleLabel->sizeHint().height() - controlHeight) / 2;
}

// Like headerControlY but for a widget of the given height and 2 pixels higher: height 12 beside a
// title of 16 gives 2 + 2 - 2 = 2 in a box with a header control.
int SidePanelGroupBox::alignedY(int height) const {
  if (!titleLabel) return 0;
  return headerIndent() + (titleLabel->sizeHint().height() - height) / 2 - 2;
}

// Only passes the request down to the direct child boxes, which do the same in turn; nothing about
// this box changes here.
void SidePanelGroupBox::setCollapsedRecursively(bool collapsed) {
  for (QObject* child : children())
    if (auto* box = qobject_cast<SidePanelGroupBox*>(child)) box->setCollapsedRecursively(collapsed);
}

// The three placeholders take the selector for the active, inactive and disabled colours, so one
// template serves labels and buttons alike.
QString SidePanelGroupBox::colorSheetTemplate(const QPalette& palette) {
  return QStringLiteral("%1::active   {color: ") + colorToRgbString(palette.color(QPalette::Active, QPalette::WindowText)) +
         QStringLiteral(";}%2::!active  {color: ") +
         colorToRgbString(palette.color(QPalette::Inactive, QPalette::WindowText)) +
         QStringLiteral(";}%3::disabled {color: ") +
         colorToRgbString(palette.color(QPalette::Disabled, QPalette::WindowText)) + QStringLiteral(";}");
}

void SidePanelGroupBox::setContentsColors(const QPalette& palette) {
  // A second palette is ignored while the first is in force; to change colours, call
  // resetContentsColors before.
  if (contentsColored) return;
  const QString sheet = colorSheetTemplate(palette);
  for (QObject* child : children()) {
    if (!child->isWidgetType()) continue;
    auto* widget = static_cast<QWidget*>(child);
    if (colorExclusions.contains(widget)) continue;
    // Links and nested boxes are tested before the general classes, so a link gets the palette
    // itself and not a style sheet, and a box passes the colours on to its own children.
    if (auto* link = qobject_cast<LinkLabel*>(widget))
      link->setCustomPalette(palette);
    else if (auto* box = qobject_cast<SidePanelGroupBox*>(widget))
      box->setContentsColors(palette);
    else if (qobject_cast<QLabel*>(widget))
      widget->setStyleSheet(sheet.arg(QStringLiteral("QLabel"), QStringLiteral("QLabel"), QStringLiteral("QLabel")));
    else if (qobject_cast<QAbstractButton*>(widget))
      widget->setStyleSheet(sheet.arg(QStringLiteral("QAbstractButton"), QStringLiteral("QAbstractButton"),
                                      QStringLiteral("QAbstractButton")));
  }
  contentsColored = true;
}

void SidePanelGroupBox::resetContentsColors() {
  if (!contentsColored) return;
  for (QObject* child : children()) {
    if (!child->isWidgetType()) continue;
    auto* widget = static_cast<QWidget*>(child);
    if (colorExclusions.contains(widget)) continue;
    if (auto* link = qobject_cast<LinkLabel*>(widget))
      link->clearCustomPalette();
    else if (auto* box = qobject_cast<SidePanelGroupBox*>(widget))
      box->resetContentsColors();
    else if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
      widget->setStyleSheet(QString());
  }
  contentsColored = false;
}

void SidePanelGroupBox::setGroupHeight(int height) {
  // The builders grow a box without this call, so the box's own height is
  // the one the rows below were placed after.
  const int old = this->height();
  // Stored even when the height is unchanged. When it does change, the signal goes out after the
  // resize, so receivers already see the new height.
  groupHeight = height;
  if (height == old) return;
  setFixedHeight(height);
  emit heightChanged(old, height);
}

bool SidePanelGroupBox::isCollapsible() const { return false; }

bool SidePanelGroupBox::isChecked() const {
  if (checkBox) return checkBox->isChecked();
  if (toggleButton) return toggleButton->currentState == 1;
  return true;
}

// Qt emits no toggle when the state stays the same, so the handler is then called directly. A
// fresh box set to checked therefore still emits toggled, although its contents need no change.
void SidePanelGroupBox::setChecked(bool checked) {
  if (checkBox) {
    if (checkBox->isChecked() != checked)
      checkBox->setChecked(checked);
    else
      onCheckBoxToggled(checked);
  } else if (toggleButton) {
    if ((toggleButton->currentState != 0) != checked)
      toggleButton->setCurrentState(checked ? 1 : 0);
    else
      onToggleBtnToggled(checked ? 1 : 0);
  }
}

// Only direct children are accepted. The widget is touched on the first reason alone; with reasons
// A and B, the second is just recorded, and withdrawing A leaves the control disabled until B goes
// too.
void SidePanelGroupBox::disableControl(QWidget* control, QObject* reason) {
  if (!control || control->parentWidget() != this) return;
  const bool first = !disableReasons.contains(control);
  if (first) {
    if (control == titleLabel) {
      if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) {
        // A link title is dimmed but stays enabled, so it still receives mouse events; a plain
        // title is disabled.
        link->setDimmed(true);
        if (isCollapsible()) link->setHoverHighlight(false);
      } else {
        titleLabel->setEnabled(false);
      }
    } else if (control == alwaysEnabledWidget) {
      // The fold icon stays usable whatever disables the group.
    } else if (auto* box = qobject_cast<SidePanelGroupBox*>(control)) {
      // The nested box gets this box as its single reason, whatever the caller's reason was, and
      // enableControl withdraws that same one. Its header goes off too.
      box->disableContents(this, true);
    } else if (auto* label = qobject_cast<DoubleClickableLabel*>(control)) {
      label->setEnabled(false);
    } else {
      control->setEnabled(false);
    }
  }
  // The pair is stored once, so repeating a call with the same reason needs only one enableControl
  // to undo it.
  if (!disableReasons.contains(control, reason)) disableReasons.insert(control, reason);
  if (first) emit controlEnableStateChanged(control);
}

void SidePanelGroupBox::enableControl(QWidget* control, QObject* reason) {
  if (!control || control->parentWidget() != this || !disableReasons.contains(control)) return;
  disableReasons.remove(control, reason);
  if (disableReasons.contains(control)) return;
  if (auto* box = qobject_cast<SidePanelGroupBox*>(control)) {
    box->enableContents(this);
  } else if (control == titleLabel) {
    if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) {
      link->setDimmed(false);
      if (isCollapsible()) link->setHoverHighlight(true);
    } else {
      titleLabel->setEnabled(true);
    }
  } else if (auto* label = qobject_cast<DoubleClickableLabel*>(control)) {
    label->setEnabled(true);
  } else {
    control->setEnabled(true);
  }
  emit controlEnableStateChanged(control);
}

void SidePanelGroupBox::setControlEnabled(QWidget* control, QObject* reason, bool enabled) {
  if (enabled)
    enableControl(control, reason);
  else
    disableControl(control, reason);
}

void SidePanelGroupBox::disableControls(const QList<QWidget*>& controls, QObject* reason) {
  for (QWidget* control : controls) disableControl(control, reason);
}

void SidePanelGroupBox::enableControls(const QList<QWidget*>& controls, QObject* reason) {
  for (QWidget* control : controls) enableControl(control, reason);
}

void SidePanelGroupBox::setControlsEnabled(const QList<QWidget*>& controls, QObject* reason, bool enabled) {
  for (QWidget* control : controls) setControlEnabled(control, reason, enabled);
}

void SidePanelGroupBox::disableContents(QObject* reason, bool includeHeader) {
  const bool first = !disableReasons.contains(this);
  if (!disableReasons.contains(this, reason)) disableReasons.insert(this, reason);
  // A copy: disabling never changes the children, but a receiver might.
  const QObjectList list = children();
  for (QObject* child : list) {
    if (!child->isWidgetType() || child == enableLink) continue;
    // When the box's own check box or button switches the contents off, it has to stay usable, or
    // the user could not switch them on again.
    if (!includeHeader && (child == checkBox || child == toggleButton)) continue;
    disableControl(static_cast<QWidget*>(child), reason);
  }
  if (includeHeader && checkBox) {
    // The link was skipped in the loop and has no entry in the table here, so enableContents
    // restores it by hand from the state of the check box.
    enableLink->setDimmed(true);
    enableLink->setHoverHighlight(false);
    enableLink->setEnabled(false);
  }
  if (first) emit controlEnableStateChanged(this);
}

void SidePanelGroupBox::enableContents(QObject* reason) {
  if (!disableReasons.contains(this)) return;
  disableReasons.remove(this, reason);
  const QObjectList list = children();
  // Each child loses only this reason; one that was also disabled individually for another reason
  // stays off.
  for (QObject* child : list)
    if (child->isWidgetType()) enableControl(static_cast<QWidget*>(child), reason);
  // Disabled explicitly (not through a disabled window) keeps the link off.
  if (checkBox && checkBox->isEnabledTo(this)) {
    enableLink->setEnabled(true);
    enableLink->setDimmed(false);
    enableLink->setHoverHighlight(true);
  }
  // Also sent while other reasons remain, so a receiver should ask isContentsEnabled instead of
  // taking the signal as proof.
  emit controlEnableStateChanged(this);
}

void SidePanelGroupBox::setContentsEnabled(QObject* reason, bool enabled, bool includeHeader) {
  if (enabled)
    enableContents(reason);
  else
    disableContents(reason, includeHeader);
}

// Looks only at the box's own key; children disabled one by one do not count.
bool SidePanelGroupBox::isContentsEnabled() const { return !disableReasons.contains(const_cast<SidePanelGroupBox*>(this)); }

bool SidePanelGroupBox::isHeaderControlEnabled() const {
  // This is Qt's effective state, so it is also false when a parent widget is disabled.
  if (checkBox) return checkBox->isEnabled();
  if (toggleButton) return toggleButton->isEnabled();
  return false;
}

// Works on the header widgets' own entries, so isContentsEnabled is not affected.
void SidePanelGroupBox::setHeaderControlsEnabled(QObject* reason, bool enabled) {
  if (checkBox) setControlEnabled(checkBox, reason, enabled);
  if (enableLink) setControlEnabled(enableLink, reason, enabled);
  if (toggleButton) setControlEnabled(toggleButton, reason, enabled);
}

void SidePanelGroupBox::setHeaderToolTip(const QString& text) {
  if (titleLabel) titleLabel->setToolTip(text);
  if (checkBox)
    checkBox->setToolTip(text);
  else if (toggleButton)
    toggleButton->setToolTip(text);
}

void SidePanelGroupBox::setHeaderRightMargin(int margin) {
  headerRightMargin = margin;
  // The margin shifts the check box and its link; the Begin/Finish button keeps its fixed distance
  // from the right edge.
  if (hasHeaderControl()) layoutHeader(width());
}

void SidePanelGroupBox::setColorExclusions(const QList<QWidget*>& widgets) {
  // Replaces the whole set. It is consulted when colouring and again when resetting, so change it
  // only while the contents are uncoloured, or a coloured widget added to it is skipped by the
  // reset.
  colorExclusions = QSet<QWidget*>(widgets.begin(), widgets.end());
}

void SidePanelGroupBox::layoutHeader(int width) {
  if (toggleButton) {
    // 58 wide unless a text needs more in the current font (both borders,
    // the icon and its spacing, a little air); the right edge stays put.
    const QFontMetrics metrics = toggleButton->fontMetrics();
    int buttonWidth = 58;
    for (const QString& text : toggleButton->texts())
      buttonWidth = std::max(buttonWidth, toggleButton->iconSize().width() + metrics.horizontalAdvance(text) + 12);
    toggleButton->setFixedSize(buttonWidth, 18);
    toggleButton->move(width - 21 - buttonWidth, 1);
  } else if (checkBox) {
    // In a box 200 wide without margin the check box starts at 184 and the link at 134; the link
    // is 50 wide, so the two touch. The vertical place depends on the theme, which is why a style
    // change lays the header out again.
    checkBox->move(width - 16 - headerRightMargin, headerControlY() + (colorThemePreference() == 0 ? 1 : 0));
    enableLink->move(width - 66 - headerRightMargin, headerIndent() + (titleLabel ? titleLabel->contentsMargins().top() : 0));
  }
}

void SidePanelGroupBox::onCheckBoxToggled(bool checked) {
  if (checked)
    enableContents(this);
  else
    disableContents(this, false);
  emit toggled(checked);
}

void SidePanelGroupBox::onToggleBtnToggled(int newState) { onCheckBoxToggled(newState == 1); }

void SidePanelGroupBox::onStylistStyleChanged() {
  if (hasHeaderControl()) layoutHeader(width());
  setTitle(title);
}

void SidePanelGroupBox::resizeEvent(QResizeEvent* e) {
  if (hasHeaderControl()) layoutHeader(e->size().width());
  QWidget::resizeEvent(e);
}

// The event lives only during this call, so receivers must use it at once and not through a queued
// connection. The base handler, which would ignore the event and let it reach the parent, is not
// called.
void SidePanelGroupBox::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuRequested(e); }

void SidePanelGroupBox::childEvent(QChildEvent* e) {
  // A widget made later at the same address must not inherit the reasons.
  if (e->removed()) {
    // Only addresses are compared, because the child may already be in its destructor. All reasons
    // stored for it are erased.
    for (auto it = disableReasons.begin(); it != disableReasons.end();)
      it = static_cast<QObject*>(it.key()) == e->child() ? disableReasons.erase(it) : std::next(it);
  }
  QWidget::childEvent(e);
}

void SidePanelGroupBox::showEvent(QShowEvent* e) {
  // Text sizes can change without a resize, so the positions are worked out afresh before the box
  // appears.
  if (hasHeaderControl()) layoutHeader(width());
  QWidget::showEvent(e);
}
