#pragma once
// Opening the editing window from the host (the options-dialog command and
// the two buttons): eleven frames around the current time, a processing
// task built from them and the clip's profile and settings, the window run
// modally, and on Apply the write-back into the clip's sequence data.
// openEditorFromHost itself is declared with the other handlers in
// command_handlers.h.
#include <cstdint>
#include <functional>

struct InData;
struct NoiseProfile;
struct SequenceData;
class VITask;

// Frames fetched on each side of the current one.
inline constexpr int64_t kEditorFrameRadius = 5;

inline constexpr const char* kOutsideClipMessage =
    "You have not selected a frame within the clip before calling setup.\n\n"
    "Frames from the beginning of the clip will be used.\n";
inline constexpr const char* kNoFrameMessageCompositor =
    "The host application has not provided a frame to Vorn Video plug-in. Please make sure:\n"
    "- Vorn Video effect is enabled in the effect control panel;\n"
    "- a frame from this clip is selected in the video sequence (use the Timeline to select a frame).";
inline constexpr const char* kNoFrameMessageOtherHost =
    "The host application has not provided a frame to Vorn Video plug-in. Please make sure:\n"
    "- Vorn Video effect is enabled in the effect control panel;\n"
    "- a frame from this clip is selected in the video sequence;\n"
    "- Vorn Video effect is correctly included in the workflow.";
inline constexpr const char* kEffectOrderMessage =
    "Important!\nPlease check the order of effects applied to this clip.\n"
    "For correct operation in this older version of After Effects,\n"
    "Tessivo v4 must stay above any other effect applied to the same clip\n"
    "(there is no such limitation in After Effect CC 2014 and newer).\n\n"
    "Please move Tessivo v4 above other effects (in the Effect Controls tab).";
inline constexpr const char* kProfileTooLargeMessage =
    "The noise profile is too large to be stored with the clip (at most 60,000 bytes).\n\n"
    "It is used until the project is closed; the project keeps the clip's previous profile.";

// The centre time of a window of 2n + 1 frames step apart over the clip
// [start, start + duration): the time itself, moved inside so that the whole
// window fits, or the clip's middle frame when the clip is shorter than the
// window. *outside tells whether time lay outside the clip. A step of 0 or
// below counts as 1.
int64_t centreFrameWindow(int64_t time, int64_t start, int64_t duration, int64_t n, int64_t step, bool* outside);

// Hosts older than effect API 13.7: whether this effect is the first one on
// its layer (*first). 0 or the host's error; 516 when a suite is refused.
int32_t isFirstEffectOnLayer(InData* in, bool* first);

// What runs the window on the task: the task's applied flag tells Apply.
using EditorRunner = std::function<void(VITask& task)>;
// The real window: FiltrationTaskEditorForm with no parent and open mode 2,
// published in openEditorForm, application-modal, run and deleted.
void runEditorWindow(VITask& task);
// Test seam: replaces the runner (null restores the default, which is
// runEditorWindow where someone can close the window; on the offscreen
// platform or in a CI run the window is not shown, as Cancel).
// Returns the previous one.
EditorRunner setEditorRunner(EditorRunner runner);

// Test seam: how Apply stores the profile in the block's profile area
// (default storeProfileInArea; 0 stored, else not stored). Null restores it.
using ProfileAreaStore = int (*)(SequenceData& block, const NoiseProfile& profile);
ProfileAreaStore setProfileAreaStore(ProfileAreaStore store);
