#pragma once
// Reading the stand-in host's tools' command lines.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/hostsim/host_frame.h"

// A whole decimal number from lo to hi; false for anything else.
inline bool parseInt(const std::string& text, int lo, int hi, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *value = int(v);
  return true;
}

// The pixel format a --format value names: 8, 16 or 32 (float).
inline bool parseFormat(const std::string& text, HostPixelFormat* format) {
  if (text == "8") {
    *format = HostPixelFormat::argb8;
  } else if (text == "16") {
    *format = HostPixelFormat::argb16;
  } else if (text == "32") {
    *format = HostPixelFormat::argbFloat;
  } else {
    return false;
  }
  return true;
}
