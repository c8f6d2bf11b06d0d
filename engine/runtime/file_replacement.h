#pragma once
// Replacing a file whole. The new contents go into a file created new beside
// the target (same folder, a unique name that fits wherever the target's
// does, never opened through an existing name or link) and are renamed over the target only once they are all on
// disk, so a failed write (a full disk, a read-only folder) leaves the old
// file as it was. A replaced file keeps its permissions.
#include <cstddef>
#include <string>

class FileReplacement {
 public:
  // Creates the temporary file; failed() tells when that was impossible.
  explicit FileReplacement(std::string target);
  // Removes the temporary file unless commit() renamed it.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool failed() const { return reason != 0; }
  // The errno of the first failing step (0 while none failed).
  int error() const { return reason; }
  // The system's words for error().
  std::string errorText() const;
  const std::string& targetPath() const { return target; }
  // The temporary file, for writers that open a path themselves (it exists,
  // empty, so they open it without creating another file).
  const std::string& temporaryPath() const { return temporary; }
  // The temporary file's descriptor, open for writing (-1 after a failure
  // or commit()).
  int descriptor() const { return fd; }

  // Appends n bytes; false (with error()) on a short write.
  bool write(const void* data, size_t n);
  // Flushes the temporary file to disk, closes it and renames it over the
  // target. False with error() when any step fails; the target is then
  // untouched and the temporary file gone.
  bool commit();
  // Records a failure of the caller's own writing (errno, or EIO when 0), so
  // that commit() refuses and error() says why.
  void fail(int error);
  // True once commit() had the contents on disk (a failure after that was
  // the rename).
  bool writtenOut() const { return flushed; }

 private:
  std::string target;
  std::string temporary;
  int fd = -1;
  int reason = 0;
  bool committed = false;
  bool flushed = false;
};

// Writes n bytes as the whole new contents of path. False with *error (an
// errno) when the file could not be replaced; the old file is then as it was.
bool replaceFile(const std::string& path, const void* data, size_t n, int* error = nullptr);
