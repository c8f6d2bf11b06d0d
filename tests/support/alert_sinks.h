#pragma once
// Alert sinks for tests: one that records what would have been shown, one
// whose "user" closes an assertion by throwing (so a test can look at the
// state after a refused call), and a scope that installs either; and an
// error-log sink that records the entries while it lives.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/runtime/error_log.h"

namespace vvtest {

struct RecordingAlertSink : AlertSink {
  explicit RecordingAlertSink(bool isInteractive = false) : interactive_(isInteractive) {}
  void show(const char* title, const char* text) override {
    titles.emplace_back(title);
    texts.emplace_back(text);
    if (throwAfter > 0 && static_cast<int>(texts.size()) == throwAfter) throw std::runtime_error("closed");
  }
  bool interactive() const override { return interactive_; }

  std::vector<std::string> titles, texts;
  int throwAfter = 0;  // throw from the Nth alert (0: never)

 private:
  bool interactive_;
};

struct AssertionSeen {
  std::string text;
};

struct ThrowingAlertSink : AlertSink {
  void show(const char*, const char* text) override { throw AssertionSeen{text}; }
  bool interactive() const override { return true; }
};

class ScopedAlertSink {
 public:
  explicit ScopedAlertSink(AlertSink* sink) : previous_(setAlertSink(sink)) {}
  ~ScopedAlertSink() { setAlertSink(previous_); }
  ScopedAlertSink(const ScopedAlertSink&) = delete;
  ScopedAlertSink& operator=(const ScopedAlertSink&) = delete;

 private:
  AlertSink* previous_;
};

// Installs itself as the error log for its lifetime and keeps every entry
// (workers may log at once).
class RecordingLog : public LogSink {
 public:
  RecordingLog() : previous_(setLogSink(this)) {}
  ~RecordingLog() override { setLogSink(previous_); }
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  void write(const char* entry) override {
    std::lock_guard<std::mutex> guard(mutex_);
    entries.emplace_back(entry);
  }
  // All entries joined.
  std::string text() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string joined;
    for (const std::string& e : entries) joined += e;
    return joined;
  }

  std::vector<std::string> entries;  // read once the writers are done

 private:
  LogSink* previous_;
  std::mutex mutex_;
};

}  // namespace vvtest
