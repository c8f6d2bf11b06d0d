#include "engine/profiles/preset_file.h"

#include <cstring>
#include <sys/stat.h>

#include "engine/profiles/file_version_table.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"

namespace {

constexpr uint16_t kPresetMarker = 0x2DFA;
// The marker of device noise profile files, which share the tags of old presets.
constexpr uint16_t kProfileMarker = 0xA38C;
// Versions up to "20q" wrote the profile marker into presets too.
constexpr int kLastVersionWithSharedMarker = 5;
// Oldest version whose presets can be read: "800".
constexpr int kOldestReadableVersion = 9;

}  // namespace

int FilterSettings::write(const FilterSettings& record, BaseStorage* storage) {
  if (!storage) return 1;
  unsigned char header[kPresetHeaderBytes] = {};
  std::memcpy(header, FileVersionTable[kCurrentFileVersion].tag, 3);
  header[4] = static_cast<unsigned char>(kPresetMarker & 0xFF);
  header[5] = static_cast<unsigned char>(kPresetMarker >> 8);
  storage->write(header, sizeof header);
  storage->write(&record, sizeof(FilterSettings));
  return 0;
}

int FilterSettings::read(FilterSettings& record, BaseStorage* storage) {
  if (!storage) return 2;
  unsigned char header[kPresetHeaderBytes];
  if (!storage->read(header, sizeof header)) return 2;

  const int k = findFileVersion(reinterpret_cast<const char*>(header));
  uint16_t marker = static_cast<uint16_t>(header[4] | (header[5] << 8));
  if (k <= kLastVersionWithSharedMarker && marker == kProfileMarker) marker = kPresetMarker;
  if (marker != kPresetMarker) return 3;
  if (k == -1) return 5;
  if (k < kOldestReadableVersion) return 4;

  FilterSettings scratch;
  if (!storage->read(&scratch, sizeof scratch)) return 2;
  FilterSettings upgraded;
  assignUpgraded(upgraded, scratch);
  // A value that is no number at all cannot be brought into any range: the
  // file is damaged, and refused as no preset. Values merely beyond their
  // controls' ranges are brought into them, unknown modes and switches take
  // their factory values.
  if (checkOutsideRecord(upgraded).notFinite.any()) return 3;
  record = upgraded;
  return 0;
}

int FilterSettings::saveToFile(const FilterSettings& record, const std::string& path) {
  MemFile file(1024, &standardAllocator);
  write(record, &file);
  // Written beside the path and renamed over it: a failed save keeps the old file.
  return file.saveToFile(path.c_str());
}

int FilterSettings::loadFromFile(FilterSettings& record, const std::string& path) {
  // Only regular files: opening a pipe or a device could block for good.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  MemFile file(&standardAllocator);
  if (!file.loadFromFile(path.c_str())) return 1;
  return read(record, &file);
}
