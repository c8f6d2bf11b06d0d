// The preset description dialog: the length limit on whole characters, the
// Apply button, Escape, the two modes, the stored height, the minimum width
// and the move off the editor's side panel.
#include "ui/dialogs/preset_info_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "tests/ui/dialogs/aux/aux_fixtures.h"
#include "ui/dialogs/aux_dialog_runners.h"
#include "ui/editor/dialog_runners.h"

namespace {

// Tests the two static helpers, cutToUtf8Length and leftOfSidePanel, with tables of values, then
// observes the same rules through typing and showing a real dialog. The length limit counts UTF-8
// bytes while QString counts UTF-16 units, so the sizes agree only for ASCII text. Modal cases set
// up a ModalDriver before the blocking call, and the height case puts a settings store in place
// before the dialogs that share it.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // four UTF-8 bytes, a surrogate pair
const QChar kTwoByte(0x00E9);                                  // two UTF-8 bytes

// Gives the size the limit is measured in: the emoji counts 4 here but 2 in QString::size().
int utf8Size(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

// In a surrogate pair the high half comes first, so a text ending in one has lost the second half.
// The empty test comes first because back() needs at least one character.
bool endsInsideAPair(const QString& text) { return !text.isEmpty() && text.back().isHighSurrogate(); }

}  // namespace

TEST(PresetInfoDialog, CutKeepsWholeCharacters) {
  struct Case {
    QString text;
    int maxBytes;
    QString expected;
  };
  const QString a2045(2045, QLatin1Char('a'));
  const QString a2043(2043, QLatin1Char('a'));
  // The values sit around the limit. 1100 two-byte characters are 2200 bytes and 1023 of them are
  // 2046, since one more would make 2048. 2045 + 4 = 2049 drops the emoji whole and leaves 2045,
  // not 2047. 2043 + 4 = 2047 fits exactly, and a further "b" is the part that goes.
  for (const Case& c :
       {Case{QStringLiteral("short"), 2047, QStringLiteral("short")},
        Case{QString(1100, kTwoByte), 2047, QString(1023, kTwoByte)}, Case{a2045 + kEmoji, 2047, a2045},
        Case{a2043 + kEmoji, 2047, a2043 + kEmoji}, Case{a2043 + kEmoji + QLatin1Char('b'), 2047, a2043 + kEmoji},
        Case{QStringLiteral("abc"), 0, QString()}, Case{QString(), 10, QString()}}) {
    // Only the first eight characters are traced, as some texts run to thousands.
    SCOPED_TRACE(c.text.left(8).toStdString() + " / " + std::to_string(c.maxBytes));
    const QString cut = PresetInfoDialog::cutToUtf8Length(c.text, c.maxBytes);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(utf8Size(cut), std::max(0, c.maxBytes));
    EXPECT_FALSE(endsInsideAPair(cut));
  }
}

TEST(PresetInfoDialog, AnEditIsCutFromTheEnd) {
  // Two-byte characters: 1023 of them fill 2046 bytes, the 1024th would not fit.
  {
    // The text starts at 2200 bytes, above the limit. The first edit then cuts all of the excess
    // at once: the typed "x" and the last 77 characters.
    PresetInfoDialog dialog(nullptr, QString(1100, kTwoByte), 2047, false);
    EXPECT_EQ(dialog.text().size(), 1100);  // shown whole until edited
    dialog.commentTextEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(dialog.commentTextEdit, QStringLiteral("x"));
    EXPECT_EQ(dialog.text(), QString(1023, kTwoByte));
    EXPECT_EQ(utf8Size(dialog.text()), 2046);
  }
  // Typing in the middle of a full text takes a character off the end and
  // puts the cursor there (where the next one typed is cut at once).
  {
    // 5 + 2042 one-byte characters fill the limit exactly, so a single typed letter overflows it
    // by one.
    const QString full = QStringLiteral("head ") + QString(2042, QLatin1Char('t'));
    ASSERT_EQ(utf8Size(full), 2047);
    PresetInfoDialog dialog(nullptr, full, 2047, false);
    // textCursor() returns a copy, so moving it has no effect until it is set back on the editor.
    // Position 5 is just before the first "t".
    QTextCursor cursor = dialog.commentTextEdit->textCursor();
    cursor.setPosition(5);
    dialog.commentTextEdit->setTextCursor(cursor);
    QTest::keyClicks(dialog.commentTextEdit, QStringLiteral("A"));
    // "A" makes 2048 bytes and the last "t" is dropped: 6 + 2041 = 2047.
    const QString once = QStringLiteral("head A") + QString(2041, QLatin1Char('t'));
    EXPECT_EQ(dialog.text(), once);
    EXPECT_EQ(dialog.commentTextEdit->textCursor().position(), dialog.text().size());
    QTest::keyClicks(dialog.commentTextEdit, QStringLiteral("B"));
    EXPECT_EQ(dialog.text(), once);
  }
  // An emoji that does not fit goes whole; one that fits stays.
  for (const int before : {2045, 2043}) {
    PresetInfoDialog dialog(nullptr, QString(before, QLatin1Char('a')), 2047, false);
    dialog.commentTextEdit->moveCursor(QTextCursor::End);
    // Inserted in one step, so both halves of the pair arrive as a single edit. After 2045 letters
    // the total is 2049 and the emoji goes; after 2043 it is 2047 and stays.
    dialog.commentTextEdit->insertPlainText(kEmoji);
    EXPECT_EQ(dialog.text(), QString(before, QLatin1Char('a')) + (before == 2043 ? kEmoji : QString()));
    EXPECT_FALSE(endsInsideAPair(dialog.text()));
  }
}

TEST(PresetInfoDialog, ApplyFollowsTheChange) {
  PresetInfoDialog dialog(nullptr, QStringLiteral("Night shots"), 2047, false);
  QPushButton* apply = dialog.buttonBox->button(QDialogButtonBox::Ok);
  // Fatal, because the pointer is used right below.
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->text(), QStringLiteral("&Apply"));
  EXPECT_FALSE(apply->isEnabled());
  dialog.commentTextEdit->moveCursor(QTextCursor::End);
  QTest::keyClicks(dialog.commentTextEdit, QStringLiteral("!"));
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_EQ(dialog.text(), QStringLiteral("Night shots!"));
  // Removing the typed character disables the button again, so its state follows a comparison with
  // the starting text and not the mere fact of an edit.
  QTest::keyClick(dialog.commentTextEdit, Qt::Key_Backspace);
  EXPECT_FALSE(apply->isEnabled());
}

TEST(PresetInfoDialog, ModesShowTheirButtons) {
  PresetInfoDialog view(nullptr, QStringLiteral("text"), 2047, true);
  EXPECT_TRUE(view.commentTextEdit->isReadOnly());
  EXPECT_FALSE(view.doNotShowCheckBox->isHidden());
  // View mode has no Cancel button, which leaves Escape as a way to reject from the keyboard.
  EXPECT_EQ(view.buttonBox->standardButtons(), QDialogButtonBox::Ok);
  EXPECT_EQ(view.doNotShowCheckBox->text(), QStringLiteral("Do not show this dialog on preset load"));
  PresetInfoDialog edit(nullptr, QStringLiteral("text"), 2047, false);
  EXPECT_FALSE(edit.commentTextEdit->isReadOnly());
  EXPECT_TRUE(edit.doNotShowCheckBox->isHidden());
  EXPECT_EQ(edit.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(edit.windowTitle(), QStringLiteral("Preset Description"));
  EXPECT_EQ(edit.commentTextEdit->font().pixelSize(), 13);
  EXPECT_EQ(edit.doNotShowCheckBox->font().pixelSize(), 11);
}

TEST(PresetInfoDialog, EscapeRejectsInBothModes) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "view" : "edit");
    PresetInfoDialog dialog(nullptr, QStringLiteral("text"), 2047, readOnly);
    ModalDriver driver([&](QDialog* shown) {
      if (shown != &dialog) return false;
      // The key goes to the text field, not to the dialog, so the field must let Escape through
      // whether or not it is read-only.
      QTest::keyClick(dialog.commentTextEdit, Qt::Key_Escape);
      return true;
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(driver.handled, 1);
  }
}

TEST(PresetInfoDialog, RunnerAnswersWithTextAndBox) {
  installAuxDialogRunners();
  // The runner creates the dialog itself, so the handler recognises it by type instead of by
  // address.
  ModalDriver driver([](QDialog* shown) {
    auto* dialog = qobject_cast<PresetInfoDialog*>(shown);
    if (!dialog) return false;
    dialog->doNotShowCheckBox->setChecked(true);
    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    return true;
  });
  // In view mode the text comes back as it was passed in, and the box ticked by the handler is
  // reported beside it.
  const PresetInfoAnswer answer = runPresetInfoDialog(nullptr, QStringLiteral("Loaded"), 2047, true);
  EXPECT_EQ(answer.result, QDialog::Accepted);
  EXPECT_EQ(answer.text, QStringLiteral("Loaded"));
  EXPECT_TRUE(answer.doNotShow);
}

TEST(PresetInfoDialog, HeightIsKept) {
  SettingsScope store;
  int natural;
  {
    PresetInfoDialog dialog(nullptr, QString(), 2047, false);
    natural = dialog.height();
    EXPECT_GE(natural, 400);
    // 523 is above the 400 minimum, so it is not raised on the way back in. The inner block
    // destroys the dialog before the store is read, so the height must have been written by then.
    dialog.resize(dialog.width(), 523);
  }
  EXPECT_EQ(store.settings->value(QStringLiteral("PresetInfoDlgHeight")).toInt(), 523);
  {
    // Opened in view mode although the height was left by an edit dialog: both modes share one
    // stored value.
    PresetInfoDialog dialog(nullptr, QString(), 2047, true);
    EXPECT_EQ(dialog.height(), 523);
  }
  // An unreadable stored height counts as 0: the minimum height.
  store.settings->setValue(QStringLiteral("PresetInfoDlgHeight"), QStringLiteral("tall"));
  {
    PresetInfoDialog dialog(nullptr, QString(), 2047, false);
    EXPECT_EQ(dialog.height(), 400);
  }
}

TEST(PresetInfoDialog, AtLeastAsWideAsTheSampleLine) {
  PresetInfoDialog dialog(nullptr, QString(), 2047, false);
  // The sample is measured in the editor's own font, and the scroll bar's width is added so that
  // the line still fits once the bar appears.
  const int sample = QFontMetrics(dialog.commentTextEdit->font())
                         .horizontalAdvance(QString::fromLatin1(PresetInfoDialog::kSampleLine));
  const int wanted = sample + dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 18;
  EXPECT_GE(dialog.minimumWidth(), wanted);
  EXPECT_GE(dialog.width(), wanted);
  // The bar is forced off until the dialog is shown, so this check has to come before show().
  EXPECT_EQ(dialog.commentTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  dialog.show();
  EXPECT_EQ(dialog.commentTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(dialog.commentTextEdit->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST(PresetInfoDialog, ShiftedOffTheSidePanel) {
  struct Case {
    int left, right, panel, expected;
  };
  // The dialog moves left by right - panel when that is positive: 899 - 800 = 99, and 300 - 99 =
  // 201. In the last case 849 - 600 = 249 would give -199, which is held at 0.
  for (const Case& c : {Case{300, 899, 800, 201},  // reaches 99 columns into the panel
                        Case{100, 499, 500, 100},  // its right edge on the panel's: stays
                        Case{100, 399, 500, 100},  // already left of it
                        Case{50, 849, 600, 0}}) {  // would go below 0
    EXPECT_EQ(PresetInfoDialog::leftOfSidePanel(c.left, c.right, c.panel), c.expected)
        << c.left << " " << c.right << " " << c.panel;
  }
  // On showing, with the editor window's side panel at x.
  TestEditorWindow editor;
  PresetInfoDialog dialog(&editor, QString(), 2047, false);
  dialog.show();
  const QRect centred = dialog.frameGeometry();
  // Placement happens on showing, so the dialog is hidden and shown again to meet the new panel
  // position. A panel 30 left of the right edge asks for a shift of 30, less if that would pass 0.
  dialog.hide();
  editor.sidePanelX = centred.right() - 30;
  dialog.show();
  EXPECT_EQ(dialog.frameGeometry().left(),
            PresetInfoDialog::leftOfSidePanel(centred.left(), centred.right(), editor.sidePanelX));
  // Where the screen leaves room left of it (not so the offscreen screen at double density).
  if (centred.left() > 0) {
    // With the left edge already at 0 the shift is held at 0 and nothing moves, hence the
    // condition.
    EXPECT_NE(dialog.frameGeometry().left(), centred.left());
  }
  // The move is horizontal only.
  EXPECT_EQ(dialog.y(), centred.top());
}
