#pragma once
// The OpenCL entry points the device layer and the OpenCL kernel sets call,
// as a table of our own: the system's ICD loader (libOpenCL.so.1) is opened
// at run time, so a machine without it still runs, with no OpenCL devices.
// The types and constants come from the standard OpenCL headers; nothing is
// linked against the loader.
//
// Every OpenCL call of the layer goes through `openCL`. Tests may replace
// any entry (after ensureOpenCL) to make one call answer a chosen result,
// and must put the table back afterwards.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif
#include <CL/cl.h>

#include <cstddef>

// Every entry of the table, in one list, so that tests can walk them.
#define VV_OPENCL_CALLS(X)        \
  X(clGetPlatformIDs)             \
  X(clGetPlatformInfo)            \
  X(clGetDeviceIDs)               \
  X(clGetDeviceInfo)              \
  X(clCreateContext)              \
  X(clReleaseContext)             \
  X(clCreateCommandQueue)         \
  X(clReleaseCommandQueue)        \
  X(clCreateProgramWithSource)    \
  X(clBuildProgram)               \
  X(clGetProgramBuildInfo)        \
  X(clReleaseProgram)             \
  X(clCreateKernel)               \
  X(clReleaseKernel)              \
  X(clSetKernelArg)               \
  X(clGetKernelWorkGroupInfo)     \
  X(clEnqueueNDRangeKernel)       \
  X(clCreateBuffer)               \
  X(clReleaseMemObject)           \
  X(clEnqueueWriteBuffer)         \
  X(clEnqueueReadBuffer)          \
  X(clEnqueueCopyBuffer)          \
  X(clEnqueueCopyBufferRect)      \
  X(clFinish)                     \
  X(clFlush)                      \
  X(clEnqueueMarkerWithWaitList)  \
  X(clReleaseEvent)               \
  X(clGetEventProfilingInfo)      \
  X(clGetEventInfo)               \
  X(clWaitForEvents)

struct OpenCLFunctions {
  bool loaded = false;  // every entry below is set
#define VV_OPENCL_ENTRY(name) decltype(&::name) name = nullptr;
  VV_OPENCL_CALLS(VV_OPENCL_ENTRY)
#undef VV_OPENCL_ENTRY
};

// The table in use; empty until ensureOpenCL loaded it.
extern OpenCLFunctions openCL;

// Opens the library and fills out with its entry points; false (out empty,
// the library closed again) when it cannot be opened or lacks an entry.
bool loadOpenCLFunctions(const char* library, OpenCLFunctions& out);

// Loads libOpenCL.so.1 into openCL on the first call (later calls do not
// try again); answers openCL.loaded.
bool ensureOpenCL();
