/*
 * Fills one set of window weights in three number types and shares it through a process-wide
 * object. The create and destroy pair owns the record and its tables, all taken from the engine
 * allocator.
 */
#include "engine/filter/motion/blend_weights.h"

#include <new>

#include "engine/runtime/allocator.h"

namespace {

constexpr uint32_t kRecordCode = 0x5A871B02u;
constexpr uint32_t kTableCode = 0x5A871B03u;

VIStatic<BlendWeightFuncs> gBlendWeightFuncs{1000, 0x5a871b01ull};

}  // namespace

BlendWeightFuncs* BlendWeightFuncs::create() {
  constexpr int64_t entries = kSize * kSize;
  void* memory = Malloc(sizeof(BlendWeightFuncs), kRecordCode);
  auto* funcs = new (memory) BlendWeightFuncs();
  funcs->weights16 = static_cast<int16_t*>(Malloc(entries * sizeof(int16_t), kTableCode));
  funcs->weights32 = static_cast<int32_t*>(Malloc(entries * sizeof(int32_t), kTableCode));
  funcs->weightsFloat = static_cast<float*>(Malloc(entries * sizeof(float), kTableCode));
  for (int64_t i = 0; i < kSize; ++i)
    for (int64_t j = 0; j < kSize; ++j) {
      // Row 8, column 24 gives 8 * 8 / 16 = 4; the peak at (16, 16) is 16, so the narrowing to
      // int16_t loses nothing.
      const int32_t w = weight(i, j);
      funcs->weights16[i * kSize + j] = static_cast<int16_t>(w);
      funcs->weights32[i * kSize + j] = w;
      funcs->weightsFloat[i * kSize + j] = static_cast<float>(w);
    }
  return funcs;
}

void BlendWeightFuncs::destroy(BlendWeightFuncs* funcs) {
  if (!funcs) return;
  freeMemory(funcs->weightsFloat);
  freeMemory(funcs->weights32);
  freeMemory(funcs->weights16);
  // Placement new built the record in Malloc memory, so the destructor runs by hand before the
  // memory goes back.
  funcs->~BlendWeightFuncs();
  freeMemory(funcs);
}

const BlendWeightFuncs& blendWeightFuncs() { return *gBlendWeightFuncs.get(); }
