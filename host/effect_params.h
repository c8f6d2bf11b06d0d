#pragma once
// The effect's parameters. Hosts with effect API 13.2 and later get two
// buttons that open the editing window (on the profile page and on the filter
// settings page); older hosts get hidden data parameters in their place.
//
//   index  identifier  13.2 and later                      older hosts
//   1      1           hidden data parameter "."           the same
//   2      2           button "< Not Ready >" " Prepare... "  hidden data parameter "."
//   3      3           button "Filter Settings:" " Adjust... " hidden data parameter "."
#include <cstdint>

struct InData;
struct OutData;
struct ParamDef;

inline constexpr int32_t kParamCount = 4;  // the input layer and the three above
inline constexpr int32_t kParamIndexData = 1;
inline constexpr int32_t kParamIndexProfileButton = 2;
inline constexpr int32_t kParamIndexSettingsButton = 3;

inline constexpr const char* kHiddenParamName = ".";
inline constexpr const char* kProfileButtonName = "< Not Ready >";
inline constexpr const char* kProfileButtonText = " Prepare... ";
inline constexpr const char* kSettingsButtonName = "Filter Settings:";
inline constexpr const char* kSettingsButtonText = " Adjust... ";
inline constexpr const char* kProfileReadyName = "< Profile Ready >";
inline constexpr const char* kProfileNotReadyName = "< Profile Not Ready >";

// True when the host shows the two buttons and takes interface updates.
bool hostHasParamButtons(const InData* in);

// Command 4: declares the parameters for the host's version and sets the
// parameter count. 0, or the first error of the host's add-parameter call.
int32_t paramsSetup(InData* in, OutData* out);

// The interface part of commands 13 and 14 once the clip's profile state is
// known: parameter 2 is renamed to the profile status on every call, and
// parameter 3's disabled bit is sent only when it differs from the profile's
// not-ready state. Hosts older than 13.2 and a refused "PF Param Utils Suite"
// give 0 with nothing sent.
int32_t showProfileStateInParams(InData* in, OutData* out, ParamDef* params[], bool profileReady);
