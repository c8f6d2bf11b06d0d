// The processing-skipped dialog: its three forms on older and newer hosts,
// its results, and the editor menu's skip item that runs it.
#include "ui/dialogs/plugin_disabled_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "host/shell/global_flags.h"
#include "tests/ui/dialogs/aux/aux_fixtures.h"
#include "ui/dialogs/aux_dialog_runners.h"
#include "ui/editor/main_menu.h"

namespace {

// Builds the dialog directly in forms 0, 1 and 2, runs it modally to read its result, and finally
// reaches it through the editor menu's skip action. The hint texts and the processing flag are
// process-wide, so scope objects swap them and put them back when a test or a loop pass ends. Each
// scope comes before the dialog or editor it affects, and each ModalDriver before the call that
// blocks on a dialog.
const char* const kNote =
    "Important!\nAfter Vorn Video processing is re-enabled please clean After Effects caches for consistent "
    "rendering.";
const char* const kInstruction =
    "Please clean After Effects caches for consistent rendering.\n\nTo clean caches please select in After Effects "
    "menu: Edit > Purge > All";

// The purge texts as global set-up leaves them for an older host (present)
// or a newer one (absent).
struct PurgeTexts {
  // The initialisers save the old pointers before the body overwrites them. Only pointers are
  // kept, so the texts they refer to must outlive this object. A null pointer in both globals is
  // what marks a newer host.
  explicit PurgeTexts(bool present) : note(reenableCacheHint), instruction(purgeCacheHint) {
    reenableCacheHint = present ? kNote : nullptr;
    purgeCacheHint = present ? kInstruction : nullptr;
  }
  ~PurgeTexts() {
    reenableCacheHint = note;
    purgeCacheHint = instruction;
  }
  const char* note;
  const char* instruction;
};

// Processing on for the test, as when the plug-in is loaded.
struct SkipFlagScope {
  // The old value is saved before the flag is cleared. Starting from false matters to the menu
  // test, where the first trigger must turn skipping on and the second must turn it off.
  SkipFlagScope() : saved(pluginGlobalDisable.load()) { pluginGlobalDisable = false; }
  ~SkipFlagScope() { pluginGlobalDisable = saved; }
  bool saved;
};

}  // namespace

TEST(PluginDisabledDialog, FormsOnOlderAndNewerHosts) {
  const QString info = QStringLiteral(
      "Vorn Video processing in the host application is currently skipped (per your command) to speed up editing "
      "and host-side previewing.\n\nYou can continue to build noise profiles, adjust filter settings and check "
      "preview inside the Vorn Video window\nbut the filter will not be applied in the host application's preview / "
      "render until Vorn Video processing is re-enabled.\n\nYou can re-enable Vorn Video processing here or let it "
      "be automatically re-enabled by restarting the host application.");
  const QString question = QStringLiteral("Do you want to re-enable Vorn Video processing now?");
  for (const bool older : {true, false}) {
    PurgeTexts purge(older);
    for (const int form : {0, 1, 2}) {
      SCOPED_TRACE("form " + std::to_string(form) + (older ? ", older host" : ", newer host"));
      // The checks below use isHidden(), which reports a child's own hide state. isVisible() would
      // be false for every child here, because the dialog has not been shown yet.
      PluginDisabledDialog dialog(nullptr, form);
      // Buttons shown: form 0 asks, the notices only confirm.
      EXPECT_EQ(dialog.okButton->isHidden(), form == 0);
      EXPECT_EQ(dialog.keepDisabledButton->isHidden(), form != 0);
      EXPECT_EQ(dialog.reenableButton->isHidden(), form != 0);
      EXPECT_EQ(dialog.windowTitle(), form == 2 ? QStringLiteral("Vorn Video Processing Re-Enabled")
                                                : QStringLiteral("Vorn Video Processing Skipped"));
      // Form 2 carries the purge instruction as its main text, so with the hint absent its text is
      // empty. Forms 0 and 1 share the long explanation on both hosts.
      EXPECT_EQ(dialog.infoTextLabel->text(),
                form == 2 ? (older ? QString::fromLatin1(kInstruction) : QString()) : info);
      const bool additional = form == 0 || (form == 1 && older);
      EXPECT_EQ(dialog.additionalInfoTextLabel->isHidden(), !additional);
      if (form == 0) {
        EXPECT_EQ(dialog.additionalInfoTextLabel->text(), question);
        EXPECT_FALSE(dialog.additionalInfoTextLabel->font().bold());
        // A seventh is taken with integer division, which can drop up to 6 pixels.
        const int seventh = dialog.sizeHint().width() / 7;
        // The layout gives the buttons their real widths only once the dialog is shown and its
        // events are processed.
        dialog.show();
        QApplication::processEvents();
        EXPECT_GE(dialog.keepDisabledButton->width(), seventh);
        EXPECT_GE(dialog.reenableButton->width(), seventh);
        // The extra 7 covers the rounding: for a hint of 500, 500 / 7 is 71, and 71 * 7 + 7 = 504
        // still reaches 500.
        EXPECT_GE(dialog.keepDisabledButton->minimumWidth() * 7 + 7, dialog.sizeHint().width());
      }
      if (form == 1 && older) {
        EXPECT_EQ(dialog.additionalInfoTextLabel->text(), QString::fromLatin1(kNote));
        // 75 is the bold weight, in contrast to the plain question of form 0.
        EXPECT_EQ(dialog.additionalInfoTextLabel->font().weight(), 75);
        EXPECT_TRUE(dialog.additionalInfoTextLabel->alignment() & Qt::AlignLeft);
      }
      EXPECT_EQ(dialog.infoTextLabel->font().pixelSize(), 11);
    }
  }
}

TEST(PluginDisabledDialog, OnlyReEnableAccepts) {
  struct Case {
    int form;
    const char* button;  // null: Escape
    int result;
  };
  // Form 0 is the one form that can accept. The single button of forms 1 and 2 rejects although it
  // is named okButton, so callers must not read Rejected there as a refusal.
  for (const Case& c : {Case{0, "reenableButton", QDialog::Accepted}, Case{0, "keepDisabledButton", QDialog::Rejected},
                        Case{1, "okButton", QDialog::Rejected}, Case{2, "okButton", QDialog::Rejected},
                        Case{0, nullptr, QDialog::Rejected}}) {
    SCOPED_TRACE(c.button ? c.button : "Escape");
    PluginDisabledDialog dialog(nullptr, c.form);
    // The driver has to exist before exec(), which blocks until the handler has closed the dialog.
    // It is declared after the dialog it refers to, so it is destroyed first.
    ModalDriver driver([&](QDialog* shown) {
      if (shown != &dialog) return false;
      if (c.button)
        QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
      else
        QTest::keyClick(&dialog, Qt::Key_Escape);
      return true;
    });
    EXPECT_EQ(dialog.exec(), c.result);
  }
}

TEST(PluginDisabledDialog, SkipMenuItemFollowsTheFlag) {
  installAuxDialogRunners();
  SkipFlagScope flag;
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older host" : "newer host");
    // Set before the editor is built, so the menu sees the same kind of host from its construction
    // on.
    PurgeTexts purge(older);
    TestEditorWindow editor;
    QAction* skip = editor.menu()->pluginGlobalDisableAction;
    QStringList titles;
    QList<QWidget*> parents;
    // Titles and parents are recorded while the dialog is open, because it belongs to the code
    // under test and may be gone once trigger() returns.
    ModalDriver driver([&](QDialog* shown) {
      auto* dialog = qobject_cast<PluginDisabledDialog*>(shown);
      if (!dialog) return false;
      titles.append(dialog->windowTitle());
      parents.append(dialog->parentWidget());
      dialog->okButton->click();
      return true;
    });

    // trigger() returns only after the handler and its modal dialog are done, so the flag, check
    // mark and title can be tested at once.
    skip->trigger();
    EXPECT_TRUE(pluginGlobalDisable.load());
    EXPECT_TRUE(skip->isChecked());
    EXPECT_TRUE(editor.windowTitle().endsWith(QStringLiteral(" (processing skipped)")));
    EXPECT_EQ(titles, QStringList{QStringLiteral("Vorn Video Processing Skipped")});

    skip->trigger();
    EXPECT_FALSE(pluginGlobalDisable.load());
    EXPECT_FALSE(skip->isChecked());
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Vorn Video"));
    // The re-enabled notice only where the host needs its caches purged.
    QStringList expected{QStringLiteral("Vorn Video Processing Skipped")};
    if (older) expected.append(QStringLiteral("Vorn Video Processing Re-Enabled"));
    EXPECT_EQ(titles, expected);
    // The title check above already requires one or two dialogs, so an empty list cannot pass
    // unnoticed.
    for (QWidget* parent : parents) EXPECT_EQ(parent, editor.menu());
  }
}
