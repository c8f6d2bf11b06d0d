#pragma once
// Process-wide objects built on first use and destroyed at process exit,
// highest order value first, so that objects others still need during exit
// (the allocator's locks above all) go last.
//
// Order values: 1000 ordinary objects, 51 the GPU progress lock, 50 the
// engine's synthetic-noise records and their lock, 40 the kernel sets'
// per-thread data, 6 the GPU allocation statistics lock, 5 the allocator locks.
//
// Use: `static VIStatic<T> gThing{1000, 0x1234ABCDull};` then `gThing.get()`.
#include <atomic>
#include <cstdint>

class BaseVIStatic {
 public:
  constexpr BaseVIStatic(int32_t orderValue, uint64_t idCode) : order(orderValue), id(idCode) {}
  virtual void create() = 0;
  virtual void destroy() = 0;

  std::atomic<int32_t> state{0};  // 0 not created, 1 live, 2 destroyed
  int32_t order;                  // destruction order; 0 = record never set up
  uint64_t id;                    // identifier code, shown as ID2 in alerts

 protected:
  ~BaseVIStatic() = default;  // records have static storage and are never deleted
};

class VIStaticManager {
 public:
  // Makes the record's object live; returns when its state is 1. Internal
  // consistency failures (use before set-up or after destruction, a record
  // never set up, more than 64 objects) never return.
  static void ensure(BaseVIStatic* record);
  // Exit-time destruction, highest order first. Registered with the C runtime's
  // exit list by the manager's module initialiser, which runs before the
  // ordinary initialisers; a first ensure that comes even earlier sets the
  // manager up itself.
  static void destroyAll();
  static bool orderLess(const BaseVIStatic* a, const BaseVIStatic* b) { return a->order < b->order; }
  // Entries in use in the table.
  static int64_t registeredCount();

  static constexpr int kMaxStatics = 64;
};

// Per-type set-up and tear-down of a global object. The default constructs
// and deletes; types with init() / checkReleased() (the locks) have them run.
template <class T>
struct VIStaticTraits {
  static T* create() {
    T* object = new T();
    if constexpr (requires(T& t) { t.init(); }) {
      try {
        object->init();
      } catch (...) {
        delete object;
        throw;
      }
    }
    return object;
  }
  static void destroy(T* object) {
    if constexpr (requires(T& t) { t.checkReleased(); }) object->checkReleased();
    delete object;
  }
};

template <class T>
class VIStatic final : public BaseVIStatic {
 public:
  constexpr VIStatic(int32_t orderValue, uint64_t idCode) : BaseVIStatic(orderValue, idCode) {}

  void create() override { instance = VIStaticTraits<T>::create(); }
  void destroy() override {
    if (instance) {
      VIStaticTraits<T>::destroy(instance);
      instance = nullptr;
    }
  }

  // The live object, built on first use.
  T* get() {
    if (state.load(std::memory_order_acquire) != 1) VIStaticManager::ensure(this);
    return instance;
  }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

  T* instance = nullptr;
};
