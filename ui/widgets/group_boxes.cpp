/*
 * Builds the panel groups on top of the base class. The two titled kinds create the title label in
 * the constructor, measure it on sample text and derive the header height from it. In the
 * collapsible kind a click on title or icon runs through onLinkActivated to setCollapsed, which
 * swaps the fixed height between headerHeight and expandedHeight and then reports both heights by
 * signal. While the group is folded, height changes are kept in expandedHeight until it unfolds.
 */
#include "ui/widgets/group_boxes.h"

#include <QCheckBox>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

#include "ui/widgets/application_stylist.h"
#include "ui/widgets/link_labels.h"

CollapsibleGroupBox::CollapsibleGroupBox(QWidget* parent, bool boldTitle, bool collapsibleGroup, bool checkable,
                                         bool withBeginFinishButton, bool foldIcon)
    : SidePanelGroupBox(parent, checkable, withBeginFinishButton), collapsible(collapsibleGroup), showFoldIcon(foldIcon) {
  if (collapsible) {
    auto* link = new LinkLabel(this);
    connect(link, &LinkLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
    link->setHoverHighlight(true);
    titleLabel = link;
  } else {
    titleLabel = new QLabel(this);
  }
  if (boldTitle) {
    QFont font = titleLabel->font();
    font.setWeight(75);
    titleLabel->setFont(font);
  }
  // The header height is measured on this text; setTitle replaces it.
  titleLabel->setText(QStringLiteral("WLlh"));
  titleLabel->setContentsMargins(3, 0, 0, 0);
  titleLabel->move(9, headerIndent());
  titleLabel->resize(titleLabel->sizeHint());
  titleLabel->setObjectName(QStringLiteral("groupBoxTitle"));
  // The header is at least 17 pixels plus the indent: a title hint of 15 counts as 17, one of 22
  // as 22.
  headerHeight = headerIndent() + std::max(17, titleLabel->sizeHint().height());
  if (hasHeaderControl()) layoutHeader(width());
  // Measures the check box; a Begin/Finish box (which takes precedence over
  // checkable) has none to measure.
  if (checkBox) headerHeight = std::max(headerHeight, headerControlY() + checkBox->sizeHint().height());

  QLabel* icon;
  if (collapsible) {
    auto* link = new LinkLabel(this);
    connect(link, &LinkLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
    link->setHoverHighlight(false);
    icon = link;
  } else {
    icon = new QLabel(this);
  }
  // foldIconLabel casts this pointer to QLabel without a check, so it has to stay a QLabel or a
  // subclass.
  alwaysEnabledWidget = icon;
  icon->setPixmap(DPICapable::pixmap(foldPixmapName()));
  icon->resize(icon->sizeHint());
  // Centres the icon on the title, one pixel up: a title 21 high and an icon 9 high give (21 - 9)
  // / 2 - 1 = 5 below the indent.
  icon->move(0, headerIndent() + (titleLabel->sizeHint().height() - icon->sizeHint().height()) / 2 - 1);
}

QString CollapsibleGroupBox::foldPixmapName() const {
  if (!showFoldIcon) return QString();
  // A group that cannot fold ignores the collapsed state. A folded one in theme 1 gives
  // GroupExpandDark.png: the picture names what a click will do.
  QString name = !collapsible ? QStringLiteral("GroupNotCollapsible")
                 : collapsed  ? QStringLiteral("GroupExpand")
                              : QStringLiteral("GroupCollapse");
  if (colorThemePreference() == 1) name += QStringLiteral("Dark");
  return name + QStringLiteral(".png");
}

void CollapsibleGroupBox::setTitle(const QString& text) {
  SidePanelGroupBox::setTitle(text);
  titleLabel->resize(titleLabel->sizeHint());
  if (auto* icon = qobject_cast<QLabel*>(alwaysEnabledWidget)) icon->setPixmap(DPICapable::pixmap(foldPixmapName()));
}

void CollapsibleGroupBox::setCollapsed(bool c) {
  if (!collapsible || c == collapsed) return;
  collapsed = c;
  // Setting the same title again is what exchanges the fold pixmap, so collapsed has to be updated
  // first.
  setTitle(title);
  int oldHeight, newHeight;
  if (c) {
    oldHeight = height();
    // Has to be read before setFixedHeight shrinks the group. With a header of 25, folding at 200
    // emits (true, 200, 25); after adjustExpandedHeight(30), unfolding emits (false, 25, 230).
    expandedHeight = oldHeight;
    newHeight = headerHeight;
  } else {
    oldHeight = headerHeight;
    newHeight = expandedHeight;
  }
  setFixedHeight(newHeight);
  emit collapsedStateChanged(c, oldHeight, newHeight);
}

void CollapsibleGroupBox::adjustExpandedHeight(int delta) {
  // An open group needs no correction here, since the next fold reads its actual height again.
  if (collapsed) expandedHeight += delta;
}

void CollapsibleGroupBox::onLinkActivated() { setCollapsed(!collapsed); }

void CollapsibleGroupBox::setCollapsedRecursively(bool c) {
  if (c) {
    // This group folds before the base recursion and unfolds after it. A folded group thus stays
    // folded while the base runs, and height changes arriving meanwhile go to expandedHeight.
    setCollapsed(true);
    SidePanelGroupBox::setCollapsedRecursively(true);
  } else {
    SidePanelGroupBox::setCollapsedRecursively(false);
    setCollapsed(false);
  }
}

void CollapsibleGroupBox::setGroupHeight(int h) {
  if (collapsed)
    expandedHeight = h;
  else
    SidePanelGroupBox::setGroupHeight(h);
}

bool CollapsibleGroupBox::isCollapsible() const { return true; }

FlatPanelGroupBox::FlatPanelGroupBox(QWidget* parent, bool boldTitle, bool checkable)
    : SidePanelGroupBox(parent, checkable, false) {
  if (checkable) {
    // Chosen for its custom palette, which setContentsColors needs. Its linkActivated is not
    // connected here, and the hand cursor is removed to match.
    auto* link = new LinkLabel(this);
    link->setHoverHighlight(false);
    link->unsetCursor();
    titleLabel = link;
  } else {
    titleLabel = new QLabel(this);
  }
  if (boldTitle) {
    QFont font = titleLabel->font();
    font.setWeight(75);
    titleLabel->setFont(font);
  }
  titleLabel->setText(QStringLiteral("WLlh"));
  titleLabel->move(0, headerIndent());
  titleLabel->setFixedSize(276, 21);
  QPalette shaded = titleLabel->palette();
  // Darkens the label's own background by a factor of 1.1, so a brightness of 220 becomes 200.
  const QColor bar = shaded.color(titleLabel->backgroundRole()).darker(110);
  shaded.setBrush(titleLabel->backgroundRole(), QBrush(bar, Qt::SolidPattern));
  titleLabel->setPalette(shaded);
  // A label does not fill its background by default; without this the shaded bar would not appear.
  titleLabel->setAutoFillBackground(true);
  titleLabel->setContentsMargins(4, 4, 4, 4);
  // Puts the bar at the bottom of the stacking order, so that the header controls stay visible on
  // top of it.
  titleLabel->lower();
  titleLabel->setObjectName(QStringLiteral("groupBoxTitle"));
  int fixed = headerIndent() + titleLabel->sizeHint().height();
  if (checkBox) {
    layoutHeader(width());
    fixed = std::max(fixed, headerControlY() + checkBox->sizeHint().height());
  }
  setFixedHeight(fixed);
}

int FlatPanelGroupBox::headerIndent() const { return 0; }

int FlatPanelGroupBox::alignedY(int h) const {
  if (!titleLabel) return 0;
  return headerIndent() + (titleLabel->sizeHint().height() - h) / 2 - 1;
}

void FlatPanelGroupBox::setContentsColors(const QPalette& palette) {
  // The first palette stays until resetContentsColors: a second call with another palette returns
  // here.
  if (contentsColored || !titleLabel || colorExclusions.contains(titleLabel)) return;
  if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) link->setCustomPalette(palette);
  contentsColored = true;
}

void FlatPanelGroupBox::resetContentsColors() {
  if (!contentsColored || !titleLabel || colorExclusions.contains(titleLabel)) return;
  if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) link->clearCustomPalette();
  contentsColored = false;
}

void FlatPanelGroupBox::resizeEvent(QResizeEvent* e) {
  SidePanelGroupBox::resizeEvent(e);
  // Replaces the fixed width from the constructor, so the bar keeps spanning the group.
  if (titleLabel) titleLabel->setFixedWidth(width());
}

ContainerGroupBox::ContainerGroupBox(QWidget* parent) : SidePanelGroupBox(parent, false, false) {}
