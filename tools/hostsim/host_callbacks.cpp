// The callbacks and suites the stand-in host gives the effect. Every pointer
// the effect passes back is looked up in the object registry first; unknown
// or released objects are counted as misuse and answered with 516.
#include "tools/hostsim/host_sim_impl.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace hostsim {
namespace {

// Held for one look-up or change at a time, with no other lock taken under it. The dispose
// callbacks take it while holding a host's mutex, so that order (host first, registry second) must
// stay.
std::mutex registryMutex;
// Made on the first call and never destroyed, so a callback that arrives while the program is
// shutting down still finds the map.
std::unordered_map<const void*, ObjectKind>& registry() {
  static auto* objects = new std::unordered_map<const void*, ObjectKind>();
  return *objects;
}

// Guards the list of live hosts, which is kept in order of registration; currentImpl relies on the
// newest being last.
std::mutex implMutex;
std::vector<HostSim::Impl*>& liveImpls() {
  static auto* impls = new std::vector<HostSim::Impl*>();
  return *impls;
}

// The command running on this thread, or null on threads that run none. The pointer does not own
// the context.
thread_local CallContext* threadContext = nullptr;

// Host memory blocks: a header in front of each block records its size.
struct BlockHeader {
  // Freeing a block passes only its address, so the size needed to lower liveBlockBytes has to
  // travel with the block.
  int64_t size;
  int64_t magic;
};
constexpr int64_t kBlockMagic = 0x48535342;  // "HSSB"
// Covers the set and both byte totals together, so that a reader sees counts that belong to each
// other.
std::mutex blockMutex;
// Holds the addresses given to the effect, not the addresses malloc returned, which lie 32 bytes
// lower.
std::unordered_set<void*>& liveBlocks() {
  static auto* blocks = new std::unordered_set<void*>();
  return *blocks;
}
// Bytes of the live blocks and their peak (under blockMutex).
int64_t liveBlockBytes = 0;
int64_t peakBlockBytes = 0;

// The frame time of the command running on this thread, for time-filtered
// injections into callbacks that carry no effect_ref (0 on the effect's own threads).
int32_t currentTime() { return threadContext ? threadContext->time : 0; }

// Counts the misuse and gives the error to return, so callers can write it as one statement. impl
// is null when no host is live; then there is nothing to count on.
int32_t fail(HostSim::Impl* impl) {
  if (impl) impl->misuse();
  return errBadCallbackParam;
}

// An allocation of the host failed inside a callback: the effect gets the
// out-of-memory error, never the exception.
int32_t outOfMemory(HostSim::Impl* impl) {
  // The flag is read after an empty delivery to choose between the out-of-memory error and
  // kFrameUnavailable. The mutex is recursive because several callers already hold it here.
  if (impl) {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    impl->outOfMemory = true;
  }
  return errOutOfMemory;
}

// The same while delivering a frame the command asked for: the frame was not given.
int32_t outOfMemory(HostSim::Impl* impl, CallContext* context, const Clip* clip, int32_t time) {
  // Only the first reason is kept: a text already in missing is not replaced by a later failure of
  // the same command.
  if (context && clip && context->missing.empty()) {
    context->missing = HostSim::Impl::notGiven(impl->frameIndex(*clip, time), "the host ran out of memory for it");
  }
  return outOfMemory(impl);
}

// ---- the basic suite

int32_t acquireSuite(const char* name, int32_t version, const void** suite);
// Declared ahead because the basic suite table names them, while their bodies need the suite
// tables defined further down.
int32_t releaseSuite(const char* name, int32_t version);

// The block starts 32 bytes into the allocation, behind the header. The output is set to null
// before anything can fail, and a size of 0 still gives a block with an address of its own.
int32_t allocateBlock(int64_t size, void** block) {
  if (!block) return errBadCallbackParam;
  *block = nullptr;
  // Injection applies only on a thread that runs a command. If the injection leaves error at 0,
  // the effect sees success with a null block.
  if (CallContext* context = threadContext) {
    int32_t error = 0;
    bool noResult = false;
    if (context->impl->injected(HostCallback::AllocateBlock, context->time, &error, &noResult)) {
      return error;
    }
  }
  // The upper limit is 2^40 bytes. Testing it first also keeps the size + 32 below from
  // overflowing.
  if (size < 0 || size > (int64_t(1) << 40)) return errOutOfMemory;
  void* raw = std::malloc(size_t(size) + 32);
  if (!raw) return errOutOfMemory;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->magic = kBlockMagic;
  void* user = static_cast<uint8_t*>(raw) + 32;
  // The lock is taken only now, so malloc runs outside it, and the header is complete before the
  // block can be found in the set.
  std::lock_guard<std::mutex> lock(blockMutex);
  liveBlocks().insert(user);
  liveBlockBytes += size;
  peakBlockBytes = std::max(peakBlockBytes, liveBlockBytes);
  *block = user;
  return errNone;
}

// Freeing null is accepted, as with free. An unknown block is refused with the error but is not
// counted as misuse.
int32_t freeBlock(void* block) {
  if (!block) return errNone;
  {
    std::lock_guard<std::mutex> lock(blockMutex);
    // The erase is both the check and the removal: a second free of the same address finds nothing
    // and returns before the header is touched.
    if (liveBlocks().erase(block) == 0) return errBadCallbackParam;
    // The header may be read only after the erase has shown that the address is one of ours.
    liveBlockBytes -= static_cast<BlockHeader*>(static_cast<void*>(static_cast<uint8_t*>(block) - 32))->size;
  }
  // Freed after it left the set. The other way round, another thread could receive the same
  // address from malloc and have its new entry erased here.
  std::free(static_cast<uint8_t*>(block) - 32);
  return errNone;
}

const BasicSuite theBasicSuite = {acquireSuite, releaseSuite, allocateBlock, freeBlock};

// ---- utility callbacks

HostHandle newHandle(int64_t size) {
  // The call carries no effect_ref, so the host comes from the thread or, failing that, from the
  // newest live host. There is no error code either: every failure is a null handle.
  HostSim::Impl* impl = currentImpl();
  if (!impl) return nullptr;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::NewHandle, currentTime(), &error, &noResult)) {
    return nullptr;
  }
  try {
    return impl->newHandle(size);
  } catch (const std::bad_alloc&) {
    outOfMemory(impl);
    return nullptr;
  }
}

void disposeHandle(HostHandle handle) {
  if (!handle) return;
  // The address is looked up before it is treated as a record, so a stale or foreign handle is
  // never dereferenced.
  if (!isObject(handle, okHandle)) {
    fail(currentImpl());
    return;
  }
  auto* record = reinterpret_cast<HandleRecord*>(handle);
  // The handle goes back to the host that made it, which need not be the one current on this
  // thread.
  record->impl->freeHandle(handle, true);
}

int64_t getHandleSize(HostHandle handle) {
  // An unknown handle has size 0, the same answer as null, and is not counted as misuse.
  if (!handle || !isObject(handle, okHandle)) return 0;
  return reinterpret_cast<HandleRecord*>(handle)->size;
}

// Finds the host's own record behind a world, which holds its pixel format. Null means the world
// is not a registered one; the caller decides whether that is misuse.
WorldRecord* worldRecord(const EffectWorld* world) {
  if (!world || !world->host_private || !isObject(world->host_private, okWorld)) return nullptr;
  return static_cast<WorldRecord*>(world->host_private);
}

// Copies without stretching: the part of srcRect inside the source goes to the top left corner of
// dstRect, whose right and bottom are not read. Worlds of different formats are converted sample
// by sample.
int32_t copyWorld(EffectRef ref, const EffectWorld* src, EffectWorld* dst, const HostRect* srcRect,
                  const HostRect* dstRect) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::Copy, context->time, &error, &noResult)) return error;
  WorldRecord* from = worldRecord(src);
  WorldRecord* to = worldRecord(dst);
  if (!from || !to || !src->data || !dst->data) return fail(impl);
  HostRect s{0, 0, src->width, src->height};
  if (srcRect) s = *srcRect;
  s.left = std::max(s.left, 0);
  s.top = std::max(s.top, 0);
  s.right = std::min(s.right, src->width);
  s.bottom = std::min(s.bottom, src->height);
  const int32_t dx = dstRect ? dstRect->left : 0;
  const int32_t dy = dstRect ? dstRect->top : 0;
  // The size is what both sides can hold: 100 source columns into a destination 80 wide at dx 10
  // give min(100, 70) = 70.
  const int32_t w = std::min(s.right - s.left, dst->width - dx);
  const int32_t h = std::min(s.bottom - s.top, dst->height - dy);
  // Nothing to copy, or a destination corner at negative coordinates, counts as success and leaves
  // the destination as it was.
  if (w <= 0 || h <= 0 || dx < 0 || dy < 0) return errNone;
  const int32_t inBytes = hostPixelBytes(from->format);
  const int32_t outBytes = hostPixelBytes(to->format);
  // Used only when the formats differ; it takes a sample from the full scale of one format to that
  // of the other.
  const float scale = hostFullScale(to->format) / hostFullScale(from->format);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = static_cast<const uint8_t*>(src->data) +
                        int64_t(s.top + y) * src->rowbytes + int64_t(s.left) * inBytes;
    uint8_t* out =
        static_cast<uint8_t*>(dst->data) + int64_t(dy + y) * dst->rowbytes + int64_t(dx) * outBytes;
    if (from->format == to->format) {
      // memmove, because source and destination may be the same world and the two parts of a row
      // may overlap.
      std::memmove(out, in, size_t(w) * size_t(inBytes));
      continue;
    }
    // Different formats: through a one-row frame of each.
    try {
      // The row is copied into frames so that sample and setSample do the reading and storing for
      // each format. All four channels are scaled, alpha included.
      HostFrame a(w, 1, from->format);
      std::memcpy(a.row(0), in, size_t(w) * size_t(inBytes));
      HostFrame b(w, 1, to->format);
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t c = 0; c < 4; ++c) b.setSample(x, 0, c, a.sample(x, 0, c) * scale);
      }
      std::memcpy(out, b.row(0), size_t(w) * size_t(outBytes));
    } catch (const std::bad_alloc&) {
      // Rows copied before the failure stay in the destination.
      return outOfMemory(impl);
    }
  }
  return errNone;
}

void copyString(const char* src, char* dst, int32_t capacity) {
  if (!dst || capacity <= 0) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  // capacity includes the terminating zero: with capacity 4, "hello" is stored as "hel".
  const size_t n = strnlen(src, size_t(capacity - 1));
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// ---- interaction callbacks

int32_t addParam(EffectRef ref, int32_t index, const ParamDef* def) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::AddParam, context->time, &error, &noResult)) return error;
  // Parameters may be added only while the setup command runs; at any other time the call is
  // misuse.
  if (!def || context->cmd != cmdParamsSetup) return fail(impl);
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  // A bound on the template, so that an effect that keeps adding parameters gets an error in place
  // of endless growth.
  if (impl->paramTemplate.size() >= 1000) return errOutOfMemory;
  RecordedParam param = recordParam(*def);
  // The template starts without change flags, whatever the effect left in its definition.
  param.def.uu.change_flags = 0;
  impl->paramTemplate.push_back(std::move(param));
  return errNone;
}

int32_t checkoutParam(EffectRef ref, int32_t index, int32_t time, int32_t step, uint32_t scale,
                      ParamDef* param) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  // Held to the end of the call, including the delivery of the frame, so the clip, the counters
  // and the context's worlds change together.
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  Clip* clip = impl->clip(context->clipIndex);
  if (!param || scale == 0) return fail(impl);
  // Time and scale become a clip time here; injections, delivery and fetch counts below all go by
  // this value. A scale of 0 was refused above.
  const int32_t at = HostSim::Impl::clipTime(clip, time, scale);
  int32_t error = 0;
  bool noResult = false;
  // Only an injected error ends the call. A no-result injection goes on, and a layer checkout then
  // succeeds with a world around an empty frame.
  if (impl->injected(HostCallback::CheckoutParam, at, &error, &noResult) && error) return error;
  if (index < 0 || index >= int32_t(context->params.size())) return errInvalidIndex;
  // Index 0 is the layer and needs pixels. The others are copied from the values the context
  // holds, and only their number is kept for the check-in.
  if (index != 0) {
    *param = context->params[size_t(index)].def;
    ++context->otherParamCheckouts;
    ++impl->counters.paramCheckouts;
    return errNone;
  }
  try {
    HostFrame frame;
    if (clip && !noResult) {
      frame = impl->deliver(*clip, at, &context->missing);
      // An empty frame means it could not be delivered; the flag tells whether memory was the
      // cause.
      if (frame.empty()) return impl->outOfMemory ? errOutOfMemory : kFrameUnavailable;
    }
    // The frame moves into a world owned by the context, which keeps the pixels alive until
    // checkinParam finds and erases it.
    auto owned = std::make_unique<OwnedWorld>(impl, std::move(frame));
    context->paramWorlds.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    return outOfMemory(impl, context, clip, at);
  }
  // The caller's definition is overwritten only now, so a failed layer checkout leaves it
  // untouched.
  std::memset(param, 0, sizeof(ParamDef));
  param->param_type = ptLayer;
  // The effect gets a copy of the world's description, not the owned object, which is why check-in
  // matches by the data pointer.
  param->u.layer.world = context->paramWorlds.back()->world;
  if (clip && !noResult) ++clip->fetches[at].paramFrames;
  ++impl->counters.paramCheckouts;
  return errNone;
}

int32_t checkinParam(EffectRef ref, ParamDef* param) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  int32_t error = 0;
  bool noResult = false;
  // Asked before the check-in, but acted on after it: an injected error still lets the checkout
  // end, and only the returned code changes.
  const bool refuse = impl->injected(HostCallback::CheckinParam, context->time, &error, &noResult);
  if (!param) return fail(impl);
  if (param->param_type == ptLayer) {
    // Finds the checkout by its pixel address and destroys the world with its pixels. An address
    // not found here was never checked out by this command or is already back.
    for (auto it = context->paramWorlds.begin(); it != context->paramWorlds.end(); ++it) {
      if ((*it)->world.data == param->u.layer.world.data) {
        context->paramWorlds.erase(it);
        ++impl->counters.paramCheckins;
        return refuse ? error : errNone;
      }
    }
    return fail(impl);
  }
  // Other parameters are balanced by number alone: one check-in more than there were checkouts is
  // misuse.
  if (context->otherParamCheckouts <= 0) return fail(impl);
  --context->otherParamCheckouts;
  ++impl->counters.paramCheckins;
  return refuse ? error : errNone;
}

// ---- smart pre-render and smart render

int32_t checkoutLayer(EffectRef ref, int32_t index, int32_t id, const RenderRequest* request,
                      int32_t time, int32_t step, uint32_t scale, CheckoutResult* result) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  Clip* clip = impl->clip(context->clipIndex);
  // Accepted only in a smart pre-render that has a session, because the checkout is stored there
  // for the render that follows.
  if (!result || !clip || !context->session || context->cmd != cmdSmartPreRender || scale == 0) {
    return fail(impl);
  }
  const int32_t at = HostSim::Impl::clipTime(clip, time, scale);
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::CheckoutLayer, at, &error, &noResult) && error) return error;
  if (index != 0) return errInvalidIndex;
  std::memset(result, 0, sizeof(CheckoutResult));
  // Makes the entry or reuses the one with this id, so checking out the same id again replaces its
  // time. No pixels are made yet; checkoutLayerPixels delivers them from the time stored here.
  SmartCheckout& checkout = context->session->checkouts[id];
  checkout.time = at;
  ++clip->fetches[at].layerCheckouts;
  // The checkout stays recorded, so the pixels can be asked for later, but the effect sees the
  // zeroed result with empty rectangles.
  if (noResult) return errNone;
  HostRect full{0, 0, clip->width, clip->height};
  HostRect r = full;
  // A missing or empty request means the whole layer. Otherwise the request is cut to the clip: on
  // a clip 1920 wide, -10 to 2000 becomes 0 to 1920.
  if (request && !hostRectEmpty(request->rect)) {
    r.left = std::max(request->rect.left, 0);
    r.top = std::max(request->rect.top, 0);
    r.right = std::min(request->rect.right, clip->width);
    r.bottom = std::min(request->rect.bottom, clip->height);
  }
  result->result_rect = r;
  result->max_result_rect = full;
  // solid depends on the frame that will really be shown, so the clip time is first turned into a
  // frame index.
  result->solid = impl->frameOpaque(*clip, impl->frameIndex(*clip, at)) ? 1 : 0;
  return errNone;
}

int32_t guidMixIn(EffectRef ref, uint32_t size, const void* bytes) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::GuidMixIn, context->time, &error, &noResult)) return error;
  // Null bytes are accepted only with size 0, and one call may bring at most 2^20 bytes.
  if (context->cmd != cmdSmartPreRender || (size > 0 && !bytes) || size > (1u << 20)) {
    return fail(impl);
  }
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Several calls in one pre-render add up, in call order.
  context->guidBytes.insert(context->guidBytes.end(), p, p + size);
  // Kept apart from the bytes, so that a call with size 0 still shows as a call.
  context->guidMixedIn = true;
  return errNone;
}

int32_t checkoutLayerPixels(EffectRef ref, int32_t id, EffectWorld** pixels) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  Clip* clip = impl->clip(context->clipIndex);
  // The counterpart of checkoutLayer, accepted only in the smart render that follows it.
  if (!pixels || !clip || !context->session || context->cmd != cmdSmartRender) return fail(impl);
  *pixels = nullptr;
  auto it = context->session->checkouts.find(id);
  // The id must have been checked out during pre-render; otherwise there is no time to deliver a
  // frame for.
  if (it == context->session->checkouts.end()) return fail(impl);
  SmartCheckout& checkout = it->second;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::CheckoutLayerPixels, checkout.time, &error, &noResult)) {
    if (error || noResult) return error;
  }
  // Delivered once for each id: a second checkout before or after a check-in gets the same world
  // and only raises the count.
  if (!checkout.pixels) {
    try {
      HostFrame frame = impl->deliver(*clip, checkout.time, &context->missing);
      if (frame.empty()) return impl->outOfMemory ? errOutOfMemory : kFrameUnavailable;
      checkout.pixels = std::make_unique<OwnedWorld>(impl, std::move(frame));
    } catch (const std::bad_alloc&) {
      return outOfMemory(impl, context, clip, checkout.time);
    }
  }
  // Counted only once the pixels exist, so a failed delivery needs no check-in.
  ++checkout.outstanding;
  ++impl->counters.layerPixelCheckouts;
  ++clip->fetches[checkout.time].layerPixels;
  *pixels = &checkout.pixels->world;
  return errNone;
}

int32_t checkinLayerPixels(EffectRef ref, int32_t id) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  if (!context->session) return fail(impl);
  auto it = context->session->checkouts.find(id);
  // The id must be known and have a checkout still open; one check-in too many is misuse.
  if (it == context->session->checkouts.end() || it->second.outstanding <= 0) return fail(impl);
  int32_t error = 0;
  bool noResult = false;
  const bool refuse =
      impl->injected(HostCallback::CheckinLayerPixels, it->second.time, &error, &noResult);
  // The count drops even when an error is injected. The pixels stay in the session, so a later
  // checkout of this id finds them again.
  --it->second.outstanding;
  ++impl->counters.layerPixelCheckins;
  return refuse ? error : errNone;
}

int32_t checkoutOutput(EffectRef ref, EffectWorld** output) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  // The output world exists only where the context was given one, and may be asked for only during
  // smart render.
  if (!output || !context->output || context->cmd != cmdSmartRender) return fail(impl);
  *output = nullptr;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::CheckoutOutput, context->time, &error, &noResult)) {
    if (error || noResult) return error;
  }
  // Set after the injection test, so it records only checkouts that really handed out the world.
  context->outputCheckedOut = true;
  *output = &context->output->world;
  return errNone;
}

const PreRenderCallbacks thePreRenderCallbacks = {checkoutLayer, guidMixIn};
// The same checkout with a null guidMixIn, for a host that does not offer that callback.
const PreRenderCallbacks thePreRenderCallbacksNoGuid = {checkoutLayer, nullptr};
const SmartRenderCallbacks theSmartRenderCallbacks = {checkoutLayerPixels, checkinLayerPixels,
                                                      checkoutOutput};

// ---- "PF Param Utils Suite" 2 and "PF World Suite" 2

int32_t updateParamUi(EffectRef ref, int32_t index, const ParamDef* def) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::UpdateParamUI, context->time, &error, &noResult)) return error;
  if (!def) return fail(impl);
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  ParamUiUpdate update;
  update.clip = context->clipIndex;
  update.index = index;
  update.param = recordParam(*def);
  // Recorded before the index is tested, so an update with a bad index is in the list as well,
  // with its change flags as the effect sent them.
  impl->uiUpdates.push_back(update);
  Clip* clip = impl->clip(context->clipIndex);
  // Index 0, the layer, cannot be updated; valid indices run from 1 to the number of parameters
  // less one.
  if (!clip || index <= 0 || index >= int32_t(clip->params.size())) return errInvalidIndex;
  RecordedParam& current = clip->params[size_t(index)];
  current = update.param;
  // The flags describe this one update, so the clip's current value does not keep them.
  current.def.uu.change_flags = 0;
  return errNone;
}

int32_t getPixelFormat(const EffectWorld* world, uint32_t* format) {
  // No effect_ref here: the host is taken from the world when it is a known one, and from the
  // thread otherwise, so that misuse and injections are still counted somewhere.
  HostSim::Impl* impl = currentImpl();
  WorldRecord* record = worldRecord(world);
  if (record) impl = record->impl;
  if (!format) return fail(impl);
  *format = 0;
  if (impl) {
    int32_t error = 0;
    bool noResult = false;
    // A no-result injection reports success with the code "bgra" in place of the world's own
    // format.
    if (impl->injected(HostCallback::GetPixelFormat, currentTime(), &error, &noResult)) {
      if (error) return error;
      *format = fourCc("bgra");
      return errNone;
    }
  }
  // Tested after the injection; an unknown world leaves the format at 0.
  if (!record) return fail(impl);
  *format = hostPixelFormatCode(record->format);
  return errNone;
}

const ParamUtilsSuite2 theParamUtilsSuite = {updateParamUi};
const WorldSuite2 theWorldSuite = {getPixelFormat};

// ---- AEGP suites

bool pluginIdOk(HostSim::Impl* impl, AegpPluginId id) {
  // No id is accepted before registerWithAegp has run. The lock is recursive, so callers may
  // already hold it.
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  return impl->registered && id == impl->pluginId;
}

int32_t registerWithAegp(void* refcon, const char* name, AegpPluginId* id) {
  HostSim::Impl* impl = currentImpl();
  if (!impl) return errBadCallbackParam;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::RegisterWithAEGP, currentTime(), &error, &noResult)) {
    return error;
  }
  if (!name || !id) return fail(impl);
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  // At most 255 characters are copied, so the name need not be terminated within them nor outlive
  // the call.
  impl->registeredName.assign(name, strnlen(name, 255));
  // The id is a constant: registering again replaces the name and leaves ids already given out
  // valid.
  impl->pluginId = kPluginIdGiven;
  impl->registered = true;
  *id = impl->pluginId;
  return errNone;
}

EffectRecord* makeEffect(HostSim::Impl* impl, int32_t clip, AegpInstalledEffectKey key) {
  // The record is handed out as an opaque handle and lives until disposeEffect deletes it. It is
  // listed in the host and in the registry; both entries must go before the record does.
  auto* record = new EffectRecord{impl, clip, key};
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  impl->effects.insert(record);
  ++impl->counters.effectHandlesCreated;
  registerObject(record, okEffect);
  return record;
}

int32_t getNewEffectForEffect(AegpPluginId id, EffectRef ref, AegpEffectH* effect) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  if (!effect) return fail(impl);
  *effect = nullptr;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::GetNewEffectForEffect, context->time, &error, &noResult)) {
    return error;
  }
  // Each successful call makes a new handle, to be disposed on its own, even for the same effect.
  if (!pluginIdOk(impl, id) || !impl->clip(context->clipIndex)) return fail(impl);
  *effect = reinterpret_cast<AegpEffectH>(makeEffect(impl, context->clipIndex, kThisEffectKey));
  return errNone;
}

int32_t getEffectLayer(EffectRef ref, AegpLayerH* layer) {
  CallContext* context = contextOf(ref);
  if (!context) return fail(currentImpl());
  HostSim::Impl* impl = context->impl;
  if (!layer) return fail(impl);
  *layer = nullptr;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::GetEffectLayer, context->time, &error, &noResult)) return error;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  Clip* clip = impl->clip(context->clipIndex);
  // The handle points into the clip itself: it is not counted, has no dispose call and is good
  // only as long as the clip.
  if (!clip) return fail(impl);
  *layer = reinterpret_cast<AegpLayerH>(&clip->layer);
  return errNone;
}

const AegpUtilitySuite7 theUtilitySuite = {registerWithAegp};
const AegpPfInterfaceSuite1 thePfInterfaceSuite = {getNewEffectForEffect, getEffectLayer};

int32_t getLayerEffectByIndex(AegpPluginId id, AegpLayerH layer, int32_t index,
                              AegpEffectH* effect) {
  // The layer handle is checked in the registry before the cast, since the host is found through
  // the record behind it.
  if (!effect || !layer || !isObject(layer, okLayer)) return fail(currentImpl());
  auto* record = reinterpret_cast<LayerRecord*>(layer);
  HostSim::Impl* impl = record->impl;
  *effect = nullptr;
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::GetLayerEffectByIndex, currentTime(), &error, &noResult)) {
    return error;
  }
  if (!pluginIdOk(impl, id)) return fail(impl);
  bool otherAbove = false;
  {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    Clip* clip = impl->clip(record->clip);
    if (!clip) return fail(impl);
    otherAbove = clip->otherEffectAbove;
  }
  // With another effect above there are two: index 0 is the other one and index 1 this one.
  // Without it, index 0 is this one and index 1 is refused.
  const int32_t count = otherAbove ? 2 : 1;
  if (index < 0 || index >= count) return errInvalidIndex;
  const AegpInstalledEffectKey key =
      otherAbove ? (index == 0 ? kOtherEffectKey : kThisEffectKey) : kThisEffectKey;
  *effect = reinterpret_cast<AegpEffectH>(makeEffect(impl, record->clip, key));
  return errNone;
}

int32_t getInstalledKey(AegpEffectH effect, AegpInstalledEffectKey* key) {
  if (!key || !effect || !isObject(effect, okEffect)) return fail(currentImpl());
  auto* record = reinterpret_cast<EffectRecord*>(effect);
  int32_t error = 0;
  bool noResult = false;
  if (record->impl->injected(HostCallback::GetInstalledKeyFromLayerEffect, currentTime(), &error,
                             &noResult)) {
    return error;
  }
  *key = record->key;
  return errNone;
}

int32_t disposeEffect(AegpEffectH effect) {
  if (!effect || !isObject(effect, okEffect)) return fail(currentImpl());
  auto* record = reinterpret_cast<EffectRecord*>(effect);
  HostSim::Impl* impl = record->impl;
  int32_t error = 0;
  bool noResult = false;
  // Asked while the record still exists. An injected error changes only the returned code; the
  // handle is disposed either way and must not be used again.
  const bool refuse = impl->injected(HostCallback::DisposeEffect, currentTime(), &error, &noResult);
  {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    // Unregistered before the delete, so that a later use of the handle fails the look-up and a
    // new record at the same address cannot lose its entry.
    unregisterObject(record);
    impl->effects.erase(record);
    ++impl->counters.effectHandlesDisposed;
  }
  delete record;
  return refuse ? error : errNone;
}

const AegpEffectSuite2 theEffectSuite = {getLayerEffectByIndex, getInstalledKey, disposeEffect};

int32_t newFromUpstreamOfEffect(AegpPluginId id, AegpEffectH effect, AegpRenderOptionsH* options) {
  if (!options || !effect || !isObject(effect, okEffect)) return fail(currentImpl());
  *options = nullptr;
  auto* record = reinterpret_cast<EffectRecord*>(effect);
  HostSim::Impl* impl = record->impl;
  // The options start at the frame time of the running command, or 0 on a thread without one, and
  // keep it until setTime succeeds.
  const int32_t time = currentTime();
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::NewFromUpstreamOfEffect, time, &error, &noResult)) return error;
  if (!pluginIdOk(impl, id)) return fail(impl);
  auto* made = new OptionsRecord{impl, record->clip, time};
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  impl->options.insert(made);
  ++impl->counters.renderOptionsCreated;
  registerObject(made, okOptions);
  *options = reinterpret_cast<AegpRenderOptionsH>(made);
  return errNone;
}

int32_t setTime(AegpRenderOptionsH options, AegpTime time) {
  if (!options || !isObject(options, okOptions)) return fail(currentImpl());
  auto* record = reinterpret_cast<OptionsRecord*>(options);
  HostSim::Impl* impl = record->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  // Converted before the injection test, which is filtered by the requested time rather than the
  // command's.
  const int32_t at = HostSim::Impl::clipTime(impl->clip(record->clip), time.value, time.scale);
  int32_t error = 0;
  bool noResult = false;
  if (impl->injected(HostCallback::SetTime, at, &error, &noResult)) return error;
  if (time.scale == 0) return fail(impl);
  // Reached only on success: after an error the options still ask for the earlier time.
  record->time = at;
  return errNone;
}

int32_t disposeOptions(AegpRenderOptionsH options) {
  if (!options || !isObject(options, okOptions)) return fail(currentImpl());
  auto* record = reinterpret_cast<OptionsRecord*>(options);
  HostSim::Impl* impl = record->impl;
  int32_t error = 0;
  bool noResult = false;
  // Filtered by the time the options ask for, unlike disposeEffect, which goes by the command's
  // time. The disposal itself takes place in either case.
  const bool refuse =
      impl->injected(HostCallback::DisposeRenderOptions, record->time, &error, &noResult);
  {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    unregisterObject(record);
    impl->options.erase(record);
    ++impl->counters.renderOptionsDisposed;
  }
  delete record;
  return refuse ? error : errNone;
}

const AegpLayerRenderOptionsSuite1 theRenderOptionsSuite = {newFromUpstreamOfEffect, setTime,
                                                            disposeOptions};

// Delivers the clip's frame at the options' time and wraps it in a receipt. The receipt owns the
// pixels until checkinFrame; the options are only read and can be used again.
int32_t renderAndCheckoutLayerFrame(AegpRenderOptionsH options, AegpCancelFunc cancel,
                                    void* refcon, AegpFrameReceiptH* receipt) {
  if (!receipt || !options || !isObject(options, okOptions)) return fail(currentImpl());
  *receipt = nullptr;
  auto* record = reinterpret_cast<OptionsRecord*>(options);
  HostSim::Impl* impl = record->impl;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  int32_t error = 0;
  bool noResult = false;
  // An injected error ends the call, while a no-result injection goes on to a receipt without
  // pixels, of type awtNone and size 0.
  if (impl->injected(HostCallback::RenderAndCheckoutLayerFrame, record->time, &error, &noResult) &&
      error) {
    return error;
  }
  Clip* clip = impl->clip(record->clip);
  if (!clip) return fail(impl);
  // Both objects stay in owning pointers until the last step that can run out of memory is over,
  // so an exception on the way releases them.
  std::unique_ptr<OwnedWorld> pixels;
  std::unique_ptr<ReceiptRecord> receiptRecord;
  try {
    if (!noResult) {
      // On a thread without a command there is no context to take the reason for a missing frame,
      // so null is passed.
      HostFrame frame = impl->deliver(*clip, record->time, threadContext ? &threadContext->missing : nullptr);
      if (frame.empty()) return impl->outOfMemory ? errOutOfMemory : kFrameUnavailable;
      pixels = std::make_unique<OwnedWorld>(impl, std::move(frame));
    }
    receiptRecord = std::make_unique<ReceiptRecord>();
    impl->receipts.insert(receiptRecord.get());
  } catch (const std::bad_alloc&) {
    return outOfMemory(impl);
  }
  // From here on nothing throws by way of the try block above, and the raw pointer belongs to the
  // receipt handle until check-in.
  auto* made = receiptRecord.release();
  made->impl = impl;
  made->clip = record->clip;
  // The world points back to its receipt; the world callbacks reach the host and the pixels
  // through it.
  made->world.receipt = made;
  if (noResult) {
    made->world.type = awtNone;
  } else {
    made->pixels = std::move(pixels);
    made->world.type = clip->format == HostPixelFormat::argb8    ? awt8
                       : clip->format == HostPixelFormat::argb16 ? awt16
                                                                 : awtFloat;
    ++clip->fetches[record->time].aegpFrames;
  }
  ++impl->counters.receiptsCheckedOut;
  // The receipt and the world inside it are registered as two kinds, because the effect passes
  // each back as a handle of its own. Both must be removed at check-in.
  registerObject(made, okReceipt);
  registerObject(&made->world, okAegpWorld);
  *receipt = reinterpret_cast<AegpFrameReceiptH>(made);
  return errNone;
}

int32_t checkinFrame(AegpFrameReceiptH receipt) {
  if (!receipt || !isObject(receipt, okReceipt)) return fail(currentImpl());
  auto* record = reinterpret_cast<ReceiptRecord*>(receipt);
  HostSim::Impl* impl = record->impl;
  int32_t error = 0;
  bool noResult = false;
  const bool refuse = impl->injected(HostCallback::CheckinFrame, currentTime(), &error, &noResult);
  {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    // The world handle ends with its receipt: its entry goes first, then the receipt's, and only
    // then is the memory freed.
    unregisterObject(&record->world);
    unregisterObject(record);
    impl->receipts.erase(record);
    ++impl->counters.receiptsCheckedIn;
  }
  // Frees the pixels too, so a base address taken from this receipt is dead after the call.
  delete record;
  return refuse ? error : errNone;
}

int32_t getReceiptWorld(AegpFrameReceiptH receipt, AegpWorldH* world) {
  // The world returned below is part of the receipt and is not disposed separately.
  if (!world || !receipt || !isObject(receipt, okReceipt)) return fail(currentImpl());
  *world = nullptr;
  auto* record = reinterpret_cast<ReceiptRecord*>(receipt);
  int32_t error = 0;
  bool noResult = false;
  if (record->impl->injected(HostCallback::GetReceiptWorld, currentTime(), &error, &noResult)) {
    return error;
  }
  *world = reinterpret_cast<AegpWorldH>(&record->world);
  return errNone;
}

const AegpRenderSuite5 theRenderSuite5 = {renderAndCheckoutLayerFrame, checkinFrame,
                                          getReceiptWorld};
// The older version shares its functions with version 5, so a receipt can be checked in through
// either table.
const AegpRenderSuite3 theRenderSuite3 = {checkinFrame, getReceiptWorld};

// Common start of the world callbacks: checks the handle, then asks for an injection. A null
// return means the caller must return *error at once; if that is 0 by a no-result injection, the
// effect sees success with its outputs untouched.
AegpWorldRecord* aegpWorld(AegpWorldH world, HostCallback callback, int32_t* error) {
  *error = errNone;
  if (!world || !isObject(world, okAegpWorld)) {
    *error = fail(currentImpl());
    return nullptr;
  }
  auto* record = reinterpret_cast<AegpWorldRecord*>(world);
  bool noResult = false;
  if (record->receipt->impl->injected(callback, currentTime(), error, &noResult)) {
    return nullptr;
  }
  return record;
}

int32_t worldGetType(AegpWorldH world, int32_t* type) {
  int32_t error = 0;
  AegpWorldRecord* record = aegpWorld(world, HostCallback::WorldGetType, &error);
  if (!record) return error;
  if (!type) return fail(record->receipt->impl);
  *type = record->type;
  return errNone;
}

int32_t worldGetSize(AegpWorldH world, int32_t* width, int32_t* height) {
  int32_t error = 0;
  AegpWorldRecord* record = aegpWorld(world, HostCallback::WorldGetSize, &error);
  if (!record) return error;
  if (!width || !height) return fail(record->receipt->impl);
  // A receipt made without a result has no pixels and reports a size of 0 by 0 rather than an
  // error.
  const OwnedWorld* pixels = record->receipt->pixels.get();
  *width = pixels ? pixels->world.width : 0;
  *height = pixels ? pixels->world.height : 0;
  return errNone;
}

int32_t worldGetRowBytes(AegpWorldH world, int32_t* rowbytes) {
  int32_t error = 0;
  AegpWorldRecord* record = aegpWorld(world, HostCallback::WorldGetRowBytes, &error);
  if (!record) return error;
  if (!rowbytes) return fail(record->receipt->impl);
  const OwnedWorld* pixels = record->receipt->pixels.get();
  *rowbytes = pixels ? pixels->world.rowbytes : 0;
  return errNone;
}

template <class Pixel>
int32_t worldGetBase(AegpWorldH world, Pixel** base, int32_t type) {
  int32_t error = 0;
  AegpWorldRecord* record = aegpWorld(world, HostCallback::WorldGetBaseAddr, &error);
  if (!record) return error;
  if (!base) return fail(record->receipt->impl);
  *base = nullptr;
  // The accessor must match the depth of the world: asking for the 8-bit base of a 16-bit world is
  // misuse, and so is asking a receipt without pixels.
  if (record->type != type || !record->receipt->pixels) return fail(record->receipt->impl);
  *base = static_cast<Pixel*>(record->receipt->pixels->world.data);
  return errNone;
}

// The suite table needs plain function pointers, so each depth gets its own function that pairs
// the pixel type with its type code.
int32_t worldGetBase8(AegpWorldH world, HostPixel8** base) {
  return worldGetBase(world, base, awt8);
}
int32_t worldGetBase16(AegpWorldH world, HostPixel16** base) {
  return worldGetBase(world, base, awt16);
}
int32_t worldGetBase32(AegpWorldH world, HostPixelFloat** base) {
  return worldGetBase(world, base, awtFloat);
}

const AegpWorldSuite3 theAegpWorldSuite = {worldGetType,   worldGetSize,   worldGetRowBytes,
                                           worldGetBase8,  worldGetBase16, worldGetBase32};

struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* table;
};

// A suite is found by name and version together, so one name can stand here with two tables. A
// version not listed is unknown even where the name is.
const SuiteEntry theSuites[] = {
    {kParamUtilsSuite, kParamUtilsSuiteVersion2, &theParamUtilsSuite},
    {kWorldSuite, kWorldSuiteVersion2, &theWorldSuite},
    {kAegpUtilitySuite, kAegpUtilitySuiteVersion7, &theUtilitySuite},
    {kAegpPfInterfaceSuite, kAegpPfInterfaceSuiteVersion1, &thePfInterfaceSuite},
    {kAegpEffectSuite, kAegpEffectSuiteVersion2, &theEffectSuite},
    {kAegpLayerRenderOptionsSuite, kAegpLayerRenderOptionsSuiteVersion1, &theRenderOptionsSuite},
    {kAegpRenderSuite, kAegpRenderSuiteVersion5, &theRenderSuite5},
    {kAegpRenderSuite, kAegpRenderSuiteVersion3, &theRenderSuite3},
    {kAegpWorldSuite, kAegpWorldSuiteVersion3, &theAegpWorldSuite},
};

const void* findSuite(const std::string& name, int32_t version) {
  for (const SuiteEntry& entry : theSuites) {
    if (name == entry.name && version == entry.version) return entry.table;
  }
  return nullptr;
}

// Counts down a refusal; true when this call is refused.
bool refused(int32_t& times) {
  // 0 refuses nothing, a positive count refuses that many calls (2 gives true, true, then false),
  // and a negative one is never counted down and refuses each call.
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

int32_t acquireSuite(const char* name, int32_t version, const void** suite) {
  // Cleared before any test, so an effect that ignores the error finds null and not an old
  // pointer.
  if (suite) *suite = nullptr;
  HostSim::Impl* impl = currentImpl();
  if (!impl) return errBadCallbackParam;
  if (!name || !suite) return fail(impl);
  const std::string key(name, strnlen(name, 256));
  const void* table = findSuite(key, version);
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  auto refusal = impl->refusals.find({key, version});
  // Tested before the table, so a refusal is used up even by a request for a suite that does not
  // exist. Neither answer counts as misuse.
  if (refusal != impl->refusals.end() && refused(refusal->second.acquireTimes)) {
    return errBadCallbackParam;
  }
  if (!table) return errBadCallbackParam;
  // Holds are counted for each name and version, and releaseSuite must find one under the same
  // pair.
  ++impl->suitesOutstanding[{key, version}];
  ++impl->counters.suitesAcquired;
  *suite = table;
  return errNone;
}

int32_t releaseSuite(const char* name, int32_t version) {
  HostSim::Impl* impl = currentImpl();
  if (!impl) return errBadCallbackParam;
  if (!name) return fail(impl);
  const std::string key(name, strnlen(name, 256));
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  auto outstanding = impl->suitesOutstanding.find({key, version});
  // Releasing a suite that is not held, or another version of it, is misuse.
  if (outstanding == impl->suitesOutstanding.end() || outstanding->second <= 0) return fail(impl);
  // A refused release still ends the effect's hold: the effect did its part.
  if (--outstanding->second == 0) impl->suitesOutstanding.erase(outstanding);
  ++impl->counters.suitesReleased;
  auto refusal = impl->refusals.find({key, version});
  if (refusal != impl->refusals.end() && refused(refusal->second.releaseTimes)) {
    return errBadCallbackParam;
  }
  return errNone;
}

}  // namespace

void registerObject(const void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(registryMutex);
  // An address registered again simply takes the new kind.
  registry()[object] = kind;
}

void unregisterObject(const void* object) {
  std::lock_guard<std::mutex> lock(registryMutex);
  registry().erase(object);
}

// Compares the address only and never reads through it, so it can be asked about pointers to
// memory already freed. The kind must match as well: a valid receipt is not accepted as an effect.
bool isObject(const void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = registry().find(object);
  return it != registry().end() && it->second == kind;
}

// The running command decides. On other threads, such as the effect's own, the newest live host is
// taken, so with two hosts alive a call without a reference counts on the newer one.
HostSim::Impl* currentImpl() {
  if (threadContext) return threadContext->impl;
  std::lock_guard<std::mutex> lock(implMutex);
  return liveImpls().empty() ? nullptr : liveImpls().back();
}

// Affects the calling thread only and needs no lock. The context must be taken away again before
// it is destroyed.
void setCurrentContext(CallContext* context) { threadContext = context; }
CallContext* currentContext() { return threadContext; }

void registerImpl(HostSim::Impl* impl) {
  std::lock_guard<std::mutex> lock(implMutex);
  liveImpls().push_back(impl);
}

void unregisterImpl(HostSim::Impl* impl) {
  std::lock_guard<std::mutex> lock(implMutex);
  auto& impls = liveImpls();
  // Keeps the order of the others, so that when the newest host goes, the one registered before it
  // becomes last.
  impls.erase(std::remove(impls.begin(), impls.end(), impl), impls.end());
}

// An effect_ref is the address of the context itself. It is accepted only while registered as a
// context, so a reference kept past that point yields null.
CallContext* contextOf(EffectRef ref) {
  if (!ref || !isObject(ref, okContext)) return nullptr;
  return reinterpret_cast<CallContext*>(ref);
}

const BasicSuite* basicSuite() { return &theBasicSuite; }

InteractCallbacks interactCallbacks() { return {addParam, checkoutParam, checkinParam}; }

UtilityCallbacks utilityCallbacks() {
  return {newHandle, disposeHandle, getHandleSize, copyWorld, copyString};
}

const PreRenderCallbacks* preRenderCallbacks(bool withGuidMixIn) {
  // The version without the callback has a null entry in its place, which the effect can test for.
  return withGuidMixIn ? &thePreRenderCallbacks : &thePreRenderCallbacksNoGuid;
}

const SmartRenderCallbacks* smartRenderCallbacks() { return &theSmartRenderCallbacks; }

RecordedParam recordParam(const ParamDef& def) {
  RecordedParam param;
  param.def = def;
  // The name comes from the effect and may lack its terminator, so the last character is forced to
  // zero before it is read.
  param.def.name[kParamNameLength - 1] = 0;
  param.name.assign(param.def.name, strnlen(param.def.name, kParamNameLength));
  if (def.param_type == ptButton && def.u.button.namesptr) {
    // namesptr points to the effect's memory, so up to 1024 characters are copied while the call
    // lasts.
    param.buttonText.assign(def.u.button.namesptr, strnlen(def.u.button.namesptr, 1024));
  }
  // A layer's value holds a world whose pixels are not ours to keep, so the record stores zeros in
  // its place.
  if (def.param_type == ptLayer) std::memset(&param.def.u, 0, sizeof(param.def.u));
  // Comes last, once the definition and the copied texts are in place.
  param.rebind();
  return param;
}

}  // namespace hostsim

// Counts the blocks of all hosts in the process together, since the set belongs to none of them.
int64_t HostSim::liveHostBlocks() {
  std::lock_guard<std::mutex> lock(hostsim::blockMutex);
  return int64_t(hostsim::liveBlocks().size());
}

int64_t HostSim::liveHostBlockBytes() {
  std::lock_guard<std::mutex> lock(hostsim::blockMutex);
  return hostsim::liveBlockBytes;
}

int64_t HostSim::peakHostBlockBytes() {
  std::lock_guard<std::mutex> lock(hostsim::blockMutex);
  return hostsim::peakBlockBytes;
}

void HostSim::resetHostBlockPeak() {
  std::lock_guard<std::mutex> lock(hostsim::blockMutex);
  // The peak restarts at what is live now, not at 0: with 10 MB still held, allocating 5 MB more
  // gives a peak of 15 MB.
  hostsim::peakBlockBytes = hostsim::liveBlockBytes;
}
