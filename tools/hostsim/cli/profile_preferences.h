#pragma once
// What the preferences the plug-in reads say about the default noise
// profile, as far as the host can tell: Settings.ini in the folder named by
// VV4AE_PATH, its DefProfileMethod and DefaultNoiseProfile, and whether that
// profile file reads and is ready. Used to say why frames passed through
// unfiltered.
#include <cstdint>
#include <string>
#include <vector>

// One phrase, for example: the preferences "/s/Settings.ini" name the default
// profile "/p.dnp", which does not read (it does not exist).
std::string describeDefaultProfile();

// What the profile area of a clip's sequence data (a block of 62,968 bytes,
// the area of 60,000 bytes at offset 8) says, for example: whose profile
// area does not read: it is damaged (a read or format error).
std::string describeProjectProfile(const std::vector<uint8_t>& block);
