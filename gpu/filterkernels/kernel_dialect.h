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
 *   VV_RESTRICT           a pointer through which alone its memory is reached
 *
 * The leaf dimension: the kernels of the math, filter and block-matching
 * sets take VV_LEAF_PARAMETERS last (before a set's constant tables) and
 * begin with VV_LEAF_ENTRY, one VV_LEAF_BUFFER, VV_LEAF_INT or
 * VV_LEAF_FLOAT per parameter, in order, and VV_LEAF_READY. Without a leaf
 * table (no slots) nothing changes. With one, a launch runs many leaves at once:
 * work group z is the leaf, and the leaf's row of the table holds its own
 * group counts in x and y (groups beyond them return at once, as if the
 * launch had been the leaf's own) and then one slot per parameter: the
 * scalar's value (a float as its bits), or for a buffer two slots, the byte
 * displacement of its base and its element index.
 *
 * Every slot is read whether or not a table is given (from a row of zeros
 * then: the OpenCL launchers pass one, CUDA kernels take vvNoLeafRow), and
 * groups beyond a leaf's counts return only after all its slots are read:
 * the reads then are the same for every work item of a group and the
 * compiler keeps them out of the work-item loop (PoCL vectorises across
 * work items only so). VV_LEAF_MAX_SLOTS bounds a row (kLeafRowMaxSlots on
 * the host).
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
#define VV_RESTRICT __restrict__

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
#define VV_RESTRICT restrict

#endif

#define VV_LEAF_MAX_SLOTS 64
/* The table is only read, and through this pointer alone. */
#define VV_LEAF_PARAMETERS \
  , VV_GLOBAL const vv_int64 *VV_RESTRICT vvLeafTableBase, vv_int64 vvLeafTableOffset, int vvLeafSlots
#ifdef __CUDACC__
static __device__ const vv_int64 vvNoLeafRow[VV_LEAF_MAX_SLOTS] = {0};
#define VV_LEAF_ROW \
  (vvLeafSlots ? vvLeafTableBase + vvLeafTableOffset + VV_GROUP_ID(2) * (vv_int64)vvLeafSlots : vvNoLeafRow)
#else
#define VV_LEAF_ROW (vvLeafTableBase + vvLeafTableOffset + VV_GROUP_ID(2) * (vv_int64)vvLeafSlots)
#endif
#define VV_LEAF_ENTRY                                                          \
  VV_GLOBAL const vv_int64* VV_RESTRICT vvLeaf = VV_LEAF_ROW;                 \
  const int vvLeafOn = vvLeafSlots != 0;                                       \
  const vv_int64 vvLeafGroupsX = vvLeaf[0], vvLeafGroupsY = vvLeaf[1];         \
  int vvSlot = 2
/* Each slot is loaded before the choice (a load in one arm of a choice
 * stays in the work-item loop). */
#define VV_LEAF_BUFFER(base, offset)                                            \
  base = (VV_TYPEOF(base))((VV_GLOBAL const vv_uchar*)(base) + vvLeaf[vvSlot]); \
  {                                                                             \
    const vv_int64 vvValue = vvLeaf[vvSlot + 1];                                \
    offset = vvLeafOn ? vvValue : offset;                                       \
  }                                                                             \
  vvSlot += 2
#define VV_LEAF_INT(p)                                  \
  {                                                     \
    const vv_int64 vvValue = vvLeaf[vvSlot];            \
    p = vvLeafOn ? (VV_TYPEOF(p))vvValue : p;           \
  }                                                     \
  ++vvSlot
#define VV_LEAF_FLOAT(p)                                     \
  {                                                          \
    const vv_int64 vvValue = vvLeaf[vvSlot];                 \
    p = vvLeafOn ? VV_BITS_TO_FLOAT((int)vvValue) : p;       \
  }                                                          \
  ++vvSlot
/* After the last slot: the groups beyond the leaf's own return. */
#define VV_LEAF_READY \
  if (vvLeafOn && (VV_GROUP_ID(0) >= vvLeafGroupsX || VV_GROUP_ID(1) >= vvLeafGroupsY)) return

#endif /* VV_KERNEL_DIALECT_H */
