#pragma once
// A text of a fixed capacity, built by appending: the device detection
// report. What does not fit is cut at the last whole character that fits,
// and every later append is dropped, so a report never grows without bound
// and the text stays valid UTF-8.
#include <cstddef>

class GPULogText {
 public:
  // Bytes of text the log holds, without its terminating zero.
  static constexpr size_t kCapacity = 16384;

  void clear();
  void append(const char* text);
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* text() const { return buffer_; }
  size_t size() const { return size_; }
  // True once an append did not fit.
  bool cut() const { return cut_; }

 private:
  char buffer_[kCapacity + 1] = {};
  size_t size_ = 0;
  bool cut_ = false;
};

// The detection report, emptied at the start of detection and shown by the
// preferences' GPU troubleshooting dialog.
extern GPULogText GPUDetectionLog;

// Where device failure reports go instead of the error log: the detection
// log while detection runs, null otherwise. Set and cleared by detection on
// its own thread, before any worker uses a device.
extern GPULogText* gpuReportTarget;
