#pragma once
// The effect's entry: every host command arrives here, is screened (a
// refused host, the host's allocation callbacks) and handed to its handler.
// The plug-in's exported EntryPointFunc (host/plugin) forwards to
// effectEntryPoint; tests drive effectEntryPoint in-process.
#include <atomic>
#include <cstdint>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/vi_static.h"
#include "host/shell/global_flags.h"

struct InData;
struct OutData;
struct ParamDef;
struct EffectWorld;

// How long a render waits for renderLock before it runs without it.
inline constexpr int64_t kRenderLockTimeoutMs = 3000;

// Serialises the host's render commands (11 and 24) with one another.
// Registered on the first call of the entry function.
extern VIStatic<VICriticalSectionChecked> renderLock;

// pluginGlobalDisable lives with the process-wide flags of host_core.

// Dispatches one host command; returns the host's error code (0 success).
int32_t effectEntryPoint(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                         void* extra);

// Test seam: the handler run for commands 11 and 24 in place of the real
// render paths (still under the render lock). Null restores the real ones.
using RenderCommandHandler = int32_t (*)(int32_t cmd, InData* in, OutData* out, ParamDef* params[],
                                         EffectWorld* output, void* extra);
void setRenderCommandHandler(RenderCommandHandler handler);
