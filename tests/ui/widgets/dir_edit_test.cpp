/*
 * Tests a folder field made of a line edit and a browse button. The field shows a red hint while
 * it is empty and unfocused, and the tests follow that hint through focus changes and drags to
 * show that it is never taken for a folder. Folders arrive by setDir, by typing or through a
 * replaceable chooser function, and setDir and the chooser trim what they are given. The last test
 * covers validateDirs, which creates missing folders and returns an empty string on success or a
 * message for the user.
 */
#include "ui/widgets/dir_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// The hint is ordinary text in the line edit, so its colour is what tells it from a folder that
// was entered.
QColor textColor(const DirEdit& field) { return field.lineEdit()->palette().color(QPalette::Text); }

TEST(DirEditTest, EmptyUnfocusedFieldShowsTheRedHint) {
  QWidget window;
  // A second widget that can take the focus away from the field.
  auto* other = new QLineEdit(&window);
  auto* field = new DirEdit(&window);
  EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("Please specify a valid folder"));
  EXPECT_EQ(textColor(*field), QColor(Qt::red));
  EXPECT_TRUE(field->dir().isEmpty());

  window.show();
  // Focus changes take effect in a shown and active window, and their events are handled in
  // processEvents; without these steps the focus checks would prove nothing.
  QApplication::setActiveWindow(&window);
  other->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(other->hasFocus());
  EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("Please specify a valid folder"));
  field->lineEdit()->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(field->lineEdit()->text().isEmpty());
  EXPECT_NE(textColor(*field), QColor(Qt::red));
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("Please specify a valid folder"));
  EXPECT_TRUE(field->dir().isEmpty());  // the hint never becomes the folder

  // A drag over the empty field hides the hint until it leaves.
  ++field->lineEdit()->dragEnterCount;
  // The counter and its signal are driven by hand in place of a real drag. The decrement below
  // balances the increment, and the hint returns because the other widget still has the focus.
  emit field->lineEdit()->dragEnterCntChanged();
  EXPECT_TRUE(field->lineEdit()->text().isEmpty());
  --field->lineEdit()->dragEnterCount;
  emit field->lineEdit()->dragEnterCntChanged();
  EXPECT_EQ(textColor(*field), QColor(Qt::red));
}

TEST(DirEditTest, FolderTextIsTrimmedAndLosesOneSlash) {
  DirEdit field(nullptr);
  QSignalSpy changed(&field, &DirEdit::dirChanged);
  // The blanks go first and then one trailing slash: " /a/b/ " becomes "/a/b/" and then "/a/b".
  field.setDir(QStringLiteral(" /a/b/ "));
  EXPECT_EQ(field.dir(), QStringLiteral("/a/b"));
  EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("/a/b"));
  field.setDir(QStringLiteral("/a/b"));
  EXPECT_EQ(changed.count(), 2);  // also when unchanged
  // One slash is removed and not all of them, so "/a//" keeps its first.
  field.setDir(QStringLiteral("/a//"));
  EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("/a/"));

  // Typed text is kept as typed; dir() trims it.
  field.lineEdit()->setFocus();
  field.lineEdit()->clear();
  QTest::keyClicks(field.lineEdit(), QStringLiteral(" /c/d// "));
  EXPECT_EQ(field.lineEdit()->text(), QStringLiteral(" /c/d// "));
  // " /c/d// " is trimmed to "/c/d//" and loses one slash, while the line edit keeps the text as
  // typed.
  EXPECT_EQ(field.dir(), QStringLiteral("/c/d/"));
}

TEST(DirEditTest, BrowsingUsesTheChooser) {
  // Static, so that the lambda can write to it without a capture.
  static QString started;
  // The chooser is shared by all DirEdit objects, so the old one is put back at the end for the
  // tests that follow.
  DirEdit::FolderChooser saved = DirEdit::folderChooser;
  DirEdit::folderChooser = [](QWidget*, const QString& start) {
    started = start;
    return QStringLiteral("/chosen/");
  };
  DirEdit field(nullptr);
  field.setDir(QStringLiteral("/start"));
  QSignalSpy changed(&field, &DirEdit::dirChanged);
  // The chooser starts from the current folder, and its answer goes through the same trimming:
  // "/chosen/" is stored as "/chosen".
  field.browseButton()->click();
  EXPECT_EQ(started, QStringLiteral("/start"));
  EXPECT_EQ(field.dir(), QStringLiteral("/chosen"));
  EXPECT_EQ(changed.count(), 1);
  DirEdit::folderChooser = [](QWidget*, const QString&) { return QString(); };
  emit field.lineEdit()->mouseDoubleClicked();  // a cancelled chooser changes nothing
  EXPECT_EQ(field.dir(), QStringLiteral("/chosen"));
  EXPECT_EQ(changed.count(), 1);
  DirEdit::folderChooser = saved;
}

TEST(DirEditTest, ValidateDirsNamesEmptyFieldsAndMakesFolders) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const QString root = temporary.path();
  QWidget window;
  // Makes a field owned by the window. The tool tip matters, as validateDirs uses it to name empty
  // fields; an empty folder argument leaves the field unset.
  auto field = [&](const QString& name, const QString& folder) {
    auto* f = new DirEdit(&window);
    f->setToolTip(name);
    if (!folder.isEmpty()) f->setDir(folder);
    return f;
  };

  DirEdit* profiles = field(QStringLiteral("Profiles folder"), QString());
  EXPECT_EQ(DirEdit::validateDirs({profiles}),
            QStringLiteral("Please specify the following folder:\n* Profiles folder"));
  DirEdit* presets = field(QStringLiteral("Presets folder"), QString());
  EXPECT_EQ(DirEdit::validateDirs({profiles, presets}),
            QStringLiteral("Please specify the following folders:\n* Profiles folder\n* Presets folder"));
  // A disabled field is not required, so it drops out of the message, which returns to the
  // singular.
  presets->setEnabled(false);
  EXPECT_EQ(DirEdit::validateDirs({profiles, presets}),
            QStringLiteral("Please specify the following folder:\n* Profiles folder"));

  // None of the three levels exists yet, so the parents have to be created as well.
  const QString nested = root + QStringLiteral("/x/y/z");
  DirEdit* made = field(QStringLiteral("Made"), nested + QStringLiteral("/"));
  EXPECT_EQ(DirEdit::validateDirs({made}), QString());
  EXPECT_TRUE(QDir(nested).exists());
  // The folder exists by now, which must count as success too.
  EXPECT_EQ(DirEdit::validateDirs({made}), QString());

  // A plain file in the path makes the creation fail dependably, as no folder can be made beneath
  // a file.
  QFile blocker(root + QStringLiteral("/file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString blocked = root + QStringLiteral("/file/sub");
  DirEdit* failing = field(QStringLiteral("Failing"), blocked);
  EXPECT_EQ(DirEdit::validateDirs({failing}),
            QStringLiteral("The folder: ") + blocked +
                QStringLiteral("\ndoes not exist and Vorn Video has failed to create it.\n\nPlease specify a valid folder."));
  // Here the path is the file itself: it exists, but it is not a folder.
  DirEdit* failing2 = field(QStringLiteral("Failing 2"), root + QStringLiteral("/file"));
  // Both kinds of problem are reported in one message, first the empty field by its name and then
  // the failed folders by their paths. Two failures select the plural wording and the list.
  EXPECT_EQ(DirEdit::validateDirs({profiles, failing, failing2}),
            QStringLiteral("Please specify the following folder:\n* Profiles folder\n\n\nThe following folders:\n* ") +
                blocked + QStringLiteral("\n* ") + root +
                QStringLiteral("/file\ndo not exist and Vorn Video has failed to create them.\n\nPlease specify valid "
                               "directories."));
}

}  // namespace
