// The host's About command: the About box with no parent, run modally.
#include "host/command_handlers.h"
#include "ui/dialogs/about_dialog.h"

void runAboutDialog() {
  auto* dialog = new AboutDialog(nullptr);
  dialog->exec();
  delete dialog;
}
