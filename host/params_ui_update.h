#pragma once
// Commands 13 and 14: the profile status shown beside the profile button and
// the enabled state of the filter settings button follow the clip's profile.
#include <cstdint>

struct InData;
struct OutData;
struct ParamDef;
struct EffectWorld;

inline constexpr int32_t kNoChangedParam = -1;

// changedIndex: the parameter the user changed (command 13) or
// kNoChangedParam (command 14). Returns 0, or 512 without a sequence block or
// run-time state.
int32_t updateParamsUi(InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                       int32_t changedIndex);
