/*
 * Appends text to a fixed buffer under one rule: size_ counts the bytes before the terminating
 * zero, and once cut_ is set nothing more goes in until clear().
 */
#include "gpu/device/gpu_log_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

GPULogText GPUDetectionLog;
GPULogText* gpuReportTarget = nullptr;

void GPULogText::clear() {
  size_ = 0;
  cut_ = false;
  buffer_[0] = '\0';
}

void GPULogText::append(const char* text) {
  if (!text || cut_) return;
  size_t length = std::strlen(text);
  const size_t room = kCapacity - size_;
  if (length > room) {
    // With room for 2 bytes and a text of "a" plus a three-byte character, length falls from 2 to
    // 1 and only "a" is kept.
    length = room;
    // Back off to the start of a character: never keep a partial UTF-8 sequence.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) --length;
    cut_ = true;
  }
  std::memcpy(buffer_ + size_, text, length);
  size_ += length;
  buffer_[size_] = '\0';
}

void GPULogText::appendFormat(const char* format, ...) {
  if (cut_) return;
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  append(line);
}
