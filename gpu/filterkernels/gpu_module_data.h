#pragma once
// One kernel set's per-thread kernel data on one interface: up to 32
// entries, one per device context, each either owned by the thread that
// holds the context (owner set, key 0) or parked with the context (owner 0,
// key = the context key the device layer hands out). Entries are kept in
// insertion order; every read and change runs under the table's lock. The
// table owns the records it lists until they are removed; destroying the
// table frees neither.
//
// Held by each set in a VIStatic of order 40 (the traits below run init and
// checkReleased on the lock).
#include <cstdint>

#include "engine/runtime/critical_section.h"
#include "gpu/device/gpu_api.h"

template <class T>
struct GPUModuleData {
  static constexpr int kCapacity = 32;

  uint64_t contextKey[kCapacity] = {};
  uint64_t owner[kCapacity] = {};
  T* data[kCapacity] = {};
  int32_t count = 0;
  VICommonCriticalSection lock;

  void init() { lock.init(); }
  void checkReleased() { lock.checkReleased(); }

  // Appends {key 0, owner = calling thread, data}. A full table takes
  // nothing and answers false (the device layer never keeps more contexts).
  bool add(T* record) {
    const uint64_t self = gpuThreadId();
    CriticalSectionLock hold(lock);
    if (count >= kCapacity) return false;
    contextKey[count] = 0;
    owner[count] = self;
    data[count] = record;
    ++count;
    return true;
  }

  // The data of the first entry the calling thread owns, or null.
  T* findOwned() {
    const uint64_t self = gpuThreadId();
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < count; ++i)
      if (owner[i] == self) return data[i];
    return nullptr;
  }

  // Takes out the first entry holding record, closing up behind it.
  void remove(T* record) {
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < count; ++i) {
      if (data[i] != record) continue;
      for (int32_t k = i + 1; k < count; ++k) {
        contextKey[k - 1] = contextKey[k];
        owner[k - 1] = owner[k];
        data[k - 1] = data[k];
      }
      --count;
      contextKey[count] = 0;
      owner[count] = 0;
      data[count] = nullptr;
      return;
    }
  }

  // The calling thread's entry is parked under key.
  void park(uint64_t key) {
    const uint64_t self = gpuThreadId();
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < count; ++i) {
      if (owner[i] != self) continue;
      contextKey[i] = key;
      owner[i] = 0;
      return;
    }
  }

  // The entry parked under key goes to the calling thread.
  void attach(uint64_t key) {
    const uint64_t self = gpuThreadId();
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < count; ++i) {
      if (owner[i] != 0 || contextKey[i] != key) continue;
      contextKey[i] = 0;
      owner[i] = self;
      return;
    }
  }
};
