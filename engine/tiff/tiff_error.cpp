/*
 * Holds the code, sub-code and texts of a failure for whoever catches it, and composes
 * printf-style messages to put in them.
 */
#include "engine/tiff/tiff_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

TiffError::TiffError(int32_t code, const std::string& message, const char* extra, int32_t subCode)
    : code_(code), subCode_(subCode), extraText_(extra ? extra : ""), message_(message) {}

// A null message or extra becomes an empty text, since a std::string must not be built from null.
TiffError::TiffError(int32_t code, const char* message, const char* extra, int32_t subCode)
    : code_(code), subCode_(subCode), extraText_(extra ? extra : ""), message_(message ? message : "") {}

const char* TiffError::what() const noexcept { return messageText(); }

const char* TiffError::messageText() const noexcept { return message_.c_str(); }

std::string formatTiffMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One byte more than n, because vsnprintf also writes a terminating zero.
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return text;
}
