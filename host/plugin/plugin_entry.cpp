// The plug-in's one exported symbol. Everything else in the shared library
// stays hidden (see the export map beside this file).
#include "host/entry_point.h"
#include "platform/hostapi/effect_types.h"

extern "C" __attribute__((visibility("default"))) int32_t EntryPointFunc(int32_t cmd, InData* in_data,
                                                                        OutData* out_data, ParamDef* params[],
                                                                        EffectWorld* output, void* extra) {
  return effectEntryPoint(cmd, in_data, out_data, params, output, extra);
}
