/* The motion kernel set: 24 kernels in kernel order, for CUDA and OpenCL
 * (kernel_dialect.h). Plane halving, border mirroring, block matching by
 * sums of absolute differences (SAD) on 8-bit planes, the choice and
 * storing of block vectors, and motion-compensated blending.
 *
 * A buffer parameter is a pair, the buffer and the element index of its
 * first element (counted in the parameter's element type); every position
 * is index + position in 64 bits. A SAD of -1 (all bits set) means "no
 * valid measurement"; SADs compare unsigned, so -1 loses against any
 * measured value.
 *
 * The per-block sums of kernels 7, 8, 9, 11 and 14 and the sums of kernel
 * 18 are combined in local memory by halving steps with a barrier after
 * every step, reached by every work item of the group: nothing relies on
 * work items running in lock step, and every sum is exact. The front ends
 * form work groups of whole blocks (at most 256 work items). */
#include "kernel_dialect.h"

#ifdef __CUDACC__
#define VV_LOCAL_PTR
#else
#define VV_LOCAL_PTR __local
#endif

#define VV_BUF(type, name) VV_GLOBAL type* name, vv_int64 name##Offset
#define VV_AT(name, i) name[name##Offset + (vv_int64)(i)]
#define VV_INVALID_SAD 0xFFFFFFFFu

/* The eight directions of the step search, raster order around the centre. */
VV_INLINE int vvDirX(int d) { return d == 0 || d == 3 || d == 5 ? -1 : (d == 1 || d == 6 ? 0 : 1); }
VV_INLINE int vvDirY(int d) { return d < 3 ? -1 : (d < 5 ? 0 : 1); }

VV_INLINE int vvMinInt(int a, int b) { return a < b ? a : b; }
VV_INLINE int vvMaxInt(int a, int b) { return a > b ? a : b; }
VV_INLINE int vvAbsInt(int a) { return a < 0 ? -a : a; }
VV_INLINE int vvClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* A size x size area of src at (x, y) can be measured: it reaches at most
 * 8 pixels beyond an edge. */
VV_INLINE int vvMeasurable(int x, int y, int size, int width, int height) {
  return x >= -8 && x <= width - size + 8 && y >= -8 && y <= height - size + 8;
}

/* Block t's position and window position (last column and row moved in). */
VV_INLINE int vvBlockPos(int column, int side) { return vvMinInt(16 * column, side - 16); }
VV_INLINE int vvWindowPos(int column, int side) {
  int p = 16 * column - 8;
  if (p > side - 32) p = side - 32;
  if (p < 0) p = 0;
  return p;
}

/* The linear work-item index of the folded launches (kernels 9 to 12). */
VV_INLINE vv_int64 vvFoldedIndex(void) {
  return VV_GLOBAL_ID(1) * (VV_GROUP_COUNT(0) * (vv_int64)VV_LOCAL_SIZE(0)) + VV_GLOBAL_ID(0);
}

/* Sum of |src - dst| over `rows` rows of the columns first, first + stride,
 * ... (count columns), src at (sx, sy), dst at (dx, dy). */
VV_INLINE unsigned vvColumnsSad(VV_GLOBAL const vv_uchar* src, vv_int64 srcOffset, VV_GLOBAL const vv_uchar* dst,
                                vv_int64 dstOffset, int pitch, int sx, int sy, int dx, int dy, int first, int stride,
                                int count, int rows) {
  unsigned sum = 0;
  for (int r = 0; r < rows; ++r) {
    const vv_int64 s = srcOffset + (vv_int64)(sy + r) * pitch + sx;
    const vv_int64 d = dstOffset + (vv_int64)(dy + r) * pitch + dx;
    for (int k = 0; k < count; ++k) {
      const int c = first + k * stride;
      const int a = src[s + c], b = dst[d + c];
      sum += (unsigned)(a > b ? a - b : b - a);
    }
  }
  return sum;
}

/* Halving steps over the `items` entries of each unit (a block, direction
 * or candidate) starting at lane 0 of that unit: lane l < step adds entry
 * l + step. Every work item of the group runs every step. */
VV_INLINE void vvCombine(VV_LOCAL_PTR unsigned* buf, int lid, int lane, int items) {
  for (int step = items / 2; step > 0; step >>= 1) {
    if (lane < step) buf[lid] += buf[lid + step];
    VV_BARRIER();
  }
}

/* ---- 0 to 4: planes (no front end launches 0) */

/* Halves an 8-bit plane: the integer mean of each 2 x 2 square. */
VV_KERNEL motionKernel0(VV_BUF(const vv_uchar, src), VV_BUF(vv_uchar, dst), int width, int height, int srcPitch,
                        int dstPitch) {
  (void)height;
  const vv_int64 x = VV_GLOBAL_ID(0), y = VV_GLOBAL_ID(1);
  if (x >= width / 2) return;
  const vv_int64 s = srcOffset + 2 * y * srcPitch + 2 * x;
  const int sum = src[s] + src[s + 1] + src[s + srcPitch] + src[s + srcPitch + 1];
  dst[dstOffset + y * dstPitch + x] = (vv_uchar)(sum >> 2);
}

/* Reflection of the band rows and columns about the edge, without repeating
 * the edge; the source index is clamped into the plane, so a border wider
 * than the plane reads nothing outside it. */
#define VV_MIRROR_ROWS(T, rowElements)                                                \
  const vv_int64 x = VV_GLOBAL_ID(0), y = VV_GLOBAL_ID(1);                            \
  if (x >= width || y >= 2 * border) return;                                          \
  const vv_int64 pitchElements = (rowElements);                                       \
  vv_int64 to, from;                                                                  \
  if (y < border) {                                                                   \
    to = -(y + 1);                                                                    \
    from = y + 1;                                                                     \
  } else {                                                                            \
    const vv_int64 k = y - border;                                                    \
    to = height + k;                                                                  \
    from = height - 2 - k;                                                            \
  }                                                                                   \
  if (from > height - 1) from = height - 1;                                           \
  if (from < 0) from = 0;                                                             \
  plane[planeOffset + to * pitchElements + x] = plane[planeOffset + from * pitchElements + x];

#define VV_MIRROR_COLUMNS(T, rowElements)                                             \
  const vv_int64 x = VV_GLOBAL_ID(0), y = VV_GLOBAL_ID(1);                            \
  if (y >= height || x >= 2 * border) return;                                         \
  const vv_int64 row = planeOffset + y * (rowElements);                               \
  vv_int64 to, from;                                                                  \
  if (x < border) {                                                                   \
    to = -(x + 1);                                                                    \
    from = x + 1;                                                                     \
  } else {                                                                            \
    const vv_int64 k = x - border;                                                    \
    to = width + k;                                                                   \
    from = width - 2 - k;                                                             \
  }                                                                                   \
  if (from > width - 1) from = width - 1;                                             \
  if (from < 0) from = 0;                                                             \
  plane[row + to] = plane[row + from];

VV_KERNEL motionKernel1(VV_BUF(vv_uchar, plane), int width, int height, int pitch, int border) {
  VV_MIRROR_ROWS(vv_uchar, (vv_int64)pitch)
}

VV_KERNEL motionKernel2(VV_BUF(vv_uchar, plane), int width, int height, int pitch, int border) {
  VV_MIRROR_COLUMNS(vv_uchar, (vv_int64)pitch)
}

VV_KERNEL motionKernel3(VV_BUF(float, plane), int width, int height, int pitch, int border) {
  VV_MIRROR_ROWS(float, (vv_int64)(pitch >> 2))
}

VV_KERNEL motionKernel4(VV_BUF(float, plane), int width, int height, int pitch, int border) {
  VV_MIRROR_COLUMNS(float, (vv_int64)(pitch >> 2))
}

/* ---- 5, 6: block grid and windows */

VV_KERNEL motionKernel5(int width, int height, VV_BUF(const int, blockDX), VV_BUF(const int, blockDY),
                        vv_int64 vectorBase, int blocksPerRow, int blockRows, VV_BUF(vv_uchar, marks),
                        VV_BUF(int, dstX), VV_BUF(int, dstY), VV_BUF(int, startX), VV_BUF(int, startY)) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= (vv_int64)blocksPerRow * blockRows) return;
  const int x = vvBlockPos((int)(t % blocksPerRow), width);
  const int y = vvBlockPos((int)(t / blocksPerRow), height);
  const vv_int64 k = t + vectorBase;
  VV_AT(marks, t) = 1;
  VV_AT(dstX, t) = x;
  VV_AT(dstY, t) = y;
  VV_AT(startX, t) = x + VV_AT(blockDX, k);
  VV_AT(startY, t) = y + VV_AT(blockDY, k);
}

VV_KERNEL motionKernel6(VV_BUF(const vv_uchar, marks), int width, int height, VV_BUF(const int, blockDX),
                        VV_BUF(const int, blockDY), vv_int64 vectorBase, int blocksPerRow, int blockRows,
                        VV_BUF(int, dstX32), VV_BUF(int, dstY32), VV_BUF(int, startX32), VV_BUF(int, startY32)) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= (vv_int64)blocksPerRow * blockRows || VV_AT(marks, t) != 1) return;
  const int x = vvWindowPos((int)(t % blocksPerRow), width);
  const int y = vvWindowPos((int)(t / blocksPerRow), height);
  const vv_int64 k = t + vectorBase;
  VV_AT(dstX32, t) = x;
  VV_AT(dstY32, t) = y;
  VV_AT(startX32, t) = x + VV_AT(blockDX, k);
  VV_AT(startY32, t) = y + VV_AT(blockDY, k);
}

/* ---- 7, 8: SAD at the start, one work item per column */

VV_INLINE void vvStartSad(VV_LOCAL_PTR unsigned* sadBuf, VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src),
                          VV_BUF(const vv_uchar, dst), int width, int pitch, int height, int blockCount,
                          VV_BUF(const int, posX), VV_BUF(const int, posY), VV_BUF(const int, startX),
                          VV_BUF(const int, startY), VV_BUF(int, startSAD), int size) {
  const vv_int64 id = VV_GLOBAL_ID(0);
  const int lid = VV_LOCAL_ID(0);
  const vv_int64 t = id / size;
  const int c = (int)(id % size);
  const int active = t < blockCount && VV_AT(marks, t) == 1;
  int measured = 0;
  unsigned sum = 0;
  if (active) {
    const int sx = VV_AT(startX, t), sy = VV_AT(startY, t);
    measured = vvMeasurable(sx, sy, size, width, height);
    if (measured)
      sum = vvColumnsSad(src, srcOffset, dst, dstOffset, pitch, sx, sy, VV_AT(posX, t), VV_AT(posY, t), c, 1, 1, size);
  }
  sadBuf[lid] = sum;
  VV_BARRIER();
  vvCombine(sadBuf, lid, c, size);
  if (active && c == 0) VV_AT(startSAD, t) = measured ? (int)sadBuf[lid] : -1;
}

VV_KERNEL motionKernel7(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                        int width, int pitch, int height, int blockCount, VV_BUF(const int, dstX),
                        VV_BUF(const int, dstY), VV_BUF(const int, startX), VV_BUF(const int, startY),
                        VV_BUF(int, startSAD)) {
  VV_LOCAL unsigned sadBuf[256];
  vvStartSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, blockCount, dstX,
             dstXOffset, dstY, dstYOffset, startX, startXOffset, startY, startYOffset, startSAD, startSADOffset, 16);
}

VV_KERNEL motionKernel8(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                        int width, int pitch, int height, int blockCount, VV_BUF(const int, dstX32),
                        VV_BUF(const int, dstY32), VV_BUF(const int, startX32), VV_BUF(const int, startY32),
                        VV_BUF(int, startSAD)) {
  VV_LOCAL unsigned sadBuf[256];
  vvStartSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, blockCount, dstX32,
             dstX32Offset, dstY32, dstY32Offset, startX32, startX32Offset, startY32, startY32Offset, startSAD,
             startSADOffset, 32);
}

/* ---- 9 to 12: the eight neighbours of the start at a step */

/* size 16: 32 work items per block, 4 strips per direction, step given;
 * size 32: 64 work items per block, 8 strips per direction, step 1. */
VV_INLINE void vvStepSad(VV_LOCAL_PTR unsigned* sadBuf, VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src),
                         VV_BUF(const vv_uchar, dst), int width, int pitch, int height, int step, int blockCount,
                         VV_BUF(const int, posX), VV_BUF(const int, posY), VV_BUF(const int, startX),
                         VV_BUF(const int, startY), VV_BUF(int, stepSAD), int size) {
  const int strips = size == 16 ? 4 : 8;
  const int perBlock = 8 * strips;
  const vv_int64 id = vvFoldedIndex();
  const int lid = VV_LOCAL_ID(0);
  const vv_int64 t = id / perBlock;
  const int d = (int)((id / strips) % 8);
  const int s = (int)(id % strips);
  const int active = t < blockCount && VV_AT(marks, t) == 1;
  int measured = 0;
  unsigned sum = 0;
  if (active) {
    const int sx = VV_AT(startX, t), sy = VV_AT(startY, t);
    const int cx = sx + step * vvDirX(d), cy = sy + step * vvDirY(d);
    measured = vvMeasurable(sx, sy, size, width, height) && vvMeasurable(cx, cy, size, width, height);
    if (measured)
      sum = vvColumnsSad(src, srcOffset, dst, dstOffset, pitch, cx, cy, VV_AT(posX, t), VV_AT(posY, t), s, strips, 4,
                         size);
  }
  sadBuf[lid] = sum;
  VV_BARRIER();
  vvCombine(sadBuf, lid, s, strips);
  if (active && s == 0) VV_AT(stepSAD, 8 * t + d) = measured ? (int)sadBuf[lid] : -1;
}

VV_KERNEL motionKernel9(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                        int width, int pitch, int height, int step, int blockCount, VV_BUF(const int, dstX),
                        VV_BUF(const int, dstY), VV_BUF(const int, startX), VV_BUF(const int, startY),
                        VV_BUF(int, stepSAD)) {
  VV_LOCAL unsigned sadBuf[256];
  vvStepSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, step, blockCount, dstX,
            dstXOffset, dstY, dstYOffset, startX, startXOffset, startY, startYOffset, stepSAD, stepSADOffset, 16);
}

VV_KERNEL motionKernel11(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                         int width, int pitch, int height, int blockCount, VV_BUF(const int, dstX32),
                         VV_BUF(const int, dstY32), VV_BUF(const int, startX32), VV_BUF(const int, startY32),
                         VV_BUF(int, stepSAD)) {
  VV_LOCAL unsigned sadBuf[256];
  vvStepSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, 1, blockCount, dstX32,
            dstX32Offset, dstY32, dstY32Offset, startX32, startX32Offset, startY32, startY32Offset, stepSAD,
            stepSADOffset, 32);
}

/* Kernels 10 and 12: the forms of 9 and 11 that CUDA devices run (the same
 * bodies); empty in the OpenCL program, where they are never launched. */
VV_KERNEL motionKernel10(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                         int width, int pitch, int height, int step, int blockCount, VV_BUF(const int, dstX),
                         VV_BUF(const int, dstY), VV_BUF(const int, startX), VV_BUF(const int, startY),
                         VV_BUF(int, stepSAD)) {
#ifdef __CUDACC__
  VV_LOCAL unsigned sadBuf[256];
  vvStepSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, step, blockCount, dstX,
            dstXOffset, dstY, dstYOffset, startX, startXOffset, startY, startYOffset, stepSAD, stepSADOffset, 16);
#endif
}

VV_KERNEL motionKernel12(VV_BUF(const vv_uchar, marks), VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst),
                         int width, int pitch, int height, int blockCount, VV_BUF(const int, dstX32),
                         VV_BUF(const int, dstY32), VV_BUF(const int, startX32), VV_BUF(const int, startY32),
                         VV_BUF(int, stepSAD)) {
#ifdef __CUDACC__
  VV_LOCAL unsigned sadBuf[256];
  vvStepSad(sadBuf, marks, marksOffset, src, srcOffset, dst, dstOffset, width, pitch, height, 1, blockCount, dstX32,
            dstX32Offset, dstY32, dstY32Offset, startX32, startX32Offset, startY32, startY32Offset, stepSAD,
            stepSADOffset, 32);
#endif
}

/* ---- 13: the strictly best of the centre and its eight neighbours */

VV_KERNEL motionKernel13(VV_BUF(const vv_uchar, marks), int step, int blockCount, VV_BUF(const int, startSAD),
                         VV_BUF(const int, startX), VV_BUF(const int, startY), VV_BUF(const int, stepSAD),
                         VV_BUF(int, bestSAD), VV_BUF(int, bestX), VV_BUF(int, bestY)) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= blockCount || VV_AT(marks, t) != 1) return;
  const int sx = VV_AT(startX, t), sy = VV_AT(startY, t);
  unsigned best = (unsigned)VV_AT(startSAD, t);
  int x = sx, y = sy;
  for (int d = 0; d < 8; ++d) {
    const unsigned v = (unsigned)VV_AT(stepSAD, 8 * t + d);
    if (v < best) {
      best = v;
      x = sx + step * vvDirX(d);
      y = sy + step * vvDirY(d);
    }
  }
  VV_AT(bestSAD, t) = (int)best;
  VV_AT(bestX, t) = x;
  VV_AT(bestY, t) = y;
}

/* ---- 14, 15: the four candidate vectors */

VV_KERNEL motionKernel14(VV_BUF(const vv_uchar, src), VV_BUF(const vv_uchar, dst), int width, int pitch, int height,
                         VV_BUF(const int, blockDX), VV_BUF(const int, blockDY), VV_BUF(const int, blockDXTest),
                         VV_BUF(const int, blockDYTest), vv_int64 vectorBase, int blockCount, VV_BUF(const int, dstX),
                         VV_BUF(const int, dstY), VV_BUF(int, testSAD)) {
  VV_LOCAL unsigned sadBuf[256];
  const vv_int64 id = VV_GLOBAL_ID(0);
  const int lid = VV_LOCAL_ID(0);
  const vv_int64 t = id / 32;
  const int c = (int)((id / 8) % 4);
  const int s = (int)(id % 8);
  const int active = t < blockCount;
  int measured = 0;
  unsigned sum = 0;
  if (active) {
    const vv_int64 k = t + vectorBase;
    const int tdx = VV_AT(blockDXTest, 4 * k + c), tdy = VV_AT(blockDYTest, 4 * k + c);
    const int bx = VV_AT(dstX, t), by = VV_AT(dstY, t);
    const int nearStored = vvAbsInt(tdx - VV_AT(blockDX, k)) <= 3 && vvAbsInt(tdy - VV_AT(blockDY, k)) <= 3;
    measured = !nearStored && vvMeasurable(bx + tdx, by + tdy, 16, width, height);
    if (measured) sum = vvColumnsSad(src, srcOffset, dst, dstOffset, pitch, bx + tdx, by + tdy, bx, by, s, 8, 2, 16);
  }
  sadBuf[lid] = sum;
  VV_BARRIER();
  vvCombine(sadBuf, lid, s, 8);
  if (active && s == 0) VV_AT(testSAD, 4 * t + c) = measured ? (int)sadBuf[lid] : -1;
}

VV_KERNEL motionKernel15(int width, int height, VV_BUF(const int, blockDXTest), VV_BUF(const int, blockDYTest),
                         vv_int64 vectorBase, int blockCount, VV_BUF(const int, dstX), VV_BUF(const int, dstY),
                         VV_BUF(const int, testSAD), VV_BUF(vv_uchar, marks), VV_BUF(int, bestSAD), VV_BUF(int, bestX),
                         VV_BUF(int, bestY)) {
  (void)width;
  (void)height;
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= blockCount) return;
  const vv_int64 k = t + vectorBase;
  const int bx = VV_AT(dstX, t), by = VV_AT(dstY, t);
  unsigned best = (unsigned)VV_AT(testSAD, 4 * t);
  int x = 0, y = 0;
  if (best != VV_INVALID_SAD) {
    x = bx + VV_AT(blockDXTest, 4 * k);
    y = by + VV_AT(blockDYTest, 4 * k);
  }
  for (int c = 1; c < 4; ++c) {
    const unsigned v = (unsigned)VV_AT(testSAD, 4 * t + c);
    if (v < best) {
      best = v;
      x = bx + VV_AT(blockDXTest, 4 * k + c);
      y = by + VV_AT(blockDYTest, 4 * k + c);
    }
  }
  VV_AT(bestSAD, t) = (int)best;
  VV_AT(bestX, t) = x;
  VV_AT(bestY, t) = y;
  VV_AT(marks, t) = best != VV_INVALID_SAD ? 1 : 0;
}

/* ---- 16, 17: the decision per block and the vector field */

VV_KERNEL motionKernel16(int width, int height, int blockCount, VV_BUF(const int, bestTestSAD),
                         VV_BUF(const int, bestTestX), VV_BUF(const int, bestTestY), VV_BUF(const int, startTestSAD),
                         VV_BUF(const int, oldScaleSAD), VV_BUF(vv_uchar, marks), VV_BUF(int, bestSAD),
                         VV_BUF(int, bestBlockX), VV_BUF(int, bestBlockY)) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= blockCount) return;
  const float factor = 1.15f;
  const unsigned bt = (unsigned)VV_AT(bestTestSAD, t);
  if (VV_AT(marks, t) == 1 && bt != VV_INVALID_SAD &&
      (float)bt < (float)(unsigned)VV_AT(startTestSAD, t) * factor && bt < (unsigned)VV_AT(bestSAD, t)) {
    VV_AT(bestSAD, t) = (int)bt;
    VV_AT(bestBlockX, t) = VV_AT(bestTestX, t);
    VV_AT(bestBlockY, t) = VV_AT(bestTestY, t);
  }
  const unsigned b = (unsigned)VV_AT(bestSAD, t), o = (unsigned)VV_AT(oldScaleSAD, t);
  vv_uchar mark;
  if (b == VV_INVALID_SAD) {
    mark = 2;
  } else if ((float)o < (float)b * factor) {
    VV_AT(bestSAD, t) = (int)o;
    mark = width >= 32 && height >= 32 ? 1 : 2;
  } else {
    mark = 0;
  }
  VV_AT(marks, t) = mark;
}

/* chosenSAD: the cost kernel 16 chose for the block. A mark-1 block whose
 * window search measured nothing keeps its vector with that cost, as the
 * processor search does. */
VV_KERNEL motionKernel17(VV_BUF(const vv_uchar, marks), VV_BUF(const int, dstX), VV_BUF(const int, dstY),
                         VV_BUF(const int, bestSAD), VV_BUF(const int, bestX), VV_BUF(const int, bestY),
                         VV_BUF(int, blockSAD), VV_BUF(int, blockDX), VV_BUF(int, blockDY), vv_int64 vectorBase,
                         int blockCount, VV_BUF(const int, chosenSAD)) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  if (t >= blockCount) return;
  const vv_int64 k = t + vectorBase;
  const vv_uchar mark = VV_AT(marks, t);
  const unsigned s = (unsigned)VV_AT(bestSAD, t);
  if (mark == 1 && s == VV_INVALID_SAD) {
    VV_AT(blockSAD, k) = VV_AT(chosenSAD, t);
    return;
  }
  VV_AT(blockSAD, k) = s != VV_INVALID_SAD && mark == 1 ? (int)(s >> 2) : (int)s;
  if (mark != 2) {
    VV_AT(blockDX, k) = VV_AT(bestX, t) - VV_AT(dstX, t);
    VV_AT(blockDY, k) = VV_AT(bestY, t) - VV_AT(dstY, t);
  }
}

/* ---- 18: sums and counts of the valid block SADs, groups of 256 */

VV_KERNEL motionKernel18(VV_BUF(const int, blockSAD), vv_int64 vectorBase, int blockCount, VV_BUF(int, sums),
                         VV_BUF(int, counts)) {
  VV_LOCAL unsigned partial[256];
  VV_LOCAL unsigned count[256];
  const int l = VV_LOCAL_ID(0);
  const vv_int64 g = VV_GROUP_ID(0);
  const vv_int64 stride = 512 * VV_GROUP_COUNT(0);
  unsigned sum = 0, n = 0;
  for (vv_int64 i = 512 * g + l; i < blockCount; i += stride) {
    const unsigned a = (unsigned)VV_AT(blockSAD, i + vectorBase);
    if (a != VV_INVALID_SAD) {
      sum += a;
      ++n;
    }
    if (i + 256 < blockCount) {
      const unsigned b = (unsigned)VV_AT(blockSAD, i + 256 + vectorBase);
      if (b != VV_INVALID_SAD) {
        sum += b;
        ++n;
      }
    }
  }
  partial[l] = sum;
  count[l] = n;
  VV_BARRIER();
  for (int step = 128; step > 0; step >>= 1) {
    if (l < step && l + step < blockCount) {
      partial[l] += partial[l + step];
      count[l] += count[l + step];
    }
    VV_BARRIER();
  }
  if (l == 0) {
    VV_AT(sums, g) = (int)partial[0];
    VV_AT(counts, g) = (int)count[0];
  }
}

/* ---- 19: the next finer level's vectors and candidates */

VV_KERNEL motionKernel19(VV_BUF(int, blockDX), VV_BUF(int, blockDY), VV_BUF(int, blockDXTest), VV_BUF(int, blockDYTest),
                         vv_int64 coarseBase, int coarseBlocksX, int coarseBlocksY, vv_int64 fineBase, int fineBlocksX,
                         int fineBlocksY) {
  const vv_int64 x = VV_GLOBAL_ID(0), y = VV_GLOBAL_ID(1);
  if (x >= fineBlocksX || y >= fineBlocksY) return;
  const int cx = vvMinInt((int)(x / 2), coarseBlocksX - 1), cy = vvMinInt((int)(y / 2), coarseBlocksY - 1);
  const int nx = x % 2 == 0 ? vvMaxInt(cx - 1, 0) : vvMinInt(cx + 1, coarseBlocksX - 1);
  const int ny = y % 2 == 0 ? vvMaxInt(cy - 1, 0) : vvMinInt(cy + 1, coarseBlocksY - 1);
  const vv_int64 own = coarseBase + (vv_int64)cy * coarseBlocksX + cx;
  const vv_int64 across = coarseBase + (vv_int64)cy * coarseBlocksX + nx;
  const vv_int64 down = coarseBase + (vv_int64)ny * coarseBlocksX + cx;
  const vv_int64 diagonal = coarseBase + (vv_int64)ny * coarseBlocksX + nx;
  const vv_int64 f = fineBase + y * fineBlocksX + x;
  const int x0 = 2 * VV_AT(blockDX, own), x1 = 2 * VV_AT(blockDX, across);
  const int x2 = 2 * VV_AT(blockDX, down), x3 = 2 * VV_AT(blockDX, diagonal);
  const int y0 = 2 * VV_AT(blockDY, own), y1 = 2 * VV_AT(blockDY, across);
  const int y2 = 2 * VV_AT(blockDY, down), y3 = 2 * VV_AT(blockDY, diagonal);
  VV_AT(blockDXTest, 4 * f) = x0;
  VV_AT(blockDXTest, 4 * f + 1) = x1;
  VV_AT(blockDXTest, 4 * f + 2) = x2;
  VV_AT(blockDXTest, 4 * f + 3) = x3;
  VV_AT(blockDYTest, 4 * f) = y0;
  VV_AT(blockDYTest, 4 * f + 1) = y1;
  VV_AT(blockDYTest, 4 * f + 2) = y2;
  VV_AT(blockDYTest, 4 * f + 3) = y3;
  VV_AT(blockDX, f) = (9 * x0 + 3 * (x1 + x2) + x3) / 16;
  VV_AT(blockDY, f) = (9 * y0 + 3 * (y1 + y2) + y3) / 16;
}

/* ---- 20, 21: motion-compensated blending of unpadded float planes */

/* Reflection at the edge without repeating it, clamped into the plane (a
 * plane under 17 pixels would need a second reflection). */
VV_INLINE int vvReflect(int p, int n) {
  if (p < 0) p = -p;
  if (p >= n) p = 2 * n - 2 - p;
  return vvClampInt(p, 0, n - 1);
}

/* Visits the blocks whose windows hold pixel (x, y), top to bottom, left to
 * right. A window that reaches more than 16 pixels beyond an edge is taken
 * from the nearest position that can be reflected, so that every block adds
 * its sample with its weight (as the processor blending does). */
#define VV_BLEND_BLOCKS(BODY)                                                                  \
  const int firstRow = vvMaxInt(y / 16 - 1, 0), firstColumn = vvMaxInt(x / 16 - 1, 0);         \
  for (int by = firstRow; by < numBlocksY; ++by) {                                             \
    const int Y = vvBlockPos(by, height);                                                      \
    if (Y - 8 > y) break;                                                                      \
    const int v = y - Y;                                                                       \
    if (v > 23) continue;                                                                      \
    for (int bx = firstColumn; bx < numBlocksX; ++bx) {                                        \
      const int X = vvBlockPos(bx, width);                                                     \
      if (X - 8 > x) break;                                                                    \
      const int u = x - X;                                                                     \
      if (u > 23) continue;                                                                    \
      const int w = ((16 - vvAbsInt(u - 8)) * (16 - vvAbsInt(v - 8))) >> 4;                   \
      const vv_int64 b = (vv_int64)by * numBlocksX + bx;                                       \
      const int sy = vvClampInt(Y - 8 + VV_AT(blockDY, b), -16, height - 16);                  \
      const int sx = vvClampInt(X - 8 + VV_AT(blockDX, b), -16, width - 16);                   \
      const vv_int64 at = (vv_int64)vvReflect(sy + v + 8, height) * width + vvReflect(sx + u + 8, width); \
      const float fw = (float)w;                                                               \
      W += w;                                                                                  \
      BODY                                                                                     \
    }                                                                                          \
  }

VV_KERNEL motionKernel20(VV_BUF(const float, src), VV_BUF(float, dst), VV_BUF(const int, blockDX),
                         VV_BUF(const int, blockDY), int numBlocksX, int numBlocksY, int width, int height) {
  const int x = (int)VV_GLOBAL_ID(0), y = (int)VV_GLOBAL_ID(1);
  if (x >= width || y >= height) return;
  int W = 0;
  float S = 0.0f;
  VV_BLEND_BLOCKS(S = S + VV_AT(src, at) * fw;)
  VV_AT(dst, (vv_int64)y * width + x) = W > 0 ? S / (float)W : 0.0f;
}

VV_KERNEL motionKernel21(VV_BUF(const float, src1), VV_BUF(const float, src2), VV_BUF(const float, src3),
                         VV_BUF(float, dst1), VV_BUF(float, dst2), VV_BUF(float, dst3), VV_BUF(const int, blockDX),
                         VV_BUF(const int, blockDY), int numBlocksX, int numBlocksY, int width, int height) {
  const int x = (int)VV_GLOBAL_ID(0), y = (int)VV_GLOBAL_ID(1);
  if (x >= width || y >= height) return;
  int W = 0;
  float S1 = 0.0f, S2 = 0.0f, S3 = 0.0f;
  VV_BLEND_BLOCKS(S1 = S1 + VV_AT(src1, at) * fw; S2 = S2 + VV_AT(src2, at) * fw; S3 = S3 + VV_AT(src3, at) * fw;)
  const vv_int64 o = (vv_int64)y * width + x;
  VV_AT(dst1, o) = W > 0 ? S1 / (float)W : 0.0f;
  VV_AT(dst2, o) = W > 0 ? S2 / (float)W : 0.0f;
  VV_AT(dst3, o) = W > 0 ? S3 / (float)W : 0.0f;
}

/* ---- 22, 23: the vector field to and from one packed buffer */

VV_KERNEL motionKernel22(VV_BUF(const int, packed), VV_BUF(int, blockDX), VV_BUF(int, blockDY),
                         VV_BUF(int, blockDXTest), VV_BUF(int, blockDYTest), int startScaleOffset, int blockCount,
                         int sectionSize) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  const vv_int64 s = t / sectionSize, i = t - s * sectionSize;
  if (i >= blockCount || s >= 10) return;
  const int value = VV_AT(packed, s * blockCount + i);
  const vv_int64 base = startScaleOffset;
  if (s == 0)
    VV_AT(blockDX, base + i) = value;
  else if (s == 1)
    VV_AT(blockDY, base + i) = value;
  else if (s < 6)
    VV_AT(blockDXTest, 4 * base + (s - 2) * blockCount + i) = value;
  else
    VV_AT(blockDYTest, 4 * base + (s - 6) * blockCount + i) = value;
}

VV_KERNEL motionKernel23(VV_BUF(const int, blockSAD), VV_BUF(const int, blockDX), VV_BUF(const int, blockDY),
                         VV_BUF(const int, blockDstX), VV_BUF(const int, blockDstY), VV_BUF(int, packed), int blockCount,
                         int sectionSize) {
  const vv_int64 t = VV_GLOBAL_ID(0);
  const vv_int64 s = t / sectionSize, i = t - s * sectionSize;
  if (i >= blockCount || s >= 5) return;
  int value;
  if (s == 0)
    value = VV_AT(blockSAD, i);
  else if (s == 1)
    value = VV_AT(blockDX, i);
  else if (s == 2)
    value = VV_AT(blockDY, i);
  else if (s == 3)
    value = VV_AT(blockDstX, i);
  else
    value = VV_AT(blockDstY, i);
  VV_AT(packed, s * blockCount + i) = value;
}
