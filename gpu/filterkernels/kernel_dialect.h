/* The kernel dialect: one kernel source serves as CUDA C++ (nvcc) and as
 * OpenCL C. Every kernel set's source includes this header first; for the
 * OpenCL image the build inlines it into the source text.
 *
 *   VV_KERNEL             a kernel entry, its name unmangled
 *   VV_GLOBAL             a pointer into device memory
 *   VV_LOCAL              memory shared by one work group
 *   VV_GLOBAL_ID(d)       global work-item position in dimension d (0, 1, 2), 64-bit
 *   VV_LOCAL_ID(d)        position inside the work group
 *   VV_GROUP_ID(d)        the work group's position
 *   VV_LOCAL_SIZE(d)      the work group's size
 *   VV_GROUP_COUNT(d)     the number of work groups, 64-bit
 *   VV_BARRIER()          every work item of the group waits, local memory settled
 *   VV_RINT_INT(x)        nearest int32, halves to even
 *   VV_FABS, VV_SQRT      magnitude, square root (correctly rounded)
 *   VV_FMIN, VV_FMAX      minimum, maximum; a NaN operand gives the other one
 *   vv_int64              signed 64-bit integer
 *   VV_FLOAT4(a, b, c, d) and likewise VV_UCHAR4, VV_USHORT4, VV_INT4
 *   VV_TYPEOF(x)          the type of an expression
 *   VV_BITS_TO_FLOAT(i)   the float whose bits are the int32 i
 *
 * The leaf dimension: the kernels of the math, filter and block-matching
 * sets take VV_LEAF_PARAMETERS last (before a set's constant tables) and
 * begin with VV_LEAF_ENTRY and one VV_LEAF_BUFFER, VV_LEAF_INT or
 * VV_LEAF_FLOAT per parameter, in order. Without a leaf table (a null
 * table) nothing changes. With one, a launch runs many leaves at once:
 * work group z is the leaf, and the leaf's row of the table holds its own
 * group counts in x and y (groups beyond them return at once, as if the
 * launch had been the leaf's own) and then one slot per parameter: the
 * scalar's value (a float as its bits), or for a buffer two slots, the byte
 * displacement of its base and its element index.
 *
 * Positions are formed in 64 bits: an element index plus a work-item
 * position never wraps past element 2^31 of a buffer.
 *
 * Floating-point contraction is off (FP_CONTRACT here, -fmad=false for nvcc),
 * so that device results equal their processor twins. */
#ifndef VV_KERNEL_DIALECT_H
#define VV_KERNEL_DIALECT_H

#ifdef __CUDACC__

typedef long long vv_int64;
#define VV_KERNEL extern "C" __global__ void
#define VV_GLOBAL
#define VV_LOCAL __shared__
#define VV_INLINE static __device__ __forceinline__
#define VV_DIM_(v, d) ((d) == 0 ? (v).x : (d) == 1 ? (v).y : (v).z)
#define VV_GLOBAL_ID(d) ((vv_int64)VV_DIM_(blockIdx, d) * (vv_int64)VV_DIM_(blockDim, d) + (vv_int64)VV_DIM_(threadIdx, d))
#define VV_LOCAL_ID(d) ((int)VV_DIM_(threadIdx, d))
#define VV_GROUP_ID(d) ((vv_int64)VV_DIM_(blockIdx, d))
#define VV_LOCAL_SIZE(d) ((int)VV_DIM_(blockDim, d))
#define VV_GROUP_COUNT(d) ((vv_int64)VV_DIM_(gridDim, d))
#define VV_BARRIER() __syncthreads()
#define VV_RINT_INT(x) __float2int_rn(x)
#define VV_FLOAT4(a, b, c, d) make_float4((a), (b), (c), (d))
#define VV_UCHAR4(a, b, c, d) make_uchar4((a), (b), (c), (d))
#define VV_USHORT4(a, b, c, d) make_ushort4((a), (b), (c), (d))
#define VV_INT4(a, b, c, d) make_int4((a), (b), (c), (d))
#define VV_FABS(x) fabsf(x)
#define VV_SQRT(x) sqrtf(x)
#define VV_FMIN(a, b) fminf((a), (b))
#define VV_FMAX(a, b) fmaxf((a), (b))
typedef unsigned char vv_uchar;
typedef unsigned short vv_ushort;
#define VV_TYPEOF(x) decltype(x)
#define VV_BITS_TO_FLOAT(i) __int_as_float(i)

#else /* OpenCL C */

#pragma OPENCL FP_CONTRACT OFF
typedef long vv_int64;
#define VV_KERNEL __kernel void
#define VV_GLOBAL __global
#define VV_LOCAL __local
#define VV_INLINE static inline
#define VV_GLOBAL_ID(d) ((vv_int64)get_global_id(d))
#define VV_LOCAL_ID(d) ((int)get_local_id(d))
#define VV_GROUP_ID(d) ((vv_int64)get_group_id(d))
#define VV_LOCAL_SIZE(d) ((int)get_local_size(d))
#define VV_GROUP_COUNT(d) ((vv_int64)get_num_groups(d))
#define VV_BARRIER() barrier(CLK_LOCAL_MEM_FENCE)
#define VV_RINT_INT(x) convert_int_rte(x)
#define VV_FLOAT4(a, b, c, d) ((float4)((a), (b), (c), (d)))
#define VV_UCHAR4(a, b, c, d) ((uchar4)((a), (b), (c), (d)))
#define VV_USHORT4(a, b, c, d) ((ushort4)((a), (b), (c), (d)))
#define VV_INT4(a, b, c, d) ((int4)((a), (b), (c), (d)))
#define VV_FABS(x) fabs(x)
#define VV_SQRT(x) sqrt(x)
#define VV_FMIN(a, b) fmin((a), (b))
#define VV_FMAX(a, b) fmax((a), (b))
typedef uchar vv_uchar;
typedef ushort vv_ushort;
#define VV_TYPEOF(x) __typeof__(x)
#define VV_BITS_TO_FLOAT(i) as_float(i)

#endif

#define VV_LEAF_PARAMETERS , VV_GLOBAL const vv_int64 *vvLeafTableBase, vv_int64 vvLeafTableOffset, int vvLeafSlots
#define VV_LEAF_ENTRY                                                                                     \
  VV_GLOBAL const vv_int64* vvLeaf =                                                                      \
      vvLeafTableBase ? vvLeafTableBase + vvLeafTableOffset + VV_GROUP_ID(2) * (vv_int64)vvLeafSlots : 0; \
  if (vvLeaf && (VV_GROUP_ID(0) >= vvLeaf[0] || VV_GROUP_ID(1) >= vvLeaf[1])) return;                     \
  int vvSlot = 2
#define VV_LEAF_BUFFER(base, offset)                                                      \
  if (vvLeaf) {                                                                           \
    base = (VV_TYPEOF(base))((VV_GLOBAL const vv_uchar*)(base) + vvLeaf[vvSlot]);         \
    offset = vvLeaf[vvSlot + 1];                                                          \
  }                                                                                       \
  vvSlot += 2
#define VV_LEAF_INT(p)                         \
  if (vvLeaf) p = (VV_TYPEOF(p))vvLeaf[vvSlot]; \
  ++vvSlot
#define VV_LEAF_FLOAT(p)                                     \
  if (vvLeaf) p = VV_BITS_TO_FLOAT((int)vvLeaf[vvSlot]);     \
  ++vvSlot

#endif /* VV_KERNEL_DIALECT_H */
