/*
 * Compares the vector kernels with scalar reference versions bit for bit, then pins selected
 * kernels to values known in advance. The table kKernels wraps each kernel in a function of one
 * signature, so one loop can run it at many lengths and offsets. The fixture supplies shared
 * read-only sources and two target sets that are reset to equal contents before each pair of runs;
 * after the runs the whole sets must agree. The value tests cover what agreement alone cannot
 * show, since kernel and reference could share a mistake: rounding, ties, flat ranges, aliasing
 * and count remainders.
 */
#include "engine/runtime/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/vector_kernels_reference.h"
#include "tests/engine/runtime/runtime_test_helpers.h"

namespace {

// Far more than a run touches, so a write past the count lands in memory that is compared instead
// of outside the buffer. The furthest float read from a is in argMaxAcrossPlanes, at 2 * 256 + 66
// = 578.
constexpr int64_t kCap = 1024;        // elements per buffer (pixel buffers hold 4 x kCap)
// Lengths up to 67 = 4 * 16 + 3 give every remainder after groups of 4, 8 or 16 elements, both
// with and without full groups before it.
constexpr int64_t kMaxLength = 67;
// 256 floats are 1024 bytes, so when the first plane is 16-byte aligned the later ones are too.
constexpr int64_t kPlaneStride = 256;  // floats between the planes of argMaxAcrossPlanes

// Owns an uninitialised array on a 64-byte boundary. aligned_alloc expects a size that is a
// multiple of the alignment; the smallest arrays used here take 1024 bytes. No constructors run,
// so T must be a plain number type.
template <class T>
struct Aligned {
  explicit Aligned(int64_t count) : p(static_cast<T*>(std::aligned_alloc(64, size_t(count) * sizeof(T)))), n(count) {}
  ~Aligned() { std::free(p); }
  // A copy would hold the same pointer and free it a second time.
  Aligned(const Aligned&) = delete;
  T* p;
  int64_t n;
};

// Source arrays shared by every run, at one element offset.
struct In {
  const float *a, *b, *c, *pixels, *dither;
  const uint8_t *bytes, *pixels8;
  const uint16_t *words, *words2;
  const uint32_t *ua, *ub;
};

// Target arrays of one run; both runs start from the same contents.
struct Out {
  float* f[4];
  uint8_t* b[4];
  uint16_t* w;
  float* pixels;
  uint8_t* pixels8;
  float s[2];
  int64_t count;
};

using Runner = void (*)(bool vector, const In& in, Out& out, int64_t n);

// Calls the global kernel or its namesake in namespace reference with the same arguments. It reads
// a variable named vector from the surrounding scope, so each runner must keep that parameter
// name. Only the chosen call evaluates its arguments.
#define BOTH(fn, ...) (vector ? ::fn(__VA_ARGS__) : reference::fn(__VA_ARGS__))

struct KernelCase {
  const char* name;
  int64_t minLength;  // the smallest count callers pass
  int64_t step;       // counts callers pass are multiples of this (from minLength)
  bool aligned;       // the arrays must be 16-byte aligned, so only offset 0 is allowed
  // A plain function pointer: the table's lambdas capture nothing, so everything a run needs must
  // come in through In, Out and n.
  Runner run;
};

// Estimate-based kernels compute the exact operations here, so every kernel is
// held to its reference bit for bit (two NaNs count as equal).
const KernelCase kKernels[] = {
    {"squareArray", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(squareArray, in.a, o.f[0], n); }},
    {"sqrtAbsArray", 1, 1, true, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(sqrtAbsArray, in.a, o.f[0], n); }},
    {"scaledSqrtAbsArray", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(scaledSqrtAbsArray, in.a, o.f[0], n, 1.7f); }},
    {"reciprocalArray", 1, 1, true, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(reciprocalArray, in.a, o.f[0], n); }},
    {"scaleArray", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(scaleArray, in.a, o.f[0], n, -0.3f); }},
    {"multiplyArrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(multiplyArrays, in.a, in.b, o.f[0], n); }},
    {"multiplyArrays2", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(multiplyArrays2, in.a, in.b, o.f[0], n); }},
    {"multiplyScaleAddArrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(multiplyScaleAddArrays, in.a, in.b, in.c, o.f[0], n, 0.37f); }},
    {"scaleOffsetArray", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(scaleOffsetArray, in.a, o.f[0], n, 1.3f, -7.1f); }},
    {"divideOffsetArrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(divideOffsetArrays, in.a, in.b, o.f[0], n, 0.5f); }},
    {"subtractArrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(subtractArrays, in.a, in.b, o.f[0], n); }},
    {"addArrays", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(addArrays, in.a, in.b, o.f[0], n); }},
    {"addScaledArray", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(addScaledArray, in.a, in.b, o.f[0], n, 0.11f); }},
    {"addScaledSquareArray", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(addScaledSquareArray, in.a, in.b, o.f[0], n, 0.11f); }},
    {"linearCombineArrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(linearCombineArrays, in.a, in.b, o.f[0], n, 0.3f, 0.7f); }},
    {"linearCombine3Arrays", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(linearCombine3Arrays, in.a, in.b, in.c, o.f[0], n, 0.2f, 0.3f, 0.5f);
     }},
    {"maxArrays", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(maxArrays, in.a, in.b, o.f[0], n); }},
    {"absArray", 1, 1, true, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(absArray, in.a, o.f[0], n); }},
    {"scaleOffsetClampArray", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(scaleOffsetClampArray, in.a, o.f[0], n, 1.1f, 3.0f, 10.0f, 200.0f);
     }},
    {"remapRangeClampArray", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(remapRangeClampArray, in.a, o.f[0], n, 10.0f, 250.0f, 0.0f, 1.0f);
       // Covers a source range of zero width together with an inverted target range. It writes to
       // a second target so that the result of the first call survives for the comparison.
       BOTH(remapRangeClampArray, in.b, o.f[1], n, 3.0f, 3.0f, 1.0f, -1.0f);
     }},
    {"limitByMagnitude", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(limitByMagnitude, in.a, in.b, o.f[0], n, 40.0f); }},
    {"limitByMagnitudeSquared", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(limitByMagnitudeSquared, in.a, in.b, o.f[0], n, 40.0f); }},
    {"powArray", 4, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(powArray, in.a, o.f[0], n, 0.01f, 0.5f, 2.0f);
       BOTH(powArray, in.b, o.f[1], n, 1.0f, 2.2f, 1.0f);
     }},
    {"meanArray", 1, 1, true, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(meanArray, in.a, &o.s[0], n); }},
    {"rmsDeviation", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(rmsDeviation, in.a, &o.s[0], n, 100.0f); }},
    {"countNotAbove", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(countNotAbove, in.a, &o.count, n, 100.0f); }},
    {"minMaxArray", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(minMaxArray, in.a, &o.s[0], &o.s[1], n); }},
    {"argMaxAcrossPlanes", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       // The three planes all come from in.a, at elements 0, 256 and 512. The plane numbers go to
       // the byte target and the maxima to the float target.
       BOTH(argMaxAcrossPlanes, in.a, o.b[0], o.f[0], n, kPlaneStride, 3);
     }},
    {"bytesToFloats", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(bytesToFloats, in.bytes, o.f[0], n); }},
    {"addScaledBytes", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(addScaledBytes, in.bytes, in.a, o.f[0], n, 0.25f); }},
    {"addScaledWords", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(addScaledWords, in.words, in.a, o.f[0], n, 0.003f); }},
    {"accumulateScaledBytesProduct", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(accumulateScaledBytesProduct, in.bytes, in.b, o.f[0], n, 0.1f); }},
    {"accumulateScaledWordsProduct", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(accumulateScaledWordsProduct, in.words, in.b, o.f[0], n, 1e-3f); }},
    {"floatsToBytes", 1, 1, false, [](bool vector, const In& in, Out& o, int64_t n) { BOTH(floatsToBytes, in.a, o.b[0], n); }},
    {"floatsToBytesScaled", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(floatsToBytesScaled, in.a, o.b[0], n, 0.5f, 64.0f); }},
    {"floatsToBytesDithered", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(floatsToBytesDithered, in.a, in.dither, 0, o.b[0], n);
       // The dither row has 256 entries and the start wraps: from 248 the row begins again after 8
       // elements, and 1000 acts as 1000 - 768 = 232 and begins again after 24. Both wraps fall
       // inside the longer runs.
       BOTH(floatsToBytesDithered, in.a, in.dither, 248, o.b[1], n);
       BOTH(floatsToBytesDithered, in.a, in.dither, 1000, o.b[2], n);
     }},
    {"mulHighWordsToBytes", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(mulHighWordsToBytes, in.words, in.words2, o.b[0], n);
     }},
    {"fixedScaleToWords", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(fixedScaleToWords, in.ua, in.ub, o.w, n); }},
    {"rgbToLumaChroma", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(rgbToLumaChroma, in.a, in.b, in.c, o.f[0], o.f[1], o.f[2], n); }},
    {"rgbToLumaChroma2", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(rgbToLumaChroma2, in.a, in.b, in.c, o.f[0], o.f[1], o.f[2], n); }},
    {"lumaChromaToRgb", 1, 1, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(lumaChromaToRgb, in.a, in.b, in.c, o.f[0], o.f[1], o.f[2], n); }},
    {"splitPixels8Kernel", 16, 16, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(splitPixels8Kernel, in.pixels8, o.b[0], o.b[1], o.b[2], o.b[3], n); }},
    {"mergePixels8Kernel", 16, 16, true,
     [](bool vector, const In& in, Out& o, int64_t n) { BOTH(mergePixels8Kernel, in.bytes, in.bytes + 80, in.bytes + 160, in.bytes + 240, o.pixels8, n); }},
    {"splitPixelsFloatKernel", 4, 4, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(splitPixelsFloatKernel, in.pixels, o.f[0], o.f[1], o.f[2], o.f[3], true, 255.0f, n);
       // The second call covers the other mode without touching the first call's output: the
       // length is at most 64 here, so writing 80 elements further on is clear of it. Shifts of 4
       // and 80 floats both keep the 16-byte alignment.
       BOTH(splitPixelsFloatKernel, in.pixels + 4, o.f[0] + 80, o.f[1] + 80, o.f[2] + 80, o.f[3] + 80, false, 0.5f, n);
     }},
    {"mergePixelsFloatKernel", 4, 4, true,
     [](bool vector, const In& in, Out& o, int64_t n) {
       BOTH(mergePixelsFloatKernel, in.a, in.b, in.c, in.a + 80, o.pixels, true, 1.0f / 255.0f, n);
       // 320 floats are 80 pixels of four, beyond the at most 64 pixels the first call wrote.
       BOTH(mergePixelsFloatKernel, in.a, in.b, in.c, in.a + 80, o.pixels + 320, false, 3.0f, n);
     }},
    {"copyMemory", 1, 1, false,
     [](bool vector, const In& in, Out& o, int64_t n) {
       // Three bytes per counted element stretch the copies to 201 bytes, so longer blocks are
       // reached as well as short tails. The two values of the last argument write to separate
       // targets.
       BOTH(copyMemory, o.b[0], in.bytes, n * 3, false);
       BOTH(copyMemory, o.b[1], in.bytes, n * 3, true);
     }},
};

using runtimetest::sameFloat;

// Holds the sources, which stay unchanged after construction, and three target sets: fresh keeps
// the starting contents, while vec and ref receive the two runs. The usual order is resetTargets,
// then at for each set, then the runs, then sameTargets.
class VectorKernels : public ::testing::Test {
 protected:
  // One complete set of target memory. The four float and four byte targets are slices of kCap
  // elements in one block each, so a write that runs out of one slice lands in the next and is
  // still compared.
  struct Targets {
    Targets() : f(4 * kCap), b(4 * kCap), w(kCap), pixels(4 * kCap), pixels8(4 * kCap) {}
    Aligned<float> f;
    Aligned<uint8_t> b;
    Aligned<uint16_t> w;
    Aligned<float> pixels;
    Aligned<uint8_t> pixels8;
    // Builds the pointers for one run. The offset counts elements, or whole pixels of four values
    // in the pixel buffers. Scalar results start at fixed marker values, so one that a kernel
    // leaves unwritten is the same in both runs and can be recognised.
    Out at(int64_t offset) {
      Out o;
      for (int k = 0; k < 4; ++k) {
        o.f[k] = f.p + k * kCap + offset;
        o.b[k] = b.p + k * kCap + offset;
      }
      o.w = w.p + offset;
      o.pixels = pixels.p + 4 * offset;
      o.pixels8 = pixels8.p + 4 * offset;
      o.s[0] = o.s[1] = 12345.0f;
      o.count = -7;
      return o;
    }
  };

  VectorKernels()
      : a(kCap), b(kCap), c(kCap), pixels(4 * kCap), dither(256), bytes(kCap), pixels8(4 * kCap), words(kCap),
        words2(kCap), ua(kCap), ub(kCap) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> wide(-20.0f, 280.0f);
    for (int64_t i = 0; i < kCap; ++i) {
      // Mostly spread values; every fifth a tie (k + 0.5), every seventh an exact integer or zero.
      a.p[i] = i % 5 == 0 ? float(int(rng() % 300) - 20) + 0.5f : i % 7 == 0 ? float(int(rng() % 3) - 1) : wide(rng);
      // Unlike a and c, b spreads evenly around zero, which gives kernels that depend on a sign or
      // magnitude both cases often.
      b.p[i] = std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
      c.p[i] = wide(rng);
      bytes.p[i] = uint8_t(rng());
      words.p[i] = uint16_t(rng());
      // Keeps the second factor within 15 bits. The high half of a product is then at most (65535
      // * 32767) >> 16 = 32766, which is still positive when read as a signed 16-bit word.
      words2.p[i] = uint16_t(rng() & 0x7FFF);
      ua.p[i] = uint32_t(rng());
      ub.p[i] = uint32_t(rng());
    }
    for (int64_t i = 0; i < 4 * kCap; ++i) {
      pixels.p[i] = std::uniform_real_distribution<float>(-1.0f, 2.0f)(rng);
      pixels8.p[i] = uint8_t(rng());
    }
    // Dither values run from -63/256 to 64/256, so they shift a sample by at most a quarter.
    for (int i = 0; i < 256; ++i) dither.p[i] = float(int(rng() % 128) - 63) / 256.0f;
  }

  In inputs(int64_t offset) const {
    // The dither row is passed without the offset, because its kernel takes a start index and
    // needs the row from its beginning.
    return In{a.p + offset,     b.p + offset,       c.p + offset,     pixels.p + 4 * offset, dither.p,
              bytes.p + offset, pixels8.p + 4 * offset, words.p + offset, words2.p + offset,   ua.p + offset,
              ub.p + offset};
  }

  // Both target sets filled with the same values (accumulating kernels read
  // them): copies of one set drawn once.
  void resetTargets() {
    // The contents are drawn once per fixture and copied from then on, as the main test resets the
    // targets for every kernel, offset and length.
    if (!filled) {
      std::mt19937 rng(99);
      for (int64_t i = 0; i < fresh.f.n; ++i) fresh.f.p[i] = float(int(rng() % 1000)) * 0.25f;
      for (int64_t i = 0; i < fresh.b.n; ++i) fresh.b.p[i] = uint8_t(rng());
      for (int64_t i = 0; i < fresh.w.n; ++i) fresh.w.p[i] = uint16_t(rng());
      for (int64_t i = 0; i < fresh.pixels.n; ++i) fresh.pixels.p[i] = float(int(rng() % 1000));
      for (int64_t i = 0; i < fresh.pixels8.n; ++i) fresh.pixels8.p[i] = uint8_t(rng());
      filled = true;
    }
    for (Targets* t : {&vec, &ref}) {
      std::memcpy(t->f.p, fresh.f.p, size_t(fresh.f.n) * sizeof(float));
      std::memcpy(t->b.p, fresh.b.p, size_t(fresh.b.n));
      std::memcpy(t->w.p, fresh.w.p, size_t(fresh.w.n) * sizeof(uint16_t));
      std::memcpy(t->pixels.p, fresh.pixels.p, size_t(fresh.pixels.n) * sizeof(float));
      std::memcpy(t->pixels8.p, fresh.pixels8.p, size_t(fresh.pixels8.n));
    }
  }

  // Whole buffers are compared, so writes beyond the count show up too.
  ::testing::AssertionResult sameTargets(const Out& v, const Out& r) const {
    // The loops walk the fixture's own vec and ref, not the pointers in v and r, which contribute
    // only the scalar results. The reported element therefore includes the offset of the run.
    // Floats are compared one by one because two NaNs with different bits count as equal, which
    // memcmp would reject.
    for (int64_t i = 0; i < vec.f.n; ++i)
      if (!sameFloat(vec.f.p[i], ref.f.p[i]))
        return ::testing::AssertionFailure() << "float target " << i / kCap << " element " << i % kCap << ": "
                                             << vec.f.p[i] << " vs " << ref.f.p[i];
    for (int64_t i = 0; i < vec.pixels.n; ++i)
      if (!sameFloat(vec.pixels.p[i], ref.pixels.p[i]))
        return ::testing::AssertionFailure() << "float pixels " << i << ": " << vec.pixels.p[i] << " vs "
                                             << ref.pixels.p[i];
    if (std::memcmp(vec.b.p, ref.b.p, size_t(vec.b.n)) != 0) return ::testing::AssertionFailure() << "byte targets differ";
    if (std::memcmp(vec.pixels8.p, ref.pixels8.p, size_t(vec.pixels8.n)) != 0)
      return ::testing::AssertionFailure() << "byte pixels differ";
    if (std::memcmp(vec.w.p, ref.w.p, size_t(vec.w.n) * 2) != 0) return ::testing::AssertionFailure() << "words differ";
    if (!sameFloat(v.s[0], r.s[0]) || !sameFloat(v.s[1], r.s[1]))
      return ::testing::AssertionFailure() << "results " << v.s[0] << ", " << v.s[1] << " vs " << r.s[0] << ", " << r.s[1];
    if (v.count != r.count) return ::testing::AssertionFailure() << "count " << v.count << " vs " << r.count;
    return ::testing::AssertionSuccess();
  }

  Aligned<float> a, b, c, pixels, dither;
  Aligned<uint8_t> bytes, pixels8;
  Aligned<uint16_t> words, words2;
  Aligned<uint32_t> ua, ub;
  Targets vec, ref, fresh;
  bool filled = false;
};

TEST_F(VectorKernels, EveryKernelMatchesItsReference) {
  if (!cpuHasSSE41()) GTEST_SKIP() << "no SSE4.1: the kernels run their scalar code";
  for (const KernelCase& kernel : kKernels) {
    // Offsets 1 to 3 move float arrays by 4, 8 and 12 bytes, the misalignments possible within 16
    // bytes. Kernels that demand alignment run at offset 0 only.
    const std::vector<int64_t> offsets = kernel.aligned ? std::vector<int64_t>{0} : std::vector<int64_t>{0, 1, 2, 3};
    for (int64_t offset : offsets)
      for (int64_t n = kernel.minLength; n <= kMaxLength; n += kernel.step) {
        SCOPED_TRACE(std::string(kernel.name) + " offset " + std::to_string(offset) + " n " + std::to_string(n));
        // Needed before each pair of runs: accumulating kernels read their targets, and leftovers
        // from the previous length could hide an element that was not written.
        resetTargets();
        const In in = inputs(offset);
        Out v = vec.at(offset), r = ref.at(offset);
        kernel.run(true, in, v, n);
        kernel.run(false, in, r, n);
        ASSERT_TRUE(sameTargets(v, r));
      }
  }
}

TEST_F(VectorKernels, CountOfZeroWritesNothing) {
  for (const KernelCase& kernel : kKernels) {
    SCOPED_TRACE(kernel.name);
    resetTargets();
    const In in = inputs(0);
    Out v = vec.at(0), r = ref.at(0);
    // Zero is below the minLength of some table entries, yet even those must accept it and leave
    // their targets alone.
    kernel.run(true, in, v, 0);
    // The untouched second set is the expectation, except for the neutral results of reductions.
    const std::string name = kernel.name;
    if (name == "meanArray" || name == "rmsDeviation") r.s[0] = 0.0f;
    if (name == "countNotAbove") r.count = 0;
    // With no elements the minimum stays at the largest float and the maximum at its negative, so
    // an empty result shows as minimum above maximum.
    if (name == "minMaxArray") {
      r.s[0] = 3.4028235e38f;
      r.s[1] = -3.4028235e38f;
    }
    EXPECT_TRUE(sameTargets(v, r));
  }
}

TEST_F(VectorKernels, TargetMayBeASource) {
  // Every group is read before it is written: in place equals out of place.
  const int64_t n = 37;
  // The expected values must be computed first, into a separate array, because the second call
  // overwrites x, its own source. A length of 37 leaves one element after nine groups of four.
  auto check = [&](const char* name, auto apply) {
    SCOPED_TRACE(name);
    std::vector<float> x(a.p, a.p + n), y(b.p, b.p + n), expected(x);
    apply(x.data(), y.data(), expected.data());
    apply(x.data(), y.data(), x.data());
    for (int64_t i = 0; i < n; ++i) EXPECT_TRUE(sameFloat(x[i], expected[i])) << i;
  };
  check("addArrays", [&](const float* p, const float* q, float* d) { addArrays(p, q, d, n); });
  // p is passed as first and third source, so in the second call the target aliases two sources at
  // once.
  check("linearCombine3Arrays", [&](const float* p, const float* q, float* d) { linearCombine3Arrays(p, q, p, d, n, 1, 2, 3); });
  check("limitByMagnitude", [&](const float* p, const float* q, float* d) { limitByMagnitude(p, q, d, n, 3.0f); });
  check("scaleOffsetClampArray", [&](const float* p, const float*, float* d) { scaleOffsetClampArray(p, d, n, 2, 1, 0, 100); });
  // Only the first of the three outputs overlaps a source; p also serves as the third input, so
  // two inputs are overwritten while the kernel runs.
  check("rgbToLumaChroma", [&](const float* p, const float* q, float* d) {
    std::vector<float> cr(n), cb(n);
    rgbToLumaChroma(p, q, p, d, cr.data(), cb.data(), n);
  });
}

TEST(VectorKernelValues, FloatsToBytesRoundsHalfToEvenAndClamps) {
  const float in[] = {-0.6f, 0.5f, 1.5f, 254.5f, 300.0f, 2.5f, 3.5f, -1e9f, 3e9f,
                      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 255.49f, 0.49f,
                      -std::numeric_limits<float>::infinity(), 127.5f, 128.5f, 65536.0f, -40000.0f, 7.0f};
  // Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2, and 127.5 and 128.5 both give 128.
  // NaN gives 0. 3e9 exceeds a signed 32-bit integer and 65536 a 16-bit one; both must end at 255
  // and not wrap to a small value.
  const uint8_t expected[] = {0, 0, 2, 254, 255, 2, 4, 0, 255, 0, 255, 255, 0, 0, 128, 128, 255, 0, 7};
  const int64_t n = sizeof in / sizeof in[0];
  uint8_t out[n];
  floatsToBytes(in, out, n);  // 16 in a vector group, 3 one at a time
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << in[i];
  // The same values in a vector group and one at a time.
  for (int64_t i = 0; i < n; ++i) {
    uint8_t one;
    floatsToBytes(&in[i], &one, 1);
    EXPECT_EQ(one, expected[i]) << "value " << in[i];
  }
  uint8_t scaled[n];
  // Scale 1 and offset 0 change nothing, so rounding, clamping and the treatment of NaN must match
  // the unscaled kernel.
  floatsToBytesScaled(in, scaled, n, 1.0f, 0.0f);
  EXPECT_EQ(std::memcmp(scaled, expected, n), 0);
}

TEST(VectorKernelValues, DitherRowWrapsAroundAt256) {
  alignas(16) float row[256];
  for (int i = 0; i < 256; ++i) row[i] = float(i);
  std::vector<float> zeros(40, 0.0f);
  uint8_t out[40];
  // With zero samples and row[i] = i each output is the row index that was used: 248 to 255 for
  // the first eight elements, then 0 to 31.
  floatsToBytesDithered(zeros.data(), row, 248, out, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], (248 + i) & 255) << i;
}

TEST(VectorKernelValues, RemapRangeOfAFlatRangeGivesTheMiddle) {
  const float in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float out[8];
  // A flat source range has no slope, so a plain division would be 0 / 0. The expected result is
  // the middle of the target range, (10 + 20) / 2 = 15, within a small tolerance.
  remapRangeClampArray(in, out, 8, 0.0f, 0.0f, 10.0f, 20.0f);
  for (float v : out) EXPECT_NEAR(v, 15.0f, 1e-4f);
  // A flat range of negative values stays finite as well.
  for (float level : {-5.0f, -1.0f}) {
    const float flat[5] = {level, level, level, level, level};
    remapRangeClampArray(flat, out, 5, level, level, 0.0f, 1.0f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], 0.5f, 1e-3f) << level;
  }
  // An inverted target range clamps to dstHi..dstLo.
  const float wide[4] = {-100, 0, 50, 200};
  // 50 lies halfway through 0..100 and maps to 1 + 0.5 * (-2) = 0. The inputs -100 and 200 lie
  // outside the source range and stop at the ends 1 and -1.
  remapRangeClampArray(wide, out, 4, 0.0f, 100.0f, 1.0f, -1.0f);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], -1.0f);
}

TEST(VectorKernelValues, Reductions) {
  alignas(16) float v[9] = {3, 1, 4, 1, 5, 9, 2, 6, 5};
  int64_t count = 0;
  countNotAbove(v, &count, 9, 5.0f);
  EXPECT_EQ(count, 7);  // elements equal to 5 count
  float lo = 0, hi = 0;
  minMaxArray(v, &lo, &hi, 9);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 9.0f);
  float mean = 0, rms = 0;
  meanArray(v, &mean, 9);
  EXPECT_FLOAT_EQ(mean, 4.0f);
  // The values sum to 36, so the mean is 4. The squared distances from it are 1, 9, 0, 9, 1, 25,
  // 4, 4 and 1, together 54. The centre is passed in and not computed by the kernel.
  rmsDeviation(v, &rms, 9, 4.0f);
  EXPECT_FLOAT_EQ(rms, std::sqrt(54.0f / 9.0f));
}

TEST(VectorKernelValues, ArgMaxTakesTheLastPlaneReachingTheMaximum) {
  // Five elements over three planes: ties go to the later plane, negatives give 0 and 0.
  alignas(16) float planes[3][8] = {{1, -1, 5, 2, -3, 0, 0, 0}, {1, -2, 4, 7, -1, 0, 0, 0}, {0, -3, 5, 7, -2, 0, 0, 0}};
  uint8_t index[5];
  float value[5];
  // Planes are 8 floats apart though only 5 elements are examined. Element 0 holds 1, 1, 0 and
  // reports plane 1, the later of the tied ones. Element 1 is negative throughout, so it reports
  // value 0 and plane 0, not its true maximum of -1.
  argMaxAcrossPlanes(&planes[0][0], index, value, 5, 8, 3);
  const uint8_t expectedIndex[5] = {1, 0, 2, 2, 0};
  const float expectedValue[5] = {1, 0, 5, 7, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(index[i], expectedIndex[i]) << i;
    EXPECT_EQ(value[i], expectedValue[i]) << i;
  }
}

TEST(VectorKernelValues, GreyGivesZeroChromaAndRoundTrips) {
  alignas(16) float r[8], g[8], b[8], y[8], cr[8], cb[8], r2[8], g2[8], b2[8];
  for (int i = 0; i < 8; ++i) r[i] = g[i] = b[i] = float(i * 31);
  rgbToLumaChroma(r, g, b, y, cr, cb, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(y[i], r[i], 1e-4f * (1 + r[i]));
    EXPECT_NEAR(cr[i], 0.0f, 1e-4f * (1 + r[i]));
    EXPECT_NEAR(cb[i], 0.0f, 1e-4f * (1 + r[i]));
  }
  for (int i = 0; i < 8; ++i) {
    // Coloured samples, unlike the grey ones above, make both chroma planes nonzero, so the way
    // back has to recover three different channels. A tolerance of 0.05 is far below half a step
    // of an 8-bit sample.
    r[i] = float(i * 30);
    g[i] = float(255 - i * 20);
    b[i] = float((i * 77) % 256);
  }
  rgbToLumaChroma(r, g, b, y, cr, cb, 8);
  lumaChromaToRgb(y, cr, cb, r2, g2, b2, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(r2[i], r[i], 0.05f);
    EXPECT_NEAR(g2[i], g[i], 0.05f);
    EXPECT_NEAR(b2[i], b[i], 0.05f);
  }
}

TEST(VectorKernelValues, PowArrayFollowsThePowerFunction) {
  // Includes negative zero and a subnormal number; the latter must give exactly 0 although its
  // true square root is about 1e-20.
  const float zeros[4] = {0.0f, -0.0f, 1e-40f, 0.0f};
  float out[4];
  powArray(zeros, out, 4, 1.0f, 0.5f, 1.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  const float minusFour[4] = {-4.0f, -4.0f, -4.0f, -4.0f};
  // The power is taken of the magnitude and the sign is put back, so -4 with exponent 0.5 gives
  // -2, where std::pow would return NaN.
  powArray(minusFour, out, 4, 1.0f, 0.5f, 1.0f);
  for (float v : out) EXPECT_NEAR(v, -2.0f, 1e-5f);
  // The gamma uses (square root and square) and general exponents over the sample range: the
  // error (the rounding of e x log2) stays far below the few units of 2^-12 of estimates.
  std::vector<float> x(4000), y(4000);
  // Inputs run from 0.001 to about 279.9, so values slightly above the nominal maximum of 255 are
  // covered too.
  for (int i = 0; i < 4000; ++i) x[i] = 0.001f + float(i) * 0.07f;
  for (float e : {0.5f, 2.0f, 1.0f / 2.2f, 2.2f}) {
    powArray(x.data(), y.data(), 4000, 1.0f / 255.0f, e, 255.0f);
    for (int i = 0; i < 4000; ++i) {
      const double expected = 255.0 * std::pow(double(x[i]) / 255.0, double(e));
      // The bound is on relative error: 1/16384 is 2^-14, a quarter of 2^-12.
      ASSERT_NEAR(y[i] / expected, 1.0, 1.0 / 16384) << "x " << x[i] << " e " << e;
    }
  }
}

TEST(VectorKernelValues, PowArrayWritesOnlyFullGroups) {
  const float in[7] = {1, 2, 3, 4, 5, 6, 7};
  float out[7] = {-1, -1, -1, -1, -1, -1, -1};
  // Scale and exponent 1 return the input, so the first four outputs are 1 to 4 while the last
  // three keep -1. The count is rounded down to a multiple of four, and callers must handle the
  // rest themselves.
  powArray(in, out, 7, 1.0f, 1.0f, 1.0f);
  EXPECT_NEAR(out[3], 4.0f, 1e-5f);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(out[i], -1.0f);
  powArray(in, out + 4, 3, 1.0f, 1.0f, 1.0f);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(out[i], -1.0f);
}

TEST(VectorKernelValues, MulHighAndFixedScale) {
  alignas(16) uint16_t a[20], b[20];
  for (int i = 0; i < 20; ++i) {
    a[i] = uint16_t(1000 * i);
    b[i] = 32767;
  }
  uint8_t out[20];
  mulHighWordsToBytes(a, b, out, 20);
  // The high 16 bits of the product are limited to a byte, not cut to one: for a = 1000, 32767000
  // >> 16 = 499 gives 255, not 499 - 256 = 243.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], std::min(255, int((uint32_t(a[i]) * 32767u) >> 16))) << i;
  const uint32_t x[9] = {0xFFFFFFFFu, 0x80000000u, 1, 0x12345678u, 0, 65536, 0xFFFFFFFFu, 7, 0x40000000u};
  const uint32_t y[9] = {0xFFFFFFFFu, 0x00030000u, 1, 0x9ABCDEF0u, 5, 0x10000000u, 0x00010000u, 9, 0x00080004u};
  uint16_t words[9];
  fixedScaleToWords(x, y, words, 9);
  // Here the upper half of the 64-bit product is cut to 16 bits without limiting: 0x80000000 *
  // 0x00030000 >> 32 is 98304, which is stored as 98304 - 65536 = 32768.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(words[i], uint16_t((uint64_t(x[i]) * y[i]) >> 32)) << i;
}

TEST(VectorKernelValues, PixelPackingRoundTrips) {
  alignas(16) uint8_t pixels[4 * 32], planes[4][32], back[4 * 32];
  // Since 7 is odd, the 128 values are all different modulo 256, so a byte that lands in the wrong
  // plane or position cannot go unnoticed.
  for (int i = 0; i < 128; ++i) pixels[i] = uint8_t(i * 7 + 3);
  splitPixels8Kernel(pixels, planes[0], planes[1], planes[2], planes[3], 32);
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 4; ++k) ASSERT_EQ(planes[k][i], pixels[4 * i + k]);
  mergePixels8Kernel(planes[0], planes[1], planes[2], planes[3], back, 32);
  EXPECT_EQ(std::memcmp(back, pixels, sizeof pixels), 0);

  alignas(16) float fp[16] = {0.25f, -0.25f, 1.0f, 0.0f, 4.0f, 9.0f, -16.0f, 0.5f,
                              1, 2, 3, 4, 5, 6, 7, 8};
  alignas(16) float fplanes[4][4], fback[16];
  // With the flag set, the signed square root is taken and then scaled: -16 becomes -4 * 2 = -8.
  splitPixelsFloatKernel(fp, fplanes[0], fplanes[1], fplanes[2], fplanes[3], true, 2.0f, 4);
  EXPECT_FLOAT_EQ(fplanes[0][0], 1.0f);   // sqrt(0.25) * 2
  EXPECT_FLOAT_EQ(fplanes[1][0], -1.0f);  // the sign copied
  EXPECT_FLOAT_EQ(fplanes[2][1], -8.0f);
  // The inverse scales first and squares afterwards, keeping the sign: -8 * 0.5 = -4 becomes -16.
  // The factor must be the reciprocal of the one used for splitting.
  mergePixelsFloatKernel(fplanes[0], fplanes[1], fplanes[2], fplanes[3], fback, true, 0.5f, 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(fback[i], fp[i], 1e-5f * (1 + std::fabs(fp[i]))) << i;
}

TEST(VectorKernelValues, CopyMemory) {
  alignas(32) uint8_t source[200], target[200];
  for (int i = 0; i < 200; ++i) source[i] = uint8_t(i + 1);
  // 37 bytes: one block, one word, one byte; the byte after stays.
  for (bool streaming : {false, true})
    for (int offset : {0, 1, 16}) {
      std::memset(target, 0, sizeof target);
      // The source starts 3 bytes past an aligned address, while the target is aligned to 32
      // bytes, misaligned by 1, or aligned to 16 only. Both modes must copy the same bytes in all
      // three positions.
      copyMemory(target + offset, source + 3, 37, streaming);
      EXPECT_EQ(std::memcmp(target + offset, source + 3, 37), 0);
      EXPECT_EQ(target[offset + 37], 0);
      EXPECT_EQ(offset ? target[offset - 1] : 0, 0);
    }
  // A target below an overlapping source.
  uint8_t buffer[200];
  std::memcpy(buffer, source, 200);
  // The ranges 0..149 and 5..154 overlap, so each byte must be read before the advancing target
  // reaches it. Copying from the low end upwards achieves that. Only this direction of overlap is
  // tested; a target above its source is not.
  copyMemory(buffer, buffer + 5, 150, false);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(buffer[i], source[i + 5]) << i;
  EXPECT_EQ(buffer[150], source[150]);
}

}  // namespace
