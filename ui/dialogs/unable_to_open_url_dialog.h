#pragma once
// The link fallback: when the desktop cannot open a web page, start an
// e-mail message or open a local document, this small warning says which
// kind of program failed to start, shows the address (as plain text, never
// as markup) and offers to copy it to the clipboard. Run with exec() by the
// link openers, which ignore the result. Interface thread only.
#include <QDialog>
#include <QString>

#include "ui_unable_to_open_url_dialog.h"

class UnableToOpenURLDialog : public QDialog, public Ui::unableToOpenURLDialog {
  Q_OBJECT

 public:
  // Kinds of address: "http:" or "https:" (case as written), "mailto:", anything else.
  enum Kind { kWebPage = 0, kEmail = 1, kOther = 2 };

  UnableToOpenURLDialog(QWidget* parent, const QString& url);

  // What is shown and copied: for an e-mail address the part after "mailto:".
  const QString& address() const { return addressText; }
  int kind() const { return kindValue; }

  // The kind of the text as the constructor chooses it.
  static int kindOf(const QString& url);

 private Q_SLOTS:
  void copyToClipboard();

 private:
  QString addressText;
  int kindValue = kOther;
};
