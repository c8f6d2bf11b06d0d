#pragma once
// The host's render commands: smart pre-render (23), smart render (24) and
// the plain render (11). All run under the clip's run-time state lock.
#include <cstdint>

struct InData;
struct OutData;
struct ParamDef;
struct EffectWorld;
struct PreRenderExtra;
struct SmartRenderExtra;

int32_t smartPreRender(InData* in, OutData* out, PreRenderExtra* extra);
int32_t smartRender(InData* in, OutData* out, SmartRenderExtra* extra);
int32_t renderFrame(InData* in, OutData* out, ParamDef* params[], EffectWorld* output);
