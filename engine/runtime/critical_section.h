#pragma once
// Recursive spin locks, the spin semaphore and the thread primitives they
// rest on. The engine uses no operating-system mutex: locks guard short
// sections, so spinning with yields beats a kernel wait.
#include <atomic>
#include <cstdint>
#include <pthread.h>

// Sequentially consistent fetch-and-add; returns the value before the add.
int64_t atomicAdd(int64_t* target, int64_t delta);
// Atomic load of a counter that others change with atomicAdd.
int64_t atomicLoad(const int64_t* target);
// Gives up the processor.
void yieldThread();
// Sleeps for the whole seconds and the remaining nanoseconds; an interrupted
// sleep is not resumed.
void sleepMs(int64_t milliseconds);
pthread_t currentThreadId();

// Recursive spin lock that waits without limit.
class VICommonCriticalSection {
 public:
  void init();
  void enter();
  bool tryEnter();
  void leave();
  // Destroy-time check: alerts "Error: FD9AE0" when the lock is still in use.
  void checkReleased();

  int64_t lockWord = 0;               // changed only by atomicAdd
  std::atomic<pthread_t> owner{0};    // read by every entering thread
  int64_t depth = 0;                  // re-entries beyond the first
};

// Recursive spin lock whose enter takes a time-out in milliseconds.
class VICriticalSectionChecked {
 public:
  void init();
  // True when the calling thread now holds the lock; false when the time-out
  // expired. Timeout 0 means no waiting.
  bool enter(int64_t timeoutMs);
  void leave();
  // Destroy-time check: alerts "Error: 9AB770" when the lock is still in use.
  void checkReleased();

  int64_t lockWord = 0;
  std::atomic<pthread_t> owner{0};
  int64_t depth = 0;
};

// Counting semaphore: at most `limit` threads hold a slot at once.
class SpinSemaphore {
 public:
  void init(int64_t limit);
  void acquire();
  void release();
  // Alerts "Error: FD9AE1" when slots are still taken.
  void checkReleased();

  int64_t count = 0;  // slots taken, changed only by atomicAdd
  int64_t limit = 0;
};

// Holds a VICommonCriticalSection for the life of a scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(VICommonCriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~CriticalSectionLock() { cs_.leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  VICommonCriticalSection& cs_;
};
