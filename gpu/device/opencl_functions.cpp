#include "gpu/device/opencl_functions.h"

#include <dlfcn.h>

#include <mutex>

OpenCLFunctions openCL;

bool loadOpenCLFunctions(const char* library, OpenCLFunctions& out) {
  out = OpenCLFunctions{};
  void* handle = library ? dlopen(library, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle) return false;
  OpenCLFunctions table;
  bool complete = true;
#define VV_OPENCL_LOOKUP(name)                                                  \
  table.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && table.name != nullptr;
  VV_OPENCL_CALLS(VV_OPENCL_LOOKUP)
#undef VV_OPENCL_LOOKUP
  if (!complete) {
    dlclose(handle);
    return false;
  }
  // The library stays open for the life of the process: kernel objects and
  // queues may outlive any one user of the table.
  table.loaded = true;
  out = table;
  return true;
}

bool ensureOpenCL() {
  static std::once_flag once;
  std::call_once(once, [] {
    OpenCLFunctions table;
    if (loadOpenCLFunctions("libOpenCL.so.1", table)) openCL = table;
  });
  return openCL.loaded;
}
