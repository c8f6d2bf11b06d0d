#pragma once
// Scratch memory of one worker thread. Memory is taken in groups and given
// back in reverse order; the blocks stay cached at their levels for the next
// frame or tile, so a steady-state pass calls the allocator not at all.
//
// Two sub-stacks: 0 plain memory, 1 page-locked memory. Levels
// 0 .. depth - 1 of a sub-stack are in use; the levels above hold cached
// free blocks, packed from the bottom. At most 96 levels per sub-stack and
// 96 open groups. A stack has no lock: one thread uses it at a time.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace growing_stack_detail {

// One buffer of a pushGroup list: where its address goes and its size.
struct Request {
  void* target;
  int64_t size;
  void (*store)(void* target, void* value);
};

template <class T>
void storeAs(void* target, void* value) {
  *static_cast<T**>(target) = static_cast<T*>(value);
}

inline void collect(Request*, int64_t&) {}
inline void collect(Request*, int64_t&, std::nullptr_t) {}
template <class T>
inline void collect(Request*, int64_t&, T**) {}
template <class T, class Size, class... Rest>
inline void collect(Request* out, int64_t& n, T** target, Size size, Rest... rest) {
  static_assert(std::is_integral_v<Size>, "each pointer address is followed by its size in bytes");
  if (!target) return;  // a null address ends the list
  out[n++] = Request{target, static_cast<int64_t>(size), &storeAs<T>};
  collect(out, n, rest...);
}

}  // namespace growing_stack_detail

class GrowingMemoryStack {
 public:
  static constexpr int kLevels = 96;
  static constexpr int kMaxGroups = 96;
  static constexpr int64_t kBufferAlignment = 32;

  GrowingMemoryStack();
  // Reports open groups (once per process), then frees the cached blocks.
  ~GrowingMemoryStack();
  GrowingMemoryStack(const GrowingMemoryStack&) = delete;
  GrowingMemoryStack& operator=(const GrowingMemoryStack&) = delete;

  // A block of at least size bytes from sub-stack 0 / 1, as a group of its own.
  void* push(int64_t size, uint32_t code);
  void* pushPinned(int64_t size, uint32_t code);

  // pushGroup(code, &p1, size1, &p2, size2, ..., nullptr): one block from
  // sub-stack 0 for all the buffers, as one group. Each buffer starts on a
  // 32-byte boundary; a buffer of size 0 gets null. Returns the address just
  // past the last buffer.
  template <class... Args>
  void* pushGroup(uint32_t code, Args... args) {
    growing_stack_detail::Request list[sizeof...(Args) / 2 + 1];
    int64_t count = 0;
    growing_stack_detail::collect(list, count, args...);
    return pushList(code, list, count);
  }

  // Closes the last open group; returns its number of levels.
  int64_t popGroup();
  // Frees the cached blocks above the levels in use, in both sub-stacks.
  void releaseAll();
  // The level step shared by the pushes; opens no group.
  void* pushKind(int kind, int64_t size, uint32_t code);

  void* blocks[2][kLevels];       // cached block of each level
  int64_t capacities[2][kLevels];  // size of each cached block; 0 = none
  int64_t depth[2];                // levels in use of each sub-stack
  int64_t groupCount;              // open groups
  int64_t groupBlocks[kMaxGroups]; // levels taken by each open group (0 or 1)
  int32_t groupKinds[kMaxGroups];  // sub-stack of each open group

 private:
  void* pushList(uint32_t code, const growing_stack_detail::Request* list, int64_t count);
  void checkGroupRoom() const;
  void openGroup(int64_t levels, int32_t kind);
};
