// Preset files: every input is read as a preset into a record that holds a
// marker pattern. A refusal must leave the record as it was; an accepted
// record must be current and sound and must write and read back unchanged.
// The first 2828 bytes are also upgraded and checked as a raw record, as the
// clip settings of a restored project are.
#include <cstring>

#include "engine/profiles/file_version_table.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/preset_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

std::string unsound(const FilterSettings& s, const char* what) {
  // A current record keeps the fourth byte of its tag, and its description
  // as it was stored; only the three tag characters are sure.
  if (std::memcmp(s.versionTag, FileVersionTable[kCurrentFileVersion].tag, 3) != 0)
    return std::string(what) + ": the version tag is not the current one";
  if (s.filterTuningAssistOn != 0 || s.noiseLevelTuningAssistOn != 0 || s.slowShutterTuningAssistOn != 0)
    return std::string(what) + ": a tuning assist is on";
  return {};
}

// A checked record: every value a number, within its control's range, every
// mode and switch one the filter knows; so the check finds nothing more.
std::string unchecked(const FilterSettings& s, const char* what) {
  if (!FilterSettings::valuesFinite(s)) return std::string(what) + ": a value is no finite number";
  FilterSettings again = s;
  if (FilterSettings::checkOutsideRecord(again).any() || std::memcmp(&again, &s, sizeof s) != 0)
    return std::string(what) + ": the record holds a value the check mends";
  return {};
}

bool sameBytes(const FilterSettings& a, const FilterSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

namespace fuzzcheck {

std::string preset(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return {};
  FilterSettings marked;
  std::memset(&marked, 0xA5, sizeof marked);

  FilterSettings record = marked;
  MemFile file(&standardAllocator);
  file.write(data, static_cast<int64_t>(size));
  file.seek(0, false);
  const int result = FilterSettings::read(record, &file);
  if (result < 0 || result == 1 || result > 5) return "reader result " + std::to_string(result);
  if (result != 0) {
    if (!sameBytes(record, marked)) return "a refused preset changed the record";
  } else {
    if (std::string why = unsound(record, "read"); !why.empty()) return why;
    if (std::string why = unchecked(record, "read"); !why.empty()) return why;
    MemFile again(&standardAllocator);
    FilterSettings::write(record, &again);
    if (again.size() != kPresetFileBytes) return "a written preset is not 2842 bytes";
    again.seek(0, false);
    FilterSettings reread = marked;
    const int second = FilterSettings::read(reread, &again);
    if (second != 0) return "a written preset reads back with " + std::to_string(second);
    if (!sameBytes(reread, record)) return "a written preset reads back changed";
  }

  // The record alone, as clip settings: any bytes upgrade to a current
  // record, upgrading that again changes nothing, and the check leaves it
  // sound (no value left to mend).
  FilterSettings raw{};
  std::memcpy(&raw, data, std::min(size, sizeof raw));
  FilterSettings upgraded = marked;
  FilterSettings::assignUpgraded(upgraded, raw);
  if (std::string why = unsound(upgraded, "upgrade"); !why.empty()) return why;
  FilterSettings twice = marked;
  FilterSettings::assignUpgraded(twice, upgraded);
  if (!sameBytes(twice, upgraded)) return "upgrading a current record changed it";
  FilterSettings::checkOutsideRecord(upgraded);
  if (std::string why = unchecked(upgraded, "clip settings"); !why.empty()) return why;
  return {};
}

}  // namespace fuzzcheck
