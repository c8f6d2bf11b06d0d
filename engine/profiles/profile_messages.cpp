/*
 * Builds the error texts for saving and loading presets and profiles. Each public function pairs
 * an opening phrase with a table of sentences, and buildMessage joins the opening, the path and
 * the sentence picked by the result code. The tables are indexed directly by the codes that the
 * file functions return, so a change to those codes must be matched here.
 */
#include "engine/profiles/profile_messages.h"

namespace {

// Sentences by result code; index 0 and missing entries are null.
using SentenceTable = const char* const[7];

const char kUsedByAnotherApplication[] =
    "Cannot write to specified file because it is used by another application.";
const char kDoesNotExist[] = "Specified file does not exist on the hard drive.";
const char kReadingError[] = "File reading error or format error.";

// Stops at code 2; the remaining entries of the seven are filled with null, so other codes add no
// sentence.
SentenceTable kPresetSave = {
    nullptr,
    kUsedByAnotherApplication,
    "Error during saving preset to the hard drive.",
};

SentenceTable kProfileSave = {
    nullptr,
    kUsedByAnotherApplication,
    "Error during saving profile to the hard drive.",
};

// The order follows the load results: 1 cannot open, 2 read error, 3 wrong marker or a value that
// is not finite, 4 too old, 5 newer. Code 6 stays null because preset loading never returns it.
SentenceTable kPresetLoad = {
    nullptr,
    kDoesNotExist,
    kReadingError,
    "Specified file is not valid preset file.",
    "Specified file contains a preset saved by an older version of Vorn Video.\n"
    "It cannot be used with this version of the software.",
    "Specified file contains a preset saved by a newer version of Vorn Video.\n"
    "It cannot be used with this version of the software.",
};

// Unlike the preset table it fills entry 6, the result for an old profile without sample planes to
// rebuild from.
SentenceTable kProfileLoad = {
    nullptr,
    kDoesNotExist,
    kReadingError,
    "Specified file is not valid device noise profile file.",
    "Specified file contains a device noise profile built with \n"
    "an older version of Vorn Video.\n"
    "It cannot be used with this version of the software.",
    "Specified file contains a device noise profile built with \n"
    "a newer version of Vorn Video.\n"
    "It cannot be used with this version of the software.",
    "Vorn Video tried to load and automatically re-build a device noise profile\n"
    "built with an older version of the software.\n"
    "\n"
    "Re-building this profile is impossible because it does not contain\n"
    "a noise sample necessary for noise analysis.",
};

// The two halves are independent. An empty path leaves out the opening, giving the bare sentence;
// a code without a sentence leaves the opening and path alone. With both missing, the result is
// empty.
std::string buildMessage(const char* opening, SentenceTable& sentences, const std::string& path,
                         int32_t code) {
  std::string text;
  if (!path.empty()) {
    text += opening;
    text += path;
    text += ".\n\n";
  }
  // The range test must come before the lookup, since code is used as an index into seven entries.
  if (code >= 0 && code < 7 && sentences[code]) text += sentences[code];
  return text;
}

}  // namespace

std::string presetSaveErrorText(const std::string& path, int32_t code) {
  return buildMessage("Vorn Video tried to save filter preset to file:\n", kPresetSave, path, code);
}

std::string presetLoadErrorText(const std::string& path, int32_t code) {
  return buildMessage("Vorn Video tried to load filter preset from file:\n ", kPresetLoad, path, code);
}

std::string profileSaveErrorText(const std::string& path, int32_t code) {
  return buildMessage("Vorn Video tried to save device noise profile to file:\n", kProfileSave, path,
                      code);
}

std::string profileLoadErrorText(const std::string& path, int32_t code) {
  return buildMessage("Vorn Video tried to load device noise profile from file:\n ", kProfileLoad,
                      path, code);
}
