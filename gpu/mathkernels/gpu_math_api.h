/*
 * Declares the abstract class through which host code starts 56 GPU kernels, with its launchers
 * generated from a macro list. VV_MATH_KERNELS(X) calls X once per kernel with a number, a
 * parenthesised parameter list and a parenthesised argument list. The code that expands the list
 * supplies X: GPUMathAPI uses it to declare pure virtual launchers, and an implementation can use
 * it to define overrides that forward the arguments. The group macros after the list hold
 * recurring runs of parameters, and each must agree with its _ARGS twin in names and order. A set
 * has to be registered before its entry in gpuMathAPIs can be called through.
 */
#pragma once
// The math kernel set's interface: one launcher per kernel in kernel order
// (slot N launches math kernel N with the grid, the block and the kernel's
// arguments), then getWorkGroupSizes and uploadConstants. One
// implementation per device interface (CudaMathAPI, OpenCLMathAPI), reached
// through gpuMathAPIs indexed by GPUApiKind (null until that interface's
// set is registered). A set object carries no data and is never deleted.
//
// Every operation works on the calling thread's context and throws
// GPUError (reported once) on failure: without kernel data for the thread
// {0x7F or 0xFF, gekThreadIsNotInitialized}, a refused launch {device,
// gekNativeError, result} with the tag "L" (CUDA), "A<i>" or "E" (OpenCL).
//
// A buffer argument is the pair (Base, Offset): the buffer's handle and the
// element index of its first element, counted in its element type.
#include <cstdint>

#include "gpu/filterkernels/gpu_dim3.h"

// One entry per kernel: number, parameter list, argument list.
#define VV_MATH_KERNELS(X)                                                                                            \
  X(0, (uint64_t dstBase, int64_t dstOffset, int32_t n), (dstBase, dstOffset, n))                                     \
  X(1, (uint64_t dstBase, int64_t dstOffset, int32_t n), (dstBase, dstOffset, n))                                     \
  X(2, (uint64_t dstBase, int64_t dstOffset, int32_t value, int32_t n), (dstBase, dstOffset, value, n))               \
  X(3, (uint64_t dstBase, int64_t dstOffset, int32_t value, int32_t n), (dstBase, dstOffset, value, n))               \
  X(4,                                                                                                                \
    (uint64_t srcBase, int64_t srcOffset, int32_t srcPitch, uint64_t dstBase, int64_t dstOffset, int32_t dstPitch,   \
     int32_t width, int32_t height),                                                                                  \
    (srcBase, srcOffset, srcPitch, dstBase, dstOffset, dstPitch, width, height))                                     \
  X(5,                                                                                                                \
    (uint64_t srcBase, int64_t srcOffset, int32_t srcPitch, uint64_t dstBase, int64_t dstOffset, int32_t dstPitch,   \
     int32_t width, int32_t height),                                                                                  \
    (srcBase, srcOffset, srcPitch, dstBase, dstOffset, dstPitch, width, height))                                     \
  X(6, (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, int32_t n),                         \
    (srcBase, srcOffset, dstBase, dstOffset, n))                                                                      \
  X(7, (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, int32_t n),                         \
    (srcBase, srcOffset, dstBase, dstOffset, n))                                                                      \
  X(8, (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, int32_t n),                         \
    (srcBase, srcOffset, dstBase, dstOffset, n))                                                                      \
  X(9, (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, int32_t n),                         \
    (srcBase, srcOffset, dstBase, dstOffset, n))                                                                      \
  X(10,                                                                                                               \
    (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, uint64_t ditherTable128x128Base,     \
     int64_t ditherTable128x128Offset, int32_t width, int32_t height),                                               \
    (srcBase, srcOffset, dstBase, dstOffset, ditherTable128x128Base, ditherTable128x128Offset, width, height))       \
  X(11,                                                                                                               \
    (uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset, uint64_t ditherTable128x128Base,     \
     int64_t ditherTable128x128Offset, int32_t width, int32_t height),                                               \
    (srcBase, srcOffset, dstBase, dstOffset, ditherTable128x128Base, ditherTable128x128Offset, width, height))       \
  X(12, (VV_MATH_SIX_PLANES, int32_t n), (VV_MATH_SIX_PLANE_ARGS, n))                                                 \
  X(13, (VV_MATH_TWO_TRIPLES, VV_MATH_THREE_OUT, int32_t n), (VV_MATH_TWO_TRIPLE_ARGS, VV_MATH_THREE_OUT_ARGS, n))    \
  X(14,                                                                                                               \
    (uint64_t gsBase1, int64_t gsOffset1, float gFactor1, uint64_t gsBase2, int64_t gsOffset2, float gFactor2,       \
     uint64_t dstBase, int64_t dstOffset, int32_t n),                                                                 \
    (gsBase1, gsOffset1, gFactor1, gsBase2, gsOffset2, gFactor2, dstBase, dstOffset, n))                             \
  X(15, (VV_MATH_SIX_PLANES, int32_t n), (VV_MATH_SIX_PLANE_ARGS, n))                                                 \
  X(16, (VV_MATH_TWO_TRIPLES, VV_MATH_THREE_OUT, int32_t n), (VV_MATH_TWO_TRIPLE_ARGS, VV_MATH_THREE_OUT_ARGS, n))    \
  X(17, (VV_MATH_THREE_IN, uint64_t dstBase, int64_t dstOffset, int32_t n),                                           \
    (VV_MATH_THREE_IN_ARGS, dstBase, dstOffset, n))                                                                   \
  X(18, (VV_MATH_TWO_TRIPLES, uint64_t dstBase, int64_t dstOffset, int32_t n),                                        \
    (VV_MATH_TWO_TRIPLE_ARGS, dstBase, dstOffset, n))                                                                 \
  X(19, (VV_MATH_SIX_PLANES, int32_t n), (VV_MATH_SIX_PLANE_ARGS, n))                                                 \
  X(20, (VV_MATH_SIX_PLANES, int32_t n), (VV_MATH_SIX_PLANE_ARGS, n))                                                 \
  X(21, (VV_MATH_TWO_TRIPLES, VV_MATH_THREE_OUT, int32_t n), (VV_MATH_TWO_TRIPLE_ARGS, VV_MATH_THREE_OUT_ARGS, n))    \
  X(22, (VV_MATH_THREE_IN, uint64_t dstBase, int64_t dstOffset, int32_t n),                                           \
    (VV_MATH_THREE_IN_ARGS, dstBase, dstOffset, n))                                                                   \
  X(23, (VV_MATH_TWO_TRIPLES, uint64_t dstBase, int64_t dstOffset, int32_t n),                                        \
    (VV_MATH_TWO_TRIPLE_ARGS, dstBase, dstOffset, n))                                                                 \
  X(24, (VV_MATH_SIX_PLANES, int32_t n), (VV_MATH_SIX_PLANE_ARGS, n))                                                 \
  X(25,                                                                                                               \
    (VV_MATH_SIX_PLANES, float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,   \
     int32_t curveRow, int32_t n),                                                                                    \
    (VV_MATH_SIX_PLANE_ARGS, m0, m1, m2, m3, m4, m5, m6, m7, m8, curveRow, n))                                        \
  X(26, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(27, (VV_MATH_AB_DST, int32_t n), (VV_MATH_AB_DST_ARGS, n))                                                        \
  X(28, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(29, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(30, (VV_MATH_AB_DST, float koef1, float koef2, int32_t n), (VV_MATH_AB_DST_ARGS, koef1, koef2, n))                \
  X(31, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(32, (uint64_t dstBase, int64_t dstOffset, float k, int32_t n), (dstBase, dstOffset, k, n))                        \
  X(33, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(34, (VV_MATH_TWO_PLANES, float factor, float addend, int32_t n), (VV_MATH_TWO_PLANE_ARGS, factor, addend, n))     \
  X(35,                                                                                                               \
    (uint64_t srcBase, int64_t srcOffset, uint64_t KBBase, int64_t KBOffset, int32_t srcPitch, uint64_t dstBase,     \
     int64_t dstOffset, int32_t dstPitch, int32_t width, int32_t height),                                            \
    (srcBase, srcOffset, KBBase, KBOffset, srcPitch, dstBase, dstOffset, dstPitch, width, height))                   \
  X(36, (VV_MATH_AB_DST, int32_t n), (VV_MATH_AB_DST_ARGS, n))                                                        \
  X(37,                                                                                                               \
    (uint64_t aBase, int64_t aOffset, uint64_t bBase, int64_t bOffset, uint64_t cBase, int64_t cOffset,              \
     uint64_t dstBase, int64_t dstOffset, float k, int32_t n),                                                        \
    (aBase, aOffset, bBase, bOffset, cBase, cOffset, dstBase, dstOffset, k, n))                                       \
  X(38, (VV_MATH_TWO_PLANES, float k, int32_t n), (VV_MATH_TWO_PLANE_ARGS, k, n))                                     \
  X(39, (VV_MATH_AB_DST, int32_t n), (VV_MATH_AB_DST_ARGS, n))                                                        \
  X(40, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(41, (VV_MATH_TWO_PLANES, float k, int32_t n), (VV_MATH_TWO_PLANE_ARGS, k, n))                                     \
  X(42, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(43, (VV_MATH_TWO_PLANES, float factor, float addend, float lo, float hi, int32_t n),                              \
    (VV_MATH_TWO_PLANE_ARGS, factor, addend, lo, hi, n))                                                              \
  X(44, (VV_MATH_AB_DST, int32_t n), (VV_MATH_AB_DST_ARGS, n))                                                        \
  X(45, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(46, (VV_MATH_AB_DST, int32_t m), (VV_MATH_AB_DST_ARGS, m))                                                        \
  X(47, (VV_MATH_TWO_PLANES, int32_t n), (VV_MATH_TWO_PLANE_ARGS, n))                                                 \
  X(48, (VV_MATH_AB_DST, int32_t n), (VV_MATH_AB_DST_ARGS, n))                                                        \
  X(49, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(50, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(51, (VV_MATH_AB_DST, float k, int32_t n), (VV_MATH_AB_DST_ARGS, k, n))                                            \
  X(52, (VV_MATH_TWO_PLANES, int32_t width, int32_t height), (VV_MATH_TWO_PLANE_ARGS, width, height))                 \
  X(53, (VV_MATH_TWO_PLANES, int32_t width, int32_t height, int32_t extraColumn, int32_t extraRow),                   \
    (VV_MATH_TWO_PLANE_ARGS, width, height, extraColumn, extraRow))                                                   \
  X(54, (VV_MATH_TWO_PLANES, int32_t width, int32_t height, int32_t extraColumn, int32_t extraRow),                   \
    (VV_MATH_TWO_PLANE_ARGS, width, height, extraColumn, extraRow))                                                   \
  X(55, (VV_MATH_TWO_PLANES, int32_t width, int32_t height, int32_t extraColumn, int32_t extraRow),                   \
    (VV_MATH_TWO_PLANE_ARGS, width, height, extraColumn, extraRow))

// Parameter groups of the list above (the second operand of a kernel with
// a, b and dst is named as in its kernel: b, delta or the maxima).
#define VV_MATH_TWO_PLANES uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset
// The same names as in VV_MATH_TWO_PLANES, without types and in the same order. Both bases are
// uint64_t and both offsets int64_t, so swapping source and destination here would still compile
// and run the kernel the wrong way round. Kernel 34 expands to srcBase, srcOffset, dstBase,
// dstOffset, factor, addend, n: seven arguments for seven parameters.
#define VV_MATH_TWO_PLANE_ARGS srcBase, srcOffset, dstBase, dstOffset
// The groups may stand after the list that uses them, because a macro body is expanded where the
// macro is used, not where it is defined. They have to be defined before the class below expands
// VV_MATH_KERNELS.
#define VV_MATH_AB_DST uint64_t aBase, int64_t aOffset, uint64_t bBase, int64_t bOffset, uint64_t dstBase, int64_t dstOffset
// Keeps the order a, b, dst. For kernels whose entry gives k or two coefficients, those follow the
// pairs and the count comes last: kernel 30 forwards these six, then koef1, koef2 and n, nine
// arguments in all.
#define VV_MATH_AB_DST_ARGS aBase, aOffset, bBase, bOffset, dstBase, dstOffset
// Three buffer pairs without factors. Kernels 17 and 22 follow them with one dst pair and n, so
// their launchers take 6 + 2 + 1 = 9 parameters after grid and block.
#define VV_MATH_THREE_IN \
  uint64_t rsBase, int64_t rsOffset, uint64_t gsBase, int64_t gsOffset, uint64_t bsBase, int64_t bsOffset
// These names have no number at the end, while the ones in VV_MATH_TWO_TRIPLES end in 1 or 2.
// Pairing this list with the wrong parameter group therefore fails to compile in a forwarding
// override instead of passing wrong buffers.
#define VV_MATH_THREE_IN_ARGS rsBase, rsOffset, gsBase, gsOffset, bsBase, bsOffset
// Uses the same dst0 to dst2 names as VV_MATH_SIX_PLANES, so an entry can take one group or the
// other but not both: a repeated parameter name does not compile. Kernels 13, 16 and 21 use it
// after VV_MATH_TWO_TRIPLES.
#define VV_MATH_THREE_OUT \
  uint64_t dst0Base, int64_t dst0Offset, uint64_t dst1Base, int64_t dst1Offset, uint64_t dst2Base, int64_t dst2Offset
// Goes between the triple arguments and n in kernels 13, 16 and 21, which gives 18 + 6 + 1 = 25
// arguments.
#define VV_MATH_THREE_OUT_ARGS dst0Base, dst0Offset, dst1Base, dst1Offset, dst2Base, dst2Offset
// Three source pairs come first, then three destination pairs, twelve parameters together. Kernels
// 12, 15, 19, 20 and 24 add just n. Kernel 25 adds the nine floats m0 to m8, curveRow and n, which
// makes 23.
#define VV_MATH_SIX_PLANES                                                                                \
  uint64_t src0Base, int64_t src0Offset, uint64_t src1Base, int64_t src1Offset, uint64_t src2Base,       \
      int64_t src2Offset, uint64_t dst0Base, int64_t dst0Offset, uint64_t dst1Base, int64_t dst1Offset, \
      uint64_t dst2Base, int64_t dst2Offset
// The order is by plane within each side, src0 to src2 and then dst0 to dst2, not source and
// destination in turn. As the pairs have equal types, the compiler cannot notice a changed order.
#define VV_MATH_SIX_PLANE_ARGS \
  src0Base, src0Offset, src1Base, src1Offset, src2Base, src2Offset, dst0Base, dst0Offset, dst1Base, dst1Offset, dst2Base, dst2Offset
// Two groups of nine parameters: three buffer pairs, then the three float factors that carry the
// same number. The factors of the first triple thus stand in the middle of the list, before the
// second triple's buffers. Kernel 14 follows the same pattern with one pair and one factor per
// group.
#define VV_MATH_TWO_TRIPLES                                                                                         \
  uint64_t rsBase1, int64_t rsOffset1, uint64_t gsBase1, int64_t gsOffset1, uint64_t bsBase1, int64_t bsOffset1, \
      float rFactor1, float gFactor1, float bFactor1, uint64_t rsBase2, int64_t rsOffset2, uint64_t gsBase2,     \
      int64_t gsOffset2, uint64_t bsBase2, int64_t bsOffset2, float rFactor2, float gFactor2, float bFactor2
// Integers and floats convert into each other implicitly in a call, so a factor put in a buffer's
// place would be accepted by the compiler, at most with a warning. Change this list together with
// the parameter group, position by position.
#define VV_MATH_TWO_TRIPLE_ARGS                                                                                   \
  rsBase1, rsOffset1, gsBase1, gsOffset1, bsBase1, bsOffset1, rFactor1, gFactor1, bFactor1, rsBase2, rsOffset2, \
      gsBase2, gsOffset2, bsBase2, bsOffset2, rFactor2, gFactor2, bFactor2

// Removes the parentheses round a list. An entry's parameters must arrive as one macro argument,
// and the parentheses shield their commas. Writing VV_MATH_EXPAND P puts this name in front of
// them, which turns them into a macro call that yields the bare list. It is variadic because the
// lists differ in length and the group macros bring in further commas: kernel 0 has 3 parameters
// and kernel 13 has 25.
#define VV_MATH_EXPAND(...) __VA_ARGS__

// Equals the number of entries in VV_MATH_KERNELS, which are numbered 0 to 55. The value is
// written by hand and not derived from the list, so adding or removing a kernel means changing
// both.
inline constexpr int kMathKernelSetSize = 56;
// Bounds the table argument of uploadConstants: a valid number is at least 0 and below this count.
inline constexpr int kMathConstantTableCount = 3;
// With 4-byte floats, 5 * 257 * 4 = 5140. One row takes 1028 bytes, so row 1 starts at byte 1028
// and row 4 at byte 4112. This is the size of a single table, not of the three together, and an
// upload may be shorter.
inline constexpr uint64_t kMathConstantTableBytes = 5140;  // 5 rows of 257 floats

// Abstract set of launchers followed by two service calls. The order of declaration gives the slot
// numbers, so kernels 0 to 55 come first, getWorkGroupSizes is 56 and uploadConstants is 57.
// Callers reach the functions through these positions, so inserting or moving an entry means
// rebuilding callers and implementations together. Since an object carries no data of its own, the
// context a call works on comes from the calling thread, not from the object.
class GPUMathAPI {
 public:
// Turns one list entry into one declaration. The ## operator joins the number to the name, so
// entry 0 becomes mathKernel0(grid, block, uint64_t dstBase, int64_t dstOffset, int32_t n). A is
// ignored here because a declaration forwards nothing, but it must stay in the macro's signature,
// as the list passes three arguments.
#define VV_MATH_DECLARE(N, P, A) \
  virtual void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) = 0;
  // Produces the 56 launchers in list order. The helper is undefined straight after, which keeps
  // its name free for other headers, while VV_MATH_KERNELS stays defined for implementations to
  // expand with their own X. As the functions are pure virtual, a class that lacks an override for
  // a new entry stays abstract and cannot be instantiated.
  VV_MATH_KERNELS(VV_MATH_DECLARE)
#undef VV_MATH_DECLARE

  // 56: the calling thread's 56 maximum work-group sizes, in kernel order.
  virtual const int64_t* getWorkGroupSizes() = 0;
  // 57: copies bytes (at most 5140) into constant table 0, 1 or 2 of the
  // calling thread's context; kernel 25 reads them. More bytes fail with
  // gekIncorrectSymbolSize, nothing copied.
  virtual void uploadConstants(const void* source, int32_t table, uint64_t bytes) = 0;

 protected:
  // Protected and not virtual, so deleting a set through a GPUMathAPI pointer does not compile. A
  // derived object with static storage can still be destroyed normally, because its own destructor
  // may call this one.
  ~GPUMathAPI() = default;
};

// currentGPUMathTargets picks the entry with the value of isCurrentDeviceOpenCL, or entry 0 when
// there is no GPU manager. It copies the pointer without testing it, so a caller gets null for an
// interface whose set has not been registered and must not launch through it.
extern GPUMathAPI* gpuMathAPIs[2];

// The set's registration on each interface (entries of the GPU core's
// ordered registration table).
void registerCudaMathKernelSet();
void unregisterCudaMathKernelSet();
// The two interfaces register separately, so one entry of gpuMathAPIs can be filled while the
// other is still null. No status is returned; whether a set is present shows in its entry.
void registerOpenCLMathKernelSet();
void unregisterOpenCLMathKernelSet();
