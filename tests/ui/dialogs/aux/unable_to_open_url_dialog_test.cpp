// The link fallback: the kind of address and its message, the copy button,
// addresses shown as typed, the fixed size, and the openers that run it.
#include "ui/dialogs/unable_to_open_url_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "tests/ui/dialogs/aux/aux_fixtures.h"
#include "ui/dialogs/aux_dialog_runners.h"
#include "ui/editor/web_links.h"

namespace {

// Checks the dialog that stands in when an address cannot be opened, first built directly and then
// reached through openUrl, openLocalDocument and openSupportEmail. The start of the address
// selects a kind, 0 for web, 1 for mail and 2 for the rest, and the kind selects the message, the
// copy button's text and the address shown. The clipboard and the record of opened addresses are
// shared by the process, so tests clear them before relying on them.
const char* const kWebMessage =
    "Vorn Video cannot open default web browser to display\n%1.\nPlease use this URL to display the content "
    "manually.";
const char* const kMailMessage =
    "Vorn Video cannot open default email client to create message to %1.\nPlease use this address to send message "
    "manually.";
const char* const kOtherMessage =
    "Vorn Video cannot open default application to display\n%1.\nPlease navigate to this location to open the file "
    "manually.";

}  // namespace

TEST(UnableToOpenURLDialog, KindsAndMessages) {
  struct Case {
    QString url;
    int kind;
    QString address;
    const char* message;
    QString copyText;
  };
  const QString copyAddress = QStringLiteral(" Copy address to clipboard ");
  const QString copyLocation = QStringLiteral(" Copy location to clipboard ");
  const QString query = QStringLiteral("https://www.vornvideo.example/support/how-to-use?a=1&s=rae16412");
  // Mail addresses lose their "mailto:" prefix but keep what follows, "?subject=x" included.
  // Upper-case "HTTPS:" does not match the web schemes and falls to kind 2, as a plain file path
  // does.
  for (const Case& c : {
           Case{query, 0, query, kWebMessage, copyAddress},
           Case{QStringLiteral("http://h.example/"), 0, QStringLiteral("http://h.example/"), kWebMessage, copyAddress},
           // Schemes are compared as written.
           Case{QStringLiteral("HTTPS:"), 2, QStringLiteral("HTTPS:"), kOtherMessage, copyLocation},
           Case{QStringLiteral("mailto:a@b.example?subject=x"), 1, QStringLiteral("a@b.example?subject=x"),
                kMailMessage, copyAddress},
           Case{QStringLiteral("/opt/vornvideo/ReadMe.txt"), 2, QStringLiteral("/opt/vornvideo/ReadMe.txt"),
                kOtherMessage, copyLocation},
       }) {
    SCOPED_TRACE(c.url.toStdString());
    UnableToOpenURLDialog dialog(nullptr, c.url);
    EXPECT_EQ(dialog.kind(), c.kind);
    EXPECT_EQ(dialog.address(), c.address);
    EXPECT_EQ(dialog.textLabel->text(), QString::fromLatin1(c.message).arg(c.address));
    EXPECT_EQ(dialog.copyToClipboardButton->text(), c.copyText);
    EXPECT_EQ(dialog.okButton->text(), QStringLiteral("Close"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Warning"));
  }
}

TEST(UnableToOpenURLDialog, CopyKeepsItOpenAndCloseRejects) {
  const QString url = QStringLiteral("mailto:support@vornvideo.example");
  UnableToOpenURLDialog dialog(nullptr, url);
  int copies = 0;
  // Runs twice: the first call returns false with copies at 1 and leaves the dialog open, the
  // second reaches 2 and closes it.
  ModalDriver driver([&](QDialog* shown) {
    if (shown != &dialog) return false;
    // Cleared on each call, so the second check cannot pass on text left by the first copy.
    QApplication::clipboard()->clear();
    QTest::mouseClick(dialog.copyToClipboardButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("support@vornvideo.example"));
    if (++copies < 2) return false;  // once more, then close
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    return true;
  });
  // Copying does not end the dialog, and Close rejects although its button is named okButton.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(copies, 2);
}

TEST(UnableToOpenURLDialog, MarkupInAnAddressIsShownAsTyped) {
  // The 80 letters make the address the widest line of the message. With a short address the fixed
  // wording would set the label's width and hide the difference measured below.
  const QString path = QStringLiteral("https://x.example/") + QString(80, QLatin1Char('p'));
  const QString url = path + QStringLiteral("<b>bold</b>&amp;");
  UnableToOpenURLDialog dialog(nullptr, url);
  EXPECT_EQ(dialog.textLabel->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog.textLabel->text().contains(url));
  // Rendered as plain text the tags take room of their own.
  UnableToOpenURLDialog plain(nullptr, path + QStringLiteral("bold&"));
  // If the markup were interpreted, the first label would read "bold&" like the second and be
  // about as wide.
  EXPECT_GT(dialog.textLabel->sizeHint().width(), plain.textLabel->sizeHint().width());
}

TEST(UnableToOpenURLDialog, FixedSizeGrowsWithTheAddress) {
  UnableToOpenURLDialog shortOne(nullptr, QStringLiteral("https://a.example/"));
  UnableToOpenURLDialog longOne(nullptr, QStringLiteral("https://a.example/") + QString(150, QLatin1Char('p')));
  shortOne.show();
  longOne.show();
  // The layout applies the fixed size while events are processed, so sizes are compared only after
  // this.
  QApplication::processEvents();
  EXPECT_EQ(shortOne.layout()->sizeConstraint(), QLayout::SetFixedSize);
  // Equal minimum and maximum sizes keep the user from resizing the window.
  EXPECT_EQ(shortOne.minimumSize(), shortOne.maximumSize());
  EXPECT_GT(longOne.width(), shortOne.width());
}

TEST(UnableToOpenURLDialog, OpenersShowItWhenTheDesktopFails) {
  installAuxDialogRunners();
  QList<QPair<int, QString>> shown;
  ModalDriver driver([&](QDialog* dialog) {
    auto* fallback = qobject_cast<UnableToOpenURLDialog*>(dialog);
    if (!fallback) return false;
    // Kind and address are copied while the dialog is open, since the opener owns it.
    shown.append({fallback->kind(), fallback->address()});
    fallback->okButton->click();
    return true;
  });
  urlSink().opened.clear();
  {
    // The desktop refuses only within this block, so the later openUrl call succeeds.
    RefusingDesktop refusing;
    // With true, openUrl adds its own parameter, joined by "&" because the address already has a
    // query. The fallback shows the extended address.
    openUrl(QStringLiteral("https://www.vornvideo.example/page?q=1"), true);
    openLocalDocument(QStringLiteral("/opt/vornvideo/WhatsNew.txt"));
    openSupportEmail();
  }
  // Fatal, as the lines below index three entries.
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0], qMakePair(0, QStringLiteral("https://www.vornvideo.example/page?q=1&s=rae16412")));
  EXPECT_EQ(shown[1], qMakePair(2, QStringLiteral("/opt/vornvideo/WhatsNew.txt")));
  EXPECT_EQ(shown[2], qMakePair(1, supportEmailAddress()));
  EXPECT_TRUE(urlSink().opened.isEmpty());
  // A desktop that opens the address shows nothing.
  openUrl(QStringLiteral("https://www.vornvideo.example/"), false);
  // Still the three dialogs from the refusing block, so the successful opening added none.
  EXPECT_EQ(shown.size(), 3);
  EXPECT_EQ(urlSink().opened, QStringList{QStringLiteral("https://www.vornvideo.example/")});
}
