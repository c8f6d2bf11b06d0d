#pragma once
// The stand-in host's project file: the sequence data of each clip, as the
// host stores it. Layout (little-endian): "VVHSPRJ1", entry count (u32),
// then per entry the clip index (u32), the byte count (u64) and the bytes.
// Reading checks every count against the file's size and fixed limits and
// changes nothing on failure.
#include <cstdint>
#include <string>
#include <vector>

class ProjectFile {
 public:
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr uint64_t kMaxEntryBytes = uint64_t(64) << 20;

  struct Entry {
    int32_t clip = 0;
    std::vector<uint8_t> bytes;
  };

  // Replaces the file whole (a new file beside it, renamed over it), so a
  // failed save keeps the old file.
  bool write(const std::string& path, std::string* error) const;
  bool read(const std::string& path, std::string* error);

  std::vector<Entry> entries;
};
