#pragma once
// What Qt's thread ends and queued signals guarantee, told to the thread
// checker. Qt 5's mutexes wait on futexes that ThreadSanitizer cannot see,
// so it does not know that what a thread wrote before its end (or before a
// signal queued to the interface thread) is visible once QThread::wait has
// returned (or the queued call runs). The release side runs on the writing
// thread, the acquire side on the reader; outside the checker's build both
// do nothing and nothing is connected.
#include <QThread>

// The key released on the thread's own finished(), through a direct
// connection made before the thread starts.
void publishThreadEnd(QThread* thread);
// After the waiter's QThread::wait: the thread's writes happen before what follows.
void acquireThreadEnd(const QThread* thread);

void checkerRelease(const void* key);
void checkerAcquire(const void* key);

// T::stopAndWait (cancel, wait, drop the calls the thread queued for
// receiver), with the thread's end acquired before its queued calls are
// dropped. T is an operation thread with cancel and stopAndWait (VEThread).
template <class T>
void stopAndWaitChecked(T*& thread, QObject* receiver) {
  if (!thread) return;
  thread->cancel();
  thread->wait();
  acquireThreadEnd(thread);
  T::stopAndWait(thread, receiver);
}
