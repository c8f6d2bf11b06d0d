// Stand-in for the editor opener until the editing window exists. It
// answers as the real handler does for a clip it cannot open: the editor
// without sequence data gives 512.
#include "host/command_handlers.h"

#include "platform/hostapi/effect_types.h"

int32_t openEditorFromHost(InData*, OutData*, ParamDef*[], EffectWorld*, int32_t) { return errInternalStructDamaged; }
