/*
 * Pops one group per counted take; the GPU scope carries on past a GPUError, and its destructor
 * swallows the rethrown one, since an exception leaving a destructor would end the program.
 */
#include "engine/runtime/memory_stack_scope.h"

#include <exception>

#include "gpu/device/gpu_error.h"

void MemoryStackScope::releaseAll() {
  for (; takes > 0; --takes) stack->popGroup();
}

GpuMemoryStackScope::~GpuMemoryStackScope() {
  try {
    releaseAll();
  } catch (const GPUError&) {
  }
}

void GpuMemoryStackScope::releaseAll() {
  std::exception_ptr failure;
  for (; takes > 0; --takes) {
    try {
      stack->popGroup();
    } catch (const GPUError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}
