/*
 * Creates global objects on first use under one lock and tears them down at process exit. ensure()
 * builds a record's object and appends the record to a fixed table; destroyAll(), registered
 * through atexit during set-up, sorts that table by order and empties it from the end. Both need
 * the lock that setUpManager initialises, so ensure runs the set-up itself when it comes first.
 */
#include "engine/runtime/vi_static.h"

#include <algorithm>
#include <cstdlib>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"

namespace {

// Constant-initialised, so the manager is valid before any initialiser runs.
struct ManagerState {
  std::atomic<uint8_t> initialised{0};
  std::atomic<uint8_t> settingUp{0};
  VICommonCriticalSection lock;
  BaseVIStatic* table[VIStaticManager::kMaxStatics]{};
  int64_t numStaticsF = 0;
};

constinit ManagerState gManager;

void setUpManager() {
  if (gManager.initialised.load(std::memory_order_acquire) == 1) return;
  uint8_t expected = 0;
  // The exchange lets a single thread do the set-up; a thread that loses it yields below until
  // initialised reads 1, because the lock cannot be entered before that.
  if (gManager.settingUp.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    gManager.lock.init();
    gManager.numStaticsF = 0;
    std::atexit(&VIStaticManager::destroyAll);
    gManager.initialised.store(1, std::memory_order_release);
    return;
  }
  while (gManager.initialised.load(std::memory_order_acquire) != 1) yieldThread();
}

// The manager's module initialiser: runs before every initialiser of default
// priority, so destroyAll is registered at exit ahead of them and runs after
// their destructors.
struct ManagerInitialiser {
  ManagerInitialiser() { setUpManager(); }
};
__attribute__((init_priority(101))) ManagerInitialiser gManagerInitialiser;

}  // namespace

void VIStaticManager::ensure(BaseVIStatic* record) {
  if (gManager.initialised.load(std::memory_order_acquire) != 1) setUpManager();
  if (gManager.initialised.load(std::memory_order_acquire) != 1)
    repeatedAssertion("VIStaticManager not initialized", 0x8470E193ull, record->id);

  CriticalSectionLock hold(gManager.lock);
  // Read again under the lock: get() tested the state without it, so another thread may have
  // created the object meanwhile, and state 1 then needs no work.
  int32_t state = record->state.load(std::memory_order_acquire);
  if (state == 2) repeatedAssertion("Global object already destroyed", 0x59E19A10ull, record->id);
  if (state == 0) {
    if (record->order == 0) repeatedAssertion("VIStatic not initialized", 0x31A46B14ull, record->id);
    record->create();  // an exception leaves the record not created, the lock released
    if (gManager.numStaticsF >= kMaxStatics)
      repeatedAssertion("numStaticsF out of range", 0x5501F2A1ull, record->id);
    gManager.table[gManager.numStaticsF] = record;
    ++gManager.numStaticsF;
    // Stored last with release order, so a thread whose acquire load in get() sees 1 also sees the
    // finished instance.
    record->state.store(1, std::memory_order_release);
  }
}

void VIStaticManager::destroyAll() {
  gManager.lock.enter();
  // Ascending order, consumed from the end: 1000, 5, 50 becomes 5, 50, 1000 and 1000 goes first.
  // Records of equal order have no defined sequence.
  std::sort(gManager.table, gManager.table + gManager.numStaticsF, &VIStaticManager::orderLess);
  gManager.lock.leave();

  while (gManager.numStaticsF > 0) {
    BaseVIStatic* record = gManager.table[gManager.numStaticsF - 1];
    int32_t state = record->state.load(std::memory_order_acquire);
    if (state == 2) {
      showErrorAlert("Assertion failed!", "Global object already destroyed", nullptr, -1, 0x51A49EC1ull,
                     record->id);
    } else if (state == 1) {
      gManager.lock.enter();
      if (record->state.load(std::memory_order_acquire) == 1) {
        record->destroy();
        record->state.store(2, std::memory_order_release);
      }
      gManager.lock.leave();
    }
    gManager.lock.enter();
    --gManager.numStaticsF;
    gManager.lock.leave();
  }
  gManager.lock.checkReleased();
}

int64_t VIStaticManager::registeredCount() {
  CriticalSectionLock hold(gManager.lock);
  return gManager.numStaticsF;
}
