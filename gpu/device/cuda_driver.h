#pragma once
// The CUDA driver, loaded at run time: a table of the driver calls that the
// CUDA device layer and the CUDA kernel sets use, filled with dlopen and
// dlsym of their versioned entry points, so that the system starts and runs
// on the processor where no driver is installed.
//
// The library is libcuda.so.1, or the one that the environment variable
// VV_CUDA_DRIVER names (read once, when the driver is first needed). A
// library that lacks any of the entry points counts as not loaded.
#include <cuda.h>
#include <cudaTypedefs.h>

class GPULogText;

struct CudaDriver {
  // Initialisation and devices.
  PFN_cuInit_v2000 init;
  PFN_cuDriverGetVersion_v2020 driverGetVersion;
  PFN_cuDeviceGetCount_v2000 deviceGetCount;
  PFN_cuDeviceGet_v2000 deviceGet;
  PFN_cuDeviceGetName_v2000 deviceGetName;
  PFN_cuDeviceComputeCapability_v2000 deviceComputeCapability;
  PFN_cuDeviceGetAttribute_v2000 deviceGetAttribute;
  PFN_cuDeviceTotalMem_v3020 deviceTotalMem;
  PFN_cuGetErrorString_v6000 getErrorString;
  // Contexts.
  PFN_cuCtxCreate_v3020 ctxCreate;
  PFN_cuCtxDestroy_v4000 ctxDestroy;
  PFN_cuCtxPushCurrent_v4000 ctxPushCurrent;
  PFN_cuCtxPopCurrent_v4000 ctxPopCurrent;
  PFN_cuCtxSynchronize_v2000 ctxSynchronize;
  // Modules and launches (the kernel sets).
  PFN_cuModuleLoadData_v2000 moduleLoadData;
  PFN_cuModuleUnload_v2000 moduleUnload;
  PFN_cuModuleGetFunction_v2000 moduleGetFunction;
  PFN_cuModuleGetGlobal_v3020 moduleGetGlobal;
  PFN_cuFuncGetAttribute_v2020 funcGetAttribute;
  PFN_cuLaunchKernel_v4000 launchKernel;
  // Device memory and copies.
  PFN_cuMemAlloc_v3020 memAlloc;
  PFN_cuMemFree_v3020 memFree;
  PFN_cuMemGetInfo_v3020 memGetInfo;
  PFN_cuMemcpyHtoD_v3020 memcpyHtoD;
  PFN_cuMemcpyDtoH_v3020 memcpyDtoH;
  PFN_cuMemcpyDtoD_v3020 memcpyDtoD;
  PFN_cuMemcpyHtoDAsync_v3020 memcpyHtoDAsync;
  PFN_cuMemcpyDtoHAsync_v3020 memcpyDtoHAsync;
  PFN_cuMemcpyDtoDAsync_v3020 memcpyDtoDAsync;
  PFN_cuMemcpy2D_v3020 memcpy2D;
  PFN_cuMemcpy2DAsync_v3020 memcpy2DAsync;
  // Page-locked host memory.
  PFN_cuMemHostAlloc_v2020 memHostAlloc;
  PFN_cuMemFreeHost_v2000 memFreeHost;
  PFN_cuMemHostRegister_v6050 memHostRegister;
  PFN_cuMemHostUnregister_v4000 memHostUnregister;
  // Streams and events.
  PFN_cuStreamCreate_v2000 streamCreate;
  PFN_cuStreamDestroy_v4000 streamDestroy;
  PFN_cuStreamWaitEvent_v3020 streamWaitEvent;
  PFN_cuEventCreate_v2000 eventCreate;
  PFN_cuEventRecord_v2000 eventRecord;
  PFN_cuEventQuery_v2000 eventQuery;
  PFN_cuEventSynchronize_v2000 eventSynchronize;
  PFN_cuEventDestroy_v4000 eventDestroy;
  PFN_cuEventElapsedTime_v2000 eventElapsedTime;
};

// The loaded driver, null when it could not be loaded. The first call loads
// it (libcuda.so.1 or VV_CUDA_DRIVER).
const CudaDriver* cudaDriver();
// The library that the last load tried.
const char* cudaDriverLibrary();
// Loads the driver from path (null: libcuda.so.1) in place of the present
// one, which is dropped; for tests, while no CUDA object exists. True when
// every entry point was found.
bool loadCudaDriverFrom(const char* path);

// The driver check of detection: the driver's lines into log (may be null),
// the CUDA GPUInitHooks around them; true when the driver is loaded, starts
// and is recent enough (version 6050 or later).
bool initCudaDriver(GPULogText* log);
