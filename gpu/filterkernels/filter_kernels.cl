/* The main filter kernel set: 38 kernels in kernel order, for CUDA and OpenCL
 * (kernel_dialect.h). Box means along rows, down columns and along digital
 * lines at other angles, fused 3 x 3 forms, and the per-element plane
 * selection steps of the per-level shrinkage.
 *
 * A buffer parameter is a pair, the buffer and the element index of its first
 * element (counted in the parameter's element type); positions are formed in
 * 64 bits. A plane is w x h floats, rows back to back. Box means divide the
 * window's sum by 2r + 1 (multiplying by its reciprocal, as the processor
 * filter does); samples beyond the plane count as 0 unless a kernel says
 * otherwise. Box variants: 0 the mean, 1 the mean of the squares, 2 and 3
 * k sqrt(|mean|). No kernel writes outside its plane, and no kernel of a box
 * filter reads what another work item writes: source and destination are
 * different planes. */
#include "kernel_dialect.h"

#define VV_PLANE_IN(name) VV_GLOBAL const float *name##Base, vv_int64 name##Offset
#define VV_PLANE_OUT(name) VV_GLOBAL float *name##Base, vv_int64 name##Offset
#define VV_SRC(i) srcBase[srcOffset + (i)]
#define VV_DST(i) dstBase[dstOffset + (i)]
#define VV_AT(name, i) name##Base[name##Offset + (i)]

#define VV_MEAN 0
#define VV_SQUARES 1
#define VV_ROOT 2

#define VV_THIRD 0.33333334f

VV_INLINE vv_int64 vvMax64(vv_int64 a, vv_int64 b) { return a > b ? a : b; }
VV_INLINE vv_int64 vvMin64(vv_int64 a, vv_int64 b) { return a < b ? a : b; }

/* What a box sums: the sample, or its square for variant 1. */
VV_INLINE float vvSummand(float s, int variant) { return variant == VV_SQUARES ? s * s : s; }

/* What a box stores from its window sum. */
VV_INLINE float vvBoxOut(float sum, float inv, int variant, float k) {
  const float mean = sum * inv;
  if (variant != VV_ROOT) return mean;
  const float root = VV_SQRT(VV_FABS(mean));
  return k * root;
}

VV_INLINE float vvReciprocalWindow(int r) { return 1.0f / (float)(2 * r + 1); }

/* ---- 0, 1, 2: the dummy kernel and two kernels no front end launches */

VV_KERNEL dummyGPUC(vv_int64 unused) {}

VV_KERNEL filterKernel1(VV_PLANE_IN(a), VV_PLANE_OUT(b), int i0, int i1, int i2 VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_INT(i0); VV_LEAF_INT(i1); VV_LEAF_INT(i2);
  VV_LEAF_READY;
}

VV_KERNEL filterKernel2(VV_PLANE_IN(a), VV_PLANE_OUT(b), int i0, int i1 VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_INT(i0); VV_LEAF_INT(i1); VV_LEAF_READY;
}

/* ---- OpenCL: eight samples of a row a work item, in float8 lanes.
 *
 * PoCL vectorises across work items only in loop-free kernels, so a window
 * loop (columns, rows of any radius, angled lines) runs one sample at a
 * time. Those kernels take eight samples a work item on OpenCL instead, in
 * the launch of a sample per work item (groups of b items, a group per b
 * columns of a row of the grid: a row of samples, or a band of rows for the
 * column filters): a group takes its b columns in as many of the grid's
 * rows as its items cover eight at a time (8 for b a multiple of 8), and
 * the groups beyond the grid's rows return at once. Every lane sums its
 * window in the order one work item per sample does (a sample beyond the
 * plane adds +0, which leaves the sum unchanged, as the sum is never -0),
 * so the results are the same to the bit. CUDA keeps a sample per work
 * item. */
#ifndef __CUDACC__

#define VV_LANES 8
#define VV_LANE_INDEX ((int8)(0, 1, 2, 3, 4, 5, 6, 7))

/* The work item's first sample x0, the end of its group's columns and its
 * row of the grid (of h); 0 when it has none. */
VV_INLINE int vvLaneItem(int w, int h, vv_int64* x0, vv_int64* end, int* y) {
  const int b = VV_LOCAL_SIZE(0);
  const int itemsPerRow = (b + VV_LANES - 1) / VV_LANES;
  const int rows = b / itemsPerRow;
  if (VV_GROUP_ID(1) * rows >= h) return 0;
  const int item = VV_LOCAL_ID(0);
  const vv_int64 row = VV_GROUP_ID(1) * rows + item / itemsPerRow;
  const vv_int64 groupStart = VV_GROUP_ID(0) * (vv_int64)b;
  *x0 = groupStart + VV_LANES * (vv_int64)(item % itemsPerRow);
  *end = vvMin64(groupStart + b, (vv_int64)w);
  *y = (int)row;
  return item < rows * itemsPerRow && *x0 < *end && row < h;
}

VV_INLINE float8 vvSummand8(float8 v, int variant) { return variant == VV_SQUARES ? v * v : v; }

/* The lanes' samples at (row, column + lane), zero where not valid. */
VV_INLINE float8 vvLanes(VV_GLOBAL const float* plane, int w, int8 row, int column, int8 valid) {
  if (all(valid)) {
    /* The rows of a shallow line's lanes lie next to each other. */
    const int4 low4 = min(row.lo, row.hi);
    const int2 low2 = min(low4.lo, low4.hi);
    const int low = min(low2.x, low2.y);
    if (all(row - low <= 1)) {
      VV_GLOBAL const float* at = plane + (vv_int64)low * w + column;
      const int8 upper = row != low;
      const float8 v = vload8(0, at);
      return any(upper) ? select(v, vload8(0, at + w), upper) : v;
    }
  }
  /* Lanes outside the plane read its first sample. */
  const long8 position =
      select((long8)0, convert_long8(row) * (long)w + convert_long8(column + VV_LANE_INDEX), convert_long8(valid));
  const float8 v = (float8)(plane[position.s0], plane[position.s1], plane[position.s2], plane[position.s3],
                            plane[position.s4], plane[position.s5], plane[position.s6], plane[position.s7]);
  return select((float8)0.0f, v, valid);
}

/* What a box stores from its lanes' window sums (vvBoxOut). */
VV_INLINE float8 vvBoxOut8(float8 sum, float inv, int variant, float k) {
  const float8 mean = sum * inv;
  return variant == VV_ROOT ? k * sqrt(fabs(mean)) : mean;
}

/* The lanes' samples of a row from x0 (zero beyond the group's columns). */
VV_INLINE float8 vvRowLanes(VV_GLOBAL const float* plane, int w, vv_int64 y, vv_int64 x0, int full, int8 active) {
  VV_GLOBAL const float* row = plane + y * w;
  return full ? vload8(0, row + x0) : vvLanes(plane, w, (int8)(int)y, (int)x0, active);
}

/* Stores the lanes before the end of the group's columns. */
VV_INLINE void vvStoreLanes(VV_GLOBAL float* row, vv_int64 x0, vv_int64 end, float8 out) {
  if (x0 + VV_LANES <= end) {
    vstore8(out, 0, row + x0);
    return;
  }
  const float lanes[VV_LANES] = {out.s0, out.s1, out.s2, out.s3, out.s4, out.s5, out.s6, out.s7};
  for (int j = 0; x0 + j < end; ++j) row[x0 + j] = lanes[j];
}

#endif

/* ---- 3 to 6: down columns. One work item per column (eight on OpenCL)
 * and rpt rows: a running sum from the window of its first row on. */

#ifdef __CUDACC__

VV_INLINE void vvColumns(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r, int variant, float k) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y0 = VV_GLOBAL_ID(1) * (vv_int64)rpt;
  if (x >= w || y0 >= h || rpt < 1 || r < 0) return;
  const vv_int64 y1 = vvMin64(y0 + rpt, h);
  const float inv = vvReciprocalWindow(r);
  float sum = 0.0f;
  const vv_int64 hi = vvMin64(y0 + r, (vv_int64)h - 1);
  for (vv_int64 y = vvMax64(y0 - r, 0); y <= hi; ++y) sum += vvSummand(VV_SRC(y * w + x), variant);
  for (vv_int64 y = y0; y < y1; ++y) {
    VV_DST(y * w + x) = vvBoxOut(sum, inv, variant, k);
    const vv_int64 leaving = y - r, entering = y + r + 1;
    if (leaving >= 0) sum = sum - vvSummand(VV_SRC(leaving * w + x), variant);
    if (entering < h) sum = sum + vvSummand(VV_SRC(entering * w + x), variant);
  }
}

#else

VV_INLINE void vvColumns(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r, int variant, float k) {
  if (rpt < 1 || r < 0) return;
  vv_int64 x0, end;
  int band;
  if (!vvLaneItem(w, (h + rpt - 1) / rpt, &x0, &end, &band)) return;
  const vv_int64 y0 = (vv_int64)band * rpt;
  const vv_int64 y1 = vvMin64(y0 + rpt, h);
  const int full = x0 + VV_LANES <= end;
  const int8 active = (int)x0 + VV_LANE_INDEX < (int)end;
  VV_GLOBAL const float* plane = srcBase + srcOffset;
  VV_GLOBAL float* out = dstBase + dstOffset;
  const float inv = vvReciprocalWindow(r);
  float8 sum = 0.0f;
  const vv_int64 hi = vvMin64(y0 + r, (vv_int64)h - 1);
  for (vv_int64 y = vvMax64(y0 - r, 0); y <= hi; ++y)
    sum += vvSummand8(vvRowLanes(plane, w, y, x0, full, active), variant);
  for (vv_int64 y = y0; y < y1; ++y) {
    vvStoreLanes(out + y * w, x0, end, vvBoxOut8(sum, inv, variant, k));
    const vv_int64 leaving = y - r, entering = y + r + 1;
    if (leaving >= 0) sum = sum - vvSummand8(vvRowLanes(plane, w, leaving, x0, full, active), variant);
    if (entering < h) sum = sum + vvSummand8(vvRowLanes(plane, w, entering, x0, full, active), variant);
  }
}

#endif

VV_KERNEL filterKernel3(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_INT(r); VV_LEAF_READY;
  vvColumns(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, r, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel4(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_INT(r); VV_LEAF_READY;
  vvColumns(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, r, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel5(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_INT(r); VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvColumns(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, r, VV_ROOT, k);
}

VV_KERNEL filterKernel6(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int r, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_INT(r); VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvColumns(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, r, VV_ROOT, k);
}

/* ---- 7 to 10: 3 x 3 means, the three-sample row mean first, then the
 * column mean of three row means. One work item per column and rpt rows. */

#define VV_BOX3 0    /* the mean, zero edges */
#define VV_RMS3 1    /* sqrt(|mean of the squares|), zero edges */
#define VV_ROOT3 2   /* k sqrt(|mean|), zero edges */
#define VV_CLAMP3 3  /* the mean, edge samples replicated */

VV_INLINE float vvRowMean3(VV_PLANE_IN(src), vv_int64 row, vv_int64 x, int w, int mode) {
  const int variant = mode == VV_RMS3 ? VV_SQUARES : VV_MEAN;
  const float mid = vvSummand(VV_SRC(row + x), variant);
  const float edge = mode == VV_CLAMP3 ? mid : 0.0f;
  const float left = x > 0 ? vvSummand(VV_SRC(row + x - 1), variant) : edge;
  const float right = x + 1 < w ? vvSummand(VV_SRC(row + x + 1), variant) : edge;
  return (left + mid + right) * VV_THIRD;
}

VV_INLINE void vvBox3x3(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, int mode, float k) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y0 = VV_GLOBAL_ID(1) * (vv_int64)rpt;
  if (x >= w || y0 >= h || rpt < 1) return;
  const vv_int64 y1 = vvMin64(y0 + rpt, h);
  const float edge = 0.0f;
  float current = vvRowMean3(srcBase, srcOffset, y0 * w, x, w, mode);
  float previous = y0 > 0 ? vvRowMean3(srcBase, srcOffset, (y0 - 1) * w, x, w, mode)
                          : (mode == VV_CLAMP3 ? current : edge);
  for (vv_int64 y = y0; y < y1; ++y) {
    const float next = y + 1 < h ? vvRowMean3(srcBase, srcOffset, (y + 1) * w, x, w, mode)
                                 : (mode == VV_CLAMP3 ? current : edge);
    const float mean = (previous + current + next) * VV_THIRD;
    float out = mean;
    if (mode == VV_RMS3) out = VV_SQRT(VV_FABS(mean));
    if (mode == VV_ROOT3) {
      const float root = VV_SQRT(VV_FABS(mean));
      out = k * root;
    }
    VV_DST(y * w + x) = out;
    previous = current;
    current = next;
  }
}

VV_KERNEL filterKernel7(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_READY;
  vvBox3x3(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, VV_BOX3, 1.0f);
}

VV_KERNEL filterKernel8(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_READY;
  vvBox3x3(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, VV_RMS3, 1.0f);
}

VV_KERNEL filterKernel9(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvBox3x3(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, VV_ROOT3, k);
}

VV_KERNEL filterKernel10(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rpt VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(rpt); VV_LEAF_READY;
  vvBox3x3(srcBase, srcOffset, dstBase, dstOffset, w, h, rpt, VV_CLAMP3, 1.0f);
}

/* ---- 11: exists for its work-group limit; no front end launches it */

VV_KERNEL filterKernel11(VV_PLANE_IN(a), VV_PLANE_OUT(b), int i0, int i1, int i2 VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_INT(i0); VV_LEAF_INT(i1); VV_LEAF_INT(i2);
  VV_LEAF_READY;
}

/* ---- 12, 13: along rows, any radius. For each sample the direct sum of
 * the window's samples inside the row (a work item per sample on CUDA,
 * eight on OpenCL). */

#ifdef __CUDACC__

VV_INLINE void vvRows(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int variant) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= w || y >= h || r < 0) return;
  const vv_int64 row = y * w;
  const vv_int64 hi = vvMin64(x + r, (vv_int64)w - 1);
  float sum = 0.0f;
  for (vv_int64 i = vvMax64(x - r, 0); i <= hi; ++i) sum += vvSummand(VV_SRC(row + i), variant);
  VV_DST(row + x) = vvBoxOut(sum, vvReciprocalWindow(r), variant, 1.0f);
}

#else

VV_INLINE void vvRows(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int variant) {
  vv_int64 x0, end;
  int y;
  if (r < 0 || !vvLaneItem(w, h, &x0, &end, &y)) return;
  const int8 x = (int)x0 + VV_LANE_INDEX;
  const int8 active = x < (int)end;
  VV_GLOBAL const float* plane = srcBase + srcOffset;
  float8 sum = 0.0f;
  VV_GLOBAL const float* row = plane + (vv_int64)y * w;
  /* The taps whose eight samples all lie inside the row load them at once. */
  const int full = x0 + VV_LANES <= end;
  const int inLow = -(int)x0, inHigh = w - VV_LANES - (int)x0;
  /* Only taps inside the row for some lane (others add +0 to every lane). */
  const int mLow = max(-r, -(int)x0 - (VV_LANES - 1)), mHigh = min(r, w - 1 - (int)x0);
  for (int m = mLow; m <= mHigh; ++m) {
    if (full && m >= inLow && m <= inHigh) {
      sum += vvSummand8(vload8(0, row + x0 + m), variant);
    } else {
      const int8 i = x + m;
      sum += vvSummand8(vvLanes(plane, w, (int8)y, (int)x0 + m, active & (i >= 0) & (i < w)), variant);
    }
  }
  vvStoreLanes(dstBase + dstOffset + (vv_int64)y * w, x0, end, vvBoxOut8(sum, vvReciprocalWindow(r), variant, 1.0f));
}

#endif

VV_KERNEL filterKernel12(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_READY;
  vvRows(srcBase, srcOffset, dstBase, dstOffset, w, h, r, VV_MEAN);
}

VV_KERNEL filterKernel13(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_READY;
  vvRows(srcBase, srcOffset, dstBase, dstOffset, w, h, r, VV_SQUARES);
}

/* ---- 14 to 16: along rows, radius 1 */

VV_INLINE void vvRows3(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int variant, float k) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= w || y >= h) return;
  const vv_int64 row = y * w;
  const float left = x > 0 ? vvSummand(VV_SRC(row + x - 1), variant) : 0.0f;
  const float mid = vvSummand(VV_SRC(row + x), variant);
  const float right = x + 1 < w ? vvSummand(VV_SRC(row + x + 1), variant) : 0.0f;
  VV_DST(row + x) = vvBoxOut(left + mid + right, VV_THIRD, variant, k);
}

VV_KERNEL filterKernel14(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvRows3(srcBase, srcOffset, dstBase, dstOffset, w, h, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel15(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvRows3(srcBase, srcOffset, dstBase, dstOffset, w, h, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel16(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvRows3(srcBase, srcOffset, dstBase, dstOffset, w, h, VV_ROOT, k);
}

/* ---- 17 to 19: along the digital lines of an angle given by its tangent t.
 *
 * The lines are the processor filter's: with a = the angle folded below pi/2
 * (mirrored when t < 0), shallow lines (|t| <= 1) run along the row, sample k
 * of a line in column k (w - 1 - k when mirrored) and row j + step(k); steep
 * lines run down the columns, sample k in row k (h - 1 - k when mirrored) and
 * column j + step(k); step(k) = rint(k s + 0.26) with s = |t| or 1 / |t|.
 * Within 0.01 radians of angle 0 or of pi/2 the lines are rows or columns
 * (s = 0), as the processor filter takes them. For each sample the direct
 * sum of the window's samples on its line inside the plane (a work item
 * per sample on CUDA, eight on OpenCL). */

#define VV_AXIS_SLOPE 0.010000333f /* tan(0.01) */

/* The line geometry of slope t: mirrored, shallow, and the step slope s. */
VV_INLINE float vvAngledSlope(float t, int* mirrored, int* shallow) {
  *mirrored = t < 0.0f;
  const float at = VV_FABS(t);
  *shallow = at <= 1.0f;
  float s = *shallow ? at : 1.0f / at;
  if (s < VV_AXIS_SLOPE && (!*shallow || !*mirrored)) s = 0.0f;
  return s;
}

#ifdef __CUDACC__

VV_INLINE vv_int64 vvStep(vv_int64 k, float s) { return (vv_int64)VV_RINT_INT((float)k * s + 0.26f); }

VV_INLINE void vvAngled(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, float t, int variant, float k) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= w || y >= h || r < 0) return;
  int mirrored, shallow;
  const float s = vvAngledSlope(t, &mirrored, &shallow);
  const vv_int64 length = shallow ? w : h;
  const vv_int64 acrossSize = shallow ? h : w;
  const vv_int64 along = shallow ? (mirrored ? w - 1 - x : x) : (mirrored ? h - 1 - y : y);
  const vv_int64 line = (shallow ? y : x) - vvStep(along, s);
  const vv_int64 hi = vvMin64(along + r, length - 1);
  float sum = 0.0f;
  for (vv_int64 i = vvMax64(along - r, 0); i <= hi; ++i) {
    const vv_int64 a = line + vvStep(i, s);
    if (a < 0 || a >= acrossSize) continue;
    const vv_int64 position = shallow ? a * w + (mirrored ? w - 1 - i : i) : (mirrored ? h - 1 - i : i) * w + a;
    sum += vvSummand(VV_SRC(position), variant);
  }
  VV_DST(y * w + x) = vvBoxOut(sum, vvReciprocalWindow(r), variant, k);
}

#else

/* Rounding to the nearest, halves to even, as VV_RINT_INT does: adding and
 * taking away 1.5 x 2^23 leaves the nearest whole float of a magnitude
 * below 2^22 (a plane side is far shorter), in two adds where PoCL's
 * rounding conversion takes eight instructions. */
#define VV_ROUNDER 12582912.0f
VV_INLINE int vvStep(int k, float s) {
  const float z = (float)k * s + 0.26f;
  return (int)((z + VV_ROUNDER) - VV_ROUNDER);
}
VV_INLINE int8 vvStep8(int8 k, float s) {
  const float8 z = convert_float8(k) * s + 0.26f;
  return convert_int8((z + VV_ROUNDER) - VV_ROUNDER);
}

VV_INLINE void vvAngled(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, float t, int variant, float k) {
  vv_int64 x0, end;
  int y;
  if (r < 0 || !vvLaneItem(w, h, &x0, &end, &y)) return;
  int mirrored, shallow;
  const float s = vvAngledSlope(t, &mirrored, &shallow);
  const int8 x = (int)x0 + VV_LANE_INDEX;
  const int8 active = x < (int)end;
  VV_GLOBAL const float* plane = srcBase + srcOffset;
  float8 sum = 0.0f;
  if (shallow) {
    /* Each lane on its own line: sample i in column i (w - 1 - i mirrored),
     * so the lanes' columns follow each other at every tap. */
    const int8 along = mirrored ? w - 1 - x : x;
    const int8 line = y - vvStep8(along, s);
    /* Only taps inside the plane for some lane, whatever the radius. */
    const int alongLow = mirrored ? w - VV_LANES - (int)x0 : (int)x0;
    const int mLow = max(-r, -(alongLow + VV_LANES - 1)), mHigh = min(r, w - 1 - alongLow);
    for (int m = mLow; m <= mHigh; ++m) {
      const int8 i = along + m;
      const int8 a = line + vvStep8(i, s);
      const int8 valid = active & (i >= 0) & (i < w) & (a >= 0) & (a < h);
      sum += vvSummand8(vvLanes(plane, w, a, (int)x0 + (mirrored ? -m : m), valid), variant);
    }
  } else {
    /* The lanes share the sample index: one row per tap (the rows inside
     * the plane), columns next to each other. */
    const int along = mirrored ? h - 1 - y : y;
    const int line = (int)x0 - vvStep(along, s);
    const int full = x0 + VV_LANES <= end;
    for (int m = max(-r, -along); m <= min(r, h - 1 - along); ++m) {
      const int i = along + m;
      const int a = line + vvStep(i, s);
      const int row = mirrored ? h - 1 - i : i;
      if (full && a >= 0 && a <= w - VV_LANES) {
        sum += vvSummand8(vload8(0, plane + (vv_int64)row * w + a), variant);
      } else {
        const int8 columns = a + VV_LANE_INDEX;
        const int8 valid = active & (columns >= 0) & (columns < w);
        sum += vvSummand8(vvLanes(plane, w, (int8)row, a, valid), variant);
      }
    }
  }
  vvStoreLanes(dstBase + dstOffset + (vv_int64)y * w, x0, end, vvBoxOut8(sum, vvReciprocalWindow(r), variant, k));
}

#endif

VV_KERNEL filterKernel17(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, float t VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_FLOAT(t); VV_LEAF_READY;
  vvAngled(srcBase, srcOffset, dstBase, dstOffset, w, h, r, t, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel18(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, float t VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_FLOAT(t); VV_LEAF_READY;
  vvAngled(srcBase, srcOffset, dstBase, dstOffset, w, h, r, t, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel19(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, float t,
                         float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_FLOAT(t); VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvAngled(srcBase, srcOffset, dstBase, dstOffset, w, h, r, t, VV_ROOT, k);
}

/* ---- 20 to 24: the same lines for a direction of integer steps (dx, dy),
 * dy > 0, |dx| and dy at most 4, the plan of the front end's launch table.
 *
 * The slope is num / den (dy / |dx| for shallow lines, dy < |dx|, else
 * |dx| / dy), so step(k) = rint(k num / den + 0.26) is computed exactly in
 * integers (no k num / den lies 0.24 past an integer for denominators up to
 * 4, so the rounding never ties). The plane is cut into strips of rows: a
 * strip is linesPerGroup rows for steep lines and dy linesPerGroup / |dx| rows
 * for shallow ones. The groups of a grid row take the strips of their grid
 * row number, every grid-row count-th; their work items take the lines
 * meeting the strip one each, in turn, and run a running sum along their
 * line's samples in the strip, reading r samples beyond it on either side.
 * Any grid and block are served; the front end's shape gives about one line
 * piece per work item. */

VV_INLINE vv_int64 vvPlanStep(vv_int64 k, vv_int64 num, vv_int64 den) { return (100 * k * num + 76 * den) / (100 * den); }

/* The smallest k >= 0 whose step is at least s. */
VV_INLINE vv_int64 vvPlanFirst(vv_int64 s, vv_int64 num, vv_int64 den) {
  if (s <= 0) return 0;
  const vv_int64 a = den * (100 * s - 76), b = 100 * num;
  return (a + b - 1) / b;
}

/* Sample k of line j as a summand, 0 outside the plane; its position in *position. */
VV_INLINE float vvPlanSample(VV_PLANE_IN(src), vv_int64 j, vv_int64 k, int w, int h, int shallow, int mirrored,
                             vv_int64 num, vv_int64 den, int variant, vv_int64* position) {
  const vv_int64 length = shallow ? w : h;
  *position = -1;
  if (k < 0 || k >= length) return 0.0f;
  const vv_int64 a = j + vvPlanStep(k, num, den);
  if (a < 0 || a >= (shallow ? h : w)) return 0.0f;
  const vv_int64 along = mirrored ? length - 1 - k : k;
  *position = shallow ? a * w + along : along * w + a;
  return vvSummand(VV_SRC(*position), variant);
}

VV_INLINE void vvPlanned(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int dy, int linesPerGroup,
                         int variant, float k) {
  const int adx = dx < 0 ? -dx : dx;
  if (w < 1 || h < 1 || r < 0 || adx < 1 || dy < 1 || linesPerGroup < 1) return;
  const int mirrored = dx < 0;
  const int shallow = dy < adx;
  const vv_int64 num = shallow ? dy : adx, den = shallow ? adx : dy;
  vv_int64 stripRows = shallow ? (vv_int64)dy * linesPerGroup / adx : linesPerGroup;
  if (stripRows < 1) stripRows = 1;
  const vv_int64 strips = (h + stripRows - 1) / stripRows;
  const vv_int64 length = shallow ? w : h;
  const vv_int64 items = VV_GROUP_COUNT(0) * VV_LOCAL_SIZE(0);
  const float inv = vvReciprocalWindow(r);
  vv_int64 ignored;
  for (vv_int64 strip = VV_GROUP_ID(1); strip < strips; strip += VV_GROUP_COUNT(1)) {
    const vv_int64 y0 = strip * stripRows, y1 = vvMin64(y0 + stripRows, h);
    /* The strip's lines [jLo, jHi); for steep lines also the strip's samples [ka, kb) of every line. */
    vv_int64 jLo, jHi, ka = 0, kb = 0;
    if (shallow) {
      jLo = y0 - vvPlanStep(w - 1, num, den);
      jHi = y1;
    } else {
      ka = mirrored ? h - y1 : y0;
      kb = mirrored ? h - y0 : y1;
      jLo = -vvPlanStep(kb - 1, num, den);
      jHi = w - vvPlanStep(ka, num, den);
    }
    for (vv_int64 j = jLo + VV_GLOBAL_ID(0); j < jHi; j += items) {
      if (shallow) {
        ka = vvMin64(vvPlanFirst(y0 - j, num, den), w);
        kb = vvMin64(vvPlanFirst(y1 - j, num, den), w);
      }
      if (ka >= kb) continue;
      float sum = 0.0f;
      const vv_int64 first = vvMin64(ka + r, length - 1);
      for (vv_int64 i = vvMax64(ka - r, 0); i <= first; ++i)
        sum += vvPlanSample(srcBase, srcOffset, j, i, w, h, shallow, mirrored, num, den, variant, &ignored);
      for (vv_int64 i = ka; i < kb; ++i) {
        vv_int64 position;
        vvPlanSample(srcBase, srcOffset, j, i, w, h, shallow, mirrored, num, den, variant, &position);
        if (position >= 0) VV_DST(position) = vvBoxOut(sum, inv, variant, k);
        sum = sum - vvPlanSample(srcBase, srcOffset, j, i - r, w, h, shallow, mirrored, num, den, variant, &ignored);
        sum = sum + vvPlanSample(srcBase, srcOffset, j, i + r + 1, w, h, shallow, mirrored, num, den, variant, &ignored);
      }
    }
  }
}

VV_KERNEL filterKernel20(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int dy, int groupWidth,
                         int linesPerGroup VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_INT(dx); VV_LEAF_INT(dy); VV_LEAF_INT(groupWidth); VV_LEAF_INT(linesPerGroup); VV_LEAF_READY;
  vvPlanned(srcBase, srcOffset, dstBase, dstOffset, w, h, r, dx, dy, linesPerGroup, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel21(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int dy, int groupWidth,
                         int linesPerGroup VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_INT(dx); VV_LEAF_INT(dy); VV_LEAF_INT(groupWidth); VV_LEAF_INT(linesPerGroup); VV_LEAF_READY;
  vvPlanned(srcBase, srcOffset, dstBase, dstOffset, w, h, r, dx, dy, linesPerGroup, VV_SQUARES, 1.0f);
}

/* 22 to 24: the diagonals, dx = 1 (45 degrees) or -1 (135 degrees), dy = 1. */

VV_KERNEL filterKernel22(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int groupWidth,
                         int linesPerGroup VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_INT(dx); VV_LEAF_INT(groupWidth); VV_LEAF_INT(linesPerGroup); VV_LEAF_READY;
  vvPlanned(srcBase, srcOffset, dstBase, dstOffset, w, h, r, dx, 1, linesPerGroup, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel23(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int groupWidth,
                         int linesPerGroup VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_INT(dx); VV_LEAF_INT(groupWidth); VV_LEAF_INT(linesPerGroup); VV_LEAF_READY;
  vvPlanned(srcBase, srcOffset, dstBase, dstOffset, w, h, r, dx, 1, linesPerGroup, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel24(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int r, int dx, int groupWidth,
                         int linesPerGroup, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_INT(r); VV_LEAF_INT(dx); VV_LEAF_INT(groupWidth); VV_LEAF_INT(linesPerGroup); VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvPlanned(srcBase, srcOffset, dstBase, dstOffset, w, h, r, dx, 1, linesPerGroup, VV_ROOT, k);
}

/* ---- 25 to 30: radius 1 on the diagonals in one pass. At 45 degrees sample
 * (x, y)'s line neighbours are (x - 1, y - 1) and (x + 1, y + 1), at 135
 * degrees (x - 1, y + 1) and (x + 1, y - 1), summed in line order. */

VV_INLINE void vvDiagonal3(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, int rising, int variant, float k) {
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= w || y >= h) return;
  const vv_int64 yBefore = rising ? y - 1 : y + 1, yAfter = rising ? y + 1 : y - 1;
  const float before = x > 0 && yBefore >= 0 && yBefore < h ? vvSummand(VV_SRC(yBefore * w + x - 1), variant) : 0.0f;
  const float mid = vvSummand(VV_SRC(y * w + x), variant);
  const float after = x + 1 < w && yAfter >= 0 && yAfter < h ? vvSummand(VV_SRC(yAfter * w + x + 1), variant) : 0.0f;
  VV_DST(y * w + x) = vvBoxOut(before + mid + after, VV_THIRD, variant, k);
}

VV_KERNEL filterKernel25(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 1, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel26(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 1, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel27(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 1, VV_ROOT, k);
}

VV_KERNEL filterKernel28(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 0, VV_MEAN, 1.0f);
}

VV_KERNEL filterKernel29(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 0, VV_SQUARES, 1.0f);
}

VV_KERNEL filterKernel30(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int w, int h, float k VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h);
  VV_LEAF_FLOAT(k); VV_LEAF_READY;
  vvDiagonal3(srcBase, srcOffset, dstBase, dstOffset, w, h, 0, VV_ROOT, k);
}

/* ---- 31 to 36: per-element plane selection over a stack of planes, plane j
 * starting stride j elements after the first; byte indices (31, 33, 35) or
 * 32-bit indices (32, 34, 36). */

/* The largest value across the count planes and its plane, from 0 and plane
 * 0 on, later planes winning ties (a NaN never wins). */
#define VV_ARG_MAX_BODY(INDEX_TYPE)                                           \
  const vv_int64 i = VV_GLOBAL_ID(0);                                         \
  if (i >= n) return;                                                         \
  float m = 0.0f;                                                             \
  int index = 0;                                                              \
  for (int j = 0; j < count; ++j) {                                           \
    const float v = VV_AT(planes, i + (vv_int64)stride * j);                  \
    if (v >= m) {                                                             \
      m = v;                                                                  \
      index = j;                                                              \
    }                                                                         \
  }                                                                           \
  VV_AT(maxima, i) = m;                                                       \
  VV_AT(indices, i) = (INDEX_TYPE)index;

VV_KERNEL filterKernel31(VV_PLANE_IN(planes), VV_GLOBAL vv_uchar* indicesBase, vv_int64 indicesOffset,
                         VV_PLANE_OUT(maxima), int n, int stride, int count VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(planesBase, planesOffset); VV_LEAF_BUFFER(indicesBase, indicesOffset);
  VV_LEAF_BUFFER(maximaBase, maximaOffset); VV_LEAF_INT(n); VV_LEAF_INT(stride); VV_LEAF_INT(count); VV_LEAF_READY;
  VV_ARG_MAX_BODY(vv_uchar)
}

VV_KERNEL filterKernel32(VV_PLANE_IN(planes), VV_GLOBAL unsigned int* indicesBase, vv_int64 indicesOffset,
                         VV_PLANE_OUT(maxima), int n, int stride, int count VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(planesBase, planesOffset); VV_LEAF_BUFFER(indicesBase, indicesOffset);
  VV_LEAF_BUFFER(maximaBase, maximaOffset); VV_LEAF_INT(n); VV_LEAF_INT(stride); VV_LEAF_INT(count); VV_LEAF_READY;
  VV_ARG_MAX_BODY(unsigned int)
}

/* dst[i] = planes[i + stride indices[i]] */
#define VV_GATHER_BODY                                                   \
  const vv_int64 i = VV_GLOBAL_ID(0);                                    \
  if (i >= n) return;                                                    \
  VV_AT(dst, i) = VV_AT(planes, i + (vv_int64)stride * (vv_int64)VV_AT(indices, i));

VV_KERNEL filterKernel33(VV_GLOBAL const vv_uchar* indicesBase, vv_int64 indicesOffset, VV_PLANE_IN(planes),
                         VV_PLANE_OUT(dst), int stride, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(indicesBase, indicesOffset); VV_LEAF_BUFFER(planesBase, planesOffset);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(stride); VV_LEAF_INT(n); VV_LEAF_READY;
  VV_GATHER_BODY
}

VV_KERNEL filterKernel34(VV_GLOBAL const unsigned int* indicesBase, vv_int64 indicesOffset, VV_PLANE_IN(planes),
                         VV_PLANE_OUT(dst), int stride, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(indicesBase, indicesOffset); VV_LEAF_BUFFER(planesBase, planesOffset);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(stride); VV_LEAF_INT(n); VV_LEAF_READY;
  VV_GATHER_BODY
}

/* Direction continuity: candidate V = candidates[i] (the coarser level's
 * index) is taken when (1 + q weights[i]) planes[i + stride V] exceeds
 * maxima[i]; the element's own index before the comparison goes into
 * candidates[i] for the next finer level. */
#define VV_CANDIDATE_BODY(INDEX_TYPE)                                              \
  const vv_int64 i = VV_GLOBAL_ID(0);                                              \
  if (i >= n) return;                                                              \
  const INDEX_TYPE candidate = VV_AT(candidates, i);                               \
  const float raise = q * VV_AT(weights, i);                                       \
  const float c = (raise + 1.0f) * VV_AT(planes, i + (vv_int64)stride * (vv_int64)candidate); \
  VV_AT(candidates, i) = VV_AT(indices, i);                                        \
  if (VV_AT(maxima, i) < c) {                                                      \
    VV_AT(maxima, i) = c;                                                          \
    VV_AT(indices, i) = candidate;                                                 \
  }

VV_KERNEL filterKernel35(VV_GLOBAL vv_uchar* candidatesBase, vv_int64 candidatesOffset, VV_PLANE_IN(weights),
                         VV_GLOBAL vv_uchar* indicesBase, vv_int64 indicesOffset, VV_PLANE_OUT(maxima),
                         VV_PLANE_IN(planes), float q, int stride, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(candidatesBase, candidatesOffset); VV_LEAF_BUFFER(weightsBase, weightsOffset);
  VV_LEAF_BUFFER(indicesBase, indicesOffset); VV_LEAF_BUFFER(maximaBase, maximaOffset);
  VV_LEAF_BUFFER(planesBase, planesOffset); VV_LEAF_FLOAT(q); VV_LEAF_INT(stride); VV_LEAF_INT(n); VV_LEAF_READY;
  VV_CANDIDATE_BODY(vv_uchar)
}

VV_KERNEL filterKernel36(VV_GLOBAL unsigned int* candidatesBase, vv_int64 candidatesOffset, VV_PLANE_IN(weights),
                         VV_GLOBAL unsigned int* indicesBase, vv_int64 indicesOffset, VV_PLANE_OUT(maxima),
                         VV_PLANE_IN(planes), float q, int stride, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(candidatesBase, candidatesOffset); VV_LEAF_BUFFER(weightsBase, weightsOffset);
  VV_LEAF_BUFFER(indicesBase, indicesOffset); VV_LEAF_BUFFER(maximaBase, maximaOffset);
  VV_LEAF_BUFFER(planesBase, planesOffset); VV_LEAF_FLOAT(q); VV_LEAF_INT(stride); VV_LEAF_INT(n); VV_LEAF_READY;
  VV_CANDIDATE_BODY(unsigned int)
}

/* ---- 37: exists for its work-group limit; no front end launches it */

VV_KERNEL filterKernel37(vv_int64 a0, vv_int64 a1, vv_int64 a2, vv_int64 a3, vv_int64 a4, vv_int64 a5, vv_int64 a6,
                         vv_int64 a7, vv_int64 a8, vv_int64 a9, vv_int64 a10, vv_int64 a11, float f0, float f1,
                         float f2, vv_int64 b0, vv_int64 b1, vv_int64 b2, vv_int64 b3, int n) {}
