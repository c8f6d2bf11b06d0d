// The update available dialog offscreen (URL handlers registered, so
// nothing opens): its texts, its size against the release notes, the link
// colour following the theme, the download link and the notes' links made
// safe; and the editing window's offer around it.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QPushButton>

#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/dialogs/update/update_available_dialog.h"
#include "ui/dialogs/update/update_offer.h"

// Takes the URLs of the given schemes instead of the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Handlers are registered process-wide and called by slot name, so "open" must match the slot
  // below, and QDesktopServices::openUrl then ends in this object for the listed schemes.
  UrlRecorder() {
    for (const QString& s : schemes) QDesktopServices::setUrlHandler(s, this, "open");
  }
  // Gives the schemes back when the fixture dies, so a later test starts without this object's
  // handlers.
  ~UrlRecorder() override {
    for (const QString& s : schemes) QDesktopServices::unsetUrlHandler(s);
  }
  // Addresses in the order they were opened; a test that checks a second click on its own clears
  // the list first.
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url.toString()); }

 private:
  // Holds schemes the dialog must refuse as well as the web ones, so a wrongly followed link shows
  // up in the list instead of reaching the desktop. The initialiser runs before the constructor
  // body that loops over it.
  const QStringList schemes{"http", "https", "file", "ftp", "mailto"};
};

namespace {

// Each test gets a new fixture and with it a new recorder, so no opened address carries over from
// one test to the next.
class UpdateDialogTest : public StyledWidgetTest {
 protected:
  UrlRecorder urls;
};

// The paragraph count steers the height of the notes: 1 gives a heading and one line, 300 far more
// than a screen holds.
QString notesOf(int paragraphs) {
  QString notes = QStringLiteral("<h3>Vorn Video 5.1</h3>");
  for (int i = 0; i < paragraphs; ++i)
    notes += QStringLiteral("<p>Change %1: the temporal filter keeps more detail in moving areas.</p>").arg(i);
  return notes;
}

// Two thirds of the full screen geometry, each side rounded by itself: 1024 x 768 gives 683 x 512,
// as 682.67 rounds up.
QSize expectedMaximum() {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  return QSize(qRound(2.0 * screen.width() / 3.0), qRound(2.0 * screen.height() / 3.0));
}

// The anchors of a label's rich text.
QStringList anchorsOf(const QString& html) {
  // Parses the markup with Qt's own rich text reader, so the result is what a user could click,
  // not what a text search would find. One entry is added per text fragment, so a link with mixed
  // formatting inside would be listed more than once.
  QTextDocument document;
  document.setHtml(html);
  QStringList hrefs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) hrefs.append(it.fragment().charFormat().anchorHref());
  return hrefs;
}

// Clicks the notes' text where the given word stands.
void clickWord(QTextBrowser* browser, const QString& word) {
  // A missing word gives a null cursor. The assertion leaves only this helper, so the calling test
  // goes on after the failure.
  const QTextCursor found = browser->document()->find(word);
  ASSERT_FALSE(found.isNull()) << word.toStdString();
  QTextCursor at(browser->document());
  // One character into the word, so that the point lies inside the link and not on its edge.
  // cursorRect answers in viewport coordinates, which is why the click goes to the viewport.
  at.setPosition(found.selectionStart() + 1);
  const QPoint point = browser->cursorRect(at).center();
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
}

TEST_F(UpdateDialogTest, FormAndVersionLine) {
  UpdateAvailableDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Software Update"));
  EXPECT_FALSE(dialog.doNotShowAganCheckBox->isChecked());
  EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok);
  // The limit already holds after construction, before any version info is set.
  EXPECT_EQ(dialog.maximumSize(), expectedMaximum());
  EXPECT_EQ(dialog.updateTextLabel->font().pixelSize(), 11);
  EXPECT_TRUE(dialog.updateTextLabel->font().bold());
  dialog.setVersionInfo(QStringLiteral("5.1"), QStringLiteral("<p>Notes</p>"), QStringLiteral("https://a.example/d"));
  // The label keeps both sentences in one text parted by a line feed; the size is asserted because
  // the lines are indexed next.
  const QStringList lines = dialog.updateTextLabel->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("A new version of Vorn Video is available"));
  EXPECT_TRUE(lines[1].endsWith(QLatin1String("5.1"))) << lines[1].toStdString();
  EXPECT_EQ(anchorsOf(dialog.urlLabel->text()), QStringList{"https://a.example/d"});
  EXPECT_TRUE(dialog.releaseNotesText->toPlainText().contains(QLatin1String("Notes")));
}

TEST_F(UpdateDialogTest, SizeFollowsTheNotesUpToTwoThirdsOfTheScreen) {
  {
    UpdateAvailableDialog probe(nullptr);
    // If the smallest usable size already exceeds the limit, the checks below cannot hold
    // together. A separate dialog is measured so that the ones under test start fresh.
    const QSize least = probe.minimumSizeHint();
    if (least.width() > expectedMaximum().width() || least.height() > expectedMaximum().height())
      GTEST_SKIP() << "the offscreen screen is too small for the dialog at this density";
  }
  {
    UpdateAvailableDialog dialog(nullptr);
    dialog.setVersionInfo(QStringLiteral("5.1"), notesOf(1), QStringLiteral("https://a.example/d"));
    dialog.show();
    // Lets pending layout and show events run, as the size and the scroll bar's visibility are
    // only settled after them.
    QApplication::processEvents();
    // At least 4:3, in whole numbers: a height of 301 asks for a width of 401, the fraction being
    // dropped.
    EXPECT_GE(dialog.width(), dialog.height() * 4 / 3);
    EXPECT_LT(dialog.height(), expectedMaximum().height());
    EXPECT_FALSE(dialog.releaseNotesText->verticalScrollBar()->isVisible());
  }
  {
    UpdateAvailableDialog dialog(nullptr);
    dialog.setVersionInfo(QStringLiteral("5.1"), notesOf(300), QStringLiteral("https://a.example/d"));
    dialog.show();
    QApplication::processEvents();
    // Notes that are too long stop the growth exactly at the limit, and the scroll bar takes over.
    EXPECT_EQ(dialog.size(), expectedMaximum());
    EXPECT_TRUE(dialog.releaseNotesText->verticalScrollBar()->isVisible());
  }
}

TEST_F(UpdateDialogTest, ThemeSwitchChangesTheLinkColourAtOnce) {
  // Fixes the starting theme, so the first colour checked is known.
  useNativeTheme();
  UpdateAvailableDialog dialog(nullptr);
  dialog.setVersionInfo(QStringLiteral("5.1"), notesOf(1), QStringLiteral("https://a.example/d"));
  dialog.show();
  EXPECT_TRUE(dialog.urlLabel->text().contains(QLatin1String("color: #000080;")));
  // No events are processed between the switch and the checks, so the label has to be rewritten
  // within the call itself.
  useDarkTheme();
  const QString dark = stylist->colors().textColor.name();
  // Keeps the next check meaningful: were both themes to share the colour, it would pass without
  // any change.
  EXPECT_NE(dark, QStringLiteral("#000080"));
  EXPECT_TRUE(dialog.urlLabel->text().contains(QStringLiteral("color: %1;").arg(dark)))
      << dialog.urlLabel->text().toStdString();
  // Recolouring rebuilds the label's markup, and the address must survive that.
  EXPECT_EQ(anchorsOf(dialog.urlLabel->text()), QStringList{"https://a.example/d"});
  useNativeTheme();
  EXPECT_TRUE(dialog.urlLabel->text().contains(QLatin1String("color: #000080;")));
}

TEST_F(UpdateDialogTest, DownloadAddressIsEscapedAndOnlyAWebLink) {
  UpdateAvailableDialog dialog(nullptr);
  // The quote in the address would end the href attribute; what follows would then add a second
  // link to a local file and an open tag. Escaped, it all stays part of one address.
  dialog.setVersionInfo(QStringLiteral("5.1"), QString(),
                        QStringLiteral("http://a.example/d\"><a href=\"file:///etc/passwd\">x</a><b x=\"<"));
  const QStringList anchors = anchorsOf(dialog.urlLabel->text());
  ASSERT_EQ(anchors.size(), 1) << dialog.urlLabel->text().toStdString();
  EXPECT_TRUE(anchors[0].startsWith(QLatin1String("http://a.example/d"))) << anchors[0].toStdString();
  EXPECT_FALSE(dialog.urlLabel->text().contains(QLatin1String("<b"))) << dialog.urlLabel->text().toStdString();
  // The same dialog is reused, so each refused address must also replace the link set before it.
  for (const char* address : {"file:///etc/passwd", "ftp://a.example/x", "javascript:alert(1)"}) {
    dialog.setVersionInfo(QStringLiteral("5.1"), QString(), QString::fromLatin1(address));
    EXPECT_TRUE(anchorsOf(dialog.urlLabel->text()).isEmpty()) << address;
    // A refused address is not shown as plain text either, and nothing of the earlier a.example
    // link is left.
    EXPECT_FALSE(dialog.urlLabel->text().contains(QLatin1String("a.example"))) << address;
  }
}

TEST_F(UpdateDialogTest, LinksOpenOnlyWhenTheyAreWebLinks) {
  UpdateAvailableDialog dialog(nullptr);
  dialog.setVersionInfo(QStringLiteral("5.1"),
                        QStringLiteral("<p><a href=\"file:///etc/passwd\">Local</a> and "
                                       "<a href=\"ftp://a.example/f\">Transfer</a> and "
                                       "<a href=\"https://www.vornvideo.example/whatsnew\">Details</a></p>"),
                        QStringLiteral("https://www.vornvideo.example/download"));
  dialog.show();
  QApplication::processEvents();
  // The browser's source would change if it followed a link itself; it is compared after the
  // clicks.
  const QUrl source = dialog.releaseNotesText->source();
  clickWord(dialog.releaseNotesText, QStringLiteral("Local"));
  clickWord(dialog.releaseNotesText, QStringLiteral("Transfer"));
  // The recorder handles both file and ftp, so an empty list means that neither click asked the
  // desktop to open anything.
  EXPECT_TRUE(urls.opened.isEmpty()) << urls.opened.join(' ').toStdString();
  clickWord(dialog.releaseNotesText, QStringLiteral("Details"));
  EXPECT_EQ(urls.opened, QStringList{"https://www.vornvideo.example/whatsnew"});
  // Nothing is followed inside the browser.
  EXPECT_EQ(dialog.releaseNotesText->source(), source);
  EXPECT_TRUE(dialog.releaseNotesText->toPlainText().contains(QLatin1String("Details")));
  // The download link opens the download page.
  urls.opened.clear();
  QTest::mouseClick(dialog.urlLabel, Qt::LeftButton, {}, dialog.urlLabel->rect().center());
  EXPECT_EQ(urls.opened, QStringList{"https://www.vornvideo.example/download"});
}

// ---- the editing window's offer

TEST_F(UpdateDialogTest, OfferConditions) {
  options.CheckForUpdates = true;
  options.NextAvailableUpdateVer = QStringLiteral("4.9.0");
  options.NextAvailableReleaseNotes = QStringLiteral("notes");
  options.NextAvailableReleaseNotesVer = QStringLiteral("490");
  options.LastSkippedReleaseNotesVer = QStringLiteral("480");
  // Two separate clocks: the notes offer counts from the time the notes were last shown, the
  // automatic check from the last check.
  options.LastReleaseNotesShownTime = 1000;
  options.LastUpdateCheckTime = 1000;
  // The wait must be exceeded, not just reached: 172801 seconds after the last showing the offer
  // is due, at 172800 it is not.
  const int64_t later = 1000 + 172801;
  EXPECT_TRUE(newerVersionKnown(options));
  EXPECT_TRUE(releaseNotesOfferDue(options, later));
  EXPECT_FALSE(releaseNotesOfferDue(options, 1000 + 172800));
  EXPECT_FALSE(automaticUpdateCheckDue(options, 1000 + 604801));  // a newer version is known
  // The skipped version now equals the version of the waiting notes, which blocks the offer
  // however long ago they were shown.
  options.LastSkippedReleaseNotesVer = QStringLiteral("490");
  EXPECT_FALSE(releaseNotesOfferDue(options, later));
  // An equal, an older, a two-part, an empty and an unreadable version all count as no newer
  // version, so the automatic check comes due again, past 604800 seconds.
  for (const char* known : {"4.8.5", "4.8.4", "4.9", "", "garbage"}) {
    options.NextAvailableUpdateVer = QString::fromLatin1(known);
    EXPECT_FALSE(newerVersionKnown(options)) << known;
    EXPECT_FALSE(releaseNotesOfferDue(options, later)) << known;
    EXPECT_TRUE(automaticUpdateCheckDue(options, 1000 + 604801)) << known;
    EXPECT_FALSE(automaticUpdateCheckDue(options, 1000 + 604800)) << known;
  }
  options.CheckForUpdates = false;
  EXPECT_FALSE(automaticUpdateCheckDue(options, 1000 + 604801));
  // A check time past 2038, stored as a negative 32-bit value, reads as unsigned.
  options.CheckForUpdates = true;
  // The stored value is -2094967296. Read as unsigned it is 2200000000, only 1000 seconds before
  // the given time; read as signed, the check would seem long overdue.
  options.LastUpdateCheckTime = int32_t(uint32_t(2200000000u));
  EXPECT_FALSE(automaticUpdateCheckDue(options, 2200000000 + 1000));
}

TEST_F(UpdateDialogTest, OfferStampsTheTimeAndStoresASkip) {
  options.NextAvailableUpdateVer = QStringLiteral("4.9.0");
  options.NextAvailableUpdateUrl = QStringLiteral("https://a.example/d");
  options.NextAvailableReleaseNotes = QStringLiteral("notes");
  options.NextAvailableReleaseNotesVer = QStringLiteral("490");
  bool skip = false;
  QStringList shown;
  // The runner stands in for the dialog and returns whether the user skips this version. It
  // captures locals by reference, so the previous one must be put back before the test returns.
  const UpdateDialogRunner previous =
      setUpdateDialogRunner([&](QWidget*, const QString& v, const QString& n, const QString& u) {
        shown = QStringList{v, n, u};
        return skip;
      });
  // Without a skip only the showing time is stamped; the notes stay stored and can be offered
  // again.
  offerReleaseNotes(options, nullptr, 5000);
  EXPECT_EQ(shown, QStringList({"4.9.0", "notes", "https://a.example/d"}));
  EXPECT_EQ(options.LastReleaseNotesShownTime, 5000);
  EXPECT_EQ(options.NextAvailableReleaseNotesVer, QStringLiteral("490"));
  skip = true;
  // A skip moves the notes' version to the skipped one and empties the stored notes, while the
  // known update version stays.
  offerReleaseNotes(options, nullptr, 6000);
  EXPECT_EQ(options.LastSkippedReleaseNotesVer, QStringLiteral("490"));
  EXPECT_EQ(options.NextAvailableReleaseNotesVer, QString());
  EXPECT_EQ(options.NextAvailableReleaseNotes, QString());
  EXPECT_EQ(options.NextAvailableUpdateVer, QStringLiteral("4.9.0"));
  setUpdateDialogRunner(previous);
}

// The real dialog runs modally and its check box decides.
TEST_F(UpdateDialogTest, OfferRunsTheDialogModally) {
  options.NextAvailableUpdateVer = QStringLiteral("4.9.0");
  options.NextAvailableUpdateUrl = QStringLiteral("https://a.example/d");
  options.NextAvailableReleaseNotes = QStringLiteral("<p>notes</p>");
  options.NextAvailableReleaseNotesVer = QStringLiteral("490");
  QString seenVersionLine;
  // The offer blocks in the dialog's own event loop, so the timer has to be set beforehand; it
  // fires inside that loop and finds the dialog as the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<UpdateAvailableDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seenVersionLine = dialog->updateTextLabel->text();
    // The box is ticked before OK, since the click closes the dialog and lets the offer read the
    // answer.
    dialog->doNotShowAganCheckBox->setChecked(true);
    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
  });
  offerReleaseNotes(options, nullptr, 7000);
  // Also shows that the timer's code ran, as the text would be empty otherwise.
  EXPECT_TRUE(seenVersionLine.endsWith(QLatin1String("4.9.0")));
  EXPECT_EQ(options.LastSkippedReleaseNotesVer, QStringLiteral("490"));
}

}  // namespace

#include "update_dialog_test.moc"
