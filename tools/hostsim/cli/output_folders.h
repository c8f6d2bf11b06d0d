#pragma once
// The folders the program writes into: their names with every symbolic link
// resolved (so that no output lands in the folder the frames are read from,
// whatever path leads there), their creation with missing parents, the lock
// one run holds on a folder while it writes there, and the frame files an
// earlier run left.
#include <cstdint>
#include <initializer_list>
#include <string>

// The absolute path with symbolic links, "." and ".." resolved; the part
// that does not exist yet is appended as written.
std::string resolvedPath(const std::string& path);

// Creates the folder and its missing parents; false with the system's reason.
bool makeFolders(const std::string& path, std::string* error);

// False with the reason when the folder's lock file ".hostsim-lock" is a
// link or not a plain file (it is never followed); true when it is a plain
// file or missing, also where the folder is missing.
bool lockFileUsable(const std::string& folder, std::string* error);

// The lock file ".hostsim-lock" in a folder, held with flock while the
// object lives: the system drops it when the process ends, also when it is
// killed, so nothing stays locked.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False with the reason when another run holds the lock or the folder
  // cannot be written.
  bool acquire(const std::string& folder, std::string* error);

 private:
  int fd_ = -1;
};

// frame_NNNNN.tif files in the folder whose number lies outside first..end-1.
int32_t earlierFrameFiles(const std::string& folder, int32_t first, int32_t end);

// Removes what an earlier run left at the names this run writes: the
// frame_NNNNN.tif of frames first..end-1 and the other names given (such as
// "report.txt"), so that whatever way the run ends, the folder holds no file
// at one of its names that it did not make. Only files and links go (a link
// itself, never what it leads to); nothing else is touched. Counts what went
// in *removed; false with the reason when one cannot be removed.
bool removeEarlierResults(const std::string& folder, int32_t first, int32_t end,
                          std::initializer_list<const char*> others, int32_t* removed, std::string* error);
