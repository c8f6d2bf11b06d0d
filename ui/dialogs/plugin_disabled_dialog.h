#pragma once
// The processing-skipped dialog: explains that the effect's processing is
// switched off for the whole host process (the editor's "Skip" menu item).
// Form 0 asks on opening the editor window whether to re-enable processing
// ("Keep Skipped" rejects, "Re-Enable" accepts); form 1 confirms that
// processing is now skipped, with the cache purge note on older hosts;
// form 2 asks the user to purge the host's caches after re-enabling. Run
// with exec() on the opener's stack. Interface thread only.
#include <QDialog>

#include "ui_plugin_disabled_dialog.h"

class PluginDisabledDialog : public QDialog, public Ui::pluginDisabledDialog {
  Q_OBJECT

 public:
  enum Form { kQuestion = 0, kSkippedNotice = 1, kReenabledNotice = 2 };

  PluginDisabledDialog(QWidget* parent, int form);
};
