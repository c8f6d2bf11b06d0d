/*
 * Moves image planes between host memory and device buffers and converts their samples to and from
 * float on the device. An upload copies host rows into device staging and launches a kernel that
 * fills the float plane; a download runs the other way, and float data skips the conversion in
 * both directions. Padded rows go through a rectangle copy where the interface has one, and
 * otherwise through a packed host staging buffer that the processor repacks. Copies and launches
 * are issued without waiting, so sharing one device staging buffer between planes relies on their
 * issue order. Only the downloads that repack on the processor synchronize, since they must read
 * what the device wrote. The free functions at the end run the same methods on the calling
 * thread's current targets.
 */
#include "gpu/mathkernels/gpu_plane_transfer.h"

#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"

namespace {

// Any value other than the 8-bit and 16-bit formats yields 4, so an unknown format would pass for
// float here; the public methods that use this size check knownFormat first.
int64_t bytesPerSample(int32_t format) { return format == stUInt8 ? 1 : format == stUInt16 ? 2 : 4; }
bool knownFormat(int32_t format) { return format == stUInt8 || format == stUInt16 || format == stFloat; }
// The index counts elements of 1 << shift bytes: index 16 in a float view (shift 2) is byte 64.
int64_t byteOffset(const GPUBufferRef& ref) { return ref.index << ref.shift; }
// The reference moved on by bytes, as a byte view.
GPUBufferRef atByte(const GPUBufferRef& ref, int64_t bytes) { return GPUBufferRef{ref.buffer, byteOffset(ref) + bytes, 0}; }
// The copy calls take 32-bit byte counts, so one plane's transfer has to stay below 4 GiB; a
// larger count would wrap.
uint32_t copySize(int64_t bytes) { return static_cast<uint32_t>(bytes); }

}  // namespace

// Keeps references into the targets, so api and math must be non-null and outlive this object,
// while limits may be null and then gives a launch limit of 1.
GPUPlaneTransfer::GPUPlaneTransfer(const GPUMathTargets& targets)
    : api_(*targets.api), math_(*targets.math), limit_(targets.limits ? targets.limits->mathLimit6 : 1) {}

// Expects n samples of an integer format in staging and fills the float plane from them. A format
// other than 8-bit is taken as 16-bit, so callers handle float and unknown formats beforehand.
void GPUPlaneTransfer::convertUp(const GPUBufferRef& staging, int32_t format, const GPUBufferRef& plane, int64_t n) {
  GPUDim3 grid, block;
  // Four samples make one work item and a partial group counts as whole: n = 10 gives 3 groups,
  // which cover 12 samples. Both buffers therefore need room beyond n.
  const int64_t groups = (n + 3) / 4;
  // Without a launch shape nothing is launched and the plane keeps its old contents.
  if (!mathLaunchShape1D(groups, limit_, &grid, &block)) return;
  const int32_t m = static_cast<int32_t>(groups);
  // Offsets are passed in groups of four samples: 4 bytes for 8-bit, 8 bytes for 16-bit and 4
  // floats in the plane. Byte 64 of staging becomes 16 or 8, and float index 32 becomes 8. The
  // divisions drop remainders, so the views must start on a whole group.
  if (format == stUInt8)
    math_.mathKernel6(grid, block, staging.buffer, byteOffset(staging) / 4, plane.buffer, plane.index / 4, m);
  else
    math_.mathKernel7(grid, block, staging.buffer, byteOffset(staging) / 8, plane.buffer, plane.index / 4, m);
}

// Converts the whole width x height plane into staging, even when the caller wants only a
// rectangle of it. Callers keep float away from here, because any format but 8-bit takes the
// 16-bit kernels.
void GPUPlaneTransfer::convertDown(const GPUBufferRef& plane, const GPUBufferRef& staging,
                                   const GPUBufferRef& ditherTable, int32_t format, int32_t width, int32_t height,
                                   bool dither) {
  GPUDim3 grid, block;
  // Widening before the multiplication keeps large planes from overflowing 32 bits: 50000 x 50000
  // is already 2.5 billion samples.
  const int64_t groups = (int64_t{width} * height + 3) / 4;
  if (!mathLaunchShape1D(groups, limit_, &grid, &block)) return;
  const int32_t m = static_cast<int32_t>(groups);
  const int64_t offset = byteOffset(staging);
  // The dithering kernels take the width and height in place of a group count, and offsets in
  // single samples instead of groups of four. For staging byte 64 the 8-bit kernels get 64 with
  // dithering and 16 without, the 16-bit ones 32 and 8. The plane index likewise goes in undivided
  // with dithering and divided by 4 without.
  if (dither && format == stUInt8)
    math_.mathKernel10(grid, block, plane.buffer, plane.index, staging.buffer, offset, ditherTable.buffer,
                       ditherTable.index, width, height);
  else if (dither)
    math_.mathKernel11(grid, block, plane.buffer, plane.index, staging.buffer, offset / 2, ditherTable.buffer,
                       ditherTable.index, width, height);
  else if (format == stUInt8)
    math_.mathKernel8(grid, block, plane.buffer, plane.index / 4, staging.buffer, offset / 4, m);
  else
    math_.mathKernel9(grid, block, plane.buffer, plane.index / 4, staging.buffer, offset / 8, m);
}

void GPUPlaneTransfer::uploadPlane(const void* source, int32_t format, int64_t pitch, void* hostStaging,
                                   const GPUBufferRef& deviceStaging, const GPUBufferRef& plane, int32_t width,
                                   int32_t height) {
  if (!knownFormat(format)) return;
  const int64_t bps = bytesPerSample(format);
  const int64_t row = width * bps;
  const int64_t n = int64_t{width} * height;
  // Packed rows have no gap between them, so the plane is one block of n * bps bytes. A 100-sample
  // 16-bit row is packed at a pitch of 200; a pitch of 256 leaves 56 bytes of padding per row.
  const bool packed = pitch == row;
  const bool rect = api_.canUploadRect();
  // Float samples need no conversion and land directly in the plane, leaving deviceStaging
  // untouched.
  const GPUBufferRef& target = format == stFloat ? plane : deviceStaging;
  if (rect || packed) {
    // A plain copy is preferred even where rectangle copies exist. The rectangle copy drops the
    // padding by giving the device side a pitch of exactly one row.
    if (packed)
      api_.copyToBuffer(source, target, copySize(n * bps));
    else
      api_.copyRectToBuffer(source, 0, 0, static_cast<uint64_t>(pitch), target, 0, 0, static_cast<uint64_t>(row),
                            static_cast<uint64_t>(row), static_cast<uint64_t>(height));
  } else {
    // The only path that touches hostStaging, which needs room for n packed samples. It must stay
    // unchanged until the copy issued next has read it, as nothing here waits for that copy.
    convertSampleRect(source, format, pitch, hostStaging, format, row, width, height);
    api_.copyToBuffer(hostStaging, target, copySize(n * bps));
  }
  // Issued after the copy on the same stream or queue, so the kernel reads the samples just
  // uploaded.
  if (format != stFloat) convertUp(deviceStaging, format, plane, n);
}

// All three planes pass through the one deviceStaging. Each plane's conversion is issued before
// the next plane's copy, so the staging contents are consumed before they are overwritten. The
// host staging buffers are separate because the processor repacks the next plane without waiting
// for the previous copy.
void GPUPlaneTransfer::uploadPlanes3(const void* const sources[3], int64_t offset, int32_t format, int64_t pitch,
                                     void* const hostStaging[3], const GPUBufferRef& deviceStaging,
                                     const GPUBufferRef planes[3], int32_t width, int32_t height) {
  for (int k = 0; k < 3; ++k)
    uploadPlane(static_cast<const uint8_t*>(sources[k]) + offset, format, pitch, hostStaging[k], deviceStaging,
                planes[k], width, height);
}

// Uploads the samples in the host's type and stops there; convertPlanes3ToFloat does the second
// half. Each plane needs its own device staging buffer, since all three stay there until that
// later call.
void GPUPlaneTransfer::uploadPlanes3Raw(const void* const sources[3], int64_t offset, int32_t format, int64_t pitch,
                                        void* const hostStaging[3], const GPUBufferRef deviceStaging[3],
                                        int32_t width, int32_t height) {
  if (!knownFormat(format)) return;
  const int64_t bps = bytesPerSample(format);
  const int64_t row = width * bps;
  const int64_t n = int64_t{width} * height;
  for (int k = 0; k < 3; ++k) {
    const void* source = static_cast<const uint8_t*>(sources[k]) + offset;
    // Makes the same choice as uploadPlane: plain copy for packed rows, then rectangle copy, then
    // repacking on the processor. Here float goes to staging as well.
    if (pitch == row) {
      api_.copyToBuffer(source, deviceStaging[k], copySize(n * bps));
    } else if (api_.canUploadRect()) {
      api_.copyRectToBuffer(source, 0, 0, static_cast<uint64_t>(pitch), deviceStaging[k], 0, 0,
                            static_cast<uint64_t>(row), static_cast<uint64_t>(row), static_cast<uint64_t>(height));
    } else {
      convertSampleRect(source, format, pitch, hostStaging[k], format, row, width, height);
      api_.copyToBuffer(hostStaging[k], deviceStaging[k], copySize(n * bps));
    }
  }
}

// n is the sample count of one plane, width x height of the preceding uploadPlanes3Raw, and the
// format must be the one used there.
void GPUPlaneTransfer::convertPlanes3ToFloat(const GPUBufferRef staging[3], int32_t format,
                                             const GPUBufferRef planes[3], int64_t n) {
  if (!knownFormat(format)) return;
  for (int k = 0; k < 3; ++k) {
    // Float needs no kernel, but it still has to move from staging to the plane: 4 bytes for each
    // of the n samples.
    if (format == stFloat)
      api_.copyBuffer(staging[k], planes[k], copySize(4 * n));
    else
      convertUp(staging[k], format, planes[k], n);
  }
}

// Positions and sizes are in floats but pitches are in bytes. Both references must be float views,
// because their index is used as a float index.
void GPUPlaneTransfer::copyRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                                     const GPUBufferRef& destination, int32_t dx, int32_t dy,
                                     int32_t destinationPitch, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  const GPUDim3 block{16, 16, 1};
  // The grid counts 16 x 16 blocks, rounded up: a 20 x 5 rectangle takes 2 x 1 blocks, or 32 x 16
  // work items. The kernel also receives the true width and height.
  const GPUDim3 grid{(width + 15) / 16, (height + 15) / 16, 1};
  // Dividing the pitch by 4 turns it into floats, so it must be a multiple of 4. With a pitch of
  // 256, (3, 2) starts 3 + 2 * 64 = 131 floats past the index.
  math_.mathKernel4(grid, block, source.buffer, source.index + sx + int64_t{sy} * (sourcePitch / 4), sourcePitch,
                    destination.buffer, destination.index + dx + int64_t{dy} * (destinationPitch / 4),
                    destinationPitch, width, height);
}

// Takes the index as a byte position without applying the shift, so a view of wider elements has
// to go through atByte first, as convertRectOnGPU does.
void GPUPlaneTransfer::copyByteRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                                         const GPUBufferRef& destination, int32_t dx, int32_t dy,
                                         int32_t destinationPitch, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  const GPUDim3 block{16, 16, 1};
  const GPUDim3 grid{(width + 15) / 16, (height + 15) / 16, 1};
  math_.mathKernel5(grid, block, source.buffer, source.index + sx + int64_t{sy} * sourcePitch, sourcePitch,
                    destination.buffer, destination.index + dx + int64_t{dy} * destinationPitch, destinationPitch,
                    width, height);
}

// Cuts a rectangle out of a packed full plane in host staging. It runs on the processor at once,
// so the caller must have synchronized after the copy that filled hostStaging.
void GPUPlaneTransfer::repack(const void* hostStaging, int32_t format, int32_t x, int32_t y, int32_t width,
                              void* destination, int64_t destinationPitch, int32_t rectWidth, int32_t rows) {
  const int64_t bps = bytesPerSample(format);
  // Staging rows are width samples long without padding: at width 100 in 16-bit, (4, 2) starts at
  // (4 + 200) * 2 = 408 bytes.
  const auto* from = static_cast<const uint8_t*>(hostStaging) + (x + int64_t{y} * width) * bps;
  convertSampleRect(from, format, width * bps, destination, format, destinationPitch, rectWidth, rows);
}

void GPUPlaneTransfer::convertRectOnGPU(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                                        const GPUBufferRef& deviceStaging, const GPUBufferRef& destination, int32_t dx,
                                        int32_t dy, int32_t format, int32_t destinationPitch, int32_t rectWidth,
                                        int32_t rows, const GPUBufferRef& ditherTable, bool dither) {
  if (!knownFormat(format)) return;
  // Float is copied straight from the plane, with dx counted in floats and deviceStaging unused.
  // The destination must then be a float view.
  if (format == stFloat) {
    copyRectOnGPU(plane, x, y, 4 * width, destination, dx, dy, destinationPitch, rectWidth, rows);
    return;
  }
  const int32_t bps = static_cast<int32_t>(bytesPerSample(format));
  // The whole plane is converted, not just the rectangle, so the samples match those a download
  // would give.
  convertDown(plane, deviceStaging, ditherTable, format, width, height, dither);
  // Byte views let one kernel copy both integer formats. Horizontal positions and widths are
  // scaled by the sample size, rows are not: in 16-bit, x = 10 and rectWidth = 30 become 20 and 60
  // bytes.
  copyByteRectOnGPU(atByte(deviceStaging, 0), bps * x, y, bps * width, atByte(destination, 0), bps * dx, dy,
                    destinationPitch, bps * rectWidth, rows);
}

// Brings the whole plane, packed, into hostStaging and returns without waiting. The caller must
// synchronize before reading it.
void GPUPlaneTransfer::downloadPlaneStaged(const GPUBufferRef& plane, const GPUBufferRef& deviceStaging,
                                           const GPUBufferRef& ditherTable, void* hostStaging, int32_t format,
                                           int32_t width, int32_t height, bool dither) {
  if (!knownFormat(format)) return;
  const int64_t n = int64_t{width} * height;
  if (format == stFloat) {
    api_.copyFromBuffer(plane, hostStaging, copySize(4 * n));
    return;
  }
  convertDown(plane, deviceStaging, ditherTable, format, width, height, dither);
  api_.copyFromBuffer(deviceStaging, hostStaging, copySize(n * bytesPerSample(format)));
}

void GPUPlaneTransfer::downloadPlane(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                                     void* hostStaging, const GPUBufferRef& deviceStaging, void* destination,
                                     int32_t format, int64_t destinationPitch, int32_t rectWidth, int32_t rows,
                                     const GPUBufferRef& ditherTable, bool dither) {
  if (!knownFormat(format)) return;
  const int64_t bps = bytesPerSample(format);
  // Full-width rows without destination padding form one contiguous block, which a plain copy can
  // move even where there are no rectangle copies. A full-width rectangle implies x = 0.
  const bool packed = rectWidth == width && destinationPitch == rectWidth * bps;
  if (api_.canDownloadRect() || packed) {
    // Float is read from the plane itself; integer formats are read from deviceStaging after
    // conversion. Both have the same packed layout, so one offset calculation serves either
    // source.
    const GPUBufferRef* source = &plane;
    if (format != stFloat) {
      convertDown(plane, deviceStaging, ditherTable, format, width, height, dither);
      source = &deviceStaging;
    }
    // The packed copy starts at the rectangle's first row: y = 10 in a 640-wide 8-bit plane is
    // byte 6400. The rectangle copy takes its horizontal offset and width in bytes but y and rows
    // in rows.
    if (packed)
      api_.copyFromBuffer(atByte(*source, (x + int64_t{y} * width) * bps), destination,
                          copySize(int64_t{rectWidth} * rows * bps));
    else
      api_.copyRectFromBuffer(*source, static_cast<uint64_t>(x * bps), static_cast<uint64_t>(y),
                              static_cast<uint64_t>(width * bps), destination, 0, 0,
                              static_cast<uint64_t>(destinationPitch), static_cast<uint64_t>(rectWidth * bps),
                              static_cast<uint64_t>(rows));
    // Leaves without synchronizing, so the caller has to do so before relying on the destination.
    return;
  }
  downloadPlaneStaged(plane, deviceStaging, ditherTable, hostStaging, format, width, height, dither);
  // The processor is about to read hostStaging, so the copy into it has to finish first. On this
  // path the destination is complete on return.
  api_.ensureSynchronized();
  repack(hostStaging, format, x, y, width, destination, destinationPitch, rectWidth, rows);
}

void GPUPlaneTransfer::downloadPlanes3(const GPUBufferRef planes[3], int32_t x, int32_t y, int32_t width,
                                       int32_t height, void* const hostStaging[3], const GPUBufferRef& deviceStaging,
                                       void* const destinations[3], int32_t format, int64_t destinationPitch,
                                       int32_t rectWidth, int32_t rows, const GPUBufferRef& ditherTable, bool dither,
                                       bool sequential) {
  if (!knownFormat(format)) return;
  const int64_t bps = bytesPerSample(format);
  const bool packed = rectWidth == width && destinationPitch == rectWidth * bps;
  // With sequential set, planes that need repacking are staged, awaited and repacked one after
  // another. That path never holds two planes in host staging at once, whereas the interleaved one
  // below does.
  if (api_.canDownloadRect() || packed || sequential) {
    for (int k = 0; k < 3; ++k)
      downloadPlane(planes[k], x, y, width, height, hostStaging[k], deviceStaging, destinations[k], format,
                    destinationPitch, rectWidth, rows, ditherTable, dither);
    return;
  }
  // Each plane's repacking follows the staging of the next one; the device
  // staging buffer is reused only after the previous copy out of it landed.
  downloadPlaneStaged(planes[0], deviceStaging, ditherTable, hostStaging[0], format, width, height, dither);
  // Plane 0 must be in hostStaging[0] before the processor repacks it.
  api_.ensureSynchronized();
  downloadPlaneStaged(planes[1], deviceStaging, ditherTable, hostStaging[1], format, width, height, dither);
  // Runs on the processor while plane 1 is still being converted and copied, which is why
  // consecutive planes need different host staging buffers.
  repack(hostStaging[0], format, x, y, width, destinations[0], destinationPitch, rectWidth, rows);
  api_.ensureSynchronized();
  downloadPlaneStaged(planes[2], deviceStaging, ditherTable, hostStaging[2], format, width, height, dither);
  repack(hostStaging[1], format, x, y, width, destinations[1], destinationPitch, rectWidth, rows);
  // Covers plane 2, the last one staged; all three destinations are filled on return.
  api_.ensureSynchronized();
  repack(hostStaging[2], format, x, y, width, destinations[2], destinationPitch, rectWidth, rows);
}

// ---- on the calling thread's device

void uploadPlane(const void* source, int32_t format, int64_t pitch, void* hostStaging,
                 const GPUBufferRef& deviceStaging, const GPUBufferRef& plane, int32_t width, int32_t height) {
  // Each free function builds a short-lived transfer object, so the targets are looked up anew on
  // each call. Within the class these names resolve to the members, which keeps nested calls on
  // the object's own targets.
  GPUPlaneTransfer(currentGPUMathTargets())
      .uploadPlane(source, format, pitch, hostStaging, deviceStaging, plane, width, height);
}
void uploadPlanes3(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                   void* const hostStaging[3], const GPUBufferRef& deviceStaging, const GPUBufferRef planes[3],
                   int32_t width, int32_t height) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .uploadPlanes3(sources, byteOffset, format, pitch, hostStaging, deviceStaging, planes, width, height);
}
void uploadPlanes3Raw(const void* const sources[3], int64_t byteOffset, int32_t format, int64_t pitch,
                      void* const hostStaging[3], const GPUBufferRef deviceStaging[3], int32_t width, int32_t height) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .uploadPlanes3Raw(sources, byteOffset, format, pitch, hostStaging, deviceStaging, width, height);
}
// Second half of uploadPlanes3Raw; call it with the same device current, since staging and planes
// are device buffers.
void convertPlanes3ToFloat(const GPUBufferRef staging[3], int32_t format, const GPUBufferRef planes[3], int64_t n) {
  GPUPlaneTransfer(currentGPUMathTargets()).convertPlanes3ToFloat(staging, format, planes, n);
}
void copyRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                   const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch, int32_t width,
                   int32_t height) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .copyRectOnGPU(source, sx, sy, sourcePitch, destination, dx, dy, destinationPitch, width, height);
}
void copyByteRectOnGPU(const GPUBufferRef& source, int32_t sx, int32_t sy, int32_t sourcePitch,
                       const GPUBufferRef& destination, int32_t dx, int32_t dy, int32_t destinationPitch,
                       int32_t width, int32_t height) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .copyByteRectOnGPU(source, sx, sy, sourcePitch, destination, dx, dy, destinationPitch, width, height);
}
void convertRectOnGPU(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height,
                      const GPUBufferRef& deviceStaging, const GPUBufferRef& destination, int32_t dx, int32_t dy,
                      int32_t format, int32_t destinationPitch, int32_t rectWidth, int32_t rows,
                      const GPUBufferRef& ditherTable, bool dither) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .convertRectOnGPU(plane, x, y, width, height, deviceStaging, destination, dx, dy, format, destinationPitch,
                        rectWidth, rows, ditherTable, dither);
}
void downloadPlane(const GPUBufferRef& plane, int32_t x, int32_t y, int32_t width, int32_t height, void* hostStaging,
                   const GPUBufferRef& deviceStaging, void* destination, int32_t format, int64_t destinationPitch,
                   int32_t rectWidth, int32_t rows, const GPUBufferRef& ditherTable, bool dither) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .downloadPlane(plane, x, y, width, height, hostStaging, deviceStaging, destination, format, destinationPitch,
                     rectWidth, rows, ditherTable, dither);
}
// hostStaging is ready only after the calling thread synchronizes.
void downloadPlaneStaged(const GPUBufferRef& plane, const GPUBufferRef& deviceStaging, const GPUBufferRef& ditherTable,
                         void* hostStaging, int32_t format, int32_t width, int32_t height, bool dither) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .downloadPlaneStaged(plane, deviceStaging, ditherTable, hostStaging, format, width, height, dither);
}
void downloadPlanes3(const GPUBufferRef planes[3], int32_t x, int32_t y, int32_t width, int32_t height,
                     void* const hostStaging[3], const GPUBufferRef& deviceStaging, void* const destinations[3],
                     int32_t format, int64_t destinationPitch, int32_t rectWidth, int32_t rows,
                     const GPUBufferRef& ditherTable, bool dither, bool sequential) {
  GPUPlaneTransfer(currentGPUMathTargets())
      .downloadPlanes3(planes, x, y, width, height, hostStaging, deviceStaging, destinations, format,
                       destinationPitch, rectWidth, rows, ditherTable, dither, sequential);
}
