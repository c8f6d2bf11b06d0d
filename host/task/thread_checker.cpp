/*
 * Marks a key address as released or acquired for ThreadSanitizer when VV_TSAN_BUILD is defined;
 * otherwise the functions are empty.
 */
#include "host/task/thread_checker.h"

#ifdef VV_TSAN_BUILD
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

void checkerRelease([[maybe_unused]] const void* key) {
#ifdef VV_TSAN_BUILD
  __tsan_release(const_cast<void*>(key));
#endif
}

void checkerAcquire([[maybe_unused]] const void* key) {
#ifdef VV_TSAN_BUILD
  __tsan_acquire(const_cast<void*>(key));
#endif
}

void publishThreadEnd([[maybe_unused]] QThread* thread) {
#ifdef VV_TSAN_BUILD
  // A queued delivery would run the lambda in the thread that owns the QThread object, not in the
  // one that ends.
  QObject::connect(
      thread, &QThread::finished, thread, [thread] { checkerRelease(thread); }, Qt::DirectConnection);
#endif
}

void acquireThreadEnd(const QThread* thread) { checkerAcquire(thread); }
