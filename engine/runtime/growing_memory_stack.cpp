#include "engine/runtime/growing_memory_stack.h"

#include <atomic>
#include <cstdio>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"

namespace {

constexpr uint64_t kOverflowId = 0x1491A014ull;
constexpr uint64_t kImbalanceId = 0x91A98401ull;

std::atomic<bool> gBalanceReported{false};

// Size rounded up to the buffer alignment; false when the size is negative or the sum overflows.
bool addRounded(int64_t* total, int64_t size) {
  if (size < 0) return false;
  int64_t rounded;
  if (__builtin_add_overflow(size, GrowingMemoryStack::kBufferAlignment - 1, &rounded)) return false;
  rounded &= ~(GrowingMemoryStack::kBufferAlignment - 1);
  return !__builtin_add_overflow(*total, rounded, total);
}

void* allocateKind(int kind, int64_t size, uint32_t code) {
  return kind == 0 ? Malloc(size, code) : MallocPageLocked(size, code);
}

}  // namespace

GrowingMemoryStack::GrowingMemoryStack()
    : blocks{}, capacities{}, depth{}, groupCount(0), groupBlocks{}, groupKinds{} {}

GrowingMemoryStack::~GrowingMemoryStack() {
  if (groupCount > 0 && !gBalanceReported.exchange(true)) {
    char text[64];
    std::snprintf(text, sizeof text, "Balance: %lld", static_cast<long long>(groupCount));
    showErrorAlert("Error!", text, "~GrowingMemoryStack", 601, 0, 0);
  }
  releaseAll();
}

void* GrowingMemoryStack::pushKind(int kind, int64_t size, uint32_t code) {
  int64_t d = depth[kind];
  if (d > kLevels - 1) repeatedAssertion("Memory stack overflow!", kOverflowId, 0);

  // A size the allocator cannot serve: null for code 1 (the level keeps its
  // cached block), a stop with the message for any other code.
  if (size < 0) {
    void* none = allocateKind(kind, size, code);
    depth[kind] = d + 1;
    return none;
  }

  void** levelBlocks = blocks[kind];
  int64_t* levelCapacities = capacities[kind];
  if (levelCapacities[d] < size) {
    // Best fit among the cached levels: the smallest block that is large enough.
    int64_t best = -1;
    for (int64_t level = d; level < kLevels && levelCapacities[level] != 0; ++level)
      if (levelCapacities[level] >= size && (best < 0 || levelCapacities[level] < levelCapacities[best]))
        best = level;
    if (best > d) {
      void* block = levelBlocks[best];
      int64_t capacity = levelCapacities[best];
      levelBlocks[best] = levelBlocks[d];
      levelCapacities[best] = levelCapacities[d];
      levelBlocks[d] = block;
      levelCapacities[d] = capacity;
    }
  }
  if (levelCapacities[d] < size) {
    if (levelBlocks[d]) freeMemory(levelBlocks[d]);
    levelBlocks[d] = nullptr;
    levelCapacities[d] = 0;
    void* block = allocateKind(kind, size, code);
    if (block) {
      levelBlocks[d] = block;
      levelCapacities[d] = size;
    }
  }
  depth[kind] = d + 1;
  return levelBlocks[d];
}

void GrowingMemoryStack::checkGroupRoom() const {
  // Refused before anything changes, so the group tables are never written past their end.
  if (groupCount >= kMaxGroups) repeatedAssertion("Memory stack overflow!", kOverflowId, 0);
}

void GrowingMemoryStack::openGroup(int64_t levels, int32_t kind) {
  groupBlocks[groupCount] = levels;
  groupKinds[groupCount] = kind;
  ++groupCount;
}

void* GrowingMemoryStack::push(int64_t size, uint32_t code) {
  checkGroupRoom();
  void* block = pushKind(0, size, code);
  openGroup(1, 0);
  return block;
}

void* GrowingMemoryStack::pushPinned(int64_t size, uint32_t code) {
  checkGroupRoom();
  void* block = pushKind(1, size, code);
  openGroup(1, 1);
  return block;
}

void* GrowingMemoryStack::pushList(uint32_t code, const growing_stack_detail::Request* list, int64_t count) {
  checkGroupRoom();
  int64_t total = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!addRounded(&total, list[i].size)) {
      total = -1;  // refused by pushKind: null for code 1, a stop otherwise
      break;
    }
  }

  char* base = nullptr;
  if (total != 0) {
    base = static_cast<char*>(pushKind(0, total, code));
    openGroup(1, 0);
  } else {
    openGroup(0, 0);
  }

  int64_t offset = 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t size = list[i].size;
    list[i].store(list[i].target, size != 0 && base ? base + offset : nullptr);
    if (base) offset += (size + (kBufferAlignment - 1)) & ~(kBufferAlignment - 1);
  }
  return base ? base + offset : nullptr;
}

int64_t GrowingMemoryStack::popGroup() {
  if (groupCount < 1) {
    showErrorAlert("Assertion failed!", "CPU stack imbalance", nullptr, -1, kImbalanceId, 0);
    return 0;
  }
  --groupCount;
  int64_t levels = groupBlocks[groupCount];
  depth[groupKinds[groupCount]] -= levels;
  return levels;
}

void GrowingMemoryStack::releaseAll() {
  // Every level above the ones in use: a level left empty by a refused
  // request (code 1) may sit below cached blocks, which must not be lost.
  for (int kind = 0; kind < 2; ++kind) {
    for (int64_t level = depth[kind]; level < kLevels; ++level) {
      if (blocks[kind][level]) freeMemory(blocks[kind][level]);
      blocks[kind][level] = nullptr;
      capacities[kind][level] = 0;
    }
  }
}
