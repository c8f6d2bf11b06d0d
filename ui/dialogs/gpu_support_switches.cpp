/*
 * Stores two on/off switches in the given settings object, with the enable and disable functions
 * going through the two setters.
 */
#include "ui/dialogs/gpu_support_switches.h"

#include "ui/dialogs/settings_storage.h"

namespace {
// The keys are shared by reading and writing, so a renamed key would leave the stored choice
// unread and the switch back at its default.
constexpr const char* kCudaKey = "EnableCUDASupport";
constexpr const char* kOpenCLKey = "EnableOpenCLSupport";
}  // namespace

// A key that was never written reads as true.
bool isCUDASupportEnabled(QSettings& settings) { return readBoolSetting(settings, kCudaKey, true); }
bool isOpenCLSupportEnabled(QSettings& settings) { return readBoolSetting(settings, kOpenCLKey, true); }
void setCUDASupportEnabled(QSettings& settings, bool enabled) { writeBoolSetting(settings, kCudaKey, enabled); }
void setOpenCLSupportEnabled(QSettings& settings, bool enabled) { writeBoolSetting(settings, kOpenCLKey, enabled); }
void disableCUDASupport(QSettings& settings) { setCUDASupportEnabled(settings, false); }
void enableCUDASupport(QSettings& settings) { setCUDASupportEnabled(settings, true); }
void disableOpenCLSupport(QSettings& settings) { setOpenCLSupportEnabled(settings, false); }
void enableOpenCLSupport(QSettings& settings) { setOpenCLSupportEnabled(settings, true); }
