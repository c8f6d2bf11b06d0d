/*
 * Compares the error texts for loading and saving presets and noise profiles with fixed wording.
 * Each table row names a function, a path and a result code, and a single test calls the function
 * and compares the whole string. A text has two independent parts: an introduction that appears
 * only with a non-empty path, and a sentence chosen by the code.
 */
#include "engine/profiles/profile_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TextFunc = std::string (*)(const std::string&, int32_t);

// The name is used only to identify the row when it fails. The path is never opened, so it need
// not exist.
struct Golden {
  const char* name;
  TextFunc func;
  const char* path;
  int32_t code;
  const char* expected;
};

// The same code can mean different things: 1 is a missing file on loading but a file in use on
// saving. A code without a sentence, such as 0 or -1, leaves the introduction alone, or an empty
// text if the path is empty too. The introduction ends in a blank line even when nothing follows.
// Loading puts a space before the path and saving does not, and the rows hold both forms exactly.
// Code 6 has a sentence only for loading profiles, about a failed re-build.
const Golden kGolden[] = {
    {"preset load, code 3", presetLoadErrorText, "/p/a.vfp", 3,
     "Vorn Video tried to load filter preset from file:\n /p/a.vfp.\n\n"
     "Specified file is not valid preset file."},
    {"preset load, code 1", presetLoadErrorText, "/p/a.vfp", 1,
     "Vorn Video tried to load filter preset from file:\n /p/a.vfp.\n\n"
     "Specified file does not exist on the hard drive."},
    {"preset load, empty path, code 2", presetLoadErrorText, "", 2, "File reading error or format error."},
    {"preset load, code 4", presetLoadErrorText, "", 4,
     "Specified file contains a preset saved by an older version of Vorn Video.\n"
     "It cannot be used with this version of the software."},
    {"preset load, code 5", presetLoadErrorText, "", 5,
     "Specified file contains a preset saved by a newer version of Vorn Video.\n"
     "It cannot be used with this version of the software."},
    {"preset load, code 0", presetLoadErrorText, "/p/a.vfp", 0,
     "Vorn Video tried to load filter preset from file:\n /p/a.vfp.\n\n"},
    {"preset load, code 6 has no sentence", presetLoadErrorText, "/p/a.vfp", 6,
     "Vorn Video tried to load filter preset from file:\n /p/a.vfp.\n\n"},
    {"preset load, empty path, code 0", presetLoadErrorText, "", 0, ""},
    {"preset load, negative code", presetLoadErrorText, "", -1, ""},
    {"preset save, code 1", presetSaveErrorText, "/p/b.vfp", 1,
     "Vorn Video tried to save filter preset to file:\n/p/b.vfp.\n\n"
     "Cannot write to specified file because it is used by another application."},
    {"preset save, code 2", presetSaveErrorText, "/p/b.vfp", 2,
     "Vorn Video tried to save filter preset to file:\n/p/b.vfp.\n\n"
     "Error during saving preset to the hard drive."},
    {"preset save, code 3 has no sentence", presetSaveErrorText, "", 3, ""},
    {"profile save, code 2", profileSaveErrorText, "/q/c.dnp", 2,
     "Vorn Video tried to save device noise profile to file:\n/q/c.dnp.\n\n"
     "Error during saving profile to the hard drive."},
    {"profile save, empty path, code 1", profileSaveErrorText, "", 1,
     "Cannot write to specified file because it is used by another application."},
    {"profile load, code 3", profileLoadErrorText, "/q/c.dnp", 3,
     "Vorn Video tried to load device noise profile from file:\n /q/c.dnp.\n\n"
     "Specified file is not valid device noise profile file."},
    {"profile load, code 4", profileLoadErrorText, "", 4,
     "Specified file contains a device noise profile built with \nan older version of Vorn Video.\n"
     "It cannot be used with this version of the software."},
    {"profile load, code 5", profileLoadErrorText, "", 5,
     "Specified file contains a device noise profile built with \na newer version of Vorn Video.\n"
     "It cannot be used with this version of the software."},
    {"profile load, code 6", profileLoadErrorText, "/q/c.dnp", 6,
     "Vorn Video tried to load device noise profile from file:\n /q/c.dnp.\n\n"
     "Vorn Video tried to load and automatically re-build a device noise profile\n"
     "built with an older version of the software.\n\n"
     "Re-building this profile is impossible because it does not contain\n"
     "a noise sample necessary for noise analysis."},
    {"profile load, code 7", profileLoadErrorText, "", 7, ""},
};

TEST(ProfileMessages, GoldenTexts) {
  for (const Golden& g : kGolden) {
    // The result is a std::string, so this compares characters and not pointers. A mismatch is
    // reported with the row's name and the loop carries on.
    EXPECT_EQ(g.func(g.path, g.code), g.expected) << g.name;
  }
}

}  // namespace
