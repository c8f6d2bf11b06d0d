/*
 * Resolves the CUDA driver at run time and publishes it as one shared table of function pointers.
 * cudaDriver hands the table out and loads it on first use through loadLocked; loadCudaDriverFrom
 * runs the same loader to swap in another library; initCudaDriver gets the table from cudaDriver,
 * then starts the driver and checks its version. The shared state changes only in loadLocked,
 * under loadMutex, while loaded is atomic so that calls after a successful load skip the mutex.
 */
#include "gpu/device/cuda_driver.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "gpu/device/gpu_init_hooks.h"
#include "gpu/device/gpu_log_text.h"

namespace {

constexpr const char* kDefaultLibrary = "libcuda.so.1";
constexpr const char* kInstallHint = "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n";
// Major x 1000 + minor x 10, the form cuDriverGetVersion reports: 6050 is 6.5.
constexpr int kRequiredVersion = 6050;

std::mutex loadMutex;
// Set by a failed load too, so that cudaDriver does not repeat the dlopen at every call where no
// driver is installed.
bool loadTried = false;
std::string triedLibrary = kDefaultLibrary;
void* libraryHandle = nullptr;
CudaDriver table;
// Either null or the address of table, and not null only while every entry point is bound.
std::atomic<const CudaDriver*> loaded{nullptr};

// T is deduced from the table field, so the address from dlsym takes that entry's function type. A
// missing symbol leaves null in the slot and gives false.
template <typename T>
bool bind(void* handle, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(handle, name));
  return slot != nullptr;
}

// Fills table from the library at path; under loadMutex.
bool loadLocked(const char* path) {
  // Withdrawn before the table is emptied, so that a cudaDriver call arriving now waits on
  // loadMutex instead of returning a half-filled table.
  loaded.store(nullptr);
  if (libraryHandle) dlclose(libraryHandle);
  libraryHandle = nullptr;
  table = CudaDriver{};
  loadTried = true;
  // Null and an empty path both select the default. The name is stored before dlopen so that a
  // failed load can still be reported by name.
  triedLibrary = path && *path ? path : kDefaultLibrary;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later driver call; RTLD_LOCAL
  // keeps the library's symbols out of the global scope, so they are reached through the table.
  void* handle = dlopen(triedLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  CudaDriver& t = table;
  // The chain stops at the first missing symbol and leaves the later fields unset, which is why a
  // partial table is cleared as a whole below.
  const bool complete =
      bind(handle, "cuInit", t.init) && bind(handle, "cuDriverGetVersion", t.driverGetVersion) &&
      bind(handle, "cuDeviceGetCount", t.deviceGetCount) && bind(handle, "cuDeviceGet", t.deviceGet) &&
      bind(handle, "cuDeviceGetName", t.deviceGetName) &&
      bind(handle, "cuDeviceComputeCapability", t.deviceComputeCapability) &&
      bind(handle, "cuDeviceGetAttribute", t.deviceGetAttribute) &&
      bind(handle, "cuDeviceTotalMem_v2", t.deviceTotalMem) && bind(handle, "cuGetErrorString", t.getErrorString) &&
      bind(handle, "cuCtxCreate_v2", t.ctxCreate) && bind(handle, "cuCtxDestroy_v2", t.ctxDestroy) &&
      bind(handle, "cuCtxPushCurrent_v2", t.ctxPushCurrent) && bind(handle, "cuCtxPopCurrent_v2", t.ctxPopCurrent) &&
      bind(handle, "cuCtxSynchronize", t.ctxSynchronize) && bind(handle, "cuModuleLoadData", t.moduleLoadData) &&
      bind(handle, "cuModuleUnload", t.moduleUnload) && bind(handle, "cuModuleGetFunction", t.moduleGetFunction) &&
      bind(handle, "cuModuleGetGlobal_v2", t.moduleGetGlobal) &&
      bind(handle, "cuFuncGetAttribute", t.funcGetAttribute) && bind(handle, "cuLaunchKernel", t.launchKernel) &&
      bind(handle, "cuMemAlloc_v2", t.memAlloc) && bind(handle, "cuMemFree_v2", t.memFree) &&
      bind(handle, "cuMemGetInfo_v2", t.memGetInfo) && bind(handle, "cuMemcpyHtoD_v2", t.memcpyHtoD) &&
      bind(handle, "cuMemcpyDtoH_v2", t.memcpyDtoH) && bind(handle, "cuMemcpyDtoD_v2", t.memcpyDtoD) &&
      bind(handle, "cuMemcpyHtoDAsync_v2", t.memcpyHtoDAsync) &&
      bind(handle, "cuMemcpyDtoHAsync_v2", t.memcpyDtoHAsync) &&
      bind(handle, "cuMemcpyDtoDAsync_v2", t.memcpyDtoDAsync) && bind(handle, "cuMemcpy2D_v2", t.memcpy2D) &&
      bind(handle, "cuMemcpy2DAsync_v2", t.memcpy2DAsync) && bind(handle, "cuMemHostAlloc", t.memHostAlloc) &&
      bind(handle, "cuMemFreeHost", t.memFreeHost) && bind(handle, "cuMemHostRegister_v2", t.memHostRegister) &&
      bind(handle, "cuMemHostUnregister", t.memHostUnregister) && bind(handle, "cuStreamCreate", t.streamCreate) &&
      bind(handle, "cuStreamDestroy_v2", t.streamDestroy) && bind(handle, "cuStreamWaitEvent", t.streamWaitEvent) &&
      bind(handle, "cuEventCreate", t.eventCreate) && bind(handle, "cuEventRecord", t.eventRecord) &&
      bind(handle, "cuEventQuery", t.eventQuery) && bind(handle, "cuEventSynchronize", t.eventSynchronize) &&
      bind(handle, "cuEventDestroy_v2", t.eventDestroy) && bind(handle, "cuEventElapsedTime", t.eventElapsedTime);
  if (!complete) {
    dlclose(handle);
    table = CudaDriver{};
    return false;
  }
  libraryHandle = handle;
  // Published last: a thread that reads this pointer without the mutex also sees the filled table.
  loaded.store(&table);
  return true;
}

}  // namespace

const CudaDriver* cudaDriver() {
  if (const CudaDriver* driver = loaded.load()) return driver;
  std::lock_guard<std::mutex> hold(loadMutex);
  // Tested again under the mutex, so threads that arrive together load once. An unset variable
  // gives null, which loadLocked turns into the default library.
  if (!loadTried) loadLocked(std::getenv("VV_CUDA_DRIVER"));
  return loaded.load();
}

const char* cudaDriverLibrary() {
  std::lock_guard<std::mutex> hold(loadMutex);
  return triedLibrary.c_str();
}

bool loadCudaDriverFrom(const char* path) {
  std::lock_guard<std::mutex> hold(loadMutex);
  return loadLocked(path);
}

bool initCudaDriver(GPULogText* log) {
  if (log) log->append("Looking for NVIDIA CUDA-capable devices...\n");
  // A refusal returns before the library is opened or the before-init hook runs.
  if (!gpuInitAllowed(gakCuda, log)) return false;
  gpuBeforeInit(gakCuda);
  const CudaDriver* driver = cudaDriver();
  if (!driver) {
    if (log) {
      log->append("Failed to load CUDA driver ");
      log->appendFormat("(\"%s\")", cudaDriverLibrary());
      log->append("\n");
      log->append(kInstallHint);
    }
    return false;
  }
  // From here a failure clears ok instead of returning, so that gpuAfterInit runs whether or not
  // the driver starts and is recent enough.
  bool ok = true;
  if (driver->init(0) != CUDA_SUCCESS) {
    ok = false;
    if (log) log->appendFormat("Failed to initialize CUDA driver.\n%s", kInstallHint);
  } else {
    int version = 0;
    if (driver->driverGetVersion(&version) != CUDA_SUCCESS) {
      ok = false;
      if (log) log->appendFormat("Could not obtain CUDA driver version.\n%s", kInstallHint);
    } else if (version < kRequiredVersion) {
      ok = false;
      // Version 5050 prints as 5.5: 5050 / 1000 = 5 and (5050 % 100) / 10 = 5.
      if (log)
        log->appendFormat(
            "CUDA driver is too old: installed version %d.%d, required version: %d.%d or higher. \n%s",
            version / 1000, (version % 100) / 10, 6, 5, kInstallHint);
    } else if (log) {
      log->appendFormat("CUDA driver version: %d\n", version);
    }
  }
  gpuAfterInit(gakCuda);
  if (!ok) return false;
  if (log) log->append("NVIDIA CUDA initialized successfully.\n");
  return true;
}
