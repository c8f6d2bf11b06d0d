#pragma once
// A full disk for a child process (tests/support/test_child.h): a small
// file system of the process's own, mounted on a folder and filled until no
// block is left. Where the machine allows no such mount, files of the
// process may not grow past a limit instead (write_limit.h): either way a
// write that needs more room fails with an error.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/write_limit.h"

namespace vvtest {

namespace full_disk_detail {

inline bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of this (single-threaded) process: directly when it may,
// else inside a user namespace of its own.
inline bool enterMountNamespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  writeText("/proc/self/setgroups", "deny");
  return writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace full_disk_detail

// Mounts a 256 KiB file system on folder (an existing, empty folder) in a
// mount namespace of this process. False when the machine does not allow it.
inline bool mountSmallFileSystem(const std::string& folder) {
  if (!full_disk_detail::enterMountNamespace()) return false;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
}

// Fills the file system of folder (with folder/fill) until a write finds no
// room, then gives `leave` bytes back (room for a small file, such as a
// lock, but not for the file a test writes).
inline bool fillFileSystem(const std::string& folder, int64_t leave) {
  const std::string path = folder + "/fill";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  for (;;) {
    if (::write(fd, block.data(), block.size()) < 0) break;
  }
  const int reason = errno;
  // The last partial block too.
  while (::write(fd, block.data(), 1) == 1) {
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const bool ok = reason == ENOSPC && size >= leave && ::ftruncate(fd, size - leave) == 0;
  ::close(fd);
  return ok;
}

// The way a child's folder runs full: a small file system that is then
// filled (true), or, where none can be mounted, the limit of bytes any
// file of the process may reach (false). Call mountOrLimit before writing
// the folder's files and runFull once they are there.
class FullDisk {
 public:
  // leave: the room left once the mounted file system is filled.
  FullDisk(std::string folder, int64_t leave) : folder_(std::move(folder)), leave_(leave) {
    mounted_ = mountSmallFileSystem(folder_);
  }
  bool mounted() const { return mounted_; }
  // fileLimit: the size no file may grow past where nothing was mounted.
  bool runFull(uint64_t fileLimit) { return mounted_ ? fillFileSystem(folder_, leave_) : limitFileWrites(fileLimit); }

 private:
  std::string folder_;
  int64_t leave_;
  bool mounted_ = false;
};

}  // namespace vvtest
