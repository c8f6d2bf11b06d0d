/*
 * Ties two arrow buttons to the scroll area's scrollUp and scrollDown slots and keeps the side
 * margins in step with the theme, through one slot that serves both construction and later style
 * changes.
 */
#include "ui/pages/vertical_scroll_panel.h"

#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"

VerticalScrollPanel::VerticalScrollPanel(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  scrollArea->setContentWidget(scrollAreaWidgetContents);
  scrollUpButton->setDirection(0);
  scrollUpButton->setLineWhenDisabled(true);
  scrollDownButton->setDirection(1);
  scrollDownButton->setLineWhenDisabled(false);
  connect(scrollUpButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollUp);
  connect(scrollDownButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollDown);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &VerticalScrollPanel::onStylistStyleChanged);
  // The signal reports later changes, so this direct call sets the first margins, also when there
  // is no applicationStylist.
  onStylistStyleChanged();
}

void VerticalScrollPanel::onStylistStyleChanged() {
  const bool dark = darkTheme();
  const int side = dark ? 3 : 2;
  scrollAreaContainerLayout->setContentsMargins(side, 0, side, 0);
  scrollUpButton->setLineMargins(dark ? 3 : 2, 1);
}
