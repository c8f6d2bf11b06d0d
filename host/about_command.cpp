// The host's About command: the About box with no parent, run modally.
#include <QApplication>
#include <QGuiApplication>
#include <utility>

#include "host/command_handlers.h"
#include "ui/dialogs/about_dialog.h"

namespace {

AboutDialogRunner& aboutDialogRunner() {
  static AboutDialogRunner runner;
  return runner;
}

// Nobody could close a box on the offscreen platform or in a CI run.
bool someoneCanCloseIt() {
  if (qEnvironmentVariable("CI") == QLatin1String("true")) return false;
  return QGuiApplication::platformName() != QLatin1String("offscreen");
}

}  // namespace

AboutDialogRunner setAboutDialogRunner(AboutDialogRunner runner) {
  return std::exchange(aboutDialogRunner(), std::move(runner));
}

void runAboutDialog() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  auto* dialog = new AboutDialog(nullptr);
  if (aboutDialogRunner())
    aboutDialogRunner()(*dialog);
  else if (someoneCanCloseIt())
    dialog->exec();
  delete dialog;
}
