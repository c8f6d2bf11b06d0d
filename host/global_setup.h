#pragma once
// Global set-up (command 1) and set-down (command 3): the preferences, the
// application shell, the values reported to the host and the registration
// with the host's plug-in registry.
#include <atomic>
#include <cstdint>

#include "host/shell/global_flags.h"

struct InData;
struct OutData;

inline constexpr uint32_t kPluginVersionWord = 0x200001;  // version 4, build 1
inline constexpr uint32_t kGlobalOutFlags = 0x2000032;
inline constexpr uint32_t kGlobalOutFlags2 = 0x329409;
inline constexpr const char* kRegistrationName = "Tessivo v4 ";  // the trailing blank belongs to it

inline constexpr const char* kReenableCacheHintText =
    "Important!\nAfter Vorn Video processing is re-enabled please clean After Effects caches for consistent "
    "rendering.";
inline constexpr const char* kPurgeCacheHintText =
    "Please clean After Effects caches for consistent rendering.\n\nTo clean caches please select in After "
    "Effects menu: Edit > Purge > All";

// The identifier the host's plug-in registry gave at global set-up; the AEGP
// suites need it.
extern std::atomic<int32_t> aegpPluginId;
// reenableCacheHint and purgeCacheHint live with the process-wide flags of
// host_core.
// Set at the start of global set-up; the toolkit creates its hidden host
// window only when it is set.
extern bool globalSetupFlag;

// 0; 516 when the "AEGP Utility Suite" is refused, or the host's
// registration error. A failed set-up stops the shell again.
int32_t globalSetup(InData* in, OutData* out);
int32_t globalSetdown(InData* in, OutData* out);
