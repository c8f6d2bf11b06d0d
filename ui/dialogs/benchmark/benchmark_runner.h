#pragma once
// Runs a benchmark's job on a thread of its own and reports to the thread
// that owns the runner. Every report of a job (log lines, the result, the
// end) is a queued call to the runner, which passes it on as its own signal
// on its thread: a wait for the job (stop(true), the destructor) deals with
// the runner's own queued calls only, never with other objects' events, and
// once it returns nothing of that job arrives later.
//
// Log lines reach every runner registered for the benchmark (most recently
// registered first), through the process-wide runner registry.
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>

class Benchmark;
class BenchmarkRunner;

// The thread of one job. mode 1: best combination search; 2: measurement.
class BenchmarkThread : public QThread {
  Q_OBJECT

 public:
  static constexpr uint32_t kStackSize = 1179648;
  BenchmarkThread(BenchmarkRunner* runner, int mode);

  BenchmarkRunner* runner;
  int mode;

 Q_SIGNALS:
  void jobMeasured(bool gpuErrorOccurred);
  void jobBestParametersDetected(bool gpuErrorOccurred);
  void jobFailed(QString message);

 protected:
  void run() override;
};

class BenchmarkRunner : public QObject {
  Q_OBJECT

 public:
  // benchmark may be null and set later (setBenchmark).
  BenchmarkRunner(QObject* parent, Benchmark* benchmark);
  // Stops and waits for a running job; none of its reports is delivered.
  ~BenchmarkRunner() override;

  // Registers the runner for the benchmark (and no longer for the previous
  // one); ignored while a job runs.
  void setBenchmark(Benchmark* benchmark);
  Benchmark* currentBenchmark() const { return benchmark; }

  void startMeasure();
  void startDetectBestParameters(int searchMode);
  // Stops the job; with wait, returns after the thread has ended and the
  // job's reports, stopped() last, have been delivered.
  void stop(bool wait);
  bool isRunning() const { return thread != nullptr; }

  int searchMode = 0;
  Benchmark* benchmark = nullptr;  // not owned
  // Set by stop() for the running job: it reports no result.
  std::atomic<bool> stopping{false};
  BenchmarkThread* thread = nullptr;

 Q_SIGNALS:
  void bestParametersDetected(bool gpuErrorOccurred);
  void measured(bool gpuErrorOccurred);
  void stopped();
  // The job ended with a failure of the engine instead of a result (out of
  // memory): message says which; no measured() or bestParametersDetected().
  void failed(QString message);
  void logMessage(QString message, bool endCurrentLine);

 private Q_SLOTS:
  void onJobMeasured(bool gpuErrorOccurred);
  void onJobBestParametersDetected(bool gpuErrorOccurred);
  void onJobFailed(QString message);
  void onThreadFinished();

 private:
  friend class Benchmark;
  friend class BenchmarkThread;
  void start(int mode);
  void registerPair();
  void unregisterPair();
  // Ends the thread and waits for it; its reports stay queued.
  void joinThread();
};
