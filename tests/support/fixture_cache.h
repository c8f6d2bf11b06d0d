#pragma once
// Results of slow, deterministic fixture computations, kept in files beside
// the test program. ctest runs every test in a process of its own, so a
// fixture made "once per process" is otherwise made again for each test (a
// measured noise profile takes seconds, tens of them under the sanitizers).
// A file holds the identity of the program that wrote it (size and
// modification time): a rebuilt program computes afresh and replaces it.
// Writes go to a file of the process's own and are renamed into place, so
// tests running side by side never read half a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace vvtest {

namespace fixture_cache_detail {

struct Identity {
  int64_t size = 0, seconds = 0, nanoseconds = 0;
  bool operator==(const Identity&) const = default;
};

inline bool programIdentity(Identity* identity, std::string* folder) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  *identity = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  *folder = std::string(path) + ".fixtures";
  return true;
}

}  // namespace fixture_cache_detail

// Fills data[0..count) from the file name when a run of this very program
// stored it; false otherwise (the caller computes and stores).
template <class T>
bool loadFixture(const std::string& name, T* data, size_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  fixture_cache_detail::Identity identity, stored;
  std::string folder;
  if (!fixture_cache_detail::programIdentity(&identity, &folder)) return false;
  FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
  if (!file) return false;
  const bool ok = std::fread(&stored, sizeof stored, 1, file) == 1 && stored == identity &&
                  std::fread(data, sizeof(T), count, file) == count && std::fgetc(file) == EOF;
  std::fclose(file);
  return ok;
}

template <class T>
void storeFixture(const std::string& name, const T* data, size_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  fixture_cache_detail::Identity identity;
  std::string folder;
  if (!fixture_cache_detail::programIdentity(&identity, &folder)) return;
  mkdir(folder.c_str(), 0777);
  const std::string path = folder + "/" + name;
  const std::string partial = path + "." + std::to_string(getpid());
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return;
  bool ok = std::fwrite(&identity, sizeof identity, 1, file) == 1 && std::fwrite(data, sizeof(T), count, file) == count;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) std::remove(partial.c_str());
}

}  // namespace vvtest
