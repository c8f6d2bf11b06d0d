#pragma once
// Base of the engine's own threads. An owner creates the object, starts it
// once, joins it and then destroys it; the results of run() are read only
// after join().
#include <pthread.h>

class VIThread {
 public:
  VIThread();
  // A thread that was started and not joined is detached and runs to its
  // end; run() must then touch nothing of this object. The owner must not
  // destroy the object before run() has begun.
  virtual ~VIThread();
  VIThread(const VIThread&) = delete;
  VIThread& operator=(const VIThread&) = delete;

  // The thread's work.
  virtual void run() = 0;

  // Creates the thread; returns the POSIX result (0 = started). EBUSY when
  // the thread is already running and not joined.
  int start();
  // Waits for the thread; returns the POSIX result. ESRCH when it was never
  // started or is already joined.
  int join();

  static void* threadEntry(void* thread);

  static constexpr size_t kStackSize = 0x120000;

  pthread_t handle{};
  pthread_attr_t attributes;
  bool joined = false;

 private:
  bool started_ = false;  // a start succeeded and no join has followed
};
