#pragma once
// The screenshot of the editing window that the plug-in opens: the plug-in
// and this program share one Qt, so a Qt start-up routine registered here
// runs when the plug-in brings its application object up. It waits for the
// window's filtered preview, saves the window as a PNG and closes it as
// Cancel does. Dialogs that open meanwhile are printed and closed, so that
// the run never waits for a click.
#include <string>

// Arms the routine for the next application objects; timeoutMs bounds the
// wait for the preview (the window is cancelled then).
void armEditorScreenshot(const std::string& path, int timeoutMs);

// What happened: 0 no window was seen, 1 saved, -1 failed (why in *message).
int editorScreenshotOutcome(std::string* message);
