/*
 * Tests how errors become text and where that text goes. Formatting, alerts and retry rules are
 * checked in the test process with recording logs and sinks. The default log picks its target from
 * the environment and writes its header once per process, so those tests set the variable first
 * and then read the output of a fresh child. Whether a user can answer decides the rest: with one,
 * alerts repeat and retries go on; without one, assertions abort, retries are limited and repeats
 * within a render are gathered.
 */
#include "engine/runtime/error_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "tests/support/alert_sinks.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_child.h"
#include "tests/support/unusable_path.h"

namespace {

using vvtest::RecordingAlertSink;

class ErrorLog : public ::testing::Test {
 protected:
  vvtest::RecordingLog log;
};

TEST_F(ErrorLog, EntryFormats) {
  struct Case {
    const char* text;
    const char* function;
    int64_t line;
    const char* expected;
  } cases[] = {
      {"bad tile", "filterFrame", 57, "Line: 57\nFunc: filterFrame\nError: bad tile"},
      {"bad tile", "filterFrame", 0, "Line: 0\nFunc: filterFrame\nError: bad tile"},
      {"bad tile", nullptr, 57, "bad tile\n"},
      {"bad tile", "filterFrame", -1, "bad tile\n"},
      {nullptr, nullptr, -1, "\n"},
  };
  for (const Case& c : cases) logError(c.text, c.function, c.line);
  ASSERT_EQ(log.entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(log.entries[i], cases[i].expected) << i;
}

TEST_F(ErrorLog, LongEntriesAreCutAt1023Characters) {
  std::string text(2000, 'x');
  logError(text.c_str(), nullptr, -1);
  logError(text.c_str(), "f", 1);
  ASSERT_EQ(log.entries.size(), 2u);
  // The line end that short plain entries carry is cut off along with the rest.
  EXPECT_EQ(log.entries[0], std::string(1023, 'x'));
  EXPECT_EQ(log.entries[1].size(), 1023u);
  // The limit covers the prefix too: "Line: 1\nFunc: f\nError: " takes 23 characters, which leaves
  // 1000 for the text.
  EXPECT_EQ(log.entries[1], ("Line: 1\nFunc: f\nError: " + text).substr(0, 1023));
}

TEST_F(ErrorLog, ConcurrentEntriesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) logError("entry", "worker", i);
    });
  for (auto& t : threads) t.join();
  // 8 threads with 200 entries each. A lost entry changes the count, and a mixed one would likely
  // not begin with "Line: ".
  ASSERT_EQ(log.entries.size(), 1600u);
  for (const std::string& e : log.entries) EXPECT_EQ(e.rfind("Line: ", 0), 0u);
}

VV_TEST_CHILD(defaultLog) {
  logError("first", nullptr, -1);
  logError("second", "run", 3);
  logError("third", "run", 4);
  return 0;
}

// Each entry on lines of its own: one that has no line end gets one, so
// that entries never run together.
constexpr const char* kEntries = "first\nLine: 3\nFunc: run\nError: second\nLine: 4\nFunc: run\nError: third\n";

TEST(DefaultErrorLog, WritesTheHeaderOnceToStandardOutput) {
  // Children inherit the environment, so a variable set by the caller's shell would send the log
  // to a file instead.
  unsetenv("VV_ERROR_LOG");
  std::string out = vvtest::runChild("defaultLog");
  EXPECT_EQ(out, std::string(kErrorLogHeader).append(kEntries));
}

TEST(DefaultErrorLog, AppendsToTheFileNamedByTheEnvironment) {
  // The process id keeps test runs going on side by side out of each other's file.
  std::string path = ::testing::TempDir() + "/vv_error_log_test_" + std::to_string(getpid()) + ".txt";
  { std::ofstream(path) << "earlier\n"; }
  setenv("VV_ERROR_LOG", path.c_str(), 1);
  std::string out = vvtest::runChild("defaultLog");
  unsetenv("VV_ERROR_LOG");
  // With a file named, nothing goes to standard output.
  EXPECT_EQ(out, "");
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  // The header is written once per process, even when the file already has content, and follows
  // what was there.
  EXPECT_EQ(content.str(), std::string("earlier\n") + kErrorLogHeader + kEntries);
  std::remove(path.c_str());
}

// The log's disk runs full: what the log held stays, and the failure is
// announced once on standard error (here joined to the output).
VV_TEST_CHILD(logOnFullDisk) {
  // Joins standard error to standard output, which is what the parent captures; the notice is
  // looked for there.
  dup2(1, 2);
  const std::string folder = std::getenv("VV_FULL_DISK_FOLDER");
  vvtest::FullDisk disk(folder, 0);
  const std::string path = folder + "/errors.log";
  { std::ofstream(path) << "earlier\n"; }
  setenv("VV_ERROR_LOG", path.c_str(), 1);
  // The exit codes tell the cases apart: 10 means the disk could not be filled, 11 that the log's
  // earlier content was lost.
  if (!disk.runFull(64)) return 10;
  // Many entries, so that writing fails again and again while the notice may come only once.
  for (int i = 0; i < 200; ++i) logError(std::string(100, 'e').c_str(), "run", i);
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  return first == "earlier" ? 0 : 11;
}

TEST(DefaultErrorLog, AFullDiskIsAnnouncedOnceAndKeepsTheLog) {
  // mkdtemp fills in the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/vv_log_full_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("VV_FULL_DISK_FOLDER", pattern, 1);
  int exitCode = -1;
  const std::string out = vvtest::runChild("logOnFullDisk", &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  const std::string notice = "the error log cannot be written";
  const size_t at = out.find(notice);
  EXPECT_NE(at, std::string::npos) << out;
  // Searching on from just behind the first match finds a second notice if there is one.
  EXPECT_EQ(out.find(notice, at + 1), std::string::npos) << out;
  // The file goes first, because rmdir removes only empty folders.
  std::remove((std::string(pattern) + "/errors.log").c_str());
  rmdir(pattern);
}

VV_TEST_CHILD(defaultAlert) {
  // The default sink must say that nobody can answer, or callers would repeat alerts without end.
  if (currentAlertSink()->interactive()) return 1;
  showErrorAlert("Vorn Video", "Error: FD9AE0", nullptr, -1, 0, 0);
  return 0;  // did not wait for anyone
}

TEST(DefaultAlertSink, LogsWithoutWaiting) {
  unsetenv("VV_ERROR_LOG");
  int exitCode = -1;
  std::string out = vvtest::runChild("defaultAlert", &exitCode);
  EXPECT_EQ(exitCode, 0);
  // The sink writes the title and the text through the log, so the log's header comes first.
  // Without a function and a line, the text has no "Line" and "Func" part.
  EXPECT_EQ(out, std::string(kErrorLogHeader).append("Vorn Video\nError: Error: FD9AE0\nID1: 0x0\nID2: 0x0\n"));
}

class Alerts : public ::testing::Test {
 protected:
  void install(AlertSink* sink) { previous_ = setAlertSink(sink); }
  void TearDown() override {
    // Stays out of the way in tests that never call install, such as those of the retry rules.
    if (previous_) setAlertSink(previous_);
  }

 private:
  AlertSink* previous_ = nullptr;
};

TEST_F(Alerts, TextCarriesBothIdentifiers) {
  RecordingAlertSink sink;
  install(&sink);
  EXPECT_EQ(currentAlertSink(), &sink);
  showErrorAlert("Assertion failed!", "VIStatic not initialized", nullptr, -1, 0x31A46B14, 16);
  showErrorAlert("Error!", "Out of memory", "Malloc", 120, 0xABCDEF0123456789ull, 0);
  std::string text(2000, 'y');
  showErrorAlert("Error!", text.c_str(), nullptr, -1, 1, 2);
  ASSERT_EQ(sink.texts.size(), 3u);
  EXPECT_EQ(sink.titles[0], "Assertion failed!");
  // Identifiers appear in upper-case hex without leading zeros: 16 becomes 0x10.
  EXPECT_EQ(sink.texts[0], "Error: VIStatic not initialized\nID1: 0x31A46B14\nID2: 0x10");
  EXPECT_EQ(sink.texts[1], "Line: 120\nFunc: Malloc\nError: Out of memory\nID1: 0xABCDEF0123456789\nID2: 0x0");
  // The cut at 1023 characters applies to the whole text, so a long message pushes out the
  // identifiers at its end.
  EXPECT_EQ(sink.texts[2], ("Error: " + text).substr(0, 1023));
}

TEST_F(Alerts, InteractiveAssertionShowsAgainEachTimeItIsClosed) {
  RecordingAlertSink sink(true);
  // The third alert is still recorded before the sink throws, hence three texts below.
  sink.throwAfter = 3;  // the only way out of the loop for a test
  install(&sink);
  EXPECT_THROW(repeatedAssertion("numStaticsF out of range", 0x5501F2A1, 7), std::runtime_error);
  ASSERT_EQ(sink.texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.titles[i], "Assertion failed!");
    EXPECT_EQ(sink.texts[i], "Error: numStaticsF out of range\nID1: 0x5501F2A1\nID2: 0x7");
  }
}

TEST_F(Alerts, InteractiveRetriesNeverEnd) {
  EXPECT_TRUE(retryAfterAlert(0, true));
  // With a user there is no upper limit, whatever the attempt number.
  EXPECT_TRUE(retryAfterAlert(1000000, true));
}

using AlertsDeathTest = Alerts;

TEST_F(AlertsDeathTest, WithoutAUserAssertionsAbort) {
  // EXPECT_EXIT runs the call in a process of its own and checks both the signal and the message
  // on standard error.
  EXPECT_EXIT(repeatedAssertion("Global object already destroyed", 0x59E19A10, 0x55),
              ::testing::KilledBySignal(SIGABRT), "Global object already destroyed");
}

TEST_F(Alerts, WithoutAUserRetriesAreBounded) {
  // Attempts are numbered from 0, so 0 to 9 allow ten retries and 10 is refused.
  EXPECT_TRUE(retryAfterAlert(0, false));
  EXPECT_TRUE(retryAfterAlert(9, false));
  // The caller then fails; the process lives on.
  EXPECT_FALSE(retryAfterAlert(10, false));
}

// The out-of-memory alert of every failing block and retry, where nobody
// can answer: within a render (a gathering scope, also two overlapping
// ones) each alert is written once, when the last scope closes, with its
// count; outside a render, and where a user answers, each one shows.
TEST_F(Alerts, RepeatsWithinARenderAreWrittenOnceWithTheirCount) {
  for (bool user : {false, true}) {
    SCOPED_TRACE(user ? "a user answers" : "nobody answers");
    RecordingAlertSink sink(user);
    install(&sink);
    {
      RepeatedAlertGathering render;
      // An optional, so that this scope can be closed while the other is still open.
      std::optional<RepeatedAlertGathering> otherClip(std::in_place);
      // The five texts differ, but title, function, line and identifiers agree, which makes them
      // one alert. The first text, "block 0", is the one kept. The return value tells whether a
      // user answered.
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(showRepeatableAlert("Error!", ("block " + std::to_string(i)).c_str(), "Malloc", 280, 0, 0), user);
      showRepeatableAlert("Error!", "another site", "Other", 7, 1, 2);
      // Closing one of two scopes must write nothing yet. With a user the six alerts have already
      // been shown.
      otherClip.reset();
      EXPECT_EQ(sink.texts.size(), user ? 6u : 0u);  // held while a scope is open
    }
    if (user) {
      EXPECT_EQ(sink.texts.size(), 6u);
      continue;
    }
    ASSERT_EQ(sink.texts.size(), 2u);
    EXPECT_EQ(sink.titles[0], "Error!");
    EXPECT_EQ(sink.texts[0],
              "Line: 280\nFunc: Malloc\nError: block 0\nID1: 0x0\nID2: 0x0\n(The same alert came 5 times.)");
    // An alert that came once is written without the line giving a count, and after the one that
    // came before it.
    EXPECT_EQ(sink.texts[1], "Line: 7\nFunc: Other\nError: another site\nID1: 0x1\nID2: 0x2");
    // Outside a render: as it comes.
    EXPECT_FALSE(showRepeatableAlert("Error!", "later", "Malloc", 280, 0, 0));
    // With no scope open the alert is written at once, even though one from the same place was
    // gathered before.
    EXPECT_EQ(sink.texts.size(), 3u);
  }
}

TEST(OpenFile, OpensOrReturnsNull) {
  std::string path = ::testing::TempDir() + "/vv_open_file_test_" + std::to_string(getpid()) + ".bin";
  FILE* out = openFile(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("abc", out);
  std::fclose(out);
  FILE* in = openFile(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The fourth byte stays zero and ends the string after the three bytes read.
  char buf[4] = {};
  EXPECT_EQ(std::fread(buf, 1, 3, in), 3u);
  EXPECT_STREQ(buf, "abc");
  std::fclose(in);
  std::remove(path.c_str());
  // The file was just removed, so opening it for reading fails.
  EXPECT_EQ(openFile(path.c_str(), "rb"), nullptr);
  const vvtest::UnusablePath unusable;
  // Mode "wb" would create a file that does not exist, so a failure here takes a path where none
  // can be created.
  EXPECT_EQ(openFile(unusable.underFile("x").c_str(), "wb"), nullptr);
  EXPECT_EQ(openFile(nullptr, "rb"), nullptr);
}

}  // namespace
