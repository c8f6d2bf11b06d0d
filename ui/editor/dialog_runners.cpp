/*
 * Each run function looks up its runner in one shared set at the moment of the call, so a runner
 * installed or replaced later takes effect at the next dialog. An empty runner is never called; a
 * fixed answer or a plain message box stands in for it.
 */
#include "ui/editor/dialog_runners.h"

#include "ui/editor/message_boxes.h"

EditorDialogRunners& editorDialogRunners() {
  static EditorDialogRunners runners;
  return runners;
}

void runAboutDialog(QWidget* parent, int mode) {
  if (editorDialogRunners().about) editorDialogRunners().about(parent, mode);
}

void runUnableToOpenUrlDialog(QWidget* parent, const QString& address) {
  if (editorDialogRunners().unableToOpenUrl) {
    editorDialogRunners().unableToOpenUrl(parent, address);
    return;
  }
  showInformation(QStringLiteral("Unable to open:\n") + address);
}

int runPluginDisabledDialog(QWidget* parent, int mode) {
  return editorDialogRunners().pluginDisabled ? editorDialogRunners().pluginDisabled(parent, mode) : 0;
}

int runOptionsDialog(QWidget* parent, int openMode) {
  return editorDialogRunners().options ? editorDialogRunners().options(parent, openMode) : 0;
}

PresetInfoAnswer runPresetInfoDialog(QWidget* parent, const QString& description, int maxLength, bool readOnly) {
  if (editorDialogRunners().presetInfo)
    return editorDialogRunners().presetInfo(parent, description, maxLength, readOnly);
  // The result stays 0 and doNotShow false, as the struct initialises them.
  PresetInfoAnswer answer;
  answer.text = description;
  return answer;
}
