/*
 * Turns a project's clip entries into one byte buffer and back again. Writing builds the whole
 * buffer in memory and hands it to FileReplacement in a single call; reading loads the file,
 * checks its prefix and then walks the entries with one running offset. The two methods must agree
 * on field order and widths, which go through the shared little-endian helpers.
 */
#include "tools/hostsim/project_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "engine/runtime/file_replacement.h"

namespace {

constexpr char kMagic[8] = {'V', 'V', 'H', 'S', 'P', 'R', 'J', '1'};

void putLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint64_t getLittle(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

bool ProjectFile::write(const std::string& path, std::string* error) const {
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  putLittle(out, entries.size(), 4);
  for (const Entry& e : entries) {
    putLittle(out, uint32_t(e.clip), 4);
    putLittle(out, e.bytes.size(), 8);
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  FileReplacement file(path);
  if (file.failed() || !file.write(out.data(), out.size()) || !file.commit()) {
    if (error) *error = "Cannot write \"" + path + "\": " + file.errorText();
    return false;
  }
  return true;
}

bool ProjectFile::read(const std::string& path, std::string* error) {
  // Returns false itself, so that a failure can report its reason and leave the method in one
  // return statement.
  auto bad = [&](const std::string& why) {
    if (error) *error = "The project \"" + path + "\" " + why;
    return false;
  };
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? bad("does not exist") : bad(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return bad("is a folder, not a project file");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bad(std::string("cannot be opened: ") + std::strerror(errno));
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    data.insert(data.end(), buffer, buffer + n);
    // Checked after each chunk, so a huge file is given up early: the limit is 4096 * 16 + 4 * 64
    // MiB = 268500992 bytes.
    if (data.size() > kMaxEntries * 16 + kMaxEntryBytes * 4) {
      std::fclose(f);
      return bad("is too large");
    }
  }
  std::fclose(f);
  if (data.size() < 12 || std::memcmp(data.data(), kMagic, 8) != 0) {
    return bad("is not a project file");
  }
  const uint64_t count = getLittle(&data[8], 4);
  if (count > kMaxEntries) return bad("lists too many clips");
  std::vector<Entry> read;
  size_t at = 12;
  for (uint64_t i = 0; i < count; ++i) {
    // The offset never passes the end of the data, so this unsigned subtraction cannot wrap.
    if (data.size() - at < 12) return bad("is truncated");
    const uint64_t clip = getLittle(&data[at], 4);
    const uint64_t size = getLittle(&data[at + 4], 8);
    at += 12;
    if (clip > 0x7FFFFFFF) return bad("names an invalid clip");
    // Comparing with the bytes left, instead of adding the size to the offset, avoids an overflow.
    if (size > kMaxEntryBytes || size > data.size() - at) return bad("is truncated");
    Entry e;
    e.clip = int32_t(clip);
    e.bytes.assign(data.begin() + long(at), data.begin() + long(at + size));
    at += size_t(size);
    read.push_back(std::move(e));
  }
  if (at != data.size()) return bad("has trailing bytes");
  // Entries are replaced only here, after the last check.
  entries = std::move(read);
  return true;
}
