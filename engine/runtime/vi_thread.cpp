/*
 * Wraps one POSIX thread: the constructor prepares the attributes, start() creates a thread that
 * reaches run() through threadEntry, and join() waits for it, while started_ rejects a second
 * start or join.
 */
#include "engine/runtime/vi_thread.h"

#include <cerrno>

namespace {

#ifdef VV_SANITIZER_BUILD
// Sanitizers inflate stack frames; engine threads carry large filter objects.
constexpr size_t kEffectiveStackSize = 8 * VIThread::kStackSize;
#else
constexpr size_t kEffectiveStackSize = VIThread::kStackSize;
#endif

}  // namespace

VIThread::VIThread() {
  pthread_attr_init(&attributes);
  pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
  pthread_attr_setstacksize(&attributes, kEffectiveStackSize);
}

VIThread::~VIThread() {
  pthread_attr_destroy(&attributes);
  if (started_) pthread_detach(handle);
}

int VIThread::start() {
  if (started_) return EBUSY;
  int result = pthread_create(&handle, &attributes, &VIThread::threadEntry, this);
  if (result == 0) {
    started_ = true;
    joined = false;
  }
  return result;
}

int VIThread::join() {
  if (!started_) return ESRCH;
  int result = pthread_join(handle, nullptr);
  joined = (result == 0);
  // A failed join keeps started_ set, so the caller can retry and the destructor still detaches
  // the handle.
  if (joined) started_ = false;
  return result;
}

void* VIThread::threadEntry(void* thread) {
  static_cast<VIThread*>(thread)->run();
  return nullptr;
}
