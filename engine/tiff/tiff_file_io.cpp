/*
 * Carries out the handle's operations with POSIX calls on a descriptor field that belongs to the
 * owner. Both transfer loops repeat short or interrupted system calls, and close writes -1 into
 * the shared field, after which the other methods answer -1, or 0 for the size.
 */
#include "engine/tiff/tiff_file_io.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int32_t TiffFileIO::read(void* to, int32_t n) {
  if (n < 0 || *descriptor_ < 0) return -1;
  char* out = static_cast<char*>(to);
  int32_t done = 0;
  // A single call may deliver less than asked, so the loop goes on until n bytes or the end of the
  // file. An error midway answers -1, even if earlier rounds moved bytes.
  while (done < n) {
    const ssize_t got = ::read(*descriptor_, out + done, static_cast<size_t>(n - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t TiffFileIO::write(const void* from, int32_t n) {
  if (n < 0 || *descriptor_ < 0) return -1;
  const char* in = static_cast<const char*>(from);
  int32_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(*descriptor_, in + done, static_cast<size_t>(n - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  return done;
}

int64_t TiffFileIO::seek(int64_t offset, int32_t whence) {
  if (*descriptor_ < 0) return -1;
  // A whence other than 1 or 2 counts from the start.
  int how = SEEK_SET;
  if (whence == 1) how = SEEK_CUR;
  if (whence == 2) how = SEEK_END;
  return static_cast<int64_t>(::lseek(*descriptor_, static_cast<off_t>(offset), how));
}

int64_t TiffFileIO::size() {
  struct stat info {};
  if (*descriptor_ < 0 || ::fstat(*descriptor_, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

void TiffFileIO::close() {
  if (*descriptor_ < 0) return;
  const int result = ::close(*descriptor_);
  *descriptor_ = -1;
  if (result != 0) throw TiffError(4001, std::string("Could not close file: ") + owner()->fileName());
}
