/*
 * Exercises the file-name field, its navigate button and the folder menus behind them, using real
 * files in a temporary directory. The fixture installs the stylist and the global options before a
 * test builds its widgets, and touch and folder then lay out the directory. Menus are filled by
 * FolderMenuManager and flattened by rowsOf into strings, so order, titles and indentation are
 * compared in one step. In the popup path a button click raises beforeShowMenu, whose receiver
 * supplies the folder by reference, and choosing an entry ends in fileSelected with an absolute
 * path.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidgetAction>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/force_tool_tip_event.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/file_name_edit_with_popup.h"
#include "ui/widgets/folder_menu_manager.h"

namespace {

class FileNameEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stylist = new ApplicationStylist(qApp);
    // The global pointer borrows a fixture member, so TearDown has to clear it before that member
    // is destroyed.
    globalOptions = &options;
    ASSERT_TRUE(root.isValid());
  }
  void TearDown() override {
    globalOptions = nullptr;
    delete stylist;
    // The application object outlives the fixture. Without this reset the style sheet would carry
    // over into the next test.
    qApp->setStyleSheet(QString());
  }
  // Creates an empty file. The parent folders are made first because opening a QFile for writing
  // does not create them. The ASSERT leaves touch alone on failure; the calling test goes on.
  void touch(const QString& relative) {
    const QString path = root.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  void folder(const QString& relative) { QDir().mkpath(root.filePath(relative)); }

  OptionsDefaults defaults;
  // Holds the address of defaults, so defaults must stay declared above it: members are built in
  // declaration order and destroyed in reverse.
  VornVideoOptions options{&defaults};
  ApplicationStylist* stylist = nullptr;
  QTemporaryDir root;
};

// The menu's rows in order: entry texts, and the titles of titled sections.
QStringList rowsOf(const QMenu& menu) {
  QStringList rows;
  for (QAction* action : menu.actions()) {
    // Titled sections are recognised by type before the separator test. The brackets keep a title
    // apart from an entry with the same text, and plain separators add no row.
    if (auto* title = qobject_cast<QWidgetAction*>(action)) {
      const QLabel* label = title->defaultWidget()->findChild<QLabel*>();
      rows << QStringLiteral("[%1]").arg(label ? label->text() : QString());
    } else if (!action->isSeparator()) {
      rows << action->text();
    }
  }
  return rows;
}

TEST_F(FileNameEditTest, TheFieldShowsTheNameWithoutTheListedExtension) {
  FileNameEditWithPopup field(nullptr);
  field.fileExtension = QStringLiteral("vfp");
  field.setEmptyText(QStringLiteral("(none)"));
  field.setEmptyToolTip(QStringLiteral("No preset"));
  EXPECT_EQ(field.label()->text(), QStringLiteral("(none)"));
  struct Case {
    const char* path;
    bool modified;
    const char* text;
    const char* toolTip;
  };
  // The extension is matched without regard to case and cut from the end once: "a.b.vfp" gives
  // "a.b", while "x.txt" keeps its foreign extension. The modified mark " *" goes on both texts,
  // and the tool tip keeps the folder.
  const Case cases[] = {{"/p/Default.VFP", true, "Default *", "/p/Default *"},
                        {"/p/a.b.vfp", false, "a.b", "/p/a.b"},
                        {"/p/x.txt", false, "x.txt", "/p/x.txt"},
                        {"plain", false, "plain", "plain"}};
  for (const Case& c : cases) {
    field.setFileName(QString::fromUtf8(c.path), false, c.modified);
    EXPECT_EQ(field.label()->text(), QString::fromUtf8(c.text)) << c.path;
    EXPECT_EQ(field.label()->toolTip(), QString::fromUtf8(c.toolTip)) << c.path;
  }
  // With the second argument true the path is ignored, and both the empty text and the empty tool
  // tip come back.
  field.setFileName(QStringLiteral("/q/Other.vfp"), true, false);
  EXPECT_EQ(field.label()->text(), QStringLiteral("(none)"));
  EXPECT_EQ(field.label()->toolTip(), QStringLiteral("No preset"));

  // Without an extension nothing is cut.
  field.fileExtension.clear();
  field.setFileName(QStringLiteral("/p/name"), false, false);
  EXPECT_EQ(field.label()->text(), QStringLiteral("name"));
}

TEST_F(FileNameEditTest, GroupedMenusListRootFilesThenTheKnownFoldersFirst) {
  // b is created before A, so the expected order has to come from sorting and not from creation.
  // notes.txt is there to fail the filter.
  touch("b.vfp");
  touch("A.vfp");
  touch("notes.txt");
  touch("Advanced/adv.vfp");
  touch("Zeta/z.vfp");
  touch("General/g.vfp");
  touch("General/Deeper/d.vfp");
  FolderMenuManager manager;
  manager.nameFilter = QStringLiteral("*.vfp");
  manager.rootFolder = root.path();

  ActionsMenu titled(nullptr);
  manager.fillMenu(&titled, true, compareFolderEntries, QStringLiteral("Preset Folder"));
  // General and Advanced lead although plain alphabetical order would start with Advanced; Zeta
  // follows. The two spaces in the folder titles indent them under the root title. Deeper is a
  // subfolder row, so it stands before the file g, and its own d.vfp is not listed at this level.
  EXPECT_EQ(rowsOf(titled), (QStringList{"[Preset Folder]", "A", "b", "[  General]", "Deeper", "g", "[  Advanced]",
                                         "adv", "[  Zeta]", "z"}));
  // A second fill of a filled menu changes nothing.
  manager.fillMenu(&titled, true, compareFolderEntries, QStringLiteral("Preset Folder"));
  EXPECT_EQ(rowsOf(titled).size(), 10);

  ActionsMenu untitled(nullptr);
  manager.fillMenu(&untitled, true, compareFolderEntries, QString());
  // With no root title there is nothing to sit under, so the folder titles lose their indent.
  EXPECT_EQ(rowsOf(untitled), (QStringList{"A", "b", "[General]", "Deeper", "g", "[Advanced]", "adv", "[Zeta]", "z"}));

  // A file entry reports its absolute path.
  QSignalSpy selected(&manager, &FolderMenuManager::fileSelected);
  for (QAction* action : untitled.actions())
    if (action->text() == QLatin1String("A")) action->trigger();
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toString(), QFileInfo(root.filePath("A.vfp")).absoluteFilePath());
}

TEST_F(FileNameEditTest, FolderEntriesSortByNameAndOpenOnlyWhenTheyHoldFiles) {
  folder("general");
  folder("Beta");
  touch("Advanced/x.vfp");
  touch("Sub/only.txt");
  touch("Deep/d.vfp");
  touch("Deep/e.vfp");
  const QFileInfo general(root.filePath("general")), beta(root.filePath("Beta")),
      advanced(root.filePath("Advanced")), file(root.filePath("Deep/d.vfp"));
  EXPECT_TRUE(compareFolderEntries(advanced, general));
  EXPECT_TRUE(compareFolderEntries(beta, general));  // "general" is not the listed "General"
  // A sort needs a strict order, so swapping a pair that gave true must give false.
  EXPECT_FALSE(compareFolderEntries(general, beta));
  EXPECT_TRUE(compareFolderEntries(general, file));  // folders before files
  EXPECT_FALSE(compareFolderEntries(file, general));

  FolderMenuManager manager;
  manager.nameFilter = QStringLiteral("*.vfp");
  manager.rootFolder = root.path();
  ActionsMenu menu(nullptr);
  manager.fillMenu(&menu, false, nullptr, QString());
  // No comparison function is passed, yet the names come out sorted without regard to case:
  // "general" lands between "Deep" and "Sub", where a case-sensitive order would put it last.
  EXPECT_EQ(rowsOf(menu), (QStringList{"Advanced", "Beta", "Deep", "general", "Sub"}));
  QAction* deep = nullptr;
  for (QAction* action : menu.actions()) {
    // Beta is empty and Sub holds just a .txt file that fails the filter. Both keep their row but
    // get no submenu that would open with nothing in it.
    if (action->text() == QLatin1String("Sub") || action->text() == QLatin1String("Beta")) {
      EXPECT_EQ(action->menu(), nullptr) << action->text().toStdString();
    }
    if (action->text() == QLatin1String("Deep")) deep = action;
  }
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(deep->menu(), nullptr);
  EXPECT_TRUE(deep->menu()->actions().isEmpty());  // listed when first hovered
  // The second hover must not append the entries again; the list below would otherwise read d, e,
  // d, e.
  manager.onFileActionHovered(deep);
  manager.onFileActionHovered(deep);
  EXPECT_EQ(rowsOf(*deep->menu()), (QStringList{"d", "e"}));
}

// Records the tool-tip requests a widget receives.
class ToolTipWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      ++requests;
      // Forced and ordinary requests share the event type, so the cast is what tells them apart.
      forced += dynamic_cast<QForceToolTipEvent*>(e) ? 1 : 0;
      type = static_cast<int>(e->type());
      // Copied during delivery, because the button's tool tip is empty again once the click has
      // returned.
      toolTip = static_cast<QWidget*>(watched)->toolTip();
    }
    // Returning false lets the event go on to the button, so watching does not change the
    // behaviour under test.
    return false;
  }
  int requests = 0;
  int forced = 0;
  int type = 0;
  QString toolTip;
};

TEST_F(FileNameEditTest, AnEmptyRootShowsTheNoItemsMessageOnce) {
  folder("empty");
  // The folder is empty just from the menu's side: readme.txt does not have the extension dnp.
  touch("empty/readme.txt");
  FileNameEditWithPopup field(nullptr);
  field.fileExtension = QStringLiteral("dnp");
  const QString emptyRoot = root.filePath("empty");
  int asked = 0;
  // The folder text arrives as "." and is replaced through the reference. The connection is
  // direct, so the new value is in place when the signal returns to the field.
  QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [&](QString& folderText) {
    EXPECT_EQ(folderText, QStringLiteral("."));
    folderText = emptyRoot;
    ++asked;
  });
  ToolTipWatcher watcher;
  field.button()->installEventFilter(&watcher);

  // Without a message nothing shows.
  field.button()->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(watcher.requests, 0);

  // %1 stands for the folder the receiver supplied, as the expected tool tip below shows.
  field.noItemsMessage = QStringLiteral("No profiles in %1");
  field.button()->click();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(watcher.requests, 1);
  EXPECT_EQ(watcher.forced, 1);
  EXPECT_EQ(watcher.type, 110);
  EXPECT_EQ(watcher.toolTip, QStringLiteral("No profiles in ") + emptyRoot);
  EXPECT_TRUE(field.button()->toolTip().isEmpty());
}

TEST_F(FileNameEditTest, ChoosingAnEntryOfThePopupReportsItsPath) {
  touch("Default.vfp");
  // Has the wrong extension for this field, so it must not turn up in the rows.
  touch("Other.dnp");
  FileNameEditWithPopup field(nullptr);
  field.fileExtension = QStringLiteral("vfp");
  field.groupSubfolders = true;
  field.entryLessThan = compareFolderEntries;
  field.rootTitle = QStringLiteral("Preset Folder");
  const QString folderPath = root.path();
  QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [&](QString& folderText) { folderText = folderPath; });
  QSignalSpy selected(&field, &FileNameEditWithPopup::fileSelected);
  QStringList shown;
  // The menu runs its own loop; pick "Default" from inside it.
  QTimer::singleShot(0, [&] {
    // This body was queued before the click because click() does not return until the menu has
    // closed. The popup is not reachable through the field here, so it is looked up among the
    // visible top-level menus.
    QMenu* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
    ASSERT_NE(menu, nullptr);
    // Copied while the menu is open; the comparison happens after the click has returned.
    shown = rowsOf(*menu);
    for (QAction* action : menu->actions())
      if (action->text() == QLatin1String("Default")) action->trigger();
    // Triggering the action directly does not close the popup. Without this call its loop would
    // keep running and the click would never return.
    menu->close();
  });
  field.button()->click();
  EXPECT_EQ(shown, (QStringList{"[Preset Folder]", "Default"}));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toString(), QFileInfo(root.filePath("Default.vfp")).absoluteFilePath());
  EXPECT_FALSE(field.button()->isDown());
}

TEST_F(FileNameEditTest, AThemeChangeMakesANewNavigateButton) {
  FileNameEditWithPopup field(nullptr);
  EXPECT_EQ(field.button()->objectName(), QStringLiteral("navigateButton"));
  EXPECT_TRUE(field.button()->inherits("QPushButton"));
  EXPECT_EQ(field.button()->toolTip(), QStringLiteral("Click to see all available items"));
  // Set before the theme change to prove that the replacement button takes the text over.
  field.setButtonToolTip(QStringLiteral("Presets"));
  stylist->setDarkStyle(nullptr, 0.2f);
  stylist->apply(nullptr);
  // The button is now another object of another class. A pointer kept from before the change must
  // not be used, which is why the test asks field.button() afresh.
  EXPECT_TRUE(field.button()->inherits("QToolButton"));
  EXPECT_EQ(field.button()->size(), QSize(20, 20));
  EXPECT_EQ(field.button()->toolTip(), QStringLiteral("Presets"));
  field.setButtonIcon(QStringLiteral("PresetPopupButtonLight.png"));
  EXPECT_FALSE(field.button()->icon().isNull());
  // The 12 x 12 icon is drawn at its own size at either density.
  const QSize drawn = field.button()->icon().actualSize(field.button()->iconSize());
  EXPECT_EQ(drawn, QSize(12, 12));
}

}  // namespace
