#pragma once
// Small text helpers of the engine's file formats.
#include <cstdint>

// Points just past the path's last "." (a dot in a folder name counts too),
// or at its terminating zero when there is none; nothing is copied.
const char* fileExtensionOf(const char* path);

// Converts a zero-terminated text in place from the multibyte encoding of the
// user's locale (as named by the environment) to UTF-8. At most capacity - 1
// characters are decoded and at most capacity - 1 bytes written, whole
// characters only; the result is zero-terminated. The conversion uses a
// thread-local locale, so the process's locale never changes and other
// threads are unaffected. A text that is not valid in that encoding, or a
// locale that is not installed, leaves the text as it is.
void localeToUtf8(char* text, int64_t capacity);
