// Stand-ins for the handlers of the editing window until it exists. They
// answer as the real handlers do for a clip they cannot open: the editor
// without sequence data gives 512; the about box shows nothing.
#include "host/command_handlers.h"

#include "platform/hostapi/effect_types.h"

int32_t openEditorFromHost(InData*, OutData*, ParamDef*[], EffectWorld*, int32_t) { return errInternalStructDamaged; }

void runAboutDialog() {}
