#pragma once
// What the preferences the plug-in reads say about the default noise
// profile, as far as the host can tell: Settings.ini in the folder named by
// VV4AE_PATH, its DefProfileMethod and DefaultNoiseProfile, and whether that
// profile file reads and is ready. Used to say why frames passed through
// unfiltered.
#include <string>

// One phrase, for example: the preferences "/s/Settings.ini" name the default
// profile "/p.dnp", which does not read (it does not exist).
std::string describeDefaultProfile();
