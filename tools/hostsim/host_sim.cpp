/*
 * Plays the host for an effect plug-in: it takes the effect's entry point, holds clips and their
 * sequence data, sends commands and renders frames on one or more threads. Every command ends up
 * in Impl::invoke, which copies the host's state into a call context, calls the effect and logs
 * what came back. The shared state sits behind one recursive mutex, which invoke does not hold
 * while the effect runs, so that several threads can render at once. A smart render takes two
 * commands: the pre-render leaves a session under its time and field, and the render takes that
 * session away again.
 */
#include "tools/hostsim/host_sim.h"

#include "tools/hostsim/clip_frames.h"
#include "tools/hostsim/clip_generator.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim_impl.h"
#include "tools/hostsim/project_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <dlfcn.h>
#include <thread>

using namespace hostsim;

namespace {

constexpr size_t kMaxLogEntries = 65536;

// hostCallbackName indexes this table with the enumerator's value, so the names must stand in the
// order of HostCallback. The assertion after the table compares only the number of entries and
// does not notice two names swapped.
const char* const kCallbackNames[] = {
    "NewHandle",
    "Copy",
    "AddParam",
    "CheckoutParam",
    "CheckinParam",
    "CheckoutLayer",
    "GuidMixIn",
    "CheckoutLayerPixels",
    "CheckinLayerPixels",
    "CheckoutOutput",
    "UpdateParamUI",
    "GetPixelFormat",
    "RegisterWithAEGP",
    "GetNewEffectForEffect",
    "GetEffectLayer",
    "GetLayerEffectByIndex",
    "GetInstalledKeyFromLayerEffect",
    "DisposeEffect",
    "NewFromUpstreamOfEffect",
    "SetTime",
    "DisposeRenderOptions",
    "RenderAndCheckoutLayerFrame",
    "CheckinFrame",
    "GetReceiptWorld",
    "WorldGetType",
    "WorldGetSize",
    "WorldGetRowBytes",
    "WorldGetBaseAddr",
    "AllocateBlock",
};
static_assert(sizeof(kCallbackNames) / sizeof(kCallbackNames[0]) == size_t(HostCallback::Count));

int16_t bitDepth(HostPixelFormat format) {
  return format == HostPixelFormat::argb8 ? 8 : format == HostPixelFormat::argb16 ? 16 : 32;
}

// The parameter the host puts at index 0, ahead of those the effect adds; the effect's own
// parameters therefore start at index 1.
RecordedParam inputLayerParam() {
  RecordedParam param;
  param.def.param_type = ptLayer;
  std::strcpy(param.def.name, "Input");
  param.name = "Input";
  return param;
}

}  // namespace

const char* hostCallbackName(HostCallback callback) {
  const auto i = size_t(callback);
  return i < size_t(HostCallback::Count) ? kCallbackNames[i] : "?";
}

// ---- hostsim objects

namespace hostsim {

// The world is made from the member after the move, so that its data pointer refers to storage
// this object owns. Both host_private and the registered address point at the record inside the
// object, so it must stay at one address for its whole life.
OwnedWorld::OwnedWorld(HostSim::Impl* impl, HostFrame pixels) : frame(std::move(pixels)) {
  record.impl = impl;
  record.format = frame.format();
  world = frame.world();
  world.host_private = &record;
  registerObject(&record, okWorld);
}

OwnedWorld::~OwnedWorld() { unregisterObject(&record); }

}  // namespace hostsim

// ---- HostSim::Impl

HostSim::Impl::Impl() { registerImpl(this); }

// Each object is unregistered before its memory goes, so that the registry never holds the address
// of a freed one. The clips need only the unregistering here, since their unique_ptrs free them. A
// handle has two parts: its data comes from calloc and its record from new, and each is released
// by its counterpart.
HostSim::Impl::~Impl() {
  unregisterImpl(this);
  for (auto* r : receipts) {
    unregisterObject(&r->world);
    unregisterObject(r);
    delete r;
  }
  for (auto* o : options) {
    unregisterObject(o);
    delete o;
  }
  for (auto* e : effects) {
    unregisterObject(e);
    delete e;
  }
  for (auto& c : clips) unregisterObject(&c->layer);
  for (auto* h : handles) {
    unregisterObject(h);
    std::free(h->data);
    delete h;
  }
}

// Counts the call and decides whether it has to fail. The count goes up whether or not an
// injection is set. Both error and noResult are written only when the result is true, so the
// caller must not read them otherwise.
bool HostSim::Impl::injected(HostCallback callback, int32_t time, int32_t* error, bool* noResult) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const auto i = size_t(callback);
  if (i >= calls.size()) return false;
  ++calls[i];
  InjectionState& state = injections[i];
  if (!state.active) return false;
  HostInjection& injection = state.injection;
  // Tested before skip and times, so calls at other times do not use those up.
  if (!injection.anyTime && injection.time != time) return false;
  // With skip 2 and times 1, the first two matching calls pass, the third fails and the fourth
  // passes again, as times has reached 0 by then. A negative times is not counted down and fails
  // every further matching call.
  if (injection.skip > 0) {
    --injection.skip;
    return false;
  }
  if (injection.times == 0) return false;
  if (injection.times > 0) --injection.times;
  *error = injection.error;
  *noResult = injection.noResult;
  return true;
}

void HostSim::Impl::misuse() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  ++counters.misuse;
}

// Gives null for an index out of range. The pointer stays good after the lock is released and when
// more clips are added, because the vector holds unique_ptrs and its growth does not move the
// clips themselves.
Clip* HostSim::Impl::clip(int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return index >= 0 && index < int32_t(clips.size()) ? clips[size_t(index)].get() : nullptr;
}

// Converts a time given in units of 1/scale to the clip's own time scale, rounding down. Without a
// clip, or with a scale of 0, the value is only clamped to 32 bits.
int32_t HostSim::Impl::clipTime(const Clip* clip, int64_t value, uint32_t scale) {
  const uint32_t own = clip ? clip->timing.timeScale : scale;
  if (scale == 0 || own == scale) return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  const int64_t product = value * int64_t(own);
  // Integer division rounds towards zero, so negative products are turned around to round down as
  // well. With a clip scale of 24, value -1 at scale 1000 gives the product -24 and -((24 + 999) /
  // 1000) = -1, while value 1 gives 24 / 1000 = 0.
  int64_t t = product >= 0 ? product / scale : -((-product + scale - 1) / scale);
  return int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

// Gives the clip its own copy of the parameter list, with the input layer in front. Only the
// number of entries is compared, so a new template of the same length would go unnoticed; invoke
// clears the clips' lists after a successful parameter setup for that reason. The callers hold the
// mutex.
void HostSim::Impl::ensureParams(Clip& clip) {
  if (clip.params.size() == paramTemplate.size() + 1) return;
  clip.params.clear();
  clip.params.push_back(inputLayerParam());
  for (const RecordedParam& p : paramTemplate) clip.params.push_back(p);
}

int32_t HostSim::Impl::addClip(std::unique_ptr<Clip> clip) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Without a source the stored frames decide size, format and count. A clip with a source must
  // arrive with these already set.
  if (!clip->source) {
    clip->frameCount = int32_t(clip->frames.size());
    clip->width = clip->frames.empty() ? 0 : clip->frames[0].width();
    clip->height = clip->frames.empty() ? 0 : clip->frames[0].height();
    clip->format = clip->frames.empty() ? HostPixelFormat::argb8 : clip->frames[0].format();
  }
  clip->opaque.clear();
  // One flag per stored frame, in the same order; setClipFrame has to renew the flag when it
  // replaces a frame.
  for (const HostFrame& f : clip->frames) clip->opaque.push_back(f.opaque());
  // A step below 1 would give several frames the same time, and a scale of 0 cannot serve as a
  // divisor.
  clip->timing.timeStep = std::max(clip->timing.timeStep, 1);
  if (clip->timing.timeScale == 0) clip->timing.timeScale = 24;
  clip->layer.impl = this;
  // The size before the push is the index the clip is about to get, the same one returned below.
  clip->layer.clip = int32_t(clips.size());
  registerObject(&clip->layer, okLayer);
  clips.push_back(std::move(clip));
  return int32_t(clips.size()) - 1;
}

// A fresh output in the clip's layout. Every byte, padding included, gets the fill value, so
// pixels the effect leaves unwritten keep that value instead of leftover memory.
std::unique_ptr<OwnedWorld> HostSim::Impl::newOutput(const Clip& clip) {
  HostFrame frame(clip.width, clip.height, clip.format, clip.rowPadding, clip.bottomUp);
  frame.fillBytes(outputFill);
  return std::make_unique<OwnedWorld>(this, std::move(frame));
}

HostHandle HostSim::Impl::newHandle(int64_t size) {
  // Sizes from 0 to 4 GiB inclusive are accepted; anything else gives a null handle, as a failed
  // allocation does.
  if (size < 0 || size > (int64_t(1) << 32)) return nullptr;
  // A request for 0 bytes still allocates one, so that null can only mean failure. The record
  // keeps the size asked for.
  void* data = std::calloc(size_t(std::max<int64_t>(size, 1)), 1);
  if (!data) return nullptr;
  auto* record = new HandleRecord{data, size, this};
  std::lock_guard<std::recursive_mutex> lock(mutex);
  handles.insert(record);
  ++counters.handlesAllocated;
  registerObject(record, okHandle);
  // The handle is the record's own address. Code that follows the handle once, as setSequenceBytes
  // does, must arrive at the data, so the data pointer has to stay the record's first member.
  return reinterpret_cast<HostHandle>(record);
}

void HostSim::Impl::freeHandle(HostHandle handle, bool counted) {
  auto* record = reinterpret_cast<HandleRecord*>(handle);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The address is looked up before anything behind it is read, so a handle that is unknown or
    // was already freed does nothing. The counter of disposed handles then stays as it is too.
    if (!handles.count(record)) return;
    unregisterObject(record);
    handles.erase(record);
    if (counted) ++counters.handlesDisposed;
  }
  std::free(record->data);
  delete record;
}

// Runs one command in three steps: it gathers the state under the mutex, calls the effect without
// it, and takes it again to store the outcome. The effect works on a copy of the parameters held
// by the context; nothing here copies that back to the clip, and just the indices flagged as
// changed go into the log. A clip index out of range is allowed and gives a call without a clip.
int32_t HostSim::Impl::invoke(const Invocation& call, CallContext& context, uint32_t* flags2Out) {
  EffectEntryFunc function;
  InData in{};
  OutData out{};
  Clip* target = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    function = entry;
    target = clip(call.clip);
    context.impl = this;
    context.cmd = call.cmd;
    context.clipIndex = target ? call.clip : -1;
    context.time = call.time;
    context.field = call.field;
    if (target) {
      ensureParams(*target);
      context.params = target->params;
    } else {
      context.params.clear();
      context.params.push_back(inputLayerParam());
      for (const RecordedParam& p : paramTemplate) context.params.push_back(p);
    }
    // Emptied after the context has copied the old list, so that repeating the parameter setup
    // starts a new list instead of adding to the previous one.
    if (call.cmd == cmdParamsSetup) paramTemplate.clear();
    in.inter = interactCallbacks();
    in.utils = utilityCallbacks();
    in.effect_ref = reinterpret_cast<EffectRef>(&context);
    in.version = version;
    in.appl_id = applId;
    in.basic_suite = offerBasicSuite ? basicSuite() : nullptr;
    in.sequence_data = target ? target->sequence : nullptr;
    in.current_time = call.time;
    in.time_step = target ? target->timing.timeStep : 1;
    in.time_scale = target ? target->timing.timeScale : 24;
    in.total_time = target ? target->frameCount * target->timing.timeStep : 0;
    in.field = call.field;
    in.width = target ? target->width : 0;
    in.height = target ? target->height : 0;
    // Preset to the values going in, so an effect that leaves these fields alone keeps its
    // sequence data and flags.
    out.sequence_data = in.sequence_data;
    out.out_flags2 = call.flags2In;
  }
  // The pointers refer to elements of context.params, so that vector must not grow or shrink until
  // the call is over.
  context.paramPointers.clear();
  for (RecordedParam& p : context.params) {
    p.rebind();
    context.paramPointers.push_back(&p.def);
  }
  // The input pixels go into the context's copy of parameter 0 only, so the clip's list never
  // points at a frame that lives for one call.
  if (call.inputLayer) context.params[0].def.u.layer.world = *call.inputLayer;

  // The result when no entry point has been set. Such a command is still logged below.
  int32_t result = errInvalidCallback;
  if (function) {
    // The context's address is what the effect holds as effect_ref. It is registered for the
    // length of the call only, so a reference kept for longer is no longer a registered object.
    // The previous context is put back afterwards, which lets one command run inside another.
    registerObject(&context, okContext);
    CallContext* previous = currentContext();
    setCurrentContext(&context);
    result = function(call.cmd, &in, &out, context.paramPointers.data(), call.output, call.extra);
    setCurrentContext(previous);
    unregisterObject(&context);
  }

  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (flags2Out) *flags2Out = out.out_flags2;
  // The effect may replace or drop its sequence data in the sequence commands, so the handle is
  // taken back from them, even when they report an error. What other commands leave in this field
  // is ignored.
  if (target && call.cmd >= cmdSequenceSetup && call.cmd <= cmdSequenceSetdown) {
    target->sequence = out.sequence_data;
  }
  // Makes ensureParams build each clip's list again from the new template.
  if (call.cmd == cmdParamsSetup && result == errNone) {
    for (auto& c : clips) c->params.clear();
  }
  CommandRecord record;
  record.cmd = call.cmd;
  record.clip = context.clipIndex;
  record.time = call.time;
  record.result = result;
  record.myVersion = out.my_version;
  record.outFlags = out.out_flags;
  record.outFlags2 = out.out_flags2;
  record.numParams = out.num_params;
  // The message may fill its whole buffer without a terminating zero, so its length is bounded.
  record.returnMessage.assign(out.return_msg, strnlen(out.return_msg, kReturnMessageLength));
  for (size_t i = 0; i < context.params.size(); ++i) {
    if (context.params[i].def.uu.change_flags & kParamChangeFlagChanged) {
      record.changedParams.push_back(int32_t(i));
    }
  }
  // A full log loses its older half: at 65536 entries the first 32768 go. Dropping them in bulk
  // spares moving the whole vector for each new command.
  if (log.size() >= kMaxLogEntries) log.erase(log.begin(), log.begin() + kMaxLogEntries / 2);
  log.push_back(std::move(record));
  if (context.guidMixedIn) guids.push_back({context.clipIndex, call.time, context.guidBytes});
  return result;
}

// Asks the effect what it needs for one frame and keeps the answer as a session for smartRender.
// The request covers the whole frame of the clip.
int32_t HostSim::Impl::smartPreRender(int32_t clipIndex, int32_t time, int32_t field,
                                      PreRenderOutcome* outcome) {
  Clip* target = clip(clipIndex);
  if (!target) return errBadCallbackParam;
  CallContext context;
  context.session = std::make_shared<SmartSession>();
  PreRenderInput input{};
  input.output_request.rect = {0, 0, target->width, target->height};
  input.output_request.field = field;
  input.output_request.channel_mask = 0xF;
  input.bitdepth = bitDepth(target->format);
  PreRenderOutput output{};
  PreRenderExtra extra{&input, &output, preRenderCallbacks(offerGuidMixIn)};
  Invocation call;
  call.cmd = cmdSmartPreRender;
  call.clip = clipIndex;
  call.time = time;
  call.field = field;
  call.extra = &extra;
  const int32_t result = invoke(call, context);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  context.session->preRenderData = output.pre_render_data;
  // Stored whatever the result was, so a caller that gives up after an error has to erase it, as
  // renderSmart does. A second pre-render for the same time and field replaces the first session.
  target->sessions[{time, field}] = context.session;
  if (outcome) {
    outcome->result = result;
    outcome->resultRect = output.result_rect;
    outcome->maxResultRect = output.max_result_rect;
    outcome->solid = output.solid;
    outcome->checkoutTimes.clear();
    // The list is indexed by checkout id, with -1 for ids that were not used. Checkouts 0 and 2 at
    // times 10 and 30 give 10, -1, 30. Ids outside 0 to 4096 are left out, which keeps an odd id
    // from making the list huge.
    for (const auto& [id, checkout] : context.session->checkouts) {
      if (id < 0 || id > 4096) continue;
      if (outcome->checkoutTimes.size() <= size_t(id)) outcome->checkoutTimes.resize(size_t(id) + 1, -1);
      outcome->checkoutTimes[size_t(id)] = checkout.time;
    }
    outcome->guidBytes = context.guidBytes;
  }
  return result;
}

// Renders one frame with the session its pre-render left. If there is none, the effect is called
// with a new session that has no checkouts.
int32_t HostSim::Impl::smartRender(int32_t clipIndex, int32_t time, int32_t field, std::string* missing) {
  Clip* target = clip(clipIndex);
  if (!target) return errBadCallbackParam;
  CallContext context;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = target->sessions.find({time, field});
    if (it != target->sessions.end()) {
      // The shared pointer is copied before the entry is erased, which keeps the session alive for
      // this render. Erasing it means that each pre-render serves one render only.
      context.session = it->second;
      target->sessions.erase(it);
    } else {
      context.session = std::make_shared<SmartSession>();
    }
    context.output = newOutput(*target);
  }
  SmartRenderInput input{};
  input.bitdepth = bitDepth(target->format);
  input.pre_render_data = context.session->preRenderData;
  SmartRenderExtra extra{&input, smartRenderCallbacks()};
  Invocation call;
  call.cmd = cmdSmartRender;
  call.clip = clipIndex;
  call.time = time;
  call.field = field;
  call.extra = &extra;
  const int32_t result = invoke(call, context);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The pre-render named every frame the render uses; one it did not take
  // the pixels of now may still be in use from an earlier render (where a
  // frame that was not given may have been made up), so it must be one the
  // host can give as well.
  for (const auto& [id, checkout] : context.session->checkouts) {
    // One missing frame is enough for the report, and a reason noted during the call itself takes
    // precedence.
    if (!context.missing.empty()) break;
    if (checkout.pixels) continue;
    const int32_t index = frameIndex(*target, checkout.time);
    const FrameView view = inputFrame(*target, index, true);
    if (!view.frame) context.missing = notGiven(index, view.why);
  }
  if (missing) *missing = context.missing;
  // An effect that never asked for the output has written nothing worth keeping. The kept copy is
  // tight and top-down, whatever layout the effect was given.
  if (context.outputCheckedOut && keepOutputs) {
    target->outputs[{time, field}] = context.output->frame.converted(target->format);
  }
  return result;
}

// Renders one frame with a single command that gets its input and output worlds directly, without
// a session. Both worlds live until the effect has returned.
int32_t HostSim::Impl::renderPlain(int32_t clipIndex, int32_t time, int32_t field, std::string* missing) {
  Clip* target = clip(clipIndex);
  if (!target) return errBadCallbackParam;
  CallContext context;
  std::unique_ptr<OwnedWorld> input;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    HostFrame frame = deliver(*target, time, missing);
    // Without an input frame the effect is not called, so nothing is logged. The host's own lack
    // of memory is told apart from a frame that cannot be given.
    if (frame.empty()) return outOfMemory ? errOutOfMemory : kFrameUnavailable;
    input = std::make_unique<OwnedWorld>(this, std::move(frame));
    ++target->fetches[time].inputLayers;
    context.output = newOutput(*target);
  }
  Invocation call;
  call.cmd = cmdRender;
  call.clip = clipIndex;
  call.time = time;
  call.field = field;
  call.output = &context.output->world;
  call.inputLayer = &input->world;
  const int32_t result = invoke(call, context);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (missing) *missing = context.missing;
  // Kept whatever the result was, unlike a smart render's output, which also has to have been
  // checked out.
  if (keepOutputs) target->outputs[{time, field}] = context.output->frame.converted(target->format);
  return result;
}

// ---- HostSim

HostSim::HostSim() : impl_(std::make_unique<Impl>()) {}
HostSim::~HostSim() = default;

bool HostSim::loadPlugin(const std::string& path, std::string* error) {
  // Clears any older error, so that the message read after a failed dlopen belongs to that call.
  dlerror();
  // Kept loaded for the life of the process: the effect's threads and
  // singletons may outlive any one host.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (error) {
      const char* why = dlerror();
      *error = "Cannot load the plug-in \"" + path + "\": " + (why ? why : "unknown error");
    }
    return false;
  }
  void* symbol = dlsym(library, kEntryPointName);
  if (!symbol) {
    if (error) *error = "The plug-in \"" + path + "\" has no " + kEntryPointName;
    return false;
  }
  EffectEntryFunc function;
  static_assert(sizeof(function) == sizeof(symbol));
  // Copies the bits of the pointer, because C++ does not promise a cast from an object pointer to
  // a function pointer. The assertion above makes sure that both have the same size.
  std::memcpy(&function, &symbol, sizeof(function));
  setEntryPoint(function);
  return true;
}

void HostSim::setEntryPoint(EffectEntryFunc entry) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->entry = entry;
}

EffectEntryFunc HostSim::entryPoint() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->entry;
}

void HostSim::setHostId(uint32_t applId) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->applId = applId;
}

uint32_t HostSim::hostId() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->applId;
}

void HostSim::setApiVersion(int16_t major, int16_t minor) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->version = {major, minor};
}

EffectApiVersion HostSim::apiVersion() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->version;
}

// Read by invoke for each command, so a change applies from the next command on, not to one
// already running.
void HostSim::setOfferBasicSuite(bool offer) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->offerBasicSuite = offer;
}

void HostSim::setOfferGuidMixIn(bool offer) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->offerGuidMixIn = offer;
}

void HostSim::setOutputFill(uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->outputFill = value;
}

// Looked at when a render ends. Turning it off keeps outputs stored earlier, which stay until they
// are taken.
void HostSim::setKeepOutputs(bool keep) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->keepOutputs = keep;
}

int32_t HostSim::addGeneratedClip(const GeneratedClipSettings& settings) {
  auto clip = std::make_unique<Clip>();
  clip->source = std::make_unique<GeneratedSource>(settings);
  // Count, size and format are set here because addClip works them out only for clips without a
  // source.
  clip->frameCount = std::max(settings.frames, 1);
  clip->width = std::max(settings.width, 1);
  clip->height = std::max(settings.height, 1);
  clip->format = settings.format;
  clip->timing = {settings.timeStep, settings.timeScale};
  return impl_->addClip(std::move(clip));
}

// Gives -1 and adds nothing if the list or its first frame is empty, or if the frames differ in
// size or format.
int32_t HostSim::addFrameClip(std::vector<HostFrame> frames, const ClipTiming& timing) {
  if (frames.empty() || frames[0].empty()) return -1;
  for (const HostFrame& f : frames) {
    if (f.width() != frames[0].width() || f.height() != frames[0].height() ||
        f.format() != frames[0].format()) {
      return -1;
    }
  }
  auto clip = std::make_unique<Clip>();
  // Frames already tight and top-down are taken as they are, so that a clip
  // never holds its frames twice.
  for (HostFrame& f : frames) {
    // The comparison with the signed row distance rules out padding and bottom-up order in one go.
    // A 16-bit frame 10 wide is tight at 80 bytes; 96 (padded) and -80 (bottom-up) both fail and
    // are copied into a tight frame.
    const bool tight = f.rowbytes() == f.width() * hostPixelBytes(f.format());
    clip->frames.push_back(tight ? std::move(f) : f.converted(f.format()));
  }
  clip->timing = timing;
  return impl_->addClip(std::move(clip));
}

int32_t HostSim::addImageFilesClip(const std::vector<std::string>& paths, HostPixelFormat format,
                                   std::string* error, const ClipTiming& timing) {
  if (paths.empty()) {
    if (error) *error = "No image files given";
    return -1;
  }
  // The headers now, for the size; the pixels when the effect asks for them.
  int32_t width = 0, height = 0;
  for (const std::string& path : paths) {
    int32_t w = 0, h = 0, bits = 0;
    if (!FrameFiles::probe(path, &w, &h, &bits, error)) return -1;
    // A width of 0 means that no image has been measured yet. The first one sets the size that all
    // later ones must match.
    if (width == 0) {
      width = w;
      height = h;
    } else if (w != width || h != height) {
      if (error) *error = "The image \"" + path + "\" differs in size from the first image";
      return -1;
    }
  }
  return impl_->addFileClip(paths, format, width, height, timing);
}

// Takes the size its callers know from the image headers and does no checks of its own. The number
// of paths becomes the number of frames.
int32_t HostSim::Impl::addFileClip(const std::vector<std::string>& paths, HostPixelFormat format, int32_t width,
                                   int32_t height, const ClipTiming& timing) {
  auto clip = std::make_unique<Clip>();
  clip->source = std::make_unique<FileSource>(paths, format, width, height);
  clip->frameCount = int32_t(paths.size());
  clip->width = width;
  clip->height = height;
  clip->format = format;
  clip->timing = timing;
  return addClip(std::move(clip));
}

int32_t HostSim::addImageFolderClip(const std::string& folder, HostPixelFormat format,
                                    std::string* error, const ClipTiming& timing) {
  std::vector<FrameFileInfo> frames;
  if (!FrameFiles::listFrames(folder, &frames, error)) return -1;
  return addListedFramesClip(frames, format, timing);
}

int32_t HostSim::addListedFramesClip(const std::vector<FrameFileInfo>& frames, HostPixelFormat format,
                                     const ClipTiming& timing) {
  // Tested first because the size is read from the first entry below.
  if (frames.empty()) return -1;
  std::vector<std::string> paths;
  for (const FrameFileInfo& f : frames) paths.push_back(f.path);
  // The listing read every header already.
  return impl_->addFileClip(paths, format, frames[0].width, frames[0].height, timing);
}

int32_t HostSim::clipCount() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return int32_t(impl_->clips.size());
}

// An unknown clip counts 0 frames, which is how renderClip comes to return an empty report for it.
int32_t HostSim::clipFrameCount(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->frameCount : 0;
}

ClipTiming HostSim::clipTiming(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->timing : ClipTiming{};
}

// In units of the clip's time scale: 48 frames with a step of 2 last 96 units.
int32_t HostSim::clipTotalTime(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->frameCount * c->timing.timeStep : 0;
}

int32_t HostSim::clipWidth(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->width : 0;
}

int32_t HostSim::clipHeight(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->height : 0;
}

HostPixelFormat HostSim::clipFormat(int32_t clip) const {
  const Clip* c = impl_->clip(clip);
  return c ? c->format : HostPixelFormat::argb8;
}

// The view only points at a frame the host holds, so the mutex stays locked until the copy is
// made. The copy is tight and top-down, and it is empty if the clip or frame cannot be given.
HostFrame HostSim::clipFrame(int32_t clip, int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c) return {};
  const Impl::FrameView view = impl_->inputFrame(*c, index);
  return view.frame ? view.frame->converted(c->format) : HostFrame{};
}

HostFrame HostSim::cleanFrame(int32_t clip, int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c) return {};
  const Impl::FrameView view = impl_->inputFrame(*c, index, false, true);
  if (!view.frame || !view.clean) return {};
  return view.clean->converted(c->format);
}

// Ignores an unknown clip, an index out of range and a frame of another size without telling the
// caller. Another pixel format is accepted and converted to the clip's.
void HostSim::setClipFrame(int32_t clip, int32_t index, const HostFrame& frame) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c || index < 0 || index >= c->frameCount) return;
  if (frame.width() != c->width || frame.height() != c->height) return;
  // A clip with a source has no stored frames to overwrite, so the new frame is kept beside the
  // source under its index.
  if (c->source) {
    c->replaced[index] = frame.converted(c->format);
    return;
  }
  c->frames[size_t(index)] = frame.converted(c->format);
  c->opaque[size_t(index)] = c->frames[size_t(index)].opaque();
}

// Newly made outputs follow the new layout, while outputs already kept are tight copies and do not
// change.
void HostSim::setClipLayout(int32_t clip, int32_t rowPadding, bool bottomUp) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (Clip* c = impl_->clip(clip)) {
    c->rowPadding = std::max(rowPadding, 0);
    c->bottomUp = bottomUp;
  }
}

void HostSim::setOtherEffectAbove(int32_t clip, bool above) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (Clip* c = impl_->clip(clip)) c->otherEffectAbove = above;
}

int32_t HostSim::frameIndexAt(int32_t clip, int32_t time) const {
  const Clip* c = impl_->clip(clip);
  return c ? impl_->frameIndex(*c, time) : 0;
}

// The three rendering commands need data built around them, so without extra they go through the
// functions that prepare it. With extra given, they are sent as they stand, and the caller answers
// for the contents.
int32_t HostSim::call(int32_t cmd, int32_t clip, int32_t time, void* extra) {
  if (cmd == cmdSmartPreRender && !extra) return impl_->smartPreRender(clip, time, 0, nullptr);
  if (cmd == cmdSmartRender && !extra) return impl_->smartRender(clip, time, 0);
  if (cmd == cmdRender && !extra) return impl_->renderPlain(clip, time, 0);
  CallContext context;
  Impl::Invocation invocation;
  invocation.cmd = cmd;
  invocation.clip = clip;
  invocation.time = time;
  invocation.extra = extra;
  return impl_->invoke(invocation, context);
}

int32_t HostSim::about() { return call(cmdAbout); }
int32_t HostSim::globalSetup() { return call(cmdGlobalSetup); }
int32_t HostSim::globalSetdown() { return call(cmdGlobalSetdown); }
int32_t HostSim::paramsSetup() { return call(cmdParamsSetup); }
int32_t HostSim::sequenceSetup(int32_t clip) { return call(cmdSequenceSetup, clip); }
int32_t HostSim::sequenceResetup(int32_t clip) { return call(cmdSequenceResetup, clip); }
int32_t HostSim::sequenceFlatten(int32_t clip) { return call(cmdSequenceFlatten, clip); }
int32_t HostSim::sequenceSetdown(int32_t clip) { return call(cmdSequenceSetdown, clip); }
int32_t HostSim::doDialog(int32_t clip, int32_t time) { return call(cmdDoDialog, clip, time); }

int32_t HostSim::userChangedParam(int32_t clip, int32_t index, int32_t time) {
  // Lives on this stack frame, so the effect may use it only until the command returns.
  UserChangedParamExtra extra{index};
  return call(cmdUserChangedParam, clip, time, &extra);
}

int32_t HostSim::updateParamsUi(int32_t clip, int32_t time) {
  return call(cmdUpdateParamsUi, clip, time);
}

int32_t HostSim::queryDynamicFlags(int32_t clip, uint32_t flags2In, uint32_t* flags2Out) {
  CallContext context;
  Impl::Invocation invocation;
  invocation.cmd = cmdQueryDynamicFlags;
  invocation.clip = clip;
  invocation.flags2In = flags2In;
  // Starts as the input flags, and invoke presets the effect's output field with them too. An
  // effect that does not answer therefore leaves them unchanged.
  uint32_t flags = flags2In;
  const int32_t result = impl_->invoke(invocation, context, &flags);
  if (flags2Out) *flags2Out = flags;
  return result;
}

int32_t HostSim::smartPreRender(int32_t clip, int32_t time, PreRenderOutcome* outcome,
                                int32_t field) {
  return impl_->smartPreRender(clip, time, field, outcome);
}

int32_t HostSim::smartRender(int32_t clip, int32_t time, int32_t field) {
  return impl_->smartRender(clip, time, field);
}

int32_t HostSim::renderSmart(int32_t clip, int32_t time, int32_t field) {
  return impl_->renderSmart(clip, time, field, nullptr);
}

int32_t HostSim::Impl::renderSmart(int32_t clipIndex, int32_t time, int32_t field, std::string* missing) {
  const int32_t pre = smartPreRender(clipIndex, time, field, nullptr);
  if (pre != errNone) {
    // The host does not render after a failed pre-render.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The failed pre-render has stored its session all the same. Left in place, a later
    // smartRender for this time and field would pick it up.
    if (Clip* c = clip(clipIndex)) c->sessions.erase({time, field});
    return pre;
  }
  return smartRender(clipIndex, time, field, missing);
}

int32_t HostSim::renderPlain(int32_t clip, int32_t time, int32_t field) {
  return impl_->renderPlain(clip, time, field);
}

// Makes room in the clip's cache and starts reading the frames a render is about to need. It
// narrows the range in the same way as renderClip, so both speak of the same frames.
void HostSim::readAheadFor(int32_t clip, const ClipRenderOptions& options) {
  const int32_t frames = clipFrameCount(clip);
  const int32_t first = std::clamp(options.firstFrame, 0, frames);
  // A negative count means up to the end of the clip. With 100 frames, starting at 90 and asking
  // for 20 gives 10.
  const int32_t count =
      options.frameCount < 0 ? frames - first : std::min(options.frameCount, frames - first);
  Clip* source = impl_->clip(clip);
  if (count <= 0 || !source) return;
  const int32_t threads = std::clamp(options.threads, 1, 64);
  // Each thread renders another frame; its neighbours overlap the others'.
  // The frames after those asked for are read ahead, one per thread and two more.
  const int32_t ahead = threads + 2;
  {
    std::lock_guard<std::mutex> lock(source->cache->mutex);
    // The capacity only grows, so a render with fewer threads does not shrink it. With 4 threads,
    // 6 frames are read ahead and the cache has room for at least 12 + 8 + 6 = 26.
    source->cache->capacity = std::max(source->cache->capacity, size_t(12 + 2 * threads + ahead));
  }
  impl_->startReadAhead(*source, first, first + count, ahead);
}

// Renders a range of frames with a pool of threads that draw frame numbers from one shared
// counter. Frames may finish in any order, but each result goes to the place of its own frame. The
// call returns only after all threads have been joined.
ClipRenderReport HostSim::renderClip(int32_t clip, const ClipRenderOptions& options) {
  ClipRenderReport report;
  const int32_t frames = clipFrameCount(clip);
  const int32_t first = std::clamp(options.firstFrame, 0, frames);
  const int32_t count =
      options.frameCount < 0 ? frames - first : std::min(options.frameCount, frames - first);
  if (count <= 0) return report;
  const int32_t step = clipTiming(clip).timeStep;
  const int32_t threads = std::clamp(options.threads, 1, 64);
  Clip* source = impl_->clip(clip);
  readAheadFor(clip, options);
  // Sized before any thread starts, since the threads keep references to elements. An index is
  // handed out once, so each element has a single writer.
  report.results.assign(size_t(count), 0);
  report.rendered.assign(size_t(count), 0);
  report.missing.assign(size_t(count), std::string());
  std::atomic<int32_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex progressMutex;
  auto work = [&] {
    for (;;) {
      if (stopped) return;
      {
        // The same mutex guards the stop and progress callbacks, so the caller's code is never
        // entered by two render threads at once.
        std::lock_guard<std::mutex> lock(progressMutex);
        if (options.stop && options.stop()) stopped = true;
      }
      // Once stopped, no further index is drawn and count itself leads to the exit below. Frames
      // already being rendered are finished and reported.
      const int32_t i = stopped ? count : next.fetch_add(1);
      if (i >= count) return;
      // With first 10, i 3 and a step of 2, frame 13 is rendered at time 26.
      const int32_t time = (first + i) * step;
      int32_t result = errNone;
      std::string& missing = report.missing[size_t(i)];
      // An allocation of the host that fails ends the render, never the
      // process (the exception would leave this thread).
      try {
        result = options.smart ? impl_->renderSmart(clip, time, options.field, &missing)
                               : impl_->renderPlain(clip, time, options.field, &missing);
      } catch (const std::bad_alloc&) {
        result = errOutOfMemory;
        std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
        impl_->outOfMemory = true;
      }
      report.results[size_t(i)] = result;
      report.rendered[size_t(i)] = 1;
      // An effect can report lack of memory for one frame without ending the render. It ends only
      // if the host's own flag is set as well.
      if (result == errOutOfMemory && outOfMemory()) stopped = true;
      if (options.progress) {
        std::lock_guard<std::mutex> lock(progressMutex);
        // The caller's handling of the frame may run out of memory too.
        try {
          options.progress(first + i, result, missing);
        } catch (const std::bad_alloc&) {
          stopped = true;
          std::lock_guard<std::recursive_mutex> hold(impl_->mutex);
          impl_->outOfMemory = true;
        }
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    // Starts at 1 because the calling thread does a share of the work itself; with one thread the
    // pool stays empty.
    for (int32_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {
    // A render thread the system cannot start (no memory, no more threads)
    // ends the render as the host's memory running out does; the threads
    // already started stop after their frame and are joined.
    stopped = true;
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->outOfMemory = true;
  }
  // Returns at once if starting the pool failed, as stopped is already set then.
  work();
  for (std::thread& t : pool) t.join();
  // Comes after the joins, when no render thread can still be waiting for a frame.
  if (source) impl_->stopReadAhead(*source);
  for (int32_t i = 0; i < count; ++i) {
    // Frames a stop left out are not counted. The loop runs in frame order, so firstError belongs
    // to the lowest failed frame, not to the one that failed first in time.
    if (!report.rendered[size_t(i)]) continue;
    ++report.framesRendered;
    if (report.firstError == errNone) report.firstError = report.results[size_t(i)];
  }
  return report;
}

// Copies the kept output and leaves it in place, so it can be asked for again. A null frame just
// tests whether there is one.
bool HostSim::outputFrame(int32_t clip, int32_t time, HostFrame* frame, int32_t field) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  if (!c) return false;
  auto it = c->outputs.find({time, field});
  if (it == c->outputs.end()) return false;
  if (frame) *frame = it->second;
  return true;
}

// Moves the pixels out instead of copying them and forgets the entry, which keeps memory down in
// long renders. A second call for the same frame gives false until it is rendered again, and a
// null frame discards the output.
bool HostSim::takeOutputFrame(int32_t clip, int32_t time, HostFrame* frame, int32_t field) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c) return false;
  auto it = c->outputs.find({time, field});
  if (it == c->outputs.end()) return false;
  if (frame) *frame = std::move(it->second);
  c->outputs.erase(it);
  return true;
}

std::string HostSim::clipError(int32_t clip) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  return c ? c->sourceError : std::string();
}

double HostSim::frameSourceSeconds() const { return double(impl_->sourceNanoseconds.load()) * 1e-9; }

double HostSim::frameWaitSeconds() const { return double(impl_->waitNanoseconds.load()) * 1e-9; }

bool HostSim::outOfMemory() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->outOfMemory;
}

HostHandle HostSim::sequenceHandle(int32_t clip) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  return c ? c->sequence : nullptr;
}

std::vector<uint8_t> HostSim::sequenceBytes(int32_t clip) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  // The sequence pointer comes back from the effect as it is, so it is checked to be a registered
  // handle before it is read as a record.
  if (!c || !c->sequence || !isObject(c->sequence, okHandle)) return {};
  const auto* record = reinterpret_cast<const HandleRecord*>(c->sequence);
  const auto* p = static_cast<const uint8_t*>(record->data);
  return std::vector<uint8_t>(p, p + record->size);
}

void HostSim::setSequenceBytes(int32_t clip, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c) return;
  // The old handle counts as disposed and newHandle counts the new one as allocated, so replacing
  // the data leaves the totals in balance. Empty bytes still give a handle, with size 0.
  if (c->sequence && isObject(c->sequence, okHandle)) impl_->freeHandle(c->sequence, true);
  c->sequence = impl_->newHandle(int64_t(bytes.size()));
  if (c->sequence && !bytes.empty()) std::memcpy(*c->sequence, bytes.data(), bytes.size());
}

// Flattens each clip that has sequence data, collects the bytes and writes them to one file. With
// resetup off, the clips are left in their flattened state.
bool HostSim::saveProject(const std::string& path, std::string* error, bool resetup) {
  ProjectFile project;
  for (int32_t i = 0; i < clipCount(); ++i) {
    if (!sequenceHandle(i)) continue;
    const int32_t result = sequenceFlatten(i);
    if (result != errNone) {
      if (error) *error = "Flattening clip " + std::to_string(i) + " failed with " +
                          std::to_string(result);
      // The clips flattened so far get their run-time states back.
      if (resetup) {
        for (const ProjectFile::Entry& entry : project.entries) sequenceResetup(entry.clip);
      }
      return false;
    }
    // Read after the flatten command, because that command may have put another handle in place of
    // the old one. The clip that failed to flatten never gets here and so is not set up again
    // above.
    project.entries.push_back({i, sequenceBytes(i)});
  }
  const bool written = project.write(path, error);
  // Runs even if the writing failed, so that the clips can be used further either way.
  if (resetup) {
    for (const ProjectFile::Entry& entry : project.entries) sequenceResetup(entry.clip);
  }
  return written;
}

bool HostSim::loadProject(const std::string& path, std::string* error, bool resetup) {
  ProjectFile project;
  if (!project.read(path, error)) return false;
  // All entries are checked before the first clip is touched, so a project that does not fit
  // leaves the present state as it was.
  for (const ProjectFile::Entry& entry : project.entries) {
    if (entry.clip >= clipCount()) {
      if (error) *error = "The project names clip " + std::to_string(entry.clip) +
                          ", which does not exist";
      return false;
    }
  }
  for (const ProjectFile::Entry& entry : project.entries) {
    // The order matters: the effect first releases its present state, then the saved bytes take
    // its place, and only then does the effect build its state from them.
    if (sequenceHandle(entry.clip)) sequenceSetdown(entry.clip);
    setSequenceBytes(entry.clip, entry.bytes);
    if (resetup) sequenceResetup(entry.clip);
  }
  return true;
}

std::vector<RecordedParam> HostSim::addedParams() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->paramTemplate;
}

RecordedParam HostSim::currentParam(int32_t clip, int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Clip* c = impl_->clip(clip);
  if (!c) return {};
  // The clip may not have its list yet, for example right after a parameter setup. Index 0 is the
  // input layer, so the first added parameter is at 1.
  impl_->ensureParams(*c);
  if (index < 0 || index >= int32_t(c->params.size())) return {};
  return c->params[size_t(index)];
}

std::vector<ParamUiUpdate> HostSim::paramUiUpdates() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->uiUpdates;
}

void HostSim::clearParamUiUpdates() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->uiUpdates.clear();
}

std::vector<CommandRecord> HostSim::commandLog() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->log;
}

CommandRecord HostSim::lastCommand() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->log.empty() ? CommandRecord{} : impl_->log.back();
}

void HostSim::clearCommandLog() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->log.clear();
}

std::vector<GuidMixInRecord> HostSim::guidMixIns() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->guids;
}

std::string HostSim::registeredName() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->registeredName;
}

AegpPluginId HostSim::pluginId() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->pluginId;
}

// Replaces an earlier injection for the callback, together with what was left of its skip and
// times. The call count goes on from where it was.
void HostSim::inject(HostCallback callback, const HostInjection& injection) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const auto i = size_t(callback);
  if (i >= impl_->injections.size()) return;
  impl_->injections[i].active = true;
  impl_->injections[i].injection = injection;
}

void HostSim::clearInjection(HostCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const auto i = size_t(callback);
  if (i < impl_->injections.size()) impl_->injections[i] = {};
}

void HostSim::refuseSuite(const std::string& name, int32_t version, int32_t times) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  // Refusals of acquiring and of releasing share one record per name and version, so setting one
  // leaves the other as it was.
  impl_->refusals[{name, version}].acquireTimes = times;
}

void HostSim::refuseSuiteRelease(const std::string& name, int32_t version, int32_t times) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->refusals[{name, version}].releaseTimes = times;
}

// Ends the injections and the suite refusals alike, but leaves the call counts alone.
void HostSim::clearInjections() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  for (auto& injection : impl_->injections) injection = {};
  impl_->refusals.clear();
}

int64_t HostSim::callCount(HostCallback callback) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const auto i = size_t(callback);
  return i < impl_->calls.size() ? impl_->calls[i] : 0;
}

BalanceCounters HostSim::counters() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  BalanceCounters c = impl_->counters;
  // Worked out on the copy at each query, since clips gain and lose sequence data all the time. A
  // pointer that is not among the live handles does not count as held.
  c.handlesHeld = 0;
  for (const auto& clip : impl_->clips) {
    if (clip->sequence && impl_->handles.count(reinterpret_cast<HandleRecord*>(clip->sequence))) {
      ++c.handlesHeld;
    }
  }
  return c;
}

std::vector<std::string> HostSim::unreleasedSuites() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& [key, count] : impl_->suitesOutstanding) {
    if (count > 0) names.push_back(key.first + "/" + std::to_string(key.second));
  }
  return names;
}

// Compares what the effect took with what it gave back. All differences are gathered into one
// text, and an empty text means balance. The counters and the suites are read under separate
// locks, so the answer is exact only while no command is running.
bool HostSim::balanced(std::string* why) const {
  const BalanceCounters c = counters();
  std::string text;
  auto check = [&](int64_t taken, int64_t given, const char* what) {
    if (taken != given) {
      text += std::string(what) + ": " + std::to_string(taken) + " taken, " +
              std::to_string(given) + " given back; ";
    }
  };
  check(c.suitesAcquired, c.suitesReleased, "suites");
  check(c.paramCheckouts, c.paramCheckins, "parameter checkouts");
  check(c.layerPixelCheckouts, c.layerPixelCheckins, "layer pixel checkouts");
  // A handle kept as sequence data is still in use and not lost. With 5 allocated, 3 disposed and
  // 2 held by clips, 3 + 2 = 5 balances.
  check(c.handlesAllocated, c.handlesDisposed + c.handlesHeld, "handles (held ones count as given)");
  check(c.effectHandlesCreated, c.effectHandlesDisposed, "effect handles");
  check(c.renderOptionsCreated, c.renderOptionsDisposed, "render options");
  check(c.receiptsCheckedOut, c.receiptsCheckedIn, "frame receipts");
  if (c.misuse != 0) text += "misuse: " + std::to_string(c.misuse) + "; ";
  for (const std::string& s : unreleasedSuites()) text += "unreleased " + s + "; ";
  if (why) *why = text;
  return text.empty();
}

FetchCounts HostSim::fetchCounts(int32_t clip, int32_t time) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  if (!c) return {};
  // Looked up with find, so asking about a time without fetches does not add an entry to the map.
  auto it = c->fetches.find(time);
  return it == c->fetches.end() ? FetchCounts{} : it->second;
}

// Returns a copy made under the mutex, so the caller can walk through it while renders go on
// counting.
std::map<int32_t, FetchCounts> HostSim::allFetchCounts(int32_t clip) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const Clip* c = impl_->clip(clip);
  return c ? c->fetches : std::map<int32_t, FetchCounts>{};
}

void HostSim::resetFetchCounts() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  for (auto& c : impl_->clips) c->fetches.clear();
}
