// The host's About command: the About box with no parent, run modally.
#include <QApplication>
#include <utility>

#include "host/command_handlers.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/editor/widget_helpers.h"

namespace {

AboutDialogRunner& aboutDialogRunner() {
  static AboutDialogRunner runner;
  return runner;
}

}  // namespace

// Returns the previous runner so that the caller can restore it; an empty runner brings back the
// modal path.
AboutDialogRunner setAboutDialogRunner(AboutDialogRunner runner) {
  return std::exchange(aboutDialogRunner(), std::move(runner));
}

void runAboutDialog() {
  // Widgets need a QApplication: with no application object, or a plain QCoreApplication, the cast
  // gives null and nothing opens.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  auto* dialog = new AboutDialog(nullptr);
  if (aboutDialogRunner())
    aboutDialogRunner()(*dialog);
  else if (!nobodyCanAnswer())
    dialog->exec();
  delete dialog;
}
