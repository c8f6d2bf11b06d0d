#pragma once
// The error log, the blocking alert and the engine's one way of opening files.
//
// Recoverable events go to the log with logError. Conditions that need the
// user go to showErrorAlert, which hands the formatted text to the installed
// AlertSink. With an interactive sink (a message box) the alert blocks until
// the user closes it; with no interface the default sink writes to standard
// error and the log and returns at once.
#include <cstdint>
#include <cstdio>

inline constexpr const char* kErrorLogHeader = "\n----- Vorn Video error log -----\n";
inline constexpr int kMaxLogText = 1023;

// Formats an entry ("Line: %lld\nFunc: %s\nError: %s" with a function and a
// line of 0 or more, else "%s\n"), cut at 1023 characters, and appends it.
void logError(const char* text, const char* function, int64_t line);

// Formats the alert text ("Line: %lld\nFunc: %s\nError: %s\nID1: 0x%llX\nID2: 0x%llX"
// with a function and a line of 0 or more, else "Error: %s\nID1: 0x%llX\nID2: 0x%llX"),
// cut at 1023 characters, and shows it.
void showErrorAlert(const char* title, const char* text, const char* function, int64_t line,
                    uint64_t id1, uint64_t id2);
// The same; true when a user closed the alert (false where nobody could).
bool showErrorAlertAnswered(const char* title, const char* text, const char* function, int64_t line,
                            uint64_t id1, uint64_t id2);

// fopen; null when the file cannot be opened.
FILE* openFile(const char* path, const char* mode);

// Where log entries go. The default writes to standard output, or appends to
// the file named by VV_ERROR_LOG when that is set; the header is written
// once, when the log is first used.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const char* entry) = 0;
};
// Installs a sink (null restores the default); returns the previous one.
LogSink* setLogSink(LogSink* sink);

// Where alerts go.
class AlertSink {
 public:
  virtual ~AlertSink() = default;
  // Shows the formatted alert; an interactive sink returns when the user closed it.
  virtual void show(const char* title, const char* text) = 0;
  // True when show() waits for a user. Repeated assertions and out-of-memory
  // retries then go on for as long as it takes; otherwise they are bounded.
  virtual bool interactive() const = 0;
  // Shows the alert; true when a user closed it. A sink whose answer
  // depends on the call (a box that cannot always be put up) overrides it.
  virtual bool showAnswered(const char* title, const char* text) {
    show(title, text);
    return interactive();
  }
};
// Installs a sink (null restores the default); returns the previous one.
AlertSink* setAlertSink(AlertSink* sink);
AlertSink* currentAlertSink();

// An internal consistency failure: shows the alert under "Assertion failed!"
// (no line, no function) again each time it is closed, so the thread never
// continues. With no user to close it, the message is logged and the process
// aborts.
[[noreturn]] void repeatedAssertion(const char* message, uint64_t id1, uint64_t id2);

// Alerts that come again and again (the out-of-memory alert of every
// failing block and retry) where nobody can answer them: while a gathering
// scope is open (a host render), each such alert is written once when the
// last open scope closes, with the number of times it came, instead of once
// for every time. Scopes may be open on several threads at once; an alert
// comes from any thread. Where somebody can answer, alerts show as always.
class RepeatedAlertGathering {
 public:
  RepeatedAlertGathering();
  ~RepeatedAlertGathering();
  RepeatedAlertGathering(const RepeatedAlertGathering&) = delete;
  RepeatedAlertGathering& operator=(const RepeatedAlertGathering&) = delete;
};
// showErrorAlertAnswered for such an alert: alerts of one title, function
// and line count as the same; a gathered alert answers false (nobody).
bool showRepeatableAlert(const char* title, const char* text, const char* function, int64_t line, uint64_t id1,
                         uint64_t id2);

// After an alert that asks the user to make memory available: true to retry.
// Always true when a user closed the alert; otherwise the retries are bounded
// (attempt counts the alerts shown so far, from 0: ten retries 100 ms apart),
// after which the answer is false and the caller fails.
bool retryAfterAlert(int attempt, bool userAnswered);
