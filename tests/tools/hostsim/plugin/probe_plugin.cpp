// The probe effect as a loadable plug-in.
#include "tests/tools/hostsim/probe_effect.h"

extern "C" __attribute__((visibility("default"))) int32_t EntryPointFunc(
    int32_t cmd, InData* in_data, OutData* out_data, ParamDef* params[], EffectWorld* output,
    void* extra) {
  return probe::probeEntry(cmd, in_data, out_data, params, output, extra);
}
