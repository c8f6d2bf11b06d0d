// The stand-in CUDA driver: the entry points that cuda_driver.h loads, over
// devices simulated in host memory (cuda_standin_control.h).
#include <cuda.h>
#include <cudaTypedefs.h>
#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/cudastandin/cuda_standin_control.h"

// The toolkit header maps some names onto newer entry points; the stand-in
// defines the versions the device layer loads.
#undef cuDeviceTotalMem
#undef cuCtxCreate
#undef cuCtxDestroy
#undef cuCtxPushCurrent
#undef cuCtxPopCurrent
#undef cuModuleGetGlobal
#undef cuMemAlloc
#undef cuMemFree
#undef cuMemGetInfo
#undef cuMemcpyHtoD
#undef cuMemcpyDtoH
#undef cuMemcpyDtoD
#undef cuMemcpyHtoDAsync
#undef cuMemcpyDtoHAsync
#undef cuMemcpyDtoDAsync
#undef cuMemcpy2D
#undef cuMemcpy2DAsync
#undef cuMemHostRegister
#undef cuStreamDestroy
#undef cuStreamWaitEvent
#undef cuEventRecord
#undef cuEventDestroy
#undef cuEventElapsedTime
#undef cuLaunchKernel

// Driver calls are answered from one process-wide State guarded by one mutex: handles are ids
// looked up in maps, device memory is host bytes, and no kernel runs. A driver entry point builds
// a Call, which takes the lock, counts and logs the use, and may hand back a planned failure
// before the body runs; the body then checks initialisation, context and handles. The order a
// caller must follow is to add devices, then cuInit, then create or push a context, then allocate,
// copy, launch and record. The standin functions at the end take the same mutex to set up devices
// and failures, finish events and read back counts, logs and live objects.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Device {
  std::string name;
  int major = 7, minor = 5;
  // The free figure is the budget before any simulated allocation. It is not lowered as blocks are
  // made; the amount in use is added up from the blocks whenever it is needed.
  uint64_t total = 0, free = 0;
  int maxThreads = 1024;
};
// A live range of simulated device memory. Its address is the key in State::blocks, so the block
// itself holds only size, owner and contents.
struct Block {
  uint64_t size = 0;
  int device = 0;
  bool global = false;  // a module's global
  // Stays empty until a copy first touches the block, so a simulated allocation of many gigabytes
  // costs no host memory until then.
  std::vector<uint8_t> data;
};
struct Module {
  uint64_t context = 0;
  // Name to device address. The bytes behind each address are a Block marked global, which
  // unloading the module erases.
  std::map<std::string, uint64_t> globals;
};
struct Function {
  uint64_t module = 0;
  std::string name;
};
// A new event is neither recorded nor done, and a query on it succeeds. Recording makes it
// pending, a synchronise or a control call makes it done, and recording again makes it pending
// once more.
struct Event {
  uint64_t context = 0;
  bool timing = true;
  bool recorded = false;
  bool done = false;
  // Milliseconds on the simulated clock at the latest recording.
  double time = 0.0;
};
struct Failure {
  // An absolute use count of the call, compared with State::calls, not a number of uses still to
  // go.
  int64_t at = 0;
  int result = 0;
  bool fromThenOn = false;
};
struct LogEntry {
  std::string text;
  // The calling thread's pthread_self value as an integer, so a test can compare it with its own
  // threads.
  uint64_t thread = 0;
};

constexpr uint64_t kDefaultGlobalBytes = 4096;

struct State {
  std::mutex mutex;
  bool initialized = false;
  int version = 12000;
  std::vector<Device> devices;
  std::map<uint64_t, int> contexts;  // id -> device
  // The last element of a stack is that thread's current context. Ids are pushed only while the
  // context is in contexts, and destroying it removes them from all stacks, so a current context
  // can be looked up there without a check.
  std::map<uint64_t, std::vector<uint64_t>> stacks;  // thread -> context stack
  // Ordered by address, which lets deviceRange find the block that holds an address in the middle
  // of it.
  std::map<uint64_t, Block> blocks;  // address -> block
  std::map<uint64_t, Module> modules;
  std::map<uint64_t, Function> functions;
  std::map<uint64_t, uint64_t> streams;  // id -> context
  std::map<uint64_t, Event> events;
  std::map<void*, uint64_t> hostAllocations;
  std::map<void*, uint64_t> registrations;  // pointer -> context current at registration
  // Looked up by the call's name without making a string of it.
  std::map<std::string, int64_t, std::less<>> calls;
  std::map<std::string, Failure, std::less<>> failures;
  std::vector<LogEntry> log;
  bool keepLog = true;
  uint64_t globalBytes = kDefaultGlobalBytes;
  // One counter serves contexts, modules, functions, streams and events, so a handle of one kind
  // is not found among those of another. It starts above zero, which leaves 0 free to mean no
  // handle.
  uint64_t nextId = 0x1000;
  // Starts above the 32-bit range, so an address cut down to 32 bits no longer matches a block.
  uint64_t nextAddress = 0x100000000ull;
  double clock = 0.0;
  // The largest number of threads seen with the same context current at once.
  int64_t maxShared = 0;
};

State& state() {
  static State* s = new State;  // never destroyed: threads may call during exit
  return *s;
}

uint64_t self() { return static_cast<uint64_t>(pthread_self()); }

// The caller must hold the mutex. The two counters nextId and nextAddress are left running, so
// handles and device addresses from before a reset match nothing made after it.
void clearLocked(State& s) {
  // These come from malloc in cuMemHostAlloc and are owned by the map, so they are freed before it
  // is cleared. Pointers still held by the program are dead from here on.
  for (auto& entry : s.hostAllocations) std::free(entry.first);
  s.initialized = false;
  s.version = 12000;
  s.devices.clear();
  s.contexts.clear();
  s.stacks.clear();
  s.blocks.clear();
  s.modules.clear();
  s.functions.clear();
  s.streams.clear();
  s.events.clear();
  s.hostAllocations.clear();
  s.registrations.clear();
  s.calls.clear();
  s.failures.clear();
  s.log.clear();
  s.keepLog = true;
  s.globalBytes = kDefaultGlobalBytes;
  s.clock = 0.0;
  s.maxShared = 0;
}

// One driver call: takes the lock, records the call, and answers whether a
// planned failure replaces it.
class Call {
 public:
  Call(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)))
      : s_(state()), hold_(s_.mutex) {
    // The lock is already held here, since hold_ is initialised before the body runs. It is
    // released when the Call goes out of scope, which is when the entry point returns.
    auto counted = s_.calls.find(std::string_view(name));
    if (counted == s_.calls.end()) counted = s_.calls.emplace(name, 0).first;
    // Counted before anything is checked, so calls that fail, by plan or through bad arguments,
    // count as uses too.
    const int64_t use = ++counted->second;
    if (s_.keepLog) {
      // Longer argument text is cut to 511 characters and a terminator. A call without arguments
      // formats to an empty text and is logged as its bare name, with no trailing space.
      char args[512] = "";
      va_list list;
      va_start(list, format);
      std::vsnprintf(args, sizeof args, format, list);
      va_end(list);
      s_.log.push_back(LogEntry{std::string(name) + (args[0] ? " " : "") + args, self()});
    }
    auto found = s_.failures.find(std::string_view(name));
    if (found != s_.failures.end()) {
      const Failure& f = found->second;
      // With at = 3, a single failure hits the third use alone, while fromThenOn hits the third,
      // fourth and so on. A planned result of 0 is the same as no failure.
      if (use == f.at || (f.fromThenOn && use > f.at)) injected_ = f.result;
    }
  }
  // The planned result, or 0 to go on.
  int injected() const { return injected_; }
  State& s() { return s_; }

 private:
  State& s_;
  // Declared after s_ because members are initialised in declaration order and the mutex is
  // reached through the state.
  std::lock_guard<std::mutex> hold_;
  int injected_ = 0;
};

// Must be the first step of a driver entry point's checks: it declares call, which keeps the lock
// for the rest of the function, and s, which the macros below use. A planned failure returns here,
// before any state changes. Calls with no arguments pass "%s" and "" because a format is required.
#define BEGIN(name, ...)                                          \
  Call call(name, __VA_ARGS__);                                   \
  if (call.injected()) return static_cast<CUresult>(call.injected()); \
  State& s = call.s();

// Expects s from BEGIN, so the refused call has already been counted and logged.
#define NEEDS_INIT \
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;

// Handles are plain ids dressed as pointers and are not dereferenced. A stale or foreign handle is
// therefore just a failed map lookup, reported as an error result.
uint64_t idOf(const void* handle) { return reinterpret_cast<uint64_t>(handle); }
template <typename T>
T handleOf(uint64_t id) {
  return reinterpret_cast<T>(id);
}

// The calling thread's current context id, 0 when none.
uint64_t current(State& s) {
  // Uses find rather than [], so asking does not create an empty stack for a thread that has none.
  auto found = s.stacks.find(self());
  return found == s.stacks.end() || found->second.empty() ? 0 : found->second.back();
}

// Call it after the push, as it counts the threads whose top entry is this context. If two threads
// already have it on top and a third pushes it, the count is 3. One thread that pushed it twice
// counts once.
void noteSharing(State& s, uint64_t context) {
  int64_t sharing = 0;
  for (auto& entry : s.stacks)
    if (!entry.second.empty() && entry.second.back() == context) ++sharing;
  s.maxShared = std::max(s.maxShared, sharing);
}

// The bytes [address, address + size) of one live block, or null.
uint8_t* deviceRange(State& s, uint64_t address, uint64_t size) {
  // upper_bound gives the first block starting after the address, so the one before it is the only
  // block that can hold it. If there is none before, the address lies below all blocks.
  auto found = s.blocks.upper_bound(address);
  if (found == s.blocks.begin()) return nullptr;
  --found;
  Block& block = found->second;
  const uint64_t offset = address - found->first;
  // Written as a subtraction so that offset + size cannot wrap round. In a block of 4096 bytes,
  // offset 4000 with size 96 passes and size 97 does not.
  if (offset > block.size || size > block.size - offset) return nullptr;
  // Untouched memory reads as zeros. The vector gets its full size once and is not resized later,
  // so pointers returned earlier into this block stay valid while it lives.
  if (block.data.empty()) block.data.assign(block.size, 0);
  return block.data.data() + offset;
}

// A null stream stands for the default stream and is accepted without a lookup.
bool streamUsable(State& s, CUstream stream) { return !stream || s.streams.count(idOf(stream)); }

uint64_t allocate(State& s, uint64_t size, int device, bool global) {
  const uint64_t address = s.nextAddress;
  // Steps past the block plus at least 4096 unused bytes, rounded up to a multiple of 256, so a
  // small overrun lands in no block and fails in deviceRange. A size of 1 advances by 4352, and
  // 4096 by 8192. Addresses are not reused after a free, so a stale pointer stays invalid.
  s.nextAddress += (size + 4096 + 255) & ~static_cast<uint64_t>(255);
  Block block;
  block.size = size;
  block.device = device;
  block.global = global;
  s.blocks[address] = std::move(block);
  return address;
}

// Module globals are left out, so they do not eat into the budget that cuMemAlloc_v2 and
// cuMemGetInfo_v2 work with. The sum walks all blocks on every call.
uint64_t usedBytes(State& s, int device) {
  uint64_t used = 0;
  for (auto& entry : s.blocks)
    if (entry.second.device == device && !entry.second.global) used += entry.second.size;
  return used;
}

CUresult copy2D(State& s, const CUDA_MEMCPY2D* copy) {
  if (!copy) return CUDA_ERROR_INVALID_VALUE;
  // Each row is looked up by itself, so only the copied width has to lie inside the block and the
  // last row needs no full pitch behind it. If a later row fails, the rows before it have already
  // been written. A height of 0 succeeds without looking at any address.
  for (size_t row = 0; row < copy->Height; ++row) {
    const uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    // With srcY = 2, srcPitch = 512 and srcXInBytes = 16, row 1 starts at (2 + 1) * 512 + 16 =
    // 1552 bytes from the base.
    const uint64_t sourceOffset = (copy->srcY + row) * copy->srcPitch + copy->srcXInBytes;
    const uint64_t destinationOffset = (copy->dstY + row) * copy->dstPitch + copy->dstXInBytes;
    if (copy->srcMemoryType == CU_MEMORYTYPE_HOST)
      from = static_cast<const uint8_t*>(copy->srcHost) + sourceOffset;
    else if (copy->srcMemoryType == CU_MEMORYTYPE_DEVICE)
      from = deviceRange(s, copy->srcDevice + sourceOffset, copy->WidthInBytes);
    if (copy->dstMemoryType == CU_MEMORYTYPE_HOST)
      to = static_cast<uint8_t*>(copy->dstHost) + destinationOffset;
    else if (copy->dstMemoryType == CU_MEMORYTYPE_DEVICE)
      to = deviceRange(s, copy->dstDevice + destinationOffset, copy->WidthInBytes);
    // Memory types other than host and device leave the pointer null and are refused here, along
    // with device rows outside a block.
    if (!from || !to) return CUDA_ERROR_INVALID_VALUE;
    // Source and destination rows may overlap inside one block, which memcpy does not allow.
    std::memmove(to, from, copy->WidthInBytes);
  }
  return CUDA_SUCCESS;
}

const char* memoryType(CUmemorytype type) {
  return type == CU_MEMORYTYPE_HOST ? "host" : type == CU_MEMORYTYPE_DEVICE ? "device" : "other";
}

// Supplies the format and its arguments together, so the plain and the asynchronous 2D copy log
// the same text. The argument is read before the entry point's own checks run.
#define COPY2D_ARGS(c)                                                                                           \
  "src=%s x=%zu y=%zu pitch=%zu dst=%s x=%zu y=%zu pitch=%zu width=%zu height=%zu", memoryType((c)->srcMemoryType), \
      (c)->srcXInBytes, (c)->srcY, (c)->srcPitch, memoryType((c)->dstMemoryType), (c)->dstXInBytes, (c)->dstY,    \
      (c)->dstPitch, (c)->WidthInBytes, (c)->Height

}  // namespace

// --- initialisation and devices ---

STANDIN_EXPORT CUresult cuInit(unsigned int flags) {
  BEGIN("cuInit", "flags=%u", flags)
  if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
  // Calling it again is harmless and keeps all existing state; standinReset is what turns it back
  // off.
  s.initialized = true;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDriverGetVersion(int* version) {
  // Answers before cuInit as well, so a program can check the version first.
  BEGIN("cuDriverGetVersion", "%s", "")
  if (!version) return CUDA_ERROR_INVALID_VALUE;
  *version = s.version;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetCount(int* count) {
  BEGIN("cuDeviceGetCount", "%s", "")
  NEEDS_INIT
  *count = static_cast<int>(s.devices.size());
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  BEGIN("cuDeviceGet", "ordinal=%d", ordinal)
  NEEDS_INIT
  if (ordinal < 0 || ordinal >= static_cast<int>(s.devices.size())) return CUDA_ERROR_INVALID_DEVICE;
  *device = ordinal;
  return CUDA_SUCCESS;
}

// Device handles are simply ordinals into s.devices, so this range check is what makes the
// indexing after it valid.
#define DEVICE_CHECK(d) \
  if ((d) < 0 || (d) >= static_cast<int>(s.devices.size())) return CUDA_ERROR_INVALID_DEVICE;

STANDIN_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
  BEGIN("cuDeviceGetName", "length=%d device=%d", length, device)
  NEEDS_INIT
  DEVICE_CHECK(device)
  if (!name || length <= 0) return CUDA_ERROR_INVALID_VALUE;
  // snprintf cuts a long name to fit and always terminates it: with length 4, "Device" becomes
  // "Dev".
  std::snprintf(name, static_cast<size_t>(length), "%s", s.devices[device].name.c_str());
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
  BEGIN("cuDeviceComputeCapability", "device=%d", device)
  NEEDS_INIT
  DEVICE_CHECK(device)
  *major = s.devices[device].major;
  *minor = s.devices[device].minor;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
  // Just the maximum threads per block is simulated; any other attribute succeeds with the value
  // 0.
  BEGIN("cuDeviceGetAttribute", "attribute=%d device=%d", static_cast<int>(attribute), device)
  NEEDS_INIT
  DEVICE_CHECK(device)
  *value = attribute == CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK ? s.devices[device].maxThreads : 0;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device) {
  BEGIN("cuDeviceTotalMem_v2", "device=%d", device)
  NEEDS_INIT
  DEVICE_CHECK(device)
  *bytes = s.devices[device].total;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
  // Goes through Call like the rest, so it is counted, logged and can be made to fail. It needs no
  // cuInit, since a failed start must still be describable.
  BEGIN("cuGetErrorString", "error=%d", static_cast<int>(error))
  (void)s;
  static const std::map<int, const char*> names = {
      {0, "no error"},         {1, "invalid value"},      {2, "out of memory"},   {3, "driver not initialised"},
      {100, "no device"},      {101, "invalid device"},   {200, "invalid image"}, {201, "invalid context"},
      {400, "invalid handle"}, {500, "name not found"},   {600, "not ready"},     {700, "illegal address"},
      {712, "host memory already registered"},           {713, "host memory not registered"}};
  auto found = names.find(static_cast<int>(error));
  // An unknown code also clears the caller's pointer, so no old text is left behind.
  if (found == names.end()) {
    *text = nullptr;
    return CUDA_ERROR_INVALID_VALUE;
  }
  *text = found->second;
  return CUDA_SUCCESS;
}

// --- contexts ---

STANDIN_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
  BEGIN("cuCtxCreate_v2", "flags=%u device=%d", flags, device)
  NEEDS_INIT
  DEVICE_CHECK(device)
  const uint64_t id = s.nextId++;
  s.contexts[id] = device;
  // Creating a context also makes it current on the calling thread, as in the real driver. A
  // caller that does not want that must pop it.
  s.stacks[self()].push_back(id);
  noteSharing(s, id);
  *context = handleOf<CUcontext>(id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
  BEGIN("cuCtxDestroy_v2", "context=%p", static_cast<void*>(context))
  NEEDS_INIT
  const uint64_t id = idOf(context);
  // Erased first, so destroying a context twice gives an error and touches nothing else.
  if (!s.contexts.erase(id)) return CUDA_ERROR_INVALID_CONTEXT;
  // As the driver does, the context's streams, events and registrations go
  // with it; memory and modules stay counted, so that leaks show.
  for (auto it = s.streams.begin(); it != s.streams.end();) it = it->second == id ? s.streams.erase(it) : std::next(it);
  // erase returns the next element, which keeps the iterator valid while entries are removed
  // during the walk.
  for (auto it = s.events.begin(); it != s.events.end();)
    it = it->second.context == id ? s.events.erase(it) : std::next(it);
  for (auto it = s.registrations.begin(); it != s.registrations.end();)
    it = it->second == id ? s.registrations.erase(it) : std::next(it);
  // All threads' stacks are cleaned, not just the caller's, and at any depth. Destroying A turns a
  // stack of A, B, A into just B. This keeps current from returning a dead context.
  for (auto& entry : s.stacks) {
    std::vector<uint64_t>& stack = entry.second;
    stack.erase(std::remove(stack.begin(), stack.end(), id), stack.end());
  }
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
  BEGIN("cuCtxPushCurrent_v2", "context=%p", static_cast<void*>(context))
  NEEDS_INIT
  const uint64_t id = idOf(context);
  // Refusing unknown ids here keeps the rule that stacks hold live contexts only. A null context
  // is refused too, since 0 is not an id.
  if (!s.contexts.count(id)) return CUDA_ERROR_INVALID_CONTEXT;
  s.stacks[self()].push_back(id);
  noteSharing(s, id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
  BEGIN("cuCtxPopCurrent_v2", "%s", "")
  NEEDS_INIT
  std::vector<uint64_t>& stack = s.stacks[self()];
  if (stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
  // The popped context is optional output; it stays alive and can be pushed again.
  if (context) *context = handleOf<CUcontext>(stack.back());
  stack.pop_back();
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxSynchronize(void) {
  BEGIN("cuCtxSynchronize", "%s", "")
  NEEDS_INIT
  const uint64_t context = current(s);
  if (!context) return CUDA_ERROR_INVALID_CONTEXT;
  // Finishes the pending events of this context alone. Events of other contexts, and those not yet
  // recorded, are left as they were.
  for (auto& entry : s.events)
    if (entry.second.context == context && entry.second.recorded) entry.second.done = true;
  return CUDA_SUCCESS;
}

// Declares context, which bodies that only need the check mark as unused. Since the id comes off a
// stack, s.contexts has an entry for it.
#define NEEDS_CONTEXT                    \
  NEEDS_INIT                             \
  const uint64_t context = current(s);   \
  if (!context) return CUDA_ERROR_INVALID_CONTEXT;

// --- modules and launches ---

STANDIN_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
  BEGIN("cuModuleLoadData", "image=%p", image)
  NEEDS_CONTEXT
  if (!image) return CUDA_ERROR_INVALID_VALUE;
  // The image's first byte is all that is read. A zero there is the way to get an invalid image;
  // other contents are accepted without parsing.
  if (*static_cast<const uint8_t*>(image) == 0) return CUDA_ERROR_INVALID_IMAGE;
  const uint64_t id = s.nextId++;
  s.modules[id].context = context;
  *module = handleOf<CUmodule>(id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleUnload(CUmodule module) {
  BEGIN("cuModuleUnload", "module=%p", static_cast<void*>(module))
  NEEDS_INIT
  auto found = s.modules.find(idOf(module));
  if (found == s.modules.end()) return CUDA_ERROR_INVALID_HANDLE;
  // Globals belong to the module and cannot be freed by cuMemFree_v2, so this is where their
  // blocks go.
  for (auto& global : found->second.globals) s.blocks.erase(global.second);
  for (auto it = s.functions.begin(); it != s.functions.end();)
    it = it->second.module == found->first ? s.functions.erase(it) : std::next(it);
  // Has to come last, because the loops above still read the module through found.
  s.modules.erase(found);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
  BEGIN("cuModuleGetFunction", "module=%p name=%s", static_cast<void*>(module), name ? name : "")
  NEEDS_INIT
  if (!s.modules.count(idOf(module))) return CUDA_ERROR_INVALID_HANDLE;
  // Any other name is accepted, as the image holds no list of kernels. To simulate a missing
  // kernel, plan a failure for this call.
  if (!name || !*name) return CUDA_ERROR_NOT_FOUND;
  // A fresh id each time, so asking twice for one name gives two handles, both valid until the
  // module is unloaded.
  const uint64_t id = s.nextId++;
  s.functions[id] = Function{idOf(module), name};
  *function = handleOf<CUfunction>(id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleGetGlobal_v2(CUdeviceptr* pointer, size_t* bytes, CUmodule module, const char* name) {
  BEGIN("cuModuleGetGlobal_v2", "module=%p name=%s", static_cast<void*>(module), name ? name : "")
  NEEDS_INIT
  auto found = s.modules.find(idOf(module));
  if (found == s.modules.end()) return CUDA_ERROR_INVALID_HANDLE;
  if (!name || !*name) return CUDA_ERROR_NOT_FOUND;
  // [] adds a missing name with address 0, which no block has, so 0 below means the global is new.
  // Later requests for the same name in this module return the same address and contents.
  uint64_t& address = found->second.globals[name];
  // The size is taken from globalBytes at this moment; changing that setting later does not resize
  // existing globals. If the module's context is already gone, the block is assigned to device 0.
  if (!address) address = allocate(s, s.globalBytes, s.contexts.count(found->second.context) ? s.contexts[found->second.context] : 0, true);
  if (pointer) *pointer = address;
  if (bytes) {
    auto block = s.blocks.find(address);
    *bytes = block == s.blocks.end() ? 0 : block->second.size;
  }
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuFuncGetAttribute(int* value, CUfunction_attribute attribute, CUfunction function) {
  BEGIN("cuFuncGetAttribute", "attribute=%d function=%p", static_cast<int>(attribute), static_cast<void*>(function))
  NEEDS_INIT
  auto found = s.functions.find(idOf(function));
  if (found == s.functions.end()) return CUDA_ERROR_INVALID_HANDLE;
  // Goes from function to module to context to device. The module is sure to exist, because
  // unloading it erases its functions.
  const uint64_t context = s.modules[found->second.module].context;
  const int device = s.contexts.count(context) ? s.contexts[context] : 0;
  *value = attribute == CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK ? s.devices[device].maxThreads : 0;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gridX, unsigned int gridY, unsigned int gridZ,
                                       unsigned int blockX, unsigned int blockY, unsigned int blockZ,
                                       unsigned int sharedBytes, CUstream stream, void** parameters, void** extra) {
  auto found = state().functions.end();
  (void)found;
  BEGIN("cuLaunchKernel", "function=%p grid=%u,%u,%u block=%u,%u,%u shared=%u stream=%p",
        static_cast<void*>(function), gridX, gridY, gridZ, blockX, blockY, blockZ, sharedBytes,
        static_cast<void*>(stream))
  NEEDS_CONTEXT
  (void)context;
  (void)parameters;
  (void)extra;
  // A launch checks its two handles and ends there: no kernel code runs, the parameters are not
  // read, and device memory does not change. The grid, block and shared sizes can be read back
  // from the log.
  if (!s.functions.count(idOf(function))) return CUDA_ERROR_INVALID_HANDLE;
  if (!streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  return CUDA_SUCCESS;
}

// --- device memory and copies ---

STANDIN_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t bytes) {
  BEGIN("cuMemAlloc_v2", "bytes=%zu", bytes)
  NEEDS_CONTEXT
  if (bytes == 0) return CUDA_ERROR_INVALID_VALUE;
  const int device = s.contexts[context];
  // With a free budget of 1000 and 600 in use, 400 more bytes fit exactly and 401 do not. The
  // budget belongs to the device, so all its contexts share it.
  if (usedBytes(s, device) + bytes > s.devices[device].free) return CUDA_ERROR_OUT_OF_MEMORY;
  *pointer = allocate(s, bytes, device, false);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
  BEGIN("cuMemFree_v2", "pointer=0x%llx", static_cast<unsigned long long>(pointer))
  NEEDS_CONTEXT
  (void)context;
  // An exact match on the start address is needed; a pointer into the middle of a block is
  // refused, and so is a second free.
  auto found = s.blocks.find(pointer);
  if (found == s.blocks.end() || found->second.global) return CUDA_ERROR_INVALID_VALUE;
  s.blocks.erase(found);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
  BEGIN("cuMemGetInfo_v2", "%s", "")
  NEEDS_CONTEXT
  const Device& device = s.devices[s.contexts[context]];
  // Uses the same sum as cuMemAlloc_v2, so the free size reported is what the next allocation may
  // take. It stops at 0 rather than wrapping if usage passes the budget.
  const uint64_t used = usedBytes(s, s.contexts[context]);
  *free = used < device.free ? device.free - used : 0;
  *total = device.total;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes) {
  BEGIN("cuMemcpyHtoD_v2", "dst=0x%llx bytes=%zu", static_cast<unsigned long long>(destination), bytes)
  NEEDS_CONTEXT
  (void)context;
  // The whole range is checked before any byte moves, so a refused copy leaves the block as it
  // was.
  uint8_t* to = deviceRange(s, destination, bytes);
  if (!to || !source) return CUDA_ERROR_INVALID_VALUE;
  std::memcpy(to, source, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes) {
  BEGIN("cuMemcpyDtoH_v2", "src=0x%llx bytes=%zu", static_cast<unsigned long long>(source), bytes)
  NEEDS_CONTEXT
  (void)context;
  const uint8_t* from = deviceRange(s, source, bytes);
  if (!from || !destination) return CUDA_ERROR_INVALID_VALUE;
  std::memcpy(destination, from, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
  BEGIN("cuMemcpyDtoD_v2", "dst=0x%llx src=0x%llx bytes=%zu", static_cast<unsigned long long>(destination),
        static_cast<unsigned long long>(source), bytes)
  NEEDS_CONTEXT
  (void)context;
  uint8_t* to = deviceRange(s, destination, bytes);
  // This lookup cannot move the bytes that to points at, even when both ranges lie in one block,
  // because the block already has its full size.
  const uint8_t* from = deviceRange(s, source, bytes);
  if (!to || !from) return CUDA_ERROR_INVALID_VALUE;
  // memmove, as the two ranges may overlap in the same block.
  std::memmove(to, from, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, size_t bytes,
                                             CUstream stream) {
  BEGIN("cuMemcpyHtoDAsync_v2", "dst=0x%llx bytes=%zu stream=%p", static_cast<unsigned long long>(destination), bytes,
        static_cast<void*>(stream))
  NEEDS_CONTEXT
  (void)context;
  if (!streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  uint8_t* to = deviceRange(s, destination, bytes);
  if (!to || !source) return CUDA_ERROR_INVALID_VALUE;
  // The copy is finished before the call returns; the stream is only checked, not queued on. Code
  // that reuses the source too early will therefore not show wrong data here.
  std::memcpy(to, source, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, size_t bytes, CUstream stream) {
  BEGIN("cuMemcpyDtoHAsync_v2", "src=0x%llx bytes=%zu stream=%p", static_cast<unsigned long long>(source), bytes,
        static_cast<void*>(stream))
  NEEDS_CONTEXT
  (void)context;
  if (!streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  const uint8_t* from = deviceRange(s, source, bytes);
  if (!from || !destination) return CUDA_ERROR_INVALID_VALUE;
  // The destination is filled at once, so a read made before the stream or event is waited for
  // already sees the new data.
  std::memcpy(destination, from, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                             CUstream stream) {
  BEGIN("cuMemcpyDtoDAsync_v2", "dst=0x%llx src=0x%llx bytes=%zu stream=%p",
        static_cast<unsigned long long>(destination), static_cast<unsigned long long>(source), bytes,
        static_cast<void*>(stream))
  NEEDS_CONTEXT
  (void)context;
  if (!streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  uint8_t* to = deviceRange(s, destination, bytes);
  const uint8_t* from = deviceRange(s, source, bytes);
  if (!to || !from) return CUDA_ERROR_INVALID_VALUE;
  // Done immediately and under the lock, so copies on different streams take effect in the order
  // the calls were made.
  std::memmove(to, from, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
  BEGIN("cuMemcpy2D_v2", COPY2D_ARGS(copy))
  NEEDS_CONTEXT
  (void)context;
  return copy2D(s, copy);
}

STANDIN_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream) {
  BEGIN("cuMemcpy2DAsync_v2", COPY2D_ARGS(copy))
  NEEDS_CONTEXT
  (void)context;
  // The stream is checked before the copy, so a bad handle leaves the destination unchanged.
  if (!streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  return copy2D(s, copy);
}

// --- page-locked host memory ---

STANDIN_EXPORT CUresult cuMemHostAlloc(void** pointer, size_t bytes, unsigned int flags) {
  BEGIN("cuMemHostAlloc", "bytes=%zu flags=%u", bytes, flags)
  NEEDS_CONTEXT
  (void)context;
  // malloc(0) may return null, which would look like running out of memory, so an empty request
  // takes one byte. The size asked for is what gets recorded.
  void* host = std::malloc(bytes ? bytes : 1);
  if (!host) return CUDA_ERROR_OUT_OF_MEMORY;
  s.hostAllocations[host] = bytes;
  *pointer = host;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemFreeHost(void* pointer) {
  BEGIN("cuMemFreeHost", "pointer=%p", pointer)
  NEEDS_CONTEXT
  (void)context;
  // Only pointers handed out by cuMemHostAlloc and not yet freed get past this, so free is not
  // reached with a foreign pointer or twice with the same one.
  if (!s.hostAllocations.erase(pointer)) return CUDA_ERROR_INVALID_VALUE;
  std::free(pointer);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemHostRegister_v2(void* pointer, size_t bytes, unsigned int flags) {
  BEGIN("cuMemHostRegister_v2", "pointer=%p bytes=%zu flags=%u", pointer, bytes, flags)
  NEEDS_CONTEXT
  (void)context;
  if (!pointer || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
  // Registrations are compared by start address alone.
  if (s.registrations.count(pointer)) return CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED;
  // The context is kept so that destroying it drops the registration; the memory itself stays the
  // caller's and is not touched.
  s.registrations[pointer] = context;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemHostUnregister(void* pointer) {
  BEGIN("cuMemHostUnregister", "pointer=%p", pointer)
  NEEDS_CONTEXT
  (void)context;
  // Whichever context is current may unregister the pointer, not just the one that registered it.
  if (!s.registrations.erase(pointer)) return CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED;
  return CUDA_SUCCESS;
}

// --- streams and events ---

STANDIN_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
  BEGIN("cuStreamCreate", "flags=%u", flags)
  NEEDS_CONTEXT
  const uint64_t id = s.nextId++;
  s.streams[id] = context;
  *stream = handleOf<CUstream>(id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
  BEGIN("cuStreamDestroy_v2", "stream=%p", static_cast<void*>(stream))
  NEEDS_INIT
  if (!s.streams.erase(idOf(stream))) return CUDA_ERROR_INVALID_HANDLE;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags) {
  BEGIN("cuStreamWaitEvent", "stream=%p event=%p flags=%u", static_cast<void*>(stream), static_cast<void*>(event),
        flags)
  NEEDS_CONTEXT
  (void)context;
  // The wait is not simulated: it returns at once and does not change the event, pending or not.
  if (!streamUsable(s, stream) || !s.events.count(idOf(event))) return CUDA_ERROR_INVALID_HANDLE;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int flags) {
  BEGIN("cuEventCreate", "flags=%u", flags)
  NEEDS_CONTEXT
  const uint64_t id = s.nextId++;
  Event e;
  e.context = context;
  // An event made with timing disabled can still be recorded and queried, but cuEventElapsedTime
  // refuses it.
  e.timing = (flags & CU_EVENT_DISABLE_TIMING) == 0;
  s.events[id] = e;
  *event = handleOf<CUevent>(id);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
  BEGIN("cuEventRecord", "event=%p stream=%p", static_cast<void*>(event), static_cast<void*>(stream))
  NEEDS_CONTEXT
  (void)context;
  auto found = s.events.find(idOf(event));
  if (found == s.events.end() || !streamUsable(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  // Time moves only when an event is recorded, by a quarter of a millisecond, which makes timings
  // repeatable. The clock is shared by all streams and devices.
  s.clock += 0.25;
  found->second.recorded = true;
  // Recording again makes a finished event pending, so an earlier completion does not count for
  // the new recording.
  found->second.done = false;
  found->second.time = s.clock;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventQuery(CUevent event) {
  BEGIN("cuEventQuery", "event=%p", static_cast<void*>(event))
  NEEDS_INIT
  auto found = s.events.find(idOf(event));
  if (found == s.events.end()) return CUDA_ERROR_INVALID_HANDLE;
  // Nothing finishes by itself with time: a recorded event stays not ready until it or its context
  // is synchronised, or a control call completes it. An event not yet recorded counts as complete.
  return found->second.recorded && !found->second.done ? CUDA_ERROR_NOT_READY : CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventSynchronize(CUevent event) {
  BEGIN("cuEventSynchronize", "event=%p", static_cast<void*>(event))
  NEEDS_INIT
  auto found = s.events.find(idOf(event));
  if (found == s.events.end()) return CUDA_ERROR_INVALID_HANDLE;
  // Does not block; waiting is what completes the event.
  found->second.done = true;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
  BEGIN("cuEventDestroy_v2", "event=%p", static_cast<void*>(event))
  NEEDS_INIT
  if (!s.events.erase(idOf(event))) return CUDA_ERROR_INVALID_HANDLE;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuEventElapsedTime(float* milliseconds, CUevent start, CUevent end) {
  BEGIN("cuEventElapsedTime", "start=%p end=%p", static_cast<void*>(start), static_cast<void*>(end))
  NEEDS_INIT
  auto first = s.events.find(idOf(start));
  auto last = s.events.find(idOf(end));
  if (first == s.events.end() || last == s.events.end()) return CUDA_ERROR_INVALID_HANDLE;
  if (!first->second.timing || !last->second.timing) return CUDA_ERROR_INVALID_HANDLE;
  // Both must be done first. A start recorded at 0.25 and an end at 0.75, with one other recording
  // between them, give 0.5 milliseconds; swapping the two gives a negative value.
  if (!first->second.done || !last->second.done) return CUDA_ERROR_NOT_READY;
  *milliseconds = static_cast<float>(last->second.time - first->second.time);
  return CUDA_SUCCESS;
}

// The entry points have the types the device layer loads them with.
static_assert(std::is_same_v<decltype(&cuCtxCreate_v2), PFN_cuCtxCreate_v3020>);
// Functions with C linkage carry no type in their symbol, so loading one by name cannot reveal a
// changed signature. These checks stop the build instead.
static_assert(std::is_same_v<decltype(&cuMemAlloc_v2), PFN_cuMemAlloc_v3020>);
static_assert(std::is_same_v<decltype(&cuMemcpy2DAsync_v2), PFN_cuMemcpy2DAsync_v3020>);
static_assert(std::is_same_v<decltype(&cuMemHostRegister_v2), PFN_cuMemHostRegister_v6050>);
static_assert(std::is_same_v<decltype(&cuEventElapsedTime), PFN_cuEventElapsedTime_v2000>);
static_assert(std::is_same_v<decltype(&cuLaunchKernel), PFN_cuLaunchKernel_v4000>);
static_assert(std::is_same_v<decltype(&cuModuleGetGlobal_v2), PFN_cuModuleGetGlobal_v3020>);
static_assert(std::is_same_v<decltype(&cuStreamWaitEvent), PFN_cuStreamWaitEvent_v3020>);

// --- control ---

STANDIN_EXPORT void standinReset(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Also removes the devices, failures and log, so a test has to add its devices and call cuInit
  // again.
  clearLocked(s);
}

STANDIN_EXPORT void standinSetDriverVersion(int version) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.version = version;
}

STANDIN_EXPORT int standinAddDevice(const char* name, int major, int minor, uint64_t totalBytes, uint64_t freeBytes) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  Device device;
  device.name = name ? name : "";
  device.major = major;
  device.minor = minor;
  device.total = totalBytes;
  device.free = freeBytes;
  s.devices.push_back(device);
  // The ordinal of the new device, which is the handle cuDeviceGet gives for it: 0 for the first
  // one after a reset.
  return static_cast<int>(s.devices.size()) - 1;
}

STANDIN_EXPORT void standinSetMaxThreadsPerBlock(int device, int threads) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // An ordinal out of range is ignored without a report.
  if (device >= 0 && device < static_cast<int>(s.devices.size())) s.devices[device].maxThreads = threads;
}

STANDIN_EXPORT void standinFailAt(const char* call, int64_t nth, int result, int fromThenOn) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // nth counts from now: after 3 uses, nth = 1 plans the failure for use 4, the very next one. The
  // name must be the one passed to BEGIN, suffix included, such as cuMemAlloc_v2. A call has one
  // plan at a time, and a new one replaces it.
  s.failures[call] = Failure{s.calls[call] + nth, result, fromThenOn != 0};
}

STANDIN_EXPORT void standinClearFailures(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Use counts are kept, so plans made afterwards still count from the present use.
  s.failures.clear();
}

STANDIN_EXPORT int64_t standinCalls(const char* call) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // A call not used since the last reset gives 0.
  auto found = s.calls.find(call);
  return found == s.calls.end() ? 0 : found->second;
}

STANDIN_EXPORT int64_t standinLogSize(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  return static_cast<int64_t>(s.log.size());
}

STANDIN_EXPORT const char* standinLogEntry(int64_t index, uint64_t* thread) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (index < 0 || index >= static_cast<int64_t>(s.log.size())) return nullptr;
  if (thread) *thread = s.log[index].thread;
  // The text belongs to the log, so the pointer is good only until the log changes. Copy it before
  // further driver calls, a clear or a reset.
  return s.log[index].text.c_str();
}

STANDIN_EXPORT void standinKeepLog(int keep) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Stops new entries but keeps the old ones. Use counts and planned failures work the same either
  // way.
  s.keepLog = keep != 0;
}

STANDIN_EXPORT void standinSetGlobalBytes(uint64_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.globalBytes = bytes;
}

STANDIN_EXPORT void standinClearLog(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Leaves the use counts alone, so standinCalls still includes the calls whose entries are gone.
  s.log.clear();
}

STANDIN_EXPORT int64_t standinLive(const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  const std::string k = kind ? kind : "";
  if (k == "contexts") return static_cast<int64_t>(s.contexts.size());
  if (k == "modules") return static_cast<int64_t>(s.modules.size());
  if (k == "allocations") {
    int64_t count = 0;
    // Module globals are not counted, since the program cannot free them itself and they would
    // look like leaks.
    for (auto& entry : s.blocks)
      if (!entry.second.global) ++count;
    return count;
  }
  if (k == "streams") return static_cast<int64_t>(s.streams.size());
  if (k == "events") return static_cast<int64_t>(s.events.size());
  if (k == "hostAllocations") return static_cast<int64_t>(s.hostAllocations.size());
  if (k == "registrations") return static_cast<int64_t>(s.registrations.size());
  // An unknown kind gives -1, so a misspelt name is not mistaken for nothing alive.
  return -1;
}

STANDIN_EXPORT int64_t standinMaxSharedContext(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // A peak since the last reset; it does not fall when threads pop the context.
  return s.maxShared;
}

STANDIN_EXPORT void standinCompleteEvent(void* event) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto found = s.events.find(idOf(event));
  // Lets a test decide when pending work finishes. An unknown or destroyed event is ignored.
  if (found != s.events.end()) found->second.done = true;
}

STANDIN_EXPORT void standinCompleteAllEvents(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Applies to events in all contexts, but not to later recordings, which start out pending again.
  for (auto& entry : s.events) entry.second.done = true;
}

STANDIN_EXPORT void* standinCurrentContext(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Null when the calling thread has no context. The call is neither counted nor logged, so
  // checking does not disturb a test's figures.
  return handleOf<void*>(current(s));
}

STANDIN_EXPORT int64_t standinContextDepth(void) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto found = s.stacks.find(self());
  // Counts repeated pushes of one context separately, so comparing the depth before and after
  // shows whether pushes and pops were balanced.
  return found == s.stacks.end() ? 0 : static_cast<int64_t>(found->second.size());
}
