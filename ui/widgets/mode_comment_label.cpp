/*
 * Builds a rich-text note whose link colour is written into its HTML, so the text has to be
 * rebuilt whenever the style changes. The constructor leaves the text unset; the show event and
 * the stylist's signal both run the same builder, and a click on the link is passed on as a signal
 * of the widget.
 */
#include "ui/widgets/mode_comment_label.h"

#include <QPalette>

#include "ui/widgets/application_stylist.h"

ModeCommentLabel::ModeCommentLabel(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  layout()->setContentsMargins(4, 0, 4, 4);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &ModeCommentLabel::onStylistStyleChanged);
  // The link's target string is dropped here: the signal takes no argument, so the href in the
  // text can be a dummy.
  connect(modeCommentLabel, &QLabel::linkActivated, this, &ModeCommentLabel::switchToAdvancedModeRequested);
  modeCommentLabel->setToolTip(QStringLiteral(
      "<b>Advanced Mode</b> offers more control over noise filter and allows to give preference to higher quality vs "
      "higher speed of processing.<br><br>Switch to Advanced Mode to be able to utilize Vorn Video to its full "
      "potential."));
}

void ModeCommentLabel::onStylistStyleChanged() {
  // A copy that serves only to work out the colour; the label's own palette is not changed.
  QPalette palette = modeCommentLabel->palette();
  if (applicationStylist) applicationStylist->applyModeLinkPalette(palette);
  const QString color = colorToRgbString(palette.color(QPalette::Active, QPalette::WindowText));
  const QString link = QStringLiteral("<a href=dummy ") + QStringLiteral("style=\"color: ") + color +
                       QStringLiteral("; text-decoration: none\">") + QStringLiteral("Advanced Mode") +
                       QStringLiteral("</a>");
  modeCommentLabel->setText(
      QStringLiteral("<div style=\"margin-bottom: 4px;\">Currently working in <b><nobr>Beginner Mode</nobr></b>.</div>"
                     "<div>For more control switch to <b><nobr>%1</nobr></b>.</div>")
          .arg(link));
}

void ModeCommentLabel::showEvent(QShowEvent* e) {
  onStylistStyleChanged();
  QWidget::showEvent(e);
}
