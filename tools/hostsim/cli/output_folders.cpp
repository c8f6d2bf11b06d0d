/*
 * Handles output folders through plain POSIX calls; functions that can refuse return false and put
 * the reason in *error. Trailing slashes are stripped before a name is appended, so one separator
 * stands between them. The lock file can only be created in a folder that exists, so makeFolders
 * belongs before FolderLock::acquire. removeEarlierResults picks files by name alone, so it has to
 * come before the run writes its own results, which it would delete too.
 */
#include "output_folders.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr const char* kLockName = "/.hostsim-lock";

// "." and "/" are their own parents, which is how makeFolders knows where to stop climbing.
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lockRefusal(const std::string& path) {
  return "the lock file \"" + path + "\" is a link or not a plain file; remove it and run again";
}

}  // namespace

// realpath fails when a part of the path is missing, so the last name is split off, the parent
// resolved by recursion and the name put back. With only /data existing, "/data/new/../out" climbs
// to "/data/new", the ".." takes that back to "/data" by text alone, and the result is
// "/data/out".
std::string resolvedPath(const std::string& path) {
  const std::string p = withoutTrailingSlashes(path.empty() ? "." : path);
  if (char* real = realpath(p.c_str(), nullptr)) {
    std::string text = real;
    std::free(real);
    return text;
  }
  const size_t slash = p.find_last_of('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string parent = resolvedPath(parentOf(p));
  if (name == "." || name.empty()) return parent;
  if (name == "..") return parentOf(parent);
  return (parent == "/" ? "" : parent) + "/" + name;
}

bool makeFolders(const std::string& path, std::string* error) {
  const std::string p = withoutTrailingSlashes(path);
  struct stat st{};
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = "\"" + path + "\" is not a folder";
    return false;
  }
  const std::string parent = parentOf(p);
  if (parent != p && !makeFolders(parent, error)) return false;
  // EEXIST counts as success because another process can create the folder between the stat above
  // and this call.
  if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = "Cannot create the folder \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool lockFileUsable(const std::string& folder, std::string* error) {
  const std::string path = withoutTrailingSlashes(folder) + kLockName;
  struct stat st{};
  // lstat judges the link itself, not its target. Any lstat failure passes here and is left for
  // acquire to report.
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  *error = lockRefusal(path);
  return false;
}

FolderLock::~FolderLock() {
  // Closing the descriptor releases the lock; the file itself stays, so its presence does not mean
  // that a run is active.
  if (fd_ >= 0) close(fd_);
}

// Call it on an object that holds no lock yet, since fd_ is overwritten.
bool FolderLock::acquire(const std::string& folder, std::string* error) {
  const std::string path = withoutTrailingSlashes(folder) + kLockName;
  // Never through a link: the lock file is truncated and written below.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  struct stat st{};
  // The opened descriptor is checked, not the path, so a swap of the name in between cannot
  // matter. EINVAL is set after close, which may change errno, and selects the lockRefusal text
  // below, as does ELOOP from O_NOFOLLOW.
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd_);
    fd_ = -1;
    errno = EINVAL;
  }
  if (fd_ < 0) {
    const int why = errno;
    *error = why == ELOOP || why == EINVAL
                 ? lockRefusal(path)
                 : "Cannot write into the folder \"" + folder + "\": " + std::strerror(why);
    return false;
  }
  // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK instead of waiting.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    // One byte is held back so the text always ends in a zero for strtol. A holder that has not
    // yet written its number leaves pid at 0, and the message omits the process.
    char holder[32] = {0};
    const ssize_t n = pread(fd_, holder, sizeof holder - 1, 0);
    const long pid = n > 0 ? std::strtol(holder, nullptr, 10) : 0;
    close(fd_);
    fd_ = -1;
    if (why == EWOULDBLOCK) {
      *error = "another run is writing into the folder \"" + folder + "\"" +
               (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
               "; wait until it ends or choose another folder";
    } else {
      *error = "Cannot lock the folder \"" + folder + "\": " + std::strerror(why);
    }
    return false;
  }
  // Who holds it, for the message of a run that finds it taken.
  const std::string pid = std::to_string(long(getpid())) + "\n";
  // Truncated only once the lock is held; doing it at open would wipe the number of the run that
  // holds it.
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    *error = "Cannot write into the folder \"" + folder + "\": " + std::strerror(errno);
    return false;
  }
  return true;
}

int32_t earlierFrameFiles(const std::string& folder, int32_t first, int32_t end) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int32_t count = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "frame_", 6) != 0) continue;
    const char* digits = name + 6;
    char* rest = nullptr;
    // strtol reports overflow only through errno and never clears it.
    errno = 0;
    const long number = std::strtol(digits, &rest, 10);
    // strtol also takes signs and leading blanks, so the first character is tested as well:
    // "frame_-0001.tif" has five characters of number but is skipped. Numbers of more than five
    // digits pass.
    if (rest - digits < 5 || errno != 0 || std::strcmp(rest, ".tif") != 0 || *digits < '0' || *digits > '9') continue;
    if (number < first || number >= end) ++count;
  }
  closedir(dir);
  return count;
}

namespace {

// Removes one name of the run when it is a file or a link; true when it is
// gone or was never there, or is something else (a folder), which stays.
bool removeResult(const std::string& path, int32_t* removed, std::string* error) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return true;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "Cannot remove \"" + path + "\" of an earlier run: " + std::strerror(errno);
    return false;
  }
  ++*removed;
  return true;
}

}  // namespace

bool removeEarlierResults(const std::string& folder, int32_t first, int32_t end,
                          std::initializer_list<const char*> others, int32_t* removed, std::string* error) {
  *removed = 0;
  const std::string base = withoutTrailingSlashes(folder);
  for (const char* name : others) {
    if (!removeResult(base + "/" + name, removed, error)) return false;
  }
  DIR* dir = opendir(base.c_str());
  if (!dir) return true;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "frame_", 6) != 0 || name[6] < '0' || name[6] > '9') continue;
    char* rest = nullptr;
    errno = 0;
    const long number = std::strtol(name + 6, &rest, 10);
    if (errno != 0 || number < first || number >= end) continue;
    // Only the name the run gives that frame.
    char own[32];
    // Printing the number back and comparing rejects other spellings: "frame_12.tif" parses as 12
    // but prints as "frame_00012.tif", so it stays, as does "frame_00012.tif.bak".
    std::snprintf(own, sizeof own, "frame_%05ld.tif", number);
    if (std::strcmp(own, name) == 0) names.push_back(name);
  }
  closedir(dir);
  // Removal waits until the scan is closed, because readdir leaves open how it treats entries that
  // change while the folder is being read.
  for (const std::string& name : names) {
    if (!removeResult(base + "/" + name, removed, error)) return false;
  }
  return true;
}
