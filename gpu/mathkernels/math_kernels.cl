/* The math kernel set: 56 kernels in kernel order, for CUDA and OpenCL
 * (kernel_dialect.h). A buffer parameter is a pair, the buffer and the
 * element index of its first element (counted in the parameter's element
 * type); every position is index + work-item position in 64 bits. */
#include "kernel_dialect.h"

#define VV_CURVE_TABLE_FLOATS 1285 /* 5 rows of 257 floats: 5140 bytes */

#ifdef __CUDACC__
__constant__ float curveTable0[VV_CURVE_TABLE_FLOATS];
__constant__ float curveTable1[VV_CURVE_TABLE_FLOATS];
__constant__ float curveTable2[VV_CURVE_TABLE_FLOATS];
#define VV_CURVE_TABLE_PARAMETERS
#else
#define VV_CURVE_TABLE_PARAMETERS \
  , __constant float* curveTable0, __constant float* curveTable1, __constant float* curveTable2
#endif

VV_INLINE int vvClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
/* Nearest integer (halves to even), clamped to 0..255. */
VV_INLINE int clipToUint8(float s) { return vvClampInt(VV_RINT_INT(s), 0, 255); }
VV_INLINE int clipToUint16(float s) { return vvClampInt(VV_RINT_INT(s), 0, 65535); }

#define VV_LUMA_R 0.2989f
#define VV_LUMA_G 0.5866f
#define VV_LUMA_B 0.1145f
#define VV_CR_FACTOR 0.71316504f
#define VV_CB_FACTOR 0.56465274f
#define VV_ONE_OVER_257 0.0038910506f

/* ---- 0 to 3: clearing and filling */

VV_KERNEL mathKernel0(VV_GLOBAL int4* dstBase, vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) dstBase[dstOffset + id] = VV_INT4(0, 0, 0, 0);
}

VV_KERNEL mathKernel1(VV_GLOBAL int* dstBase, vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) dstBase[dstOffset + id] = 0;
}

VV_KERNEL mathKernel2(VV_GLOBAL int4* dstBase, vv_int64 dstOffset, int value, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(value); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) dstBase[dstOffset + id] = VV_INT4(value, value, value, value);
}

VV_KERNEL mathKernel3(VV_GLOBAL int* dstBase, vv_int64 dstOffset, int value, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(value); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) dstBase[dstOffset + id] = value;
}

/* ---- 4, 5: rectangle copies (pitches in bytes) */

VV_KERNEL mathKernel4(VV_GLOBAL const float* srcBase, vv_int64 srcOffset, int srcPitch, VV_GLOBAL float* dstBase,
                      vv_int64 dstOffset, int dstPitch, int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_INT(srcPitch); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_INT(dstPitch); VV_LEAF_INT(width); VV_LEAF_INT(height); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x < width && y < height)
    dstBase[dstOffset + y * (vv_int64)(dstPitch >> 2) + x] = srcBase[srcOffset + y * (vv_int64)(srcPitch >> 2) + x];
}

VV_KERNEL mathKernel5(VV_GLOBAL const vv_uchar* srcBase, vv_int64 srcOffset, int srcPitch, VV_GLOBAL vv_uchar* dstBase,
                      vv_int64 dstOffset, int dstPitch, int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_INT(srcPitch); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_INT(dstPitch); VV_LEAF_INT(width); VV_LEAF_INT(height); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x < width && y < height)
    dstBase[dstOffset + y * (vv_int64)dstPitch + x] = srcBase[srcOffset + y * (vv_int64)srcPitch + x];
}

/* ---- 6 to 11: sample formats, four samples per work item */

VV_KERNEL mathKernel6(VV_GLOBAL const uchar4* srcBase, vv_int64 srcOffset, VV_GLOBAL float4* dstBase,
                      vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const uchar4 s = srcBase[srcOffset + id];
  dstBase[dstOffset + id] = VV_FLOAT4((float)s.x, (float)s.y, (float)s.z, (float)s.w);
}

VV_KERNEL mathKernel7(VV_GLOBAL const ushort4* srcBase, vv_int64 srcOffset, VV_GLOBAL float4* dstBase,
                      vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const ushort4 s = srcBase[srcOffset + id];
  dstBase[dstOffset + id] = VV_FLOAT4((float)s.x * VV_ONE_OVER_257, (float)s.y * VV_ONE_OVER_257,
                                      (float)s.z * VV_ONE_OVER_257, (float)s.w * VV_ONE_OVER_257);
}

VV_KERNEL mathKernel8(VV_GLOBAL const float4* srcBase, vv_int64 srcOffset, VV_GLOBAL uchar4* dstBase,
                      vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float4 s = srcBase[srcOffset + id];
  dstBase[dstOffset + id] = VV_UCHAR4((vv_uchar)clipToUint8(s.x), (vv_uchar)clipToUint8(s.y),
                                      (vv_uchar)clipToUint8(s.z), (vv_uchar)clipToUint8(s.w));
}

VV_KERNEL mathKernel9(VV_GLOBAL const float4* srcBase, vv_int64 srcOffset, VV_GLOBAL ushort4* dstBase,
                      vv_int64 dstOffset, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float4 s = srcBase[srcOffset + id];
  const float a = s.x * 257.0f, b = s.y * 257.0f, c = s.z * 257.0f, d = s.w * 257.0f;
  dstBase[dstOffset + id] = VV_USHORT4((vv_ushort)clipToUint16(a), (vv_ushort)clipToUint16(b),
                                       (vv_ushort)clipToUint16(c), (vv_ushort)clipToUint16(d));
}

/* Dithered conversions: group p = 4 id of the plane, table position
 * (y mod 128) x 128 + (x mod 128) advancing one entry per lane. */
VV_INLINE int vvDitherStart(vv_int64 p, int width) {
  const vv_int64 y = p / width;
  const vv_int64 x = p - y * width;
  return (int)((y & 127) * 128 + (x & 127));
}

VV_KERNEL mathKernel10(VV_GLOBAL const float* srcBase, vv_int64 srcOffset, VV_GLOBAL uchar4* dstBase,
                       vv_int64 dstOffset, VV_GLOBAL const float* ditherTable128x128Base,
                       vv_int64 ditherTable128x128Offset, int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_BUFFER(ditherTable128x128Base, ditherTable128x128Offset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_READY;
  const vv_int64 p = 4 * VV_GLOBAL_ID(0);
  const vv_int64 limit = ((vv_int64)width * height + 15) & ~(vv_int64)15;
  if (p >= limit) return;
  const int t = vvDitherStart(p, width);
  VV_GLOBAL const float* s = srcBase + srcOffset + p;
  VV_GLOBAL const float* d = ditherTable128x128Base + ditherTable128x128Offset;
  const float v0 = s[0] + d[t & 16383];
  const float v1 = s[1] + d[(t + 1) & 16383];
  const float v2 = s[2] + d[(t + 2) & 16383];
  const float v3 = s[3] + d[(t + 3) & 16383];
  dstBase[(dstOffset + p) >> 2] = VV_UCHAR4((vv_uchar)clipToUint8(v0), (vv_uchar)clipToUint8(v1),
                                            (vv_uchar)clipToUint8(v2), (vv_uchar)clipToUint8(v3));
}

VV_KERNEL mathKernel11(VV_GLOBAL const float* srcBase, vv_int64 srcOffset, VV_GLOBAL ushort4* dstBase,
                       vv_int64 dstOffset, VV_GLOBAL const float* ditherTable128x128Base,
                       vv_int64 ditherTable128x128Offset, int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_BUFFER(ditherTable128x128Base, ditherTable128x128Offset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_READY;
  const vv_int64 p = 4 * VV_GLOBAL_ID(0);
  const vv_int64 limit = ((vv_int64)width * height + 15) & ~(vv_int64)15;
  if (p >= limit) return;
  const int t = vvDitherStart(p, width);
  VV_GLOBAL const float* s = srcBase + srcOffset + p;
  VV_GLOBAL const float* d = ditherTable128x128Base + ditherTable128x128Offset;
  const float s0 = s[0] * 257.0f, s1 = s[1] * 257.0f, s2 = s[2] * 257.0f, s3 = s[3] * 257.0f;
  const float v0 = s0 + d[t & 16383];
  const float v1 = s1 + d[(t + 1) & 16383];
  const float v2 = s2 + d[(t + 2) & 16383];
  const float v3 = s3 + d[(t + 3) & 16383];
  dstBase[(dstOffset + p) >> 2] = VV_USHORT4((vv_ushort)clipToUint16(v0), (vv_ushort)clipToUint16(v1),
                                             (vv_ushort)clipToUint16(v2), (vv_ushort)clipToUint16(v3));
}

/* ---- 12 to 24: three planes, colour spaces, weighted differences */

#define VV_PLANE_IN(name) VV_GLOBAL const float *name##Base, vv_int64 name##Offset
#define VV_PLANE_OUT(name) VV_GLOBAL float *name##Base, vv_int64 name##Offset
#define VV_AT(name) name##Base[name##Offset + id]

VV_KERNEL mathKernel12(VV_PLANE_IN(src0), VV_PLANE_IN(src1), VV_PLANE_IN(src2), VV_PLANE_OUT(dst0),
                       VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(src0Base, src0Offset); VV_LEAF_BUFFER(src1Base, src1Offset); VV_LEAF_BUFFER(src2Base, src2Offset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_AT(dst0) = VV_AT(src0);
  VV_AT(dst1) = VV_AT(src1);
  VV_AT(dst2) = VV_AT(src2);
}

#define VV_TWO_TRIPLES                                                                                   \
  VV_PLANE_IN(rs1), VV_PLANE_IN(gs1), VV_PLANE_IN(bs1), float rFactor1, float gFactor1, float bFactor1, \
      VV_PLANE_IN(rs2), VV_PLANE_IN(gs2), VV_PLANE_IN(bs2), float rFactor2, float gFactor2, float bFactor2
/* The leaf slots of VV_TWO_TRIPLES (kernel_dialect.h). */
#define VV_LEAF_TWO_TRIPLES                                                                        \
  VV_LEAF_BUFFER(rs1Base, rs1Offset); VV_LEAF_BUFFER(gs1Base, gs1Offset); VV_LEAF_BUFFER(bs1Base, bs1Offset); \
  VV_LEAF_FLOAT(rFactor1); VV_LEAF_FLOAT(gFactor1); VV_LEAF_FLOAT(bFactor1);                                 \
  VV_LEAF_BUFFER(rs2Base, rs2Offset); VV_LEAF_BUFFER(gs2Base, gs2Offset); VV_LEAF_BUFFER(bs2Base, bs2Offset); \
  VV_LEAF_FLOAT(rFactor2); VV_LEAF_FLOAT(gFactor2); VV_LEAF_FLOAT(bFactor2)
#define VV_DIFFERENCES                                                   \
  const float p1r = VV_AT(rs1) * rFactor1, p2r = VV_AT(rs2) * rFactor2; \
  const float p1g = VV_AT(gs1) * gFactor1, p2g = VV_AT(gs2) * gFactor2; \
  const float p1b = VV_AT(bs1) * bFactor1, p2b = VV_AT(bs2) * bFactor2; \
  const float dr = p1r - p2r, dg = p1g - p2g, db = p1b - p2b;

/* Renamed pairs for the buffers named rsBase1/rsOffset1 in the argument lists. */
#define rs1Base rsBase1
#define rs1Offset rsOffset1
#define gs1Base gsBase1
#define gs1Offset gsOffset1
#define bs1Base bsBase1
#define bs1Offset bsOffset1
#define rs2Base rsBase2
#define rs2Offset rsOffset2
#define gs2Base gsBase2
#define gs2Offset gsOffset2
#define bs2Base bsBase2
#define bs2Offset bsOffset2

VV_INLINE float vvLuma(float r, float g, float b) {
  const float pr = r * VV_LUMA_R, pg = g * VV_LUMA_G, pb = b * VV_LUMA_B;
  const float s = pr + pg;
  return s + pb;
}
VV_INLINE float vvMean3(float r, float g, float b) {
  const float s = r + g;
  return (s + b) / 3.0f;
}

VV_KERNEL mathKernel13(VV_TWO_TRIPLES, VV_PLANE_OUT(dst0), VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2),
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_TWO_TRIPLES; VV_LEAF_BUFFER(dst0Base, dst0Offset);
  VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_DIFFERENCES
  VV_AT(dst0) = dr;
  VV_AT(dst1) = dg;
  VV_AT(dst2) = db;
}

VV_KERNEL mathKernel14(VV_PLANE_IN(gs1), float gFactor1, VV_PLANE_IN(gs2), float gFactor2, VV_PLANE_OUT(dst),
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(gs1Base, gs1Offset); VV_LEAF_FLOAT(gFactor1); VV_LEAF_BUFFER(gs2Base, gs2Offset);
  VV_LEAF_FLOAT(gFactor2); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float p1 = VV_AT(gs1) * gFactor1, p2 = VV_AT(gs2) * gFactor2;
  VV_AT(dst) = p1 - p2;
}

VV_KERNEL mathKernel15(VV_PLANE_IN(rs), VV_PLANE_IN(gs), VV_PLANE_IN(bs), VV_PLANE_OUT(dst0), VV_PLANE_OUT(dst1),
                       VV_PLANE_OUT(dst2), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(rsBase, rsOffset); VV_LEAF_BUFFER(gsBase, gsOffset); VV_LEAF_BUFFER(bsBase, bsOffset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float r = VV_AT(rs), g = VV_AT(gs), b = VV_AT(bs);
  const float y = vvLuma(r, g, b);
  VV_AT(dst0) = y;
  VV_AT(dst1) = (r - y) * VV_CR_FACTOR;
  VV_AT(dst2) = (b - y) * VV_CB_FACTOR;
}

VV_KERNEL mathKernel16(VV_TWO_TRIPLES, VV_PLANE_OUT(dst0), VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2),
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_TWO_TRIPLES; VV_LEAF_BUFFER(dst0Base, dst0Offset);
  VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_DIFFERENCES
  const float y = vvLuma(dr, dg, db);
  VV_AT(dst0) = y;
  VV_AT(dst1) = (dr - y) * VV_CR_FACTOR;
  VV_AT(dst2) = (db - y) * VV_CB_FACTOR;
}

VV_KERNEL mathKernel17(VV_PLANE_IN(rs), VV_PLANE_IN(gs), VV_PLANE_IN(bs), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(rsBase, rsOffset); VV_LEAF_BUFFER(gsBase, gsOffset); VV_LEAF_BUFFER(bsBase, bsOffset);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_AT(dst) = vvLuma(VV_AT(rs), VV_AT(gs), VV_AT(bs));
}

VV_KERNEL mathKernel18(VV_TWO_TRIPLES, VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_TWO_TRIPLES; VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_DIFFERENCES
  VV_AT(dst) = vvLuma(dr, dg, db);
}

VV_KERNEL mathKernel19(VV_PLANE_IN(src0), VV_PLANE_IN(src1), VV_PLANE_IN(src2), VV_PLANE_OUT(dst0),
                       VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(src0Base, src0Offset); VV_LEAF_BUFFER(src1Base, src1Offset); VV_LEAF_BUFFER(src2Base, src2Offset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float y = VV_AT(src0), cr = VV_AT(src1), cb = VV_AT(src2);
  const float r = cr * 1.4022f;
  const float gb = cb * 0.3456f, gr = cr * 0.7145f;
  const float g = y - gb;
  const float b = cb * 1.771f;
  VV_AT(dst0) = y + r;
  VV_AT(dst1) = g - gr;
  VV_AT(dst2) = y + b;
}

VV_KERNEL mathKernel20(VV_PLANE_IN(rs), VV_PLANE_IN(gs), VV_PLANE_IN(bs), VV_PLANE_OUT(dst0), VV_PLANE_OUT(dst1),
                       VV_PLANE_OUT(dst2), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(rsBase, rsOffset); VV_LEAF_BUFFER(gsBase, gsOffset); VV_LEAF_BUFFER(bsBase, bsOffset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float r = VV_AT(rs), g = VV_AT(gs), b = VV_AT(bs);
  const float y = vvMean3(r, g, b);
  VV_AT(dst0) = y;
  VV_AT(dst1) = (r - y) * 0.75f;
  VV_AT(dst2) = (b - y) * 0.75f;
}

VV_KERNEL mathKernel21(VV_TWO_TRIPLES, VV_PLANE_OUT(dst0), VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2),
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_TWO_TRIPLES; VV_LEAF_BUFFER(dst0Base, dst0Offset);
  VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_DIFFERENCES
  const float y = vvMean3(dr, dg, db);
  VV_AT(dst0) = y;
  VV_AT(dst1) = (dr - y) * 0.75f;
  VV_AT(dst2) = (db - y) * 0.75f;
}

VV_KERNEL mathKernel22(VV_PLANE_IN(rs), VV_PLANE_IN(gs), VV_PLANE_IN(bs), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(rsBase, rsOffset); VV_LEAF_BUFFER(gsBase, gsOffset); VV_LEAF_BUFFER(bsBase, bsOffset);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_AT(dst) = vvMean3(VV_AT(rs), VV_AT(gs), VV_AT(bs));
}

VV_KERNEL mathKernel23(VV_TWO_TRIPLES, VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_TWO_TRIPLES; VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  VV_DIFFERENCES
  VV_AT(dst) = vvMean3(dr, dg, db);
}

VV_KERNEL mathKernel24(VV_PLANE_IN(src0), VV_PLANE_IN(src1), VV_PLANE_IN(src2), VV_PLANE_OUT(dst0),
                       VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(src0Base, src0Offset); VV_LEAF_BUFFER(src1Base, src1Offset); VV_LEAF_BUFFER(src2Base, src2Offset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float y = VV_AT(src0), a = VV_AT(src1), b = VV_AT(src2);
  const float a4 = a * 4.0f, b4 = b * 4.0f;
  const float ab = a + b;
  const float ab4 = ab * 4.0f;
  VV_AT(dst0) = y + a4 / 3.0f;
  VV_AT(dst1) = y - ab4 / 3.0f;
  VV_AT(dst2) = y + b4 / 3.0f;
}

/* ---- 25: curve lookup and 3 x 3 mix */

VV_KERNEL mathKernel25(VV_PLANE_IN(src0), VV_PLANE_IN(src1), VV_PLANE_IN(src2), VV_PLANE_OUT(dst0),
                       VV_PLANE_OUT(dst1), VV_PLANE_OUT(dst2), float m0, float m1, float m2, float m3, float m4,
                       float m5, float m6, float m7, float m8, int curveRow,
                       int n VV_LEAF_PARAMETERS VV_CURVE_TABLE_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(src0Base, src0Offset); VV_LEAF_BUFFER(src1Base, src1Offset); VV_LEAF_BUFFER(src2Base, src2Offset);
  VV_LEAF_BUFFER(dst0Base, dst0Offset); VV_LEAF_BUFFER(dst1Base, dst1Offset); VV_LEAF_BUFFER(dst2Base, dst2Offset);
  VV_LEAF_FLOAT(m0); VV_LEAF_FLOAT(m1); VV_LEAF_FLOAT(m2); VV_LEAF_FLOAT(m3); VV_LEAF_FLOAT(m4); VV_LEAF_FLOAT(m5);
  VV_LEAF_FLOAT(m6); VV_LEAF_FLOAT(m7); VV_LEAF_FLOAT(m8); VV_LEAF_INT(curveRow); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const int row = curveRow * 257;
  const float t0 = curveTable0[row + clipToUint8(VV_AT(src0))];
  const float t1 = curveTable1[row + clipToUint8(VV_AT(src1))];
  const float t2 = curveTable2[row + clipToUint8(VV_AT(src2))];
  const float a0 = t0 * m0, a1 = t1 * m3, a2 = t2 * m6;
  const float b0 = t0 * m1, b1 = t1 * m4, b2 = t2 * m7;
  const float c0 = t0 * m2, c1 = t1 * m5, c2 = t2 * m8;
  const float a = a0 + a1, b = b0 + b1, c = c0 + c1;
  VV_AT(dst0) = a + a2;
  VV_AT(dst1) = b + b2;
  VV_AT(dst2) = c + c2;
}

/* ---- 26, 27: element-wise */

VV_KERNEL mathKernel26(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_FABS(VV_AT(src));
}

VV_KERNEL mathKernel27(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_AT(a) + VV_AT(b);
}

/* ---- 28 to 34, 36 to 43, 47 to 51: element-wise, every input read before
 * the output is written (so dst may be one of the sources), each product
 * and sum rounded in the order written. */

VV_KERNEL mathKernel28(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float bk = VV_AT(b) * k;
  VV_AT(dst) = VV_AT(a) + bk;
}

VV_KERNEL AddSquaredPicGPUC(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float v = VV_AT(b);
  const float bb = v * v;
  const float bbk = bb * k;
  VV_AT(dst) = VV_AT(a) + bbk;
}

VV_KERNEL mathKernel30(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float koef1, float koef2,
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(koef1); VV_LEAF_FLOAT(koef2); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float p = VV_AT(a) * koef1, q = VV_AT(b) * koef2;
  VV_AT(dst) = p + q;
}

VV_KERNEL mathKernel31(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float divisor = VV_AT(b) + k;
  VV_AT(dst) = VV_AT(a) / divisor;
}

VV_KERNEL mathKernel32(VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = k;
}

/* 2^-126, the smallest normal float, keeps the root of 0 finite: 0 gives 2^63. */
VV_KERNEL mathKernel33(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float m = VV_FABS(VV_AT(src)) + 1.17549435e-38f;
  VV_AT(dst) = 1.0f / VV_SQRT(m);
}

VV_KERNEL mathKernel34(VV_PLANE_IN(src), VV_PLANE_OUT(dst), float factor, float addend, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(factor);
  VV_LEAF_FLOAT(addend); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float p = VV_AT(src) * factor;
  VV_AT(dst) = p + addend;
}

/* ---- 35: float plane to bytes, v K + B with (K, B) read from device memory;
 * one work item per pixel over width x height. A NaN sample gives 0. */

VV_KERNEL mathKernel35(VV_PLANE_IN(src), VV_PLANE_IN(KB), int srcPitch, VV_GLOBAL vv_uchar* dstBase,
                       vv_int64 dstOffset, int dstPitch, int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(KBBase, KBOffset); VV_LEAF_INT(srcPitch);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(dstPitch); VV_LEAF_INT(width); VV_LEAF_INT(height); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  const vv_int64 y = id / width;
  const vv_int64 x = id - y * width;
  if (y >= height) return;
  const float K = KBBase[KBOffset], B = KBBase[KBOffset + 1];
  const float p = srcBase[srcOffset + y * (vv_int64)(srcPitch >> 2) + x] * K;
  float v = p + B;
  if (v > 255.0f) v = 255.0f;
  if (!(v >= 0.0f)) v = 0.0f;
  dstBase[dstOffset + y * (vv_int64)dstPitch + x] = (vv_uchar)VV_RINT_INT(v);
}

VV_KERNEL mathKernel36(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float u = VV_AT(a), v = VV_AT(b);
  VV_AT(dst) = u > v ? u : v;
}

VV_KERNEL mathKernel37(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_IN(c), VV_PLANE_OUT(dst), float k,
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(cBase, cOffset);
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float ab = VV_AT(a) * VV_AT(b);
  const float abk = ab * k;
  VV_AT(dst) = abk + VV_AT(c);
}

VV_KERNEL mathKernel38(VV_PLANE_IN(src), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(k); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_AT(src) * k;
}

VV_KERNEL mathKernel39(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_AT(a) * VV_AT(b);
}

VV_KERNEL mathKernel40(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_SQRT(VV_FABS(VV_AT(src)));
}

VV_KERNEL mathKernel41(VV_PLANE_IN(src), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(k); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float r = VV_SQRT(VV_FABS(VV_AT(src)));
  VV_AT(dst) = r * k;
}

VV_KERNEL mathKernel42(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = 1.0f / VV_AT(src);
}

/* lo is tested first, so with lo > hi every v but NaN gives lo or hi; a NaN
 * v passes through. */
VV_KERNEL mathKernel43(VV_PLANE_IN(src), VV_PLANE_OUT(dst), float factor, float addend, float lo, float hi,
                       int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_FLOAT(factor);
  VV_LEAF_FLOAT(addend); VV_LEAF_FLOAT(lo); VV_LEAF_FLOAT(hi); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float p = VV_AT(src) * factor;
  const float v = p + addend;
  VV_AT(dst) = v < lo ? lo : (v > hi ? hi : v);
}

/* ---- 44 to 46: reductions in local memory. Every step of a tree ends in a
 * barrier that all work items of the group reach, so no step relies on
 * work items running in lockstep. */

/* Sum of |a - b|, groups of exactly 256 work items, one partial sum per
 * group; each pass of a group's loop covers 512 consecutive elements. */
VV_KERNEL mathKernel44(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(out), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(outBase, outOffset); VV_LEAF_INT(n);
  VV_LEAF_READY;
  VV_LOCAL float s[256];
  const int l = VV_LOCAL_ID(0);
  const vv_int64 g = VV_GROUP_ID(0);
  const vv_int64 stride = VV_GROUP_COUNT(0) * 512;
  float sum = 0.0f;
  for (vv_int64 id = g * 512 + l; id < n; id += stride) {
    sum = sum + VV_FABS(VV_AT(a) - VV_AT(b));
    if (id + 256 < n) {
      const vv_int64 j = id + 256;
      sum = sum + VV_FABS(aBase[aOffset + j] - bBase[bOffset + j]);
    }
  }
  s[l] = sum;
  VV_BARRIER();
  for (int t = 128; t > 0; t >>= 1) {
    if (l < t && l + t < n) {
      sum = sum + s[l + t];
      s[l] = sum;
    }
    VV_BARRIER();
  }
  if (l == 0) outBase[outOffset + g] = s[0];
}

/* One step of the minimum and maximum tree: work item l takes l + t. */
#define VV_MIN_MAX_STEP(t, count)                \
  if (l < (t) && l + (t) < (count)) {            \
    myMin = VV_FMIN(myMin, mins[l + (t)]);       \
    mins[l] = myMin;                             \
    myMax = VV_FMAX(myMax, maxs[l + (t)]);       \
    maxs[l] = myMax;                             \
  }                                              \
  VV_BARRIER();

/* Stage 1: groups of L <= 256 work items (any L); group g writes its
 * minimum to partials element g and its maximum to element G + g. NaN
 * elements are ignored. */
VV_KERNEL mathKernel45(VV_PLANE_IN(src), VV_PLANE_OUT(partials), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(partialsBase, partialsOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  VV_LOCAL float mins[256];
  VV_LOCAL float maxs[256];
  const int l = VV_LOCAL_ID(0);
  const int L = VV_LOCAL_SIZE(0);
  const vv_int64 g = VV_GROUP_ID(0);
  const vv_int64 G = VV_GROUP_COUNT(0);
  float myMin = 3.4028235e38f, myMax = -3.4028235e38f;
  for (vv_int64 id = g * L + l; id < n; id += G * L) {
    const float v = VV_AT(src);
    myMin = VV_FMIN(myMin, v);
    myMax = VV_FMAX(myMax, v);
  }
  mins[l] = myMin;
  maxs[l] = myMax;
  VV_BARRIER();
  const int lim = L < n ? L : n;
  VV_MIN_MAX_STEP(128, lim)
  VV_MIN_MAX_STEP(64, lim)
  VV_MIN_MAX_STEP(32, lim)
  VV_MIN_MAX_STEP(16, lim)
  VV_MIN_MAX_STEP(8, lim)
  VV_MIN_MAX_STEP(4, lim)
  VV_MIN_MAX_STEP(2, lim)
  VV_MIN_MAX_STEP(1, lim)
  if (l == 0) {
    partialsBase[partialsOffset + g] = myMin;
    partialsBase[partialsOffset + G + g] = myMax;
  }
}

/* Stage 2: one group of at least m <= 128 work items over the m partial
 * results; writes the range record (min, max, K, B) that kernel 35 applies:
 * K = 255 / (max - min) and B = K (-min), or K = 0 and B = 128 for a flat
 * range (one whose spread is not above 1e-5 of its larger magnitude). (With m <= 128 a step of 128 would combine nothing.) */
VV_KERNEL mathKernel46(VV_PLANE_IN(srcMins), VV_PLANE_IN(srcMaxs), VV_PLANE_OUT(out), int m VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcMinsBase, srcMinsOffset); VV_LEAF_BUFFER(srcMaxsBase, srcMaxsOffset);
  VV_LEAF_BUFFER(outBase, outOffset); VV_LEAF_INT(m); VV_LEAF_READY;
  VV_LOCAL float mins[128];
  VV_LOCAL float maxs[128];
  const int l = VV_LOCAL_ID(0);
  float myMin = 3.4028235e38f, myMax = -3.4028235e38f;
  if (l < m) {
    myMin = srcMinsBase[srcMinsOffset + l];
    myMax = srcMaxsBase[srcMaxsOffset + l];
    mins[l] = myMin;
    maxs[l] = myMax;
  }
  VV_BARRIER();
  VV_MIN_MAX_STEP(64, m)
  VV_MIN_MAX_STEP(32, m)
  VV_MIN_MAX_STEP(16, m)
  VV_MIN_MAX_STEP(8, m)
  VV_MIN_MAX_STEP(4, m)
  VV_MIN_MAX_STEP(2, m)
  VV_MIN_MAX_STEP(1, m)
  if (l == 0) {
    float K = 0.0f, B = 128.0f;
    /* A spread within single-precision rounding of the values (1e-5 of the
     * larger magnitude) counts as flat, as on the processor. */
    const float magnitude = VV_FMAX(VV_FABS(myMin), VV_FABS(myMax));
    if (myMax - myMin > 1e-5f * magnitude && myMax > myMin) {
      K = 255.0f / (myMax - myMin);
      B = K * -myMin;
    }
    VV_GLOBAL float* record = outBase + outOffset;
    record[0] = myMin;
    record[1] = myMax;
    record[2] = K;
    record[3] = B;
  }
}

VV_KERNEL mathKernel47(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float v = VV_AT(src);
  VV_AT(dst) = v * v;
}

VV_KERNEL mathKernel48(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(n);
  VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id < n) VV_AT(dst) = VV_AT(a) - VV_AT(b);
}

/* 49 to 51 divide by at least 1: q = max(|x k|, 1) (a NaN magnitude gives 1). */
VV_INLINE float vvAtLeastOne(float v) { return v > 1.0f ? v : 1.0f; }

VV_KERNEL mathKernel49(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float q = vvAtLeastOne(VV_FABS(VV_AT(b) * k));
  VV_AT(dst) = VV_AT(a) / q;
}

VV_KERNEL mathKernel50(VV_PLANE_IN(a), VV_PLANE_IN(b), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(aBase, aOffset); VV_LEAF_BUFFER(bBase, bOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float q = vvAtLeastOne(VV_FABS(VV_AT(b) * k));
  const float qq = q * q;
  VV_AT(dst) = VV_AT(a) / qq;
}

VV_KERNEL mathKernel51(VV_PLANE_IN(src), VV_PLANE_IN(delta), VV_PLANE_OUT(dst), float k, int n VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(deltaBase, deltaOffset); VV_LEAF_BUFFER(dstBase, dstOffset);
  VV_LEAF_FLOAT(k); VV_LEAF_INT(n); VV_LEAF_READY;
  const vv_int64 id = VV_GLOBAL_ID(0);
  if (id >= n) return;
  const float s = VV_AT(src);
  const float d = s - VV_AT(delta);
  const float q = vvAtLeastOne(VV_FABS(d * k));
  const float qq = q * q;
  VV_AT(dst) = s / qq;
}

/* ---- 52 to 55: the pyramid steps on dense planes (row stride = width) */

/* width x height to (width / 2) x (height / 2), the mean of each 2 x 2
 * block; the launch holds height / 2 rows. */
VV_KERNEL mathKernel52(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int width, int height VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  const vv_int64 outWidth = width / 2;
  if (x >= outWidth) return;
  VV_GLOBAL const float* s = srcBase + srcOffset + 2 * (y * width + x);
  const float s00 = s[0], s10 = s[1], s01 = s[width], s11 = s[width + 1];
  const float top = s00 + s10;
  const float left = top + s01;
  const float all = left + s11;
  dstBase[dstOffset + y * outWidth + x] = all * 0.25f;
}

/* Where source pixel (x, y) puts its 2 x 2 block in a destination of row
 * stride 2 width + extraColumn: the extra column repeats column 2 width - 1,
 * the extra row repeats row 2 height - 1. */
#define VV_UPSAMPLE_STORE(T, o00, o10, o01, o11)                                        \
  {                                                                                     \
    const vv_int64 W = 2 * (vv_int64)width + extraColumn;                               \
    VV_GLOBAL T* top = dstBase + dstOffset + 2 * y * W + 2 * x;                         \
    VV_GLOBAL T* bottom = top + W;                                                      \
    const int lastColumn = extraColumn == 1 && x == width - 1;                          \
    top[0] = (o00);                                                                     \
    top[1] = (o10);                                                                     \
    bottom[0] = (o01);                                                                  \
    bottom[1] = (o11);                                                                  \
    if (lastColumn) {                                                                   \
      top[2] = (o10);                                                                   \
      bottom[2] = (o11);                                                                \
    }                                                                                   \
    if (extraRow != 0 && y == height - 1) {                                             \
      VV_GLOBAL T* extra = bottom + W;                                                  \
      extra[0] = (o01);                                                                 \
      extra[1] = (o11);                                                                 \
      if (lastColumn) extra[2] = (o11);                                                 \
    }                                                                                   \
  }

/* Bilinear, weights 1, 3, 3 and 9 sixteenths, edge rows repeated. The
 * outputs beside the first and the last source column mix two rows of that
 * column only, so a plane of one column reads nothing beside it. The launch
 * holds exactly height rows. */
VV_KERNEL mathKernel53(VV_PLANE_IN(src), VV_PLANE_OUT(dst), int width, int height, int extraColumn,
                       int extraRow VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_INT(extraColumn); VV_LEAF_INT(extraRow); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= width) return;
  const vv_int64 yu = y > 0 ? y - 1 : 0;
  const vv_int64 yd = y + 1 < height ? y + 1 : height - 1;
  VV_GLOBAL const float* up = srcBase + srcOffset + yu * width + x;
  VV_GLOBAL const float* mid = srcBase + srcOffset + y * width + x;
  VV_GLOBAL const float* down = srcBase + srcOffset + yd * width + x;
  const float cu = up[0], cm = mid[0], cd = down[0];
  float o00, o01, o10, o11;
  if (x == 0) {
    o00 = 0.25f * cu + 0.75f * cm;
    o01 = 0.75f * cm + 0.25f * cd;
  } else {
    const float lu = up[-1], lm = mid[-1], ld = down[-1];
    o00 = 0.0625f * lu + 0.1875f * cu + 0.1875f * lm + 0.5625f * cm;
    o01 = 0.1875f * lm + 0.5625f * cm + 0.0625f * ld + 0.1875f * cd;
  }
  if (x == width - 1) {
    o10 = 0.25f * cu + 0.75f * cm;
    o11 = 0.75f * cm + 0.25f * cd;
  } else {
    const float ru = up[1], rm = mid[1], rd = down[1];
    o10 = 0.1875f * cu + 0.0625f * ru + 0.5625f * cm + 0.1875f * rm;
    o11 = 0.5625f * cm + 0.1875f * rm + 0.1875f * cd + 0.0625f * rd;
  }
  VV_UPSAMPLE_STORE(float, o00, o10, o01, o11)
}

/* Replication: every output of the block is the source pixel, bytes (54)
 * or 32-bit words copied unchanged (55). */
VV_KERNEL mathKernel54(VV_GLOBAL const vv_uchar* srcBase, vv_int64 srcOffset, VV_GLOBAL vv_uchar* dstBase,
                       vv_int64 dstOffset, int width, int height, int extraColumn, int extraRow VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_INT(extraColumn); VV_LEAF_INT(extraRow); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= width) return;
  const vv_uchar v = srcBase[srcOffset + y * width + x];
  VV_UPSAMPLE_STORE(vv_uchar, v, v, v, v)
}

VV_KERNEL mathKernel55(VV_GLOBAL const int* srcBase, vv_int64 srcOffset, VV_GLOBAL int* dstBase, vv_int64 dstOffset,
                       int width, int height, int extraColumn, int extraRow VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(width); VV_LEAF_INT(height);
  VV_LEAF_INT(extraColumn); VV_LEAF_INT(extraRow); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  if (x >= width) return;
  const int v = srcBase[srcOffset + y * width + x];
  VV_UPSAMPLE_STORE(int, v, v, v, v)
}
