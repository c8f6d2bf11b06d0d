#pragma once
// The TIFF library's one exception. Every failure inside the library is
// thrown by value as a TiffError carrying a numeric code:
//   1 general (codecs, geometry, image data), 1001 out of memory,
//   1004 bad strip size, 3002 directory format, 3003 missing tag,
//   4001..4004 input and output, 5001 header.
#include <cstdint>
#include <exception>
#include <string>

// Text of the 4001 error for a mode text the library does not take (files
// and memory alike); the offending letters follow it.
inline constexpr const char* kInvalidModeText = "Invalid file mode: ";

class TiffError : public std::exception {
 public:
  TiffError(int32_t code, const std::string& message, const char* extra = "", int32_t subCode = 0);
  TiffError(int32_t code, const char* message, const char* extra = "", int32_t subCode = 0);
  ~TiffError() override = default;

  const char* what() const noexcept override;
  virtual const char* messageText() const noexcept;

  int32_t code() const noexcept { return code_; }
  int32_t subCode() const noexcept { return subCode_; }
  const std::string& extraText() const noexcept { return extraText_; }
  const std::string& message() const noexcept { return message_; }

 private:
  int32_t code_;
  int32_t subCode_;
  std::string extraText_;
  std::string message_;
};

// printf-style composition of a message, whole whatever its length.
std::string formatTiffMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
