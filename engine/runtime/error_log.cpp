#include "engine/runtime/error_log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/runtime/critical_section.h"

namespace {

// A static object that is never destroyed, so alerts and log entries made
// while the process exits (global objects are destroyed last) stay valid.
template <class T>
union NoDestroy {
  constexpr NoDestroy() : value() {}
  ~NoDestroy() {}
  T value;
};

// Standard output, or the file named by VV_ERROR_LOG (appended to); the
// header goes out once, before the first entry.
class DefaultLogSink final : public LogSink {
 public:
  void write(const char* entry) override {
    if (!started_) {
      started_ = true;
      const char* path = std::getenv("VV_ERROR_LOG");
      if (path && *path) file_ = openFile(path, "a");
      if (!file_) file_ = stdout;
      std::fputs(kErrorLogHeader, file_);
    }
    // An entry without a line end of its own gets one here, so that the
    // next entry, or the program's next line, does not run on after it.
    const size_t length = std::strlen(entry);
    const bool written = std::fputs(entry, file_) >= 0 &&
                         (length == 0 || entry[length - 1] == '\n' || std::fputc('\n', file_) != EOF);
    if ((std::fflush(file_) != 0 || !written) && !failureReported_) {
      // The log is only ever appended to, so what it holds stays; the
      // entries it could not take are announced once where the user sees them.
      failureReported_ = true;
      const int reason = errno;
      std::fprintf(stderr, "Vorn Video: the error log cannot be written (%s); further entries may be lost.\n",
                   std::strerror(reason != 0 ? reason : EIO));
      std::fflush(stderr);
    }
  }

 private:
  bool started_ = false;
  bool failureReported_ = false;
  FILE* file_ = nullptr;
};

// No interface: standard error and the log, never waiting.
class DefaultAlertSink final : public AlertSink {
 public:
  void show(const char* title, const char* text) override {
    std::fprintf(stderr, "%s\n%s\n", title, text);
    std::fflush(stderr);
    char entry[2 * kMaxLogText + 2];  // logError cuts it to the entry limit
    std::snprintf(entry, sizeof entry, "%s\n%s", title, text);
    logError(entry, nullptr, -1);
  }
  bool interactive() const override { return false; }
};

constinit NoDestroy<DefaultLogSink> gDefaultLogSink;
constinit NoDestroy<DefaultAlertSink> gDefaultAlertSink;
constinit std::atomic<LogSink*> gLogSink{nullptr};      // null: the default
constinit std::atomic<AlertSink*> gAlertSink{nullptr};  // null: the default
// Serialises writes to the log, so entries of two threads never mix.
constinit VICommonCriticalSection gLogLock;

constexpr int kNonInteractiveRetries = 10;
constexpr int64_t kRetryPauseMs = 100;

LogSink* currentLogSink() {
  LogSink* sink = gLogSink.load(std::memory_order_acquire);
  return sink ? sink : &gDefaultLogSink.value;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

[[noreturn]] void abortWith(const char* message) {
  logError(message, nullptr, -1);
  std::fprintf(stderr, "Fatal: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

std::string formatAlert(const char* text, const char* function, int64_t line, uint64_t id1, uint64_t id2) {
  char alert[kMaxLogText + 1];
  if (function && line >= 0)
    std::snprintf(alert, sizeof alert, "Line: %lld\nFunc: %s\nError: %s\nID1: 0x%llX\nID2: 0x%llX",
                  static_cast<long long>(line), function, orEmpty(text), static_cast<unsigned long long>(id1),
                  static_cast<unsigned long long>(id2));
  else
    std::snprintf(alert, sizeof alert, "Error: %s\nID1: 0x%llX\nID2: 0x%llX", orEmpty(text),
                  static_cast<unsigned long long>(id1), static_cast<unsigned long long>(id2));
  return alert;
}

}  // namespace

void logError(const char* text, const char* function, int64_t line) {
  char entry[kMaxLogText + 1];  // snprintf cuts at 1023 characters
  if (function && line >= 0)
    std::snprintf(entry, sizeof entry, "Line: %lld\nFunc: %s\nError: %s", static_cast<long long>(line), function,
                  orEmpty(text));
  else
    std::snprintf(entry, sizeof entry, "%s\n", orEmpty(text));
  CriticalSectionLock hold(gLogLock);
  currentLogSink()->write(entry);
}

void showErrorAlert(const char* title, const char* text, const char* function, int64_t line, uint64_t id1,
                    uint64_t id2) {
  showErrorAlertAnswered(title, text, function, line, id1, id2);
}

bool showErrorAlertAnswered(const char* title, const char* text, const char* function, int64_t line, uint64_t id1,
                            uint64_t id2) {
  const std::string alert = formatAlert(text, function, line, id1, id2);
  return currentAlertSink()->showAnswered(orEmpty(title), alert.c_str());
}

FILE* openFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(path, mode);
}

LogSink* setLogSink(LogSink* sink) {
  CriticalSectionLock hold(gLogLock);  // never swap under a running write
  LogSink* previous = gLogSink.exchange(sink, std::memory_order_acq_rel);
  return previous ? previous : &gDefaultLogSink.value;
}

AlertSink* setAlertSink(AlertSink* sink) {
  AlertSink* previous = gAlertSink.exchange(sink, std::memory_order_acq_rel);
  return previous ? previous : &gDefaultAlertSink.value;
}

AlertSink* currentAlertSink() {
  AlertSink* sink = gAlertSink.load(std::memory_order_acquire);
  return sink ? sink : &gDefaultAlertSink.value;
}

namespace {

// The alerts gathered while scopes are open, in the order they first came.
struct GatheredAlert {
  std::string title;
  std::string function;
  int64_t line;
  std::string firstText;  // formatted
  int count;
};

struct AlertGathering {
  std::mutex mutex;
  int openScopes = 0;
  std::vector<GatheredAlert> alerts;
};

AlertGathering& alertGathering() {
  static AlertGathering* gathering = new AlertGathering();  // used until the process ends
  return *gathering;
}

}  // namespace

RepeatedAlertGathering::RepeatedAlertGathering() {
  AlertGathering& g = alertGathering();
  std::lock_guard<std::mutex> hold(g.mutex);
  ++g.openScopes;
}

RepeatedAlertGathering::~RepeatedAlertGathering() {
  AlertGathering& g = alertGathering();
  std::vector<GatheredAlert> gathered;
  {
    std::lock_guard<std::mutex> hold(g.mutex);
    if (--g.openScopes > 0) return;
    gathered.swap(g.alerts);
  }
  // Often reached while an out-of-memory failure unwinds: nothing may throw.
  try {
    for (const GatheredAlert& alert : gathered) {
      std::string text = alert.firstText;
      if (alert.count > 1) text += "\n(The same alert came " + std::to_string(alert.count) + " times.)";
      currentAlertSink()->showAnswered(alert.title.c_str(), text.c_str());
    }
  } catch (...) {
  }
}

bool showRepeatableAlert(const char* title, const char* text, const char* function, int64_t line, uint64_t id1,
                         uint64_t id2) {
  AlertGathering& g = alertGathering();
  if (!currentAlertSink()->interactive()) {
    try {
      std::lock_guard<std::mutex> hold(g.mutex);
      if (g.openScopes > 0) {
        for (GatheredAlert& alert : g.alerts)
          if (alert.title == orEmpty(title) && alert.function == orEmpty(function) && alert.line == line) {
            ++alert.count;
            return false;
          }
        g.alerts.push_back(
            {orEmpty(title), orEmpty(function), line, formatAlert(text, function, line, id1, id2), 1});
        return false;
      }
    } catch (...) {
      // No room to gather it: it is shown as it comes.
    }
  }
  return showErrorAlertAnswered(title, text, function, line, id1, id2);
}

void repeatedAssertion(const char* message, uint64_t id1, uint64_t id2) {
  for (;;) {
    if (!showErrorAlertAnswered("Assertion failed!", message, nullptr, -1, id1, id2)) abortWith(message);
  }
}

bool retryAfterAlert(int attempt, bool userAnswered) {
  if (userAnswered) return true;
  if (attempt < kNonInteractiveRetries) {
    sleepMs(kRetryPauseMs);
    return true;
  }
  return false;
}
