#pragma once
// Device scratch memory of one graphics-processor worker slot. Elements are
// carved, 256-byte aligned, from a few large device buffers (8 MiB and up,
// since device allocations are slow and fragment) and handed out as
// GPUBufferRefs in groups that are given back in reverse order.
//
// Device work goes through the API object of the device the calling thread
// holds (currentGpuApi). A failing device allocation throws GPUError out of
// the push; the push then leaves no group open and gives back what it took.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

class GPUApi;
class GPUManager;

// Device memory as passed to every copy and kernel launch: byte offset in
// the buffer = index << shift (float views use shift 2). The owner sets
// shift before a stack fills the reference.
struct GPUBufferRef {
  uint64_t buffer = 0;  // device buffer handle of the API in use; 0 = none
  int64_t index = 0;    // element index
  int32_t shift = 0;    // log2 of the element size
};

// True when the references name different buffers or different element
// indices (indices compared as float byte offsets, index << 2).
bool gpuBufferRefsDiffer(const GPUBufferRef& a, const GPUBufferRef& b);

// The API object of the device the calling thread holds: OpenCL when the
// manager says so, else CUDA (also when there is no manager).
GPUApi* currentGpuApi(GPUManager* manager);

namespace gpu_stack_detail {
inline void collect(GPUBufferRef**, int64_t*, int64_t&) {}
inline void collect(GPUBufferRef**, int64_t*, int64_t&, std::nullptr_t) {}
inline void collect(GPUBufferRef**, int64_t*, int64_t&, GPUBufferRef*) {}
template <class Size, class... Rest>
inline void collect(GPUBufferRef** refs, int64_t* sizes, int64_t& n, GPUBufferRef* ref, Size size, Rest... rest) {
  static_assert(std::is_integral_v<Size>, "each reference is followed by its size in bytes");
  if (!ref) return;  // a null address ends the list
  refs[n] = ref;
  sizes[n] = static_cast<int64_t>(size);
  ++n;
  collect(refs, sizes, n, rest...);
}
}  // namespace gpu_stack_detail

class GPUMemoryStack {
 public:
  static constexpr int kMaxBlocks = 64;
  static constexpr int kMaxElements = 96;
  static constexpr int kMaxGroups = 96;
  static constexpr int64_t kInitialBlockSize = 8388608;  // 8 MiB
  static constexpr int64_t kElementAlignment = 256;

  GPUMemoryStack();
  GPUMemoryStack(const GPUMemoryStack&) = delete;
  GPUMemoryStack& operator=(const GPUMemoryStack&) = delete;

  // pushGroup(ignored, &ref1, size1, &ref2, size2, ..., nullptr): one element
  // per non-zero size (a size of 0 sets the reference's buffer and index to 0
  // and takes nothing), as one group. Returns the group count before the call.
  template <class... Args>
  int64_t pushGroup(int64_t ignored, Args... args) {
    constexpr size_t capacity = sizeof...(Args) / 2 + 1;
    GPUBufferRef* refs[capacity];
    int64_t sizes[capacity];
    int64_t count = 0;
    gpu_stack_detail::collect(refs, sizes, count, args...);
    return pushRefs(count, sizes, nullptr, refs);
  }
  // The same for count sizes and the count references of an array.
  int64_t pushArray(int64_t ignored, int64_t count, const int64_t* sizes, GPUBufferRef* refs);
  // Gives back the elements of the last group; returns 0.
  int64_t popGroup();
  // Takes one element of size bytes (raised to a multiple of 256); returns
  // {buffer, byte offset, 0}.
  GPUBufferRef allocateElement(int64_t size);
  // Frees the device buffers at the top of the table that hold no element.
  void trim();
  // Bytes of the device buffers held. Any thread may ask (the GPU manager
  // sums the stacks of a device while their owners work).
  int64_t totalBytes() const;

  int64_t blockCount;                      // device buffers held
  int64_t nextBlockSize;                   // size of the next device buffer
  GPUBufferRef deviceBlocks[kMaxBlocks];   // the buffers (index 0, shift 0)
  int64_t used[kMaxBlocks];                // bytes taken from the bottom of each buffer
  int64_t blockSizes[kMaxBlocks];          // size of each buffer
  int64_t groupCount;                      // open groups
  int64_t groupElements[kMaxGroups];       // elements taken by each open group
  int64_t elementCount;                    // elements in use
  int64_t elementSizes[kMaxElements];      // size of each element in use, in taking order
  int64_t elementBlocks[kMaxElements];     // buffer of each element in use
  std::atomic<int64_t> heldBytes{0};       // sum of blockSizes, kept for totalBytes

 private:
  int64_t pushRefs(int64_t count, const int64_t* sizes, GPUBufferRef* refs, GPUBufferRef* const* refList);
  // Takes the newest element off; true when its buffer, smaller than
  // nextBlockSize, became empty.
  bool releaseNewestElement();
  void freeEmptyTopBlocks(GPUApi* api);
};
