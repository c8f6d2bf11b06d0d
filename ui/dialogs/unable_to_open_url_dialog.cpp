/*
 * Tells the user that an address could not be opened and offers it for copying. The constructor
 * sorts the address with kindOf, reduces a mail link to its address part, and picks the message
 * and button text for that kind. The resulting addressText is both shown and later put on the
 * clipboard, so the two agree.
 */
#include "ui/dialogs/unable_to_open_url_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLayout>

#include "ui/editor/widget_helpers.h"

UnableToOpenURLDialog::UnableToOpenURLDialog(QWidget* parent, const QString& url)
    : QDialog(parent, Qt::WindowTitleHint) {
  setupUi(this);
  // The window takes its layout's size: it grows with the address and
  // cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setSmallFontOnChildren(this, sfLabel | sfCheckBox | sfFlatGroupBox | sfTextEdit | sfLineEdit | sfComboBox |
                                   sfRadioButton | sfAction | sfItemView);

  // The whole address is kept unless it is a mail link: "mailto:name:rest" is reduced to "name".
  addressText = url;
  kindValue = kindOf(url);
  // The e-mail address lies between the first and the second colon.
  if (kindValue == kEmail) addressText = url.split(QLatin1Char(':')).value(1);

  // The address is shown as typed, markup and all.
  textLabel->setTextFormat(Qt::PlainText);
  // The address is inserted after tr(), so the translation is looked up by the fixed text with its
  // %1.
  switch (kindValue) {
    case kWebPage:
      textLabel->setText(tr("Vorn Video cannot open default web browser to display\n%1.\nPlease use this URL to "
                            "display the content manually.")
                             .arg(addressText));
      copyToClipboardButton->setText(tr(" Copy address to clipboard "));
      break;
    case kEmail:
      textLabel->setText(tr("Vorn Video cannot open default email client to create message to %1.\nPlease use this "
                            "address to send message manually.")
                             .arg(addressText));
      copyToClipboardButton->setText(tr(" Copy address to clipboard "));
      break;
    default:
      textLabel->setText(tr("Vorn Video cannot open default application to display\n%1.\nPlease navigate to this "
                            "location to open the file manually.")
                             .arg(addressText));
      copyToClipboardButton->setText(tr(" Copy location to clipboard "));
      break;
  }

  // OK only closes the dialog, with the rejected result. Copying leaves it open.
  connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(copyToClipboardButton, &QPushButton::clicked, this, &UnableToOpenURLDialog::copyToClipboard);
}

int UnableToOpenURLDialog::kindOf(const QString& url) {
  // Both prefixes are needed, as "https:" does not start with "http:". The comparison is
  // case-sensitive, and whatever matches no prefix, such as a file path, is kOther.
  if (url.startsWith(QLatin1String("http:")) || url.startsWith(QLatin1String("https:"))) return kWebPage;
  if (url.startsWith(QLatin1String("mailto:"))) return kEmail;
  return kOther;
}

void UnableToOpenURLDialog::copyToClipboard() {
  // For a mail link this copies the address without "mailto:".
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(addressText, QClipboard::Clipboard);
}
