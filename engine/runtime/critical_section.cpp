/*
 * Builds two recursive locks and a counting semaphore from atomic adds on plain counters, yielding
 * the processor while they wait. A thread takes a lock by raising its word from 0, then stores its
 * id as owner so that it can enter again by counting depth alone. Each successful enter therefore
 * needs one leave from the same thread, and the last leave frees the word.
 */
#include "engine/runtime/critical_section.h"

#include <sched.h>

#include <ctime>

#include "engine/runtime/error_log.h"
#include "engine/runtime/stopwatch.h"

int64_t atomicAdd(int64_t* target, int64_t delta) {
  return __atomic_fetch_add(target, delta, __ATOMIC_SEQ_CST);
}

int64_t atomicLoad(const int64_t* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }

void yieldThread() { sched_yield(); }

void sleepMs(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  timespec interval{};
  interval.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // tv_nsec must stay below one billion, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  interval.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  nanosleep(&interval, nullptr);
}

pthread_t currentThreadId() { return pthread_self(); }

namespace {

inline bool ownedByCaller(const std::atomic<pthread_t>& owner) {
  return owner.load(std::memory_order_relaxed) == currentThreadId();
}

// One attempt at the lock word; undoes the add when the lock was taken.
inline bool tryTakeWord(int64_t* lockWord) {
  // When two threads add at once, one gets 0 and owns the lock; the other gets 1 and takes its add
  // back.
  if (atomicAdd(lockWord, 1) == 0) return true;
  atomicAdd(lockWord, -1);
  return false;
}

inline void releaseLock(int64_t* lockWord, std::atomic<pthread_t>& owner, int64_t& depth) {
  // After two enters depth is 1, so the first leave only lowers it and the second frees the lock.
  if (depth > 0) {
    --depth;
    return;
  }
  // Cleared while the word is still held; done afterwards, it could wipe out the id of the next
  // owner.
  owner.store(0, std::memory_order_relaxed);
  atomicAdd(lockWord, -1);
}

inline bool inUse(const int64_t* lockWord, const std::atomic<pthread_t>& owner, int64_t depth) {
  return atomicLoad(lockWord) != 0 || owner.load(std::memory_order_relaxed) != 0 || depth != 0;
}

}  // namespace

void VICommonCriticalSection::init() {
  __atomic_store_n(&lockWord, 0, __ATOMIC_SEQ_CST);
  owner.store(0, std::memory_order_relaxed);
  depth = 0;
}

void VICommonCriticalSection::enter() {
  if (ownedByCaller(owner)) {
    ++depth;
    return;
  }
  // Waiters only read the word until it is 0, because their failed adds would keep it raised and
  // make other attempts fail.
  while (!tryTakeWord(&lockWord)) {
    while (atomicLoad(&lockWord) != 0) yieldThread();
  }
  owner.store(currentThreadId(), std::memory_order_relaxed);
}

bool VICommonCriticalSection::tryEnter() {
  if (ownedByCaller(owner)) {
    ++depth;
    return true;
  }
  if (!tryTakeWord(&lockWord)) return false;
  owner.store(currentThreadId(), std::memory_order_relaxed);
  return true;
}

void VICommonCriticalSection::leave() { releaseLock(&lockWord, owner, depth); }

void VICommonCriticalSection::checkReleased() {
  if (inUse(&lockWord, owner, depth)) showErrorAlert("Vorn Video", "Error: FD9AE0", nullptr, -1, 0, 0);
}

void VICriticalSectionChecked::init() {
  __atomic_store_n(&lockWord, 0, __ATOMIC_SEQ_CST);
  owner.store(0, std::memory_order_relaxed);
  depth = 0;
}

bool VICriticalSectionChecked::enter(int64_t timeoutMs) {
  if (ownedByCaller(owner)) {
    ++depth;
    return true;
  }
  int64_t stamp;
  startStopwatch(&stamp);
  while (!tryTakeWord(&lockWord)) {
    // The time-out counts only while the lock is seen taken: a lock that
    // comes free is always tried again.
    while (atomicLoad(&lockWord) != 0) {
      // Reached only after one failed attempt, so a time-out of 0 still takes a free lock.
      if (timeoutMs == 0) return false;
      if (elapsedMs(stamp) > timeoutMs) return false;
      yieldThread();
    }
  }
  owner.store(currentThreadId(), std::memory_order_relaxed);
  return true;
}

void VICriticalSectionChecked::leave() { releaseLock(&lockWord, owner, depth); }

void VICriticalSectionChecked::checkReleased() {
  if (inUse(&lockWord, owner, depth)) showErrorAlert("Vorn Video", "Error: 9AB770", nullptr, -1, 0, 0);
}

void SpinSemaphore::init(int64_t slotLimit) {
  limit = slotLimit;
  __atomic_store_n(&count, 0, __ATOMIC_SEQ_CST);
}

void SpinSemaphore::acquire() {
  for (;;) {
    // With limit 2, the adds return 0 and 1 for the two holders; a third gets 2, takes its add
    // back and waits.
    if (atomicAdd(&count, 1) < limit) return;
    atomicAdd(&count, -1);
    while (atomicLoad(&count) >= limit) yieldThread();
  }
}

void SpinSemaphore::release() { atomicAdd(&count, -1); }

void SpinSemaphore::checkReleased() {
  if (atomicLoad(&count) != 0) showErrorAlert("Vorn Video", "Error: FD9AE1", nullptr, -1, 0, 0);
}
