/*
 * Brings stored filter settings up to the current file version, using a table of version tags. A
 * record's tag is looked up to get its table index, and assignUpgraded compares that index with
 * fixed positions, so existing rows must keep their places. The work is done on a local copy, so
 * source and target may be the same object.
 */
#include "engine/profiles/file_version_table.h"

#include <cstring>

#include "engine/profiles/filter_settings.h"

const FileVersionEntry FileVersionTable[kFileVersionCount] = {
    {"1.0 beta 3", "@ ."}, {"1.0 beta 4", "@ ;"}, {"1.0", "10h"},   {"1.1", "11h"},
    {"2.0b", "20p"},       {"2.0", "20q"},        {"2.1", "20r"},   {"4.0", "301"},
    {"5.0", "502"},        {"8.0", "800"},        {"vv4.1", "801"}, {"vi8.0", "802"},
    {"vi8.1", "805"},
};

// Compares three bytes without a terminator; "805" gives 12.
int findFileVersion(const char* tag) {
  for (int k = kFileVersionCount - 1; k >= 0; --k) {
    if (std::memcmp(FileVersionTable[k].tag, tag, 3) == 0) return k;
  }
  return -1;
}

void FilterSettings::assignUpgraded(FilterSettings& target, const FilterSettings& source) {
  FilterSettings s = source;
  const char* tag = s.versionTag;
  // Records written before tags were stored carry three zero bytes: they are "800" records.
  const int k = (tag[0] == 0 && tag[1] == 0 && tag[2] == 0) ? 9 : findFileVersion(tag);

  if (k <= 9) {
    s.temporalAmount = 1.0f;
    // Must read the mode before the next line clears it.
    s.dustAndScratchesAmount = s.dustAndScratchesMode != 0 ? 1.0f : 0.65f;
    s.dustAndScratchesMode = 0;
    s.temporalQualityMode = static_cast<uint32_t>(s.spatialQualityMode);
    s.tuneAssistAmount = 0.85f;
  } else if (k == 10) {
    s.temporalQualityMode = static_cast<uint32_t>(s.spatialQualityMode);
    s.tuneAssistAmount = 0.85f;
  }
  if (k <= 11) {
    // Groups added in later versions start collapsed.
    s.groupStates[184 - 172] = 1;
    s.groupStates[185 - 172] = 1;
    s.groupStates2[242 - 240] = 1;
    s.groupStates2[243 - 240] = 1;
    s.groupStates2[244 - 240] = 1;
  }
  // A stored record never has a tuning assist switched on.
  s.filterTuningAssistOn = 0;
  s.noiseLevelTuningAssistOn = 0;
  s.slowShutterTuningAssistOn = 0;
  // An unknown tag discards the steps above in favour of the factory settings, which are then
  // stamped too; four bytes cover the tag and its terminator.
  if (k == -1) s = factoryFilterSettings;
  if (k <= 11) std::memcpy(s.versionTag, FileVersionTable[kCurrentFileVersion].tag, 4);

  std::memcpy(&target, &s, sizeof(FilterSettings));
}
