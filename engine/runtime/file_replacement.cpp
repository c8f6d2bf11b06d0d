#include "engine/runtime/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSuffixLength = 16;  // ".tmp" and 12 hexadecimal digits

// The longest name the folder of path takes (255 where it does not say).
size_t longestName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? size_t(n) : 255;
}

// Creates a new file beside path (the target's name plus a unique suffix,
// same folder; the name cut short where the suffix would make it longer
// than the folder takes) with the permissions a newly created file gets; -1
// with errno when impossible.
int createTemporaryBeside(const std::string& path, std::string& tempPath) {
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t longest = longestName(path);
  std::string stem = path;
  if (path.size() - nameStart + kSuffixLength > longest && longest > kSuffixLength) {
    stem.resize(nameStart + longest - kSuffixLength);
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t tag = (static_cast<uint64_t>(getpid()) << 40) ^
                         (static_cast<uint64_t>(now.tv_nsec) << 8) ^ counter.fetch_add(1);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%012llx",
                  static_cast<unsigned long long>(tag & 0xFFFFFFFFFFFFull));
    tempPath = stem + suffix;
    // O_EXCL: never an existing file, and never through a link of that name.
    const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FileReplacement::FileReplacement(std::string path) : target(std::move(path)) {
  if (target.empty()) {
    reason = EINVAL;
    return;
  }
  fd = createTemporaryBeside(target, temporary);
  if (fd < 0) {
    reason = errno != 0 ? errno : EIO;
    temporary.clear();
    return;
  }
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
}

FileReplacement::~FileReplacement() {
  if (fd >= 0) close(fd);
  if (!committed && !temporary.empty()) unlink(temporary.c_str());
}

std::string FileReplacement::errorText() const { return std::strerror(reason != 0 ? reason : EIO); }

void FileReplacement::fail(int error) {
  if (reason == 0) reason = error != 0 ? error : EIO;
}

bool FileReplacement::write(const void* data, size_t n) {
  if (reason != 0 || fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    p += done;
    n -= size_t(done);
  }
  return true;
}

bool FileReplacement::commit() {
  if (reason == 0 && fd < 0) reason = EBADF;
  if (reason == 0 && fsync(fd) != 0) fail(errno);
  if (fd >= 0) {
    if (close(fd) != 0) fail(errno);
    fd = -1;
  }
  flushed = reason == 0;
  if (reason == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  if (reason != 0) {
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
    return false;
  }
  committed = true;
  return true;
}

bool replaceFile(const std::string& path, const void* data, size_t n, int* error) {
  FileReplacement file(path);
  const bool ok = file.write(data, n) && file.commit();
  if (!ok && error) *error = file.error();
  if (!ok) errno = file.error();
  return ok;
}
