#pragma once
// The dialogs that the editing window's shell opens but that belong to the
// preferences and auxiliary dialog set: the About box, the link fallback,
// the processing-skipped notice, the preset description and the
// preferences. Each runs through a replaceable runner; the dialog set
// installs the real ones, tests install recorders. Interface thread only.
#include <QString>
#include <functional>

class QWidget;

// What the preset description dialog gives back: exec()'s result (1
// accepted), the text as it was then, and its "Do not show" box.
struct PresetInfoAnswer {
  int result = 0;
  QString text;
  bool doNotShow = false;
};

struct EditorDialogRunners {
  // AboutDialog (parent, mode 0 or 1), run modally.
  std::function<void(QWidget* parent, int mode)> about;
  // UnableToOpenURLDialog (parent, the address or path that failed to open).
  std::function<void(QWidget* parent, const QString& address)> unableToOpenUrl;
  // PluginDisabledDialog (parent, mode 0, 1 or 2); returns exec()'s result.
  std::function<int(QWidget* parent, int mode)> pluginDisabled;
  // OptionsDialog (parent, open mode 0 to 3); returns exec()'s result (1 accepted).
  std::function<int(QWidget* parent, int openMode)> options;
  // PresetInfoDialog (parent, description, maximum UTF-8 bytes of an edit,
  // read-only for the view on loading).
  std::function<PresetInfoAnswer(QWidget* parent, const QString& description, int maxLength, bool readOnly)> presetInfo;
};

// The runners in force. Without a runner the About and preferences dialogs
// are not shown (result 0), the processing-skipped notice neither, and the
// link fallback tells the address in an information box; the preset
// description answers Rejected with the description unchanged.
EditorDialogRunners& editorDialogRunners();

void runAboutDialog(QWidget* parent, int mode);
void runUnableToOpenUrlDialog(QWidget* parent, const QString& address);
int runPluginDisabledDialog(QWidget* parent, int mode);
int runOptionsDialog(QWidget* parent, int openMode);
PresetInfoAnswer runPresetInfoDialog(QWidget* parent, const QString& description, int maxLength, bool readOnly);
