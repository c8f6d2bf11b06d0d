#pragma once
// Inside the stand-in host: the host objects handed to the effect (call
// contexts, worlds, handles, AEGP effects, layers, render options, receipts),
// a process-wide registry that validates every pointer the effect hands back,
// and HostSim::Impl with the shared state behind one lock.
#include "tools/hostsim/host_sim.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hostsim {

enum ObjectKind : int32_t {
  okContext = 1,
  okWorld,
  okHandle,
  okEffect,
  okLayer,
  okOptions,
  okReceipt,
  okAegpWorld,
};

// Live host objects by address, so that a stale or foreign pointer from the
// effect is refused instead of followed.
void registerObject(const void* object, ObjectKind kind);
void unregisterObject(const void* object);
bool isObject(const void* object, ObjectKind kind);

struct Clip;
struct CallContext;

// Bookkeeping of a world handed to the effect (EffectWorld::host_private).
struct WorldRecord {
  HostSim::Impl* impl = nullptr;
  HostPixelFormat format = HostPixelFormat::argb8;
};

// A frame handed out as an effect world.
struct OwnedWorld {
  OwnedWorld(HostSim::Impl* impl, HostFrame frame);
  ~OwnedWorld();
  OwnedWorld(const OwnedWorld&) = delete;
  OwnedWorld& operator=(const OwnedWorld&) = delete;

  HostFrame frame;
  WorldRecord record;
  EffectWorld world{};
};

struct HandleRecord {
  void* data = nullptr;  // first member: a HostHandle is the record's address
  int64_t size = 0;
  HostSim::Impl* impl = nullptr;
};

struct LayerRecord {
  HostSim::Impl* impl = nullptr;
  int32_t clip = -1;
};

struct EffectRecord {
  HostSim::Impl* impl = nullptr;
  int32_t clip = -1;
  AegpInstalledEffectKey key = 0;
};

struct OptionsRecord {
  HostSim::Impl* impl = nullptr;
  int32_t clip = -1;
  int32_t time = 0;  // clip time units
};

struct ReceiptRecord;
struct AegpWorldRecord {
  ReceiptRecord* receipt = nullptr;
  int32_t type = awtNone;
};

struct ReceiptRecord {
  HostSim::Impl* impl = nullptr;
  int32_t clip = -1;
  std::unique_ptr<OwnedWorld> pixels;  // null for a world of type none
  AegpWorldRecord world;
};

// One layer checkout of a smart pre-render, kept for the smart render.
struct SmartCheckout {
  int32_t time = 0;
  std::unique_ptr<OwnedWorld> pixels;
  int32_t outstanding = 0;
};

struct SmartSession {
  std::map<int32_t, SmartCheckout> checkouts;
  void* preRenderData = nullptr;
};

// Installed-effect keys the host reports.
inline constexpr AegpInstalledEffectKey kThisEffectKey = 1001;
inline constexpr AegpInstalledEffectKey kOtherEffectKey = 2002;
// The identifier the host gives at registration.
inline constexpr AegpPluginId kPluginIdGiven = 7411;

// Where the frames of a clip that holds no frames come from: generated or
// read when the effect first asks for them.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The input frame at index in the clip's format and, where the source has
  // one and clean is given, the clean frame; false with the reason.
  virtual bool load(int32_t index, HostFrame* frame, HostFrame* clean, std::string* error) = 0;
};

// A frame of a source, kept while renders near it may ask for it again.
struct CachedFrame {
  HostFrame frame;
  HostFrame clean;  // empty where the source has none
};

// The frames of a source kept in memory, and the reading ahead of a render:
// while a range renders, a thread of its own makes or reads the frames after
// the highest one the effect asked for, a few at a time, so that the effect
// does not wait for them. Frames are kept while renders near them may ask
// for them again; the frame farthest behind goes first, never one read ahead.
struct FrameCache {
  std::mutex mutex;  // guards what follows, up to sourceMutex
  std::condition_variable changed;
  std::map<int32_t, std::shared_ptr<const CachedFrame>> frames;
  std::map<int32_t, std::string> failed;  // frames read ahead that did not load, and why
  std::set<int32_t> loading;
  size_t capacity = 14;
  int32_t highest = -1;  // the highest frame delivered so far
  // Reading ahead: frames aheadNext to aheadEnd - 1, at most aheadFrames past highest.
  int32_t aheadNext = 0;
  int32_t aheadEnd = 0;
  int32_t aheadFrames = 0;
  bool aheadStop = false;
  std::thread aheadThread;
  // One load from the source at a time (a generated clip's noise is one stream).
  std::mutex sourceMutex;

  ~FrameCache();
};

// The host could not produce a frame the effect asked for (a file that does
// not read, or no memory for it).
inline constexpr int32_t kFrameUnavailable = errInternalStructDamaged;

struct Clip {
  std::vector<HostFrame> frames;  // the frames of a clip of given frames
  std::vector<bool> opaque;  // per held frame, for the pre-render's "solid" (kept with frames)
  int32_t frameCount = 0;
  std::unique_ptr<FrameSource> source;  // null: the clip holds its frames
  std::unique_ptr<FrameCache> cache = std::make_unique<FrameCache>();  // frames of the source
  std::map<int32_t, HostFrame> replaced;  // frames of a source clip set by setClipFrame
  std::string sourceError;  // the first frame the source could not give, and why
  ClipTiming timing;
  int32_t width = 0;
  int32_t height = 0;
  HostPixelFormat format = HostPixelFormat::argb8;
  int32_t rowPadding = 0;
  bool bottomUp = false;
  bool otherEffectAbove = false;
  HostHandle sequence = nullptr;
  std::vector<RecordedParam> params;  // index 0 the input layer
  std::map<int32_t, FetchCounts> fetches;
  std::map<std::pair<int32_t, int32_t>, HostFrame> outputs;  // (time, field)
  std::map<std::pair<int32_t, int32_t>, std::shared_ptr<SmartSession>> sessions;
  LayerRecord layer;
};

// The state of one command: its effect_ref points here.
struct CallContext {
  HostSim::Impl* impl = nullptr;
  int32_t cmd = 0;
  int32_t clipIndex = -1;
  int32_t time = 0;
  int32_t field = 0;
  std::vector<RecordedParam> params;
  std::vector<ParamDef*> paramPointers;
  std::list<std::unique_ptr<OwnedWorld>> paramWorlds;  // layer parameter checkouts
  int32_t otherParamCheckouts = 0;
  std::shared_ptr<SmartSession> session;
  std::unique_ptr<OwnedWorld> output;
  bool outputCheckedOut = false;
  std::vector<uint8_t> guidBytes;
  bool guidMixedIn = false;
  // Why the host could not give a frame the command asked for (the first
  // one); empty while it gave every one.
  std::string missing;
};

// An injection with its remaining counts.
struct InjectionState {
  bool active = false;
  HostInjection injection;
};

struct SuiteRefusal {
  int32_t acquireTimes = 0;  // -1 always
  int32_t releaseTimes = 0;
};

}  // namespace hostsim

struct HostSim::Impl {
  Impl();
  ~Impl();

  // Arguments of one command.
  struct Invocation {
    int32_t cmd = 0;
    int32_t clip = -1;
    int32_t time = 0;
    int32_t field = 0;
    void* extra = nullptr;
    EffectWorld* output = nullptr;
    uint32_t flags2In = 0;
    const EffectWorld* inputLayer = nullptr;  // params[0] of the plain render
  };
  int32_t invoke(const Invocation& call, hostsim::CallContext& context,
                 uint32_t* flags2Out = nullptr);

  // Whether an injection makes this call fail; counts the call.
  bool injected(HostCallback callback, int32_t time, int32_t* error, bool* noResult);
  void misuse();
  hostsim::Clip* clip(int32_t index) const;  // null when out of range
  // The clip's frame at a time (clamped into the clip) in its row layout;
  // an empty frame when the source cannot give it (Clip::sourceError says
  // why), and then, where missing is given and still empty, why not.
  HostFrame deliver(hostsim::Clip& clip, int32_t time, std::string* missing = nullptr);
  // Why the host cannot give the frame at index, in words.
  static std::string notGiven(int32_t index, const std::string& why);
  // The input frame at index (held, replaced or from the source) and its
  // clean frame (null where there is none); frame is null when the source
  // cannot give it. Held and replaced frames stay valid under the lock, a
  // source's frames while the view holds them. A render's wait for a frame
  // counts as its wait for the host.
  struct FrameView {
    const HostFrame* frame = nullptr;
    const HostFrame* clean = nullptr;
    std::shared_ptr<const hostsim::CachedFrame> hold;
    std::string why;  // where frame is null: why the source cannot give it
  };
  FrameView inputFrame(hostsim::Clip& clip, int32_t index, bool forRender = false, bool withClean = false);
  // Reads frames first to end - 1 of a source clip ahead of a render, at
  // most ahead frames past the highest one delivered; stopReadAhead ends it.
  void startReadAhead(hostsim::Clip& clip, int32_t first, int32_t end, int32_t ahead);
  void stopReadAhead(hostsim::Clip& clip);
  bool frameOpaque(hostsim::Clip& clip, int32_t index);
  int32_t frameIndex(const hostsim::Clip& clip, int32_t time) const;
  // A time on another scale in the clip's units (rounded down).
  static int32_t clipTime(const hostsim::Clip* clip, int64_t value, uint32_t scale);
  void ensureParams(hostsim::Clip& clip);
  int32_t addClip(std::unique_ptr<hostsim::Clip> clip);
  // A clip of image files whose headers were read (all of this size).
  int32_t addFileClip(const std::vector<std::string>& paths, HostPixelFormat format, int32_t width,
                      int32_t height, const ClipTiming& timing);
  // An output world of the clip's size and layout, filled with outputFill.
  std::unique_ptr<hostsim::OwnedWorld> newOutput(const hostsim::Clip& clip);
  HostHandle newHandle(int64_t size);
  void freeHandle(HostHandle handle, bool counted);
  int32_t smartPreRender(int32_t clip, int32_t time, int32_t field, PreRenderOutcome* outcome);
  // The renders; missing, where given, gets why the host could not give a
  // frame the render asked for (empty when it gave every one).
  int32_t smartRender(int32_t clip, int32_t time, int32_t field, std::string* missing = nullptr);
  int32_t renderSmart(int32_t clip, int32_t time, int32_t field, std::string* missing = nullptr);  // pre-render and render
  int32_t renderPlain(int32_t clip, int32_t time, int32_t field, std::string* missing = nullptr);

  mutable std::recursive_mutex mutex;
  EffectEntryFunc entry = nullptr;
  uint32_t applId = kHostIdCompositor;
  EffectApiVersion version{13, 28};
  bool offerBasicSuite = true;
  bool offerGuidMixIn = true;
  uint8_t outputFill = 0;
  bool keepOutputs = true;
  bool outOfMemory = false;  // an allocation of the host failed
  std::atomic<int64_t> sourceNanoseconds{0};  // spent making and reading frames of sources
  std::atomic<int64_t> waitNanoseconds{0};  // renders waited for frames of sources

  std::vector<std::unique_ptr<hostsim::Clip>> clips;
  std::vector<RecordedParam> paramTemplate;
  std::vector<ParamUiUpdate> uiUpdates;
  std::vector<CommandRecord> log;
  std::vector<GuidMixInRecord> guids;
  std::string registeredName;
  AegpPluginId pluginId = 0;
  bool registered = false;

  std::array<hostsim::InjectionState, size_t(HostCallback::Count)> injections{};
  std::array<int64_t, size_t(HostCallback::Count)> calls{};
  std::map<std::pair<std::string, int32_t>, hostsim::SuiteRefusal> refusals;
  std::map<std::pair<std::string, int32_t>, int64_t> suitesOutstanding;
  BalanceCounters counters;

  // Live objects this host made, freed with it.
  std::set<hostsim::HandleRecord*> handles;
  std::set<hostsim::EffectRecord*> effects;
  std::set<hostsim::OptionsRecord*> options;
  std::set<hostsim::ReceiptRecord*> receipts;
};

namespace hostsim {

// The impl of the command running on this thread, else the most recently
// made host still alive (for calls from the effect's own threads).
HostSim::Impl* currentImpl();
void setCurrentContext(CallContext* context);
CallContext* currentContext();
void registerImpl(HostSim::Impl* impl);
void unregisterImpl(HostSim::Impl* impl);
// The context an effect_ref stands for, or null.
CallContext* contextOf(EffectRef ref);

// The callback tables (host_callbacks.cpp).
const BasicSuite* basicSuite();
InteractCallbacks interactCallbacks();
UtilityCallbacks utilityCallbacks();
const PreRenderCallbacks* preRenderCallbacks(bool withGuidMixIn);
const SmartRenderCallbacks* smartRenderCallbacks();

// Copies a definition and its texts.
RecordedParam recordParam(const ParamDef& def);

}  // namespace hostsim
