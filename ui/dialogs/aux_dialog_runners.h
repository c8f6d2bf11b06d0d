#pragma once
// Puts the About box, the link fallback, the processing-skipped dialog, the
// preset description dialog and the Preferences dialog behind the editor's dialog runners
// (ui/editor/dialog_runners.h). Runners already set, such as a test's
// recorders, stay. Interface thread only.
void installAuxDialogRunners();
