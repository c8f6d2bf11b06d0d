#pragma once
// Scopes over the scratch stacks: everything taken through a scope is given
// back when the scope ends, also when an exception passes.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "engine/runtime/growing_memory_stack.h"

class MemoryStackScope {
 public:
  explicit MemoryStackScope(GrowingMemoryStack* stack) : stack(stack), takes(0) {}
  ~MemoryStackScope() { releaseAll(); }
  MemoryStackScope(const MemoryStackScope&) = delete;
  MemoryStackScope& operator=(const MemoryStackScope&) = delete;

  // GrowingMemoryStack::pushGroup with the same list.
  template <class... Args>
  void* take(uint32_t code, Args... args) {
    void* result = stack->pushGroup(code, args...);
    ++takes;
    return result;
  }
  // Pops one group per take. Runs once: a second call (the scope's end after
  // an explicit one) gives back nothing more.
  void releaseAll();

  GrowingMemoryStack* stack;
  int64_t takes;
};

class GpuMemoryStackScope {
 public:
  explicit GpuMemoryStackScope(GPUMemoryStack* stack) : stack(stack), takes(0) {}
  // A device error while giving back is reported where it happens; the
  // buffers concerned stay with the stack until its next trim.
  ~GpuMemoryStackScope();
  GpuMemoryStackScope(const GpuMemoryStackScope&) = delete;
  GpuMemoryStackScope& operator=(const GpuMemoryStackScope&) = delete;

  // GPUMemoryStack::pushGroup with the same list. A push that throws
  // GPUError opens no group and counts no take.
  template <class... Args>
  int64_t take(int64_t ignored, Args... args) {
    int64_t result = stack->pushGroup(ignored, args...);
    ++takes;
    return result;
  }
  // Pops one group per take, all of them even when a device call fails;
  // the first GPUError is then passed on. Runs once, as above.
  void releaseAll();
  void drain() { releaseAll(); }

  GPUMemoryStack* stack;
  int64_t takes;
};
