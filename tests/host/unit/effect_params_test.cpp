// The interface side of the parameter updates: what is sent to the host for
// a clip's profile state, and what a refused suite does.
#include "host/effect_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/scoped_suite.h"
#include "platform/hostapi/host_api.h"

namespace {

// One call of the host's update function. The name is copied into a string, so the record does not
// depend on the caller's definition after the call.
struct SentUpdate {
  int32_t index;
  std::string name;
  int32_t uiFlags;
};

// A host with only the basic suite and the "PF Param Utils Suite".
struct FakeHost {
  // The suite functions are plain function pointers and cannot carry an object, so they find the
  // fake through this pointer. It must be set before the code under test calls the host.
  static FakeHost* current;
  std::vector<SentUpdate> updates;
  int acquired = 0;
  int released = 0;
  bool refuseAcquire = false;
  bool refuseRelease = false;
  int32_t updateError = 0;

  static int32_t acquire(const char* name, int32_t version, const void** suite) {
    // Static, because the caller keeps using the pointer to it after acquire has returned.
    static const ParamUtilsSuite2 utils{&FakeHost::update};
    // A refusal returns before counting and leaves *suite unwritten, so acquired counts successful
    // calls only.
    if (current->refuseAcquire || std::strcmp(name, kParamUtilsSuite) != 0 || version != 2) return 1;
    ++current->acquired;
    *suite = &utils;
    return 0;
  }
  static int32_t release(const char*, int32_t) {
    // Counted before the refusal is decided, so a refused release still shows up as one call.
    ++current->released;
    return current->refuseRelease ? 1 : 0;
  }
  static int32_t update(EffectRef, int32_t index, const ParamDef* def) {
    // Recorded before the error is returned, so a test can see how many updates were tried.
    current->updates.push_back({index, def->name, def->ui_flags});
    return current->updateError;
  }
};
FakeHost* FakeHost::current = nullptr;

class ProfileStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHost::current = &host;
    in.version = {13, 2};
    in.basic_suite = &basic;
    // Gives both buttons their regular names, so a test can tell a status name that was sent from
    // a change made to the host's own definition.
    std::strcpy(buttons[kParamIndexProfileButton].name, kProfileButtonName);
    std::strcpy(buttons[kParamIndexSettingsButton].name, kSettingsButtonName);
    for (int i = 0; i < kParamCount; ++i) params[i] = &buttons[i];
  }

  FakeHost host;
  BasicSuite basic{&FakeHost::acquire, &FakeHost::release, nullptr, nullptr};
  InData in{};
  OutData out{};
  ParamDef buttons[kParamCount]{};
  ParamDef* params[kParamCount]{};
};

// The profile button is sent on each call, the settings button only if its disabled bit has to
// change: a profile that is not ready with the button already disabled gives one update, with the
// button enabled two.
TEST_F(ProfileStateTest, StatusNameOnEveryCallDisabledBitOnlyWhenItDiffers) {
  struct Case {
    bool ready;
    bool disabledBefore;
    const char* name;
    bool sendsSettings;
    bool disabledAfter;
  };
  const Case cases[] = {
      {false, false, kProfileNotReadyName, true, true},
      {false, true, kProfileNotReadyName, false, true},
      {true, true, kProfileReadyName, true, false},
      {true, false, kProfileReadyName, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.disabledBefore ? " disabled before" : " enabled before"));
    host.updates.clear();
    // The second flag is set along with the disabled bit to show that only the latter is touched.
    // For a ready profile and a disabled button, the update must clear the disabled bit and keep
    // kParamUiFlagNoEcwUi.
    buttons[kParamIndexSettingsButton].ui_flags = c.disabledBefore ? kParamUiFlagDisabled | kParamUiFlagNoEcwUi : 0;
    EXPECT_EQ(showProfileStateInParams(&in, &out, params, c.ready), 0);
    ASSERT_EQ(host.updates.size(), c.sendsSettings ? 2u : 1u);
    EXPECT_EQ(host.updates[0].index, kParamIndexProfileButton);
    EXPECT_EQ(host.updates[0].name, c.name);
    if (c.sendsSettings) {
      EXPECT_EQ(host.updates[1].index, kParamIndexSettingsButton);
      EXPECT_EQ(host.updates[1].name, kSettingsButtonName);
      EXPECT_EQ((host.updates[1].uiFlags & kParamUiFlagDisabled) != 0, c.disabledAfter);
      EXPECT_EQ(host.updates[1].uiFlags & kParamUiFlagNoEcwUi, buttons[kParamIndexSettingsButton].ui_flags & kParamUiFlagNoEcwUi);
    }
    // The host's own definitions are only copied, never changed.
    EXPECT_STREQ(buttons[kParamIndexProfileButton].name, kProfileButtonName);
  }
  // One acquire and one release for each of the four calls, whether a call sent one update or two.
  EXPECT_EQ(host.acquired, 4);
  EXPECT_EQ(host.released, 4);
  EXPECT_EQ(out.out_flags, 0u);
}

TEST_F(ProfileStateTest, OlderHostsGetNothing) {
  // One minor version below the one from SetUp. The version is checked before the suite is asked
  // for, so nothing is acquired.
  in.version = {13, 1};
  EXPECT_EQ(showProfileStateInParams(&in, &out, params, true), 0);
  EXPECT_TRUE(host.updates.empty());
  EXPECT_EQ(host.acquired, 0);
}

TEST_F(ProfileStateTest, RefusedSuiteIsReportedAndAnswersZero) {
  host.refuseAcquire = true;
  EXPECT_EQ(showProfileStateInParams(&in, &out, params, true), 0);
  EXPECT_TRUE(host.updates.empty());
  // A suite that was never obtained must not be given back.
  EXPECT_EQ(host.released, 0);
  EXPECT_STREQ(out.return_msg, kSuiteAcquireFailedMessage);
  EXPECT_NE(out.out_flags & kOutFlagDisplayErrorMessage, 0u);
}

TEST_F(ProfileStateTest, RefusedReleaseIsReported) {
  host.refuseRelease = true;
  // The updates themselves went through, so the answer stays 0 and the refusal is seen only in the
  // message and the flag.
  EXPECT_EQ(showProfileStateInParams(&in, &out, params, false), 0);
  EXPECT_EQ(host.released, 1);
  EXPECT_STREQ(out.return_msg, kSuiteReleaseFailedMessage);
  EXPECT_NE(out.out_flags & kOutFlagDisplayErrorMessage, 0u);
}

TEST_F(ProfileStateTest, HostUpdateErrorIsPassedBackAndTheSuiteReleased) {
  host.updateError = 7;
  EXPECT_EQ(showProfileStateInParams(&in, &out, params, false), 7);
  // Not ready with an enabled settings button would normally send two updates. The error from the
  // first ends the call before the second, but the suite is still released.
  EXPECT_EQ(host.updates.size(), 1u);
  EXPECT_EQ(host.acquired, 1);
  EXPECT_EQ(host.released, 1);
}

TEST(ReportToHost, LongTextIsCutAndTerminated) {
  OutData out{};
  std::string longText(600, 'x');
  reportToHost(&out, longText.c_str());
  // The text fills the buffer up to its last byte, which holds the terminator.
  EXPECT_EQ(std::strlen(out.return_msg), sizeof out.return_msg - 1);
  EXPECT_EQ(out.out_flags, kOutFlagDisplayErrorMessage);
}

}  // namespace
