#pragma once
// Handlers the entry point dispatches to that live with the editing window
// (about box and editor opening). The sequence, render and parameter
// interface handlers are declared in sequence_data.h, render.h and
// params_ui_update.h.
#include <cstdint>
#include <functional>

struct InData;
struct OutData;
struct ParamDef;
struct EffectWorld;
class QDialog;

// Editor modes: 0 the options-dialog command, 2 the profile button, 3 the
// filter settings button.
inline constexpr int32_t kEditorModeOptions = 0;
inline constexpr int32_t kEditorModeProfile = 2;
inline constexpr int32_t kEditorModeSettings = 3;

// Opens the editing window on the clip; 0, 512 without sequence data or
// run-time state, or a host error.
int32_t openEditorFromHost(InData* in, OutData* out, ParamDef* params[], EffectWorld* output, int32_t mode);

// Builds the About box on the heap with no parent, runs it modally and
// deletes it. The toolkit is up (enterUi) while it runs. Where nobody could
// close it (the offscreen platform, a CI run) it is built but not run.
void runAboutDialog();

// Test seam: runs the About box in place of exec() and the check above
// while set. Returns the previous one.
using AboutDialogRunner = std::function<int(QDialog& dialog)>;
AboutDialogRunner setAboutDialogRunner(AboutDialogRunner runner);
