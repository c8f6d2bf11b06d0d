/*
 * Shapes one designed form into three dialogs by showing, hiding and rewording its widgets, then
 * sizes the result and wires the buttons to the exec() answer. It reads the process-wide cache
 * hints once, during construction.
 */
#include "ui/dialogs/plugin_disabled_dialog.h"

#include "host/shell/global_flags.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/dpi_capable.h"

PluginDisabledDialog::PluginDisabledDialog(QWidget* parent, int form) : QDialog(parent, Qt::WindowTitleHint) {
  setupUi(this);
  // The form's picture at the screen's density.
  const QPixmap picture = DPICapable::pixmap(QStringLiteral("064x064.png"));
  // Without a picture the label keeps what the form gave it.
  if (!picture.isNull()) label->setPixmap(picture);
  setSmallFontOnChildren(this, sfLabel | sfCheckBox | sfFlatGroupBox | sfTextEdit | sfLineEdit | sfComboBox |
                                   sfRadioButton | sfAction | sfItemView);
  // Copied after the small fonts are set, so the bold variant keeps the small size.
  QFont bold = additionalInfoTextLabel->font();
  bold.setWeight(75);

  switch (form) {
    case kQuestion:
      keepDisabledButton->show();
      reenableButton->show();
      okButton->hide();
      additionalInfoTextLabel->show();
      break;
    case kSkippedNotice:
      keepDisabledButton->hide();
      reenableButton->hide();
      okButton->show();
      // A null hint means there is nothing to add, and the label is hidden.
      if (reenableCacheHint) {
        additionalInfoTextLabel->setFont(bold);
        additionalInfoTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        additionalInfoTextLabel->setText(QString::fromUtf8(reenableCacheHint));
        additionalInfoTextLabel->show();
      } else {
        additionalInfoTextLabel->hide();
      }
      break;
    // Values other than the first two forms end here too.
    default:
      setWindowTitle(tr("Vorn Video Processing Re-Enabled"));
      keepDisabledButton->hide();
      reenableButton->hide();
      okButton->show();
      additionalInfoTextLabel->hide();
      infoTextLabel->setText(purgeCacheHint ? QString::fromUtf8(purgeCacheHint) : QString());
      break;
  }

  // Sizing comes last, since the texts and visible widgets above decide the size hint.
  additionalInfoTextLabel->updateGeometry();
  infoWidget->updateGeometry();
  resize(sizeHint());
  const int minimum = sizeHint().width() / 7;
  keepDisabledButton->setMinimumWidth(minimum);
  reenableButton->setMinimumWidth(minimum);

  // OK rejects, so an accepted result means that processing is to be re-enabled.
  connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(keepDisabledButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(reenableButton, &QPushButton::clicked, this, &QDialog::accept);
}
