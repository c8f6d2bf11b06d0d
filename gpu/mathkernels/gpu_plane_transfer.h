#pragma once
// Image planes between host memory and the calling thread's device. Host
// planes hold 8-bit, 16-bit or float samples (ImageSampleType 0, 1, 2; float
// on the 0..255 scale, 16-bit = 257 x float) in rows of a pitch in bytes;
// device planes are float views (shift 2) of width x height floats, packed,
// with an index that is a multiple of 4. Samples cross in the host's type
// through staging buffers and are converted on the device by math kernels
// 6 to 11 (four samples per work item), so every device buffer of a
// transfer has room for width x height rounded up to 16 elements. Where the
// interface has no rectangle copies (OpenCL), padded rows are repacked on
// the processor into packed host staging buffers.
//
// A format other than 0, 1 and 2 transfers nothing. Failures throw GPUError
// from the copies or the launchers; what was issued stays issued. Launches
// and copies run in issue order on the thread's stream or queue; only the
// repacking download paths wait (ensureSynchronized).
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/mathkernels/gpu_math_launch.h"

// The transfers over given targets (tests hand in their own); the free
// functions below use currentGPUMathTargets.
class GPUPlaneTransfer {
 public:
  explicit GPUPlaneTransfer(const GPUMathTargets& targets);

  void uploadPlane(const void* source, int32_t format, int64_t pitch, void* hostStaging,
                   const GPUBufferRef& deviceStaging, const GPUBufferRef& plane, int32_t width, int32_t height);
  void uploadPlanes3(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                     void* const hostStaging[3], const GPUBufferRef& deviceStaging, const GPUBufferRef planes[3],
                     int32_t width, int32_t height);
  void uploadPlanes3Raw(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                        void* const hostStaging[3], const GPUBufferRef deviceStaging[3], int32_t width,
                        int32_t height);
  void convertPlanes3ToFloat(const GPUBufferRef staging[3], int32_t format, const GPUBufferRef planes[3], int64_t n);
  void copyRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                     const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch, int32_t width,
                     int32_t height);
  // The same for byte planes (pitches and positions in bytes).
  void copyByteRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                         const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch,
                         int32_t width, int32_t height);
  void downloadPlane(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                     void* hostStaging, const GPUBufferRef& deviceStaging, void* destination, int32_t format,
                     int64_t destinationPitch, int32_t rectWidth, int32_t rows, const GPUBufferRef& ditherTable,
                     bool dither);
  // downloadPlane's conversion on the device: the rectangle at (x, y) of
  // the width x height float plane, converted (and dithered) as a download
  // of it would, into a device plane of the format at (dx, dy), its pitch in
  // bytes; deviceStaging holds the converted plane on the way.
  void convertRectOnGPU(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                        const GPUBufferRef& deviceStaging, const GPUBufferRef& destination, int32_t dx, int32_t dy,
                        int32_t format, int32_t destinationPitch, int32_t rectWidth, int32_t rows,
                        const GPUBufferRef& ditherTable, bool dither);
  void downloadPlaneStaged(const GPUBufferRef& plane, const GPUBufferRef& deviceStaging,
                           const GPUBufferRef& ditherTable, void* hostStaging, int32_t format, int32_t width,
                           int32_t height, bool dither);
  void downloadPlanes3(const GPUBufferRef planes[3], int32_t x, int32_t y, int32_t width, int32_t height,
                       void* const hostStaging[3], const GPUBufferRef& deviceStaging, void* const destinations[3],
                       int32_t format, int64_t destinationPitch, int32_t rectWidth, int32_t rows,
                       const GPUBufferRef& ditherTable, bool dither, bool sequential);

 private:
  void convertUp(const GPUBufferRef& staging, int32_t format, const GPUBufferRef& plane, int64_t n);
  void convertDown(const GPUBufferRef& plane, const GPUBufferRef& staging, const GPUBufferRef& ditherTable,
                   int32_t format, int32_t width, int32_t height, bool dither);
  void repack(const void* hostStaging, int32_t format, int32_t x, int32_t y, int32_t width, void* destination,
              int64_t destinationPitch, int32_t rectWidth, int32_t rows);

  GPUApi& api_;
  GPUMathAPI& math_;
  int64_t limit_;
};

// The same on the calling thread's device.
void uploadPlane(const void* source, int32_t format, int64_t pitch, void* hostStaging,
                 const GPUBufferRef& deviceStaging, const GPUBufferRef& plane, int32_t width, int32_t height);
void uploadPlanes3(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                   void* const hostStaging[3], const GPUBufferRef& deviceStaging, const GPUBufferRef planes[3],
                   int32_t width, int32_t height);
void uploadPlanes3Raw(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                      void* const hostStaging[3], const GPUBufferRef deviceStaging[3], int32_t width, int32_t height);
void convertPlanes3ToFloat(const GPUBufferRef staging[3], int32_t format, const GPUBufferRef planes[3], int64_t n);
void copyRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                   const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch, int32_t width,
                   int32_t height);
void copyByteRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                       const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch,
                       int32_t width, int32_t height);
void convertRectOnGPU(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                      const GPUBufferRef& deviceStaging, const GPUBufferRef& destination, int32_t dx, int32_t dy,
                      int32_t format, int32_t destinationPitch, int32_t rectWidth, int32_t rows,
                      const GPUBufferRef& ditherTable, bool dither);
void downloadPlane(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height, void* hostStaging,
                   const GPUBufferRef& deviceStaging, void* destination, int32_t format, int64_t destinationPitch,
                   int32_t rectWidth, int32_t rows, const GPUBufferRef& ditherTable, bool dither);
void downloadPlaneStaged(const GPUBufferRef& plane, const GPUBufferRef& deviceStaging, const GPUBufferRef& ditherTable,
                         void* hostStaging, int32_t format, int32_t width, int32_t height, bool dither);
void downloadPlanes3(const GPUBufferRef planes[3], int32_t x, int32_t y, int32_t width, int32_t height,
                     void* const hostStaging[3], const GPUBufferRef& deviceStaging, void* const destinations[3],
                     int32_t format, int64_t destinationPitch, int32_t rectWidth, int32_t rows,
                     const GPUBufferRef& ditherTable, bool dither, bool sequential);
