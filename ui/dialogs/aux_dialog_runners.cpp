/*
 * Fills the editor's table of dialog runners with functions that each build a dialog on the stack
 * and run it with exec(). The editor calls through the table, and every dialog is destroyed before
 * its runner returns.
 */
#include "ui/dialogs/aux_dialog_runners.h"

#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/plugin_disabled_dialog.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/preset_info_dialog.h"
#include "ui/dialogs/unable_to_open_url_dialog.h"
#include "ui/editor/dialog_runners.h"

void installAuxDialogRunners() {
  EditorDialogRunners& runners = editorDialogRunners();
  // The About box has one look; the mode of the editor's callers is not used.
  if (!runners.about)
    runners.about = [](QWidget* parent, int) {
      AboutDialog dialog(parent);
      dialog.exec();
    };
  if (!runners.unableToOpenUrl)
    runners.unableToOpenUrl = [](QWidget* parent, const QString& address) {
      UnableToOpenURLDialog dialog(parent, address);
      dialog.exec();
    };
  if (!runners.pluginDisabled)
    runners.pluginDisabled = [](QWidget* parent, int form) {
      PluginDisabledDialog dialog(parent, form);
      return dialog.exec();
    };
  if (!runners.presetInfo)
    runners.presetInfo = [](QWidget* parent, const QString& description, int maxLength, bool readOnly) {
      PresetInfoDialog dialog(parent, description, maxLength, readOnly);
      PresetInfoAnswer answer;
      // exec() has to come first: the text and the check mark are read once the user has finished,
      // while the dialog still exists.
      answer.result = dialog.exec();
      answer.text = dialog.text();
      answer.doNotShow = dialog.isDoNotShowChecked();
      return answer;
    };
  installPreferencesDialogRunner();
}
