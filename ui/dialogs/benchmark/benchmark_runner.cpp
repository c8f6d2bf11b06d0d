#include "ui/dialogs/benchmark/benchmark_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <map>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/vi_static.h"
#include "host/application_shell.h"
#include "ui/dialogs/benchmark/benchmark.h"

namespace {

using RunnerRegistry = std::multimap<Benchmark*, BenchmarkRunner*>;
VIStatic<RunnerRegistry> benchmarkRunnerRegistry{1000, 0x42454E4352454749ull};
VIStatic<VICommonCriticalSection> benchmarkRunnerRegistryLock{1000, 0x42454E43524C434Bull};

// A job posts its reports while holding the registry lock, and the runner's
// thread takes the lock before it uses one: everything the job did before a
// report is then ordered before its use, also for the thread checker, which
// cannot see the lock inside Qt's event queue.
void awaitReportPosted() { CriticalSectionLock hold(*benchmarkRunnerRegistryLock); }

}  // namespace

BenchmarkThread::BenchmarkThread(BenchmarkRunner* owner, int jobMode) : QThread(owner), runner(owner), mode(jobMode) {
  setStackSize(kStackSize);
  connect(this, &QThread::finished, runner, &BenchmarkRunner::onThreadFinished, Qt::QueuedConnection);
  connect(this, &BenchmarkThread::jobMeasured, runner, &BenchmarkRunner::onJobMeasured, Qt::QueuedConnection);
  connect(this, &BenchmarkThread::jobBestParametersDetected, runner, &BenchmarkRunner::onJobBestParametersDetected,
          Qt::QueuedConnection);
  connect(this, &BenchmarkThread::jobFailed, runner, &BenchmarkRunner::onJobFailed, Qt::QueuedConnection);
}

void BenchmarkThread::run() {
  Benchmark* benchmark = runner->benchmark;
  if (!benchmark) return;
  // The jobs answer what the engine throws themselves (a failed job); a
  // log line or a report that cannot be made for want of memory ends the
  // job without its report rather than the host.
  try {
    if (mode == 2) {
      benchmark->measure();
    } else if (mode == 1) {
      benchmark->detectBestParameters(Benchmark::logToRunners, kProductBanner, runner->searchMode);
    } else {
      return;
    }
    if (benchmark->stopRequested.load() || runner->stopping.load()) return;
    CriticalSectionLock hold(*benchmarkRunnerRegistryLock);
    if (benchmark->jobFailed.load())
      Q_EMIT jobFailed(QString::fromLocal8Bit(benchmark->failureText.c_str()));
    else if (mode == 2)
      Q_EMIT jobMeasured(benchmark->gpuErrorOccurred.load());
    else
      Q_EMIT jobBestParametersDetected(benchmark->gpuErrorOccurred.load());
  } catch (...) {
  }
}

BenchmarkRunner::BenchmarkRunner(QObject* parent, Benchmark* job) : QObject(parent), benchmark(job) {
  if (benchmark) registerPair();
}

BenchmarkRunner::~BenchmarkRunner() {
  if (thread) {
    stopping.store(true);
    joinThread();
  }
  unregisterPair();
  // Reports of the ended job (and log lines of other runners' jobs) are dropped.
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
  delete thread;
  thread = nullptr;
}

void BenchmarkRunner::registerPair() {
  CriticalSectionLock hold(*benchmarkRunnerRegistryLock);
  RunnerRegistry& registry = *benchmarkRunnerRegistry;
  // Before the pairs already there: the newest runner comes first.
  registry.emplace_hint(registry.lower_bound(benchmark), benchmark, this);
}

void BenchmarkRunner::unregisterPair() {
  CriticalSectionLock hold(*benchmarkRunnerRegistryLock);
  RunnerRegistry& registry = *benchmarkRunnerRegistry;
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second == this)
      it = registry.erase(it);
    else
      ++it;
  }
}

void BenchmarkRunner::setBenchmark(Benchmark* job) {
  if (thread || job == benchmark) return;
  unregisterPair();
  benchmark = job;
  if (benchmark) registerPair();
}

void BenchmarkRunner::start(int mode) {
  if (thread || !benchmark) return;
  stopping.store(false);
  thread = new BenchmarkThread(this, mode);
  thread->start(QThread::InheritPriority);
}

void BenchmarkRunner::startMeasure() { start(2); }

void BenchmarkRunner::startDetectBestParameters(int mode) {
  if (thread || !benchmark) return;
  searchMode = mode;
  start(1);
}

void BenchmarkRunner::joinThread() {
  if (!thread) return;
  // A job clears the benchmark's stop request when it begins: a stop that
  // came before that would be lost, so it is repeated until the thread ends.
  for (;;) {
    if (stopping.load() && benchmark) benchmark->stop();
    if (thread->wait(10)) break;
  }
}

void BenchmarkRunner::stop(bool wait) {
  if (!thread) return;
  stopping.store(true);
  if (benchmark) benchmark->stop();
  if (!wait) return;
  joinThread();
  // The job's reports, onThreadFinished (and so stopped()) last.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void BenchmarkRunner::onJobMeasured(bool gpuErrorOccurred) {
  awaitReportPosted();
  Q_EMIT measured(gpuErrorOccurred);
}

void BenchmarkRunner::onJobBestParametersDetected(bool gpuErrorOccurred) {
  awaitReportPosted();
  Q_EMIT bestParametersDetected(gpuErrorOccurred);
}

void BenchmarkRunner::onJobFailed(QString message) {
  awaitReportPosted();
  Q_EMIT failed(message);
}

void BenchmarkRunner::onThreadFinished() {
  if (!thread) return;
  thread->wait();
  delete thread;
  thread = nullptr;
  Q_EMIT stopped();
}

void Benchmark::logToRunners(Benchmark* benchmark, const std::string& text, bool endLine) {
  const QString message = QString::fromLocal8Bit(text.data(), static_cast<int>(text.size()));
  CriticalSectionLock hold(*benchmarkRunnerRegistryLock);
  auto range = benchmarkRunnerRegistry->equal_range(benchmark);
  for (auto it = range.first; it != range.second; ++it) {
    BenchmarkRunner* runner = it->second;
    QMetaObject::invokeMethod(
        runner,
        [runner, message, endLine] {
          awaitReportPosted();
          Q_EMIT runner->logMessage(message, endLine);
        },
        Qt::QueuedConnection);
  }
}
