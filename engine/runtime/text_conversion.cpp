/*
 * Finds file extensions and re-encodes locale text as UTF-8 in the caller's buffer. The conversion
 * first decodes the whole text into a temporary wide copy, so writing the longer UTF-8 forms over
 * the source cannot destroy characters still to be read.
 */
#include "engine/runtime/text_conversion.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>

#include "engine/runtime/allocator.h"

namespace {

constexpr uint32_t kWideBufferCode = 0xB7A2C935u;

// Bytes of the UTF-8 form of c (invalid code points become U+FFFD).
int utf8Encode(uint32_t c, char out[4]) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

const char* fileExtensionOf(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strrchr(path, '.');
  // "a.tar.gz" gives "gz", and "name" gives an empty string.
  return dot ? dot + 1 : path + std::strlen(path);
}

void localeToUtf8(char* text, int64_t capacity) {
  if (!text || capacity < 1) return;
  const size_t limit = static_cast<size_t>(capacity - 1);
  // Never read past the buffer, even when the text lacks its terminator.
  if (!std::memchr(text, 0, static_cast<size_t>(capacity))) text[limit] = 0;

  locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!userLocale) return;
  wchar_t* wide = static_cast<wchar_t*>(
      Malloc(capacity * static_cast<int64_t>(sizeof(wchar_t)), kWideBufferCode));

  // Switches this thread only, and switches back before the locale is freed, as a locale in use
  // must not be freed.
  locale_t previous = uselocale(userLocale);
  // No terminator is written when limit characters are reached, so the loop below relies on count
  // alone.
  size_t count = std::mbstowcs(wide, text, limit);
  uselocale(previous);
  freelocale(userLocale);

  if (count != static_cast<size_t>(-1)) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      char bytes[4];
      int k = utf8Encode(static_cast<uint32_t>(wide[i]), bytes);
      // Stops before a character that would not fit whole, which leaves room for the terminator.
      if (out + static_cast<size_t>(k) > limit) break;
      std::memcpy(text + out, bytes, static_cast<size_t>(k));
      out += static_cast<size_t>(k);
    }
    text[out] = 0;
  }
  freeMemory(wide);
}
