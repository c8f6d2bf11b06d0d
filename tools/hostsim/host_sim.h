#pragma once
// The stand-in host: drives an effect through its entry function the way the
// compositing host does. It loads the plug-in (dlopen) or takes an entry
// function directly, identifies itself with a chosen application identifier
// and effect API version, provides every callback and suite the effect uses,
// keeps a project (clips with their frames, sequence data and parameters),
// supplies frames in 8-bit, 16-bit and float, and records what the effect
// reports. For tests it injects failures, counts what is taken and given
// back, and counts frame fetches per clip and time.
//
// Every method may be called from several threads at once; each command gets
// its own in-data and out-data, and shared state is locked. Clips are
// numbered from 0 in the order they are added.
#include "platform/hostapi/host_api.h"
#include "tools/hostsim/host_frame.h"
#include "tools/hostsim/frame_files.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Callbacks and suite functions that can be made to fail.
enum class HostCallback : int32_t {
  NewHandle,               // noResult: null handle
  Copy,
  AddParam,
  CheckoutParam,           // noResult: a layer parameter without pixels
  CheckinParam,
  CheckoutLayer,
  GuidMixIn,
  CheckoutLayerPixels,     // noResult: null world
  CheckinLayerPixels,
  CheckoutOutput,          // noResult: null world
  UpdateParamUI,
  GetPixelFormat,          // noResult: an unknown format code
  RegisterWithAEGP,
  GetNewEffectForEffect,
  GetEffectLayer,
  GetLayerEffectByIndex,
  GetInstalledKeyFromLayerEffect,
  DisposeEffect,
  NewFromUpstreamOfEffect,
  SetTime,
  DisposeRenderOptions,
  RenderAndCheckoutLayerFrame,  // noResult: a world of type none without pixels
  CheckinFrame,
  GetReceiptWorld,
  WorldGetType,
  WorldGetSize,
  WorldGetRowBytes,
  WorldGetBaseAddr,
  AllocateBlock,           // noResult: null block with result 0
  Count,
};
const char* hostCallbackName(HostCallback callback);

// A failure to inject into one callback. The first `skip` matching calls run
// normally, then `times` calls fail (-1: all further calls).
struct HostInjection {
  int32_t error = 0;       // returned instead of 0 (0 with noResult: success without result)
  bool noResult = false;   // see HostCallback
  int32_t skip = 0;
  int32_t times = -1;
  bool anyTime = true;     // false: only calls for frame time `time`
  int32_t time = 0;
};

// What a generated clip looks like: a textured scene moving by (motionX,
// motionY) pixels per frame, plus Gaussian noise of noiseSigma (of full
// scale) per channel. The clean frames are kept. flatPatchSide > 0 adds a
// flat square of that side to the scene, centred on the first frame and
// moving with the scene: an area that holds only noise.
struct GeneratedClipSettings {
  int32_t width = 64;
  int32_t height = 48;
  int32_t frames = 12;
  HostPixelFormat format = HostPixelFormat::argb8;
  double noiseSigma = 0.04;
  uint32_t seed = 1;
  double motionX = 1.5;
  double motionY = 0.5;
  int32_t timeStep = 1;
  uint32_t timeScale = 24;
  int32_t flatPatchSide = 0;
  // Threads that make one frame (0: as many as the processors the process
  // may use, up to 8, for frames of 256 x 256 pixels and more, else one);
  // the frames are the same on any number.
  int32_t makerThreads = 0;
};

// The host's timing of a clip: frame i lies at time i * timeStep.
struct ClipTiming {
  int32_t timeStep = 1;
  uint32_t timeScale = 24;
};

// The answer of one command.
struct CommandRecord {
  int32_t cmd = 0;
  int32_t clip = -1;
  int32_t time = 0;
  int32_t result = 0;
  uint32_t myVersion = 0;
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
  int32_t numParams = 0;
  std::string returnMessage;
  // Indexes of parameters whose change flags the effect set.
  std::vector<int32_t> changedParams;
};

// A parameter definition with its texts copied out. A button's namesptr
// points at the record's own buttonText (copies re-point it).
struct RecordedParam {
  ParamDef def{};
  std::string name;
  std::string buttonText;  // buttons only

  RecordedParam() = default;
  RecordedParam(const RecordedParam& other)
      : def(other.def), name(other.name), buttonText(other.buttonText) {
    rebind();
  }
  RecordedParam(RecordedParam&& other) noexcept
      : def(other.def), name(std::move(other.name)), buttonText(std::move(other.buttonText)) {
    rebind();
  }
  RecordedParam& operator=(const RecordedParam& other) {
    if (this != &other) {
      def = other.def;
      name = other.name;
      buttonText = other.buttonText;
      rebind();
    }
    return *this;
  }
  RecordedParam& operator=(RecordedParam&& other) noexcept {
    def = other.def;
    name = std::move(other.name);
    buttonText = std::move(other.buttonText);
    rebind();
    return *this;
  }
  void rebind() {
    if (def.param_type == ptButton) def.u.button.namesptr = buttonText.c_str();
  }
};

struct ParamUiUpdate {
  int32_t clip = -1;
  int32_t index = 0;
  RecordedParam param;
};

struct GuidMixInRecord {
  int32_t clip = -1;
  int32_t time = 0;
  std::vector<uint8_t> bytes;
};

// Frame deliveries per clip and time.
struct FetchCounts {
  int64_t layerCheckouts = 0;  // smart pre-render requests (no pixels)
  int64_t layerPixels = 0;     // smart render pixel checkouts
  int64_t paramFrames = 0;     // layer parameter checkouts with pixels
  int64_t aegpFrames = 0;      // AEGP layer renders
  int64_t inputLayers = 0;     // the plain render's input layer (params[0])
  // Every delivery of pixels.
  int64_t pixels() const { return layerPixels + paramFrames + aegpFrames + inputLayers; }
};

// What the effect took and gave back.
struct BalanceCounters {
  int64_t suitesAcquired = 0;
  int64_t suitesReleased = 0;
  int64_t paramCheckouts = 0;
  int64_t paramCheckins = 0;
  int64_t layerPixelCheckouts = 0;
  int64_t layerPixelCheckins = 0;
  int64_t handlesAllocated = 0;
  int64_t handlesDisposed = 0;
  int64_t handlesHeld = 0;  // live handles that a clip holds as its sequence data
  int64_t effectHandlesCreated = 0;
  int64_t effectHandlesDisposed = 0;
  int64_t renderOptionsCreated = 0;
  int64_t renderOptionsDisposed = 0;
  int64_t receiptsCheckedOut = 0;
  int64_t receiptsCheckedIn = 0;
  // Calls with unknown or already released handles, receipts, checkouts,
  // suites, or a wrong plug-in identifier.
  int64_t misuse = 0;
};

// The smart pre-render's answer.
struct PreRenderOutcome {
  int32_t result = 0;
  HostRect resultRect{};
  HostRect maxResultRect{};
  int32_t solid = 0;
  // Time of each checkout, indexed by checkout identifier (-1 where none).
  std::vector<int32_t> checkoutTimes;
  std::vector<uint8_t> guidBytes;
};

struct ClipRenderOptions {
  int32_t firstFrame = 0;
  int32_t frameCount = -1;  // -1: to the end of the clip
  int32_t threads = 1;
  bool smart = true;        // smart pre-render + smart render, else plain render
  int32_t field = 0;
  // Called after each frame (from the rendering thread, serialised) with the
  // render's result and, when the host could not give a frame the render
  // asked for, why not (else empty).
  std::function<void(int32_t frame, int32_t result, const std::string& missing)> progress;
  // Asked before each frame; true leaves the frames not yet begun unrendered.
  std::function<bool()> stop;
};

struct ClipRenderReport {
  int32_t firstError = 0;  // the first non-zero result in frame order
  int32_t framesRendered = 0;
  std::vector<int32_t> results;  // per frame of the range, in frame order
  std::vector<uint8_t> rendered;  // per frame of the range: 1 when it was rendered
  // Per frame of the range: why the host could not give a frame its render
  // asked for (the smart pre-render's frames count as asked for), else empty.
  std::vector<std::string> missing;
  // Whether frame i of the range rendered whole: its render succeeded and
  // the host gave every frame it asked for. Only such an output is a result.
  bool whole(size_t i) const { return i < results.size() && rendered[i] && results[i] == 0 && missing[i].empty(); }
};

class HostSim {
 public:
  HostSim();
  ~HostSim();
  HostSim(const HostSim&) = delete;
  HostSim& operator=(const HostSim&) = delete;

  // ---- the effect
  // Loads a plug-in and finds its "EntryPointFunc". The library stays loaded
  // until the process ends.
  bool loadPlugin(const std::string& path, std::string* error = nullptr);
  // Drives this function instead (in-process tests with doubles).
  void setEntryPoint(EffectEntryFunc entry);
  EffectEntryFunc entryPoint() const;

  // ---- identity (defaults: "FXTC", 13.28)
  void setHostId(uint32_t applId);
  uint32_t hostId() const;
  void setApiVersion(int16_t major, int16_t minor);
  EffectApiVersion apiVersion() const;
  // Whether the in-data carries the basic suite (default true).
  void setOfferBasicSuite(bool offer);
  // Whether the pre-render offers the GUID mix-in (default true).
  void setOfferGuidMixIn(bool offer);
  // Frames the host generates or reads stay with it only while renders near
  // them may ask for them again (a few more than the effect's neighbours,
  // per rendering thread), so that a long clip needs no more memory than a
  // short one.
  // Byte every output world is filled with before a render (default 0).
  void setOutputFill(uint8_t value);
  // Whether renders keep their outputs for outputFrame (default true); long
  // renders of large frames turn it off.
  void setKeepOutputs(bool keep);

  // ---- clips
  // Generated clips make each frame (and its clean frame) when it is first
  // needed; the frames are the same in any order of asking.
  int32_t addGeneratedClip(const GeneratedClipSettings& settings);
  // A clip of given frames (all of one size and format).
  int32_t addFrameClip(std::vector<HostFrame> frames, const ClipTiming& timing = {});
  // A clip of still images (JPEG or TIFF) in the given format; -1 and an
  // error text when a file's header cannot be read or sizes differ. The
  // pixels are read when the effect asks for a frame; a file that does not
  // read then fails that checkout, and clipError says why.
  int32_t addImageFilesClip(const std::vector<std::string>& paths, HostPixelFormat format,
                            std::string* error = nullptr, const ClipTiming& timing = {});
  // The same for the frames of a folder (FrameFiles::listFrames: frame
  // order, one size and depth).
  int32_t addImageFolderClip(const std::string& folder, HostPixelFormat format,
                             std::string* error = nullptr, const ClipTiming& timing = {});
  // The same for frames FrameFiles::listFrames gave (none: -1).
  int32_t addListedFramesClip(const std::vector<FrameFileInfo>& frames, HostPixelFormat format,
                              const ClipTiming& timing = {});
  int32_t clipCount() const;
  int32_t clipFrameCount(int32_t clip) const;
  ClipTiming clipTiming(int32_t clip) const;
  int32_t clipTotalTime(int32_t clip) const;
  int32_t clipWidth(int32_t clip) const;
  int32_t clipHeight(int32_t clip) const;
  HostPixelFormat clipFormat(int32_t clip) const;
  // The input frame the host delivers for frame index (a copy).
  HostFrame clipFrame(int32_t clip, int32_t index) const;
  // The clean frame of a generated clip; an empty frame for other clips.
  HostFrame cleanFrame(int32_t clip, int32_t index) const;
  // The first frame the host could not read for the clip, and why; empty
  // when every frame asked for was delivered.
  std::string clipError(int32_t clip) const;
  // Time spent so far making (generated clips) and reading (frame files)
  // frames, in seconds, on any thread: renderClip reads frames ahead on a
  // thread of its own while the effect renders.
  double frameSourceSeconds() const;
  // Time renders spent so far waiting for frames of generated and file
  // clips that were not made or read yet, in seconds.
  double frameWaitSeconds() const;
  // Whether an allocation of the host failed (the effect was answered with
  // the out-of-memory error, or a render stopped).
  bool outOfMemory() const;
  // Replaces an input frame (the upstream layer changed).
  void setClipFrame(int32_t clip, int32_t index, const HostFrame& frame);
  // Row layout of the worlds handed out for the clip (default: tight, top-down).
  void setClipLayout(int32_t clip, int32_t rowPadding, bool bottomUp);
  // Whether another effect sits above this one on the clip's layer (default false).
  void setOtherEffectAbove(int32_t clip, bool above);
  // Frame index of a time: time / timeStep clamped to the clip (the host
  // delivers the first or last frame for times outside the clip).
  int32_t frameIndexAt(int32_t clip, int32_t time) const;

  // ---- commands (each returns the entry function's result)
  // The in-data and the out-data carry the clip's current sequence handle;
  // after commands 5 to 8 the clip keeps the handle the effect left in the
  // out-data (null after set-down).
  // Any command with a given extra block; renders use renderPlain or the smart calls.
  int32_t call(int32_t cmd, int32_t clip = -1, int32_t time = 0, void* extra = nullptr);
  int32_t about();
  int32_t globalSetup();
  int32_t globalSetdown();
  int32_t paramsSetup();
  int32_t sequenceSetup(int32_t clip);
  int32_t sequenceResetup(int32_t clip);
  int32_t sequenceFlatten(int32_t clip);
  int32_t sequenceSetdown(int32_t clip);
  int32_t doDialog(int32_t clip, int32_t time = 0);
  int32_t userChangedParam(int32_t clip, int32_t index, int32_t time = 0);
  int32_t updateParamsUi(int32_t clip, int32_t time = 0);
  // Passes flags2In as the out-data's out_flags2 and returns what the effect left there.
  int32_t queryDynamicFlags(int32_t clip, uint32_t flags2In, uint32_t* flags2Out);
  // The smart pre-render alone; its checkouts are kept for the smart render
  // of the same clip, time and field.
  int32_t smartPreRender(int32_t clip, int32_t time, PreRenderOutcome* outcome = nullptr,
                         int32_t field = 0);
  // The smart render after smartPreRender of the same clip, time and field;
  // without one nothing is checked out and pixel checkouts fail with 516.
  int32_t smartRender(int32_t clip, int32_t time, int32_t field = 0);
  // Pre-render and render.
  int32_t renderSmart(int32_t clip, int32_t time, int32_t field = 0);
  // The plain render (input layer in params[0], output world of the clip's size).
  int32_t renderPlain(int32_t clip, int32_t time, int32_t field = 0);
  // Every frame of a range, on one or several threads.
  ClipRenderReport renderClip(int32_t clip, const ClipRenderOptions& options = {});
  // Starts making or reading the first frames of the range renderClip with
  // these options renders, ahead of it (for example while the effect is
  // set up), so that its first frames are there when it begins; renderClip
  // goes on from there. Until then they are kept like frames read ahead.
  void readAheadFor(int32_t clip, const ClipRenderOptions& options);

  // The output of the last render of a clip at a time and field; false when none.
  bool outputFrame(int32_t clip, int32_t time, HostFrame* frame, int32_t field = 0) const;
  // The same, handed over: the host keeps it no longer.
  bool takeOutputFrame(int32_t clip, int32_t time, HostFrame* frame, int32_t field = 0);

  // ---- sequence data and the project
  HostHandle sequenceHandle(int32_t clip) const;
  // A copy of the clip's sequence data; empty when it has none.
  std::vector<uint8_t> sequenceBytes(int32_t clip) const;
  // Gives the clip a new handle holding these bytes (as read from a project);
  // a handle it held is freed by the host without telling the effect.
  void setSequenceBytes(int32_t clip, const std::vector<uint8_t>& bytes);
  // Flattens every clip's sequence data (command 7), writes it to a file and,
  // with resetup, restores the run-time states (command 6), also of the clips
  // flattened before a flatten or the write failed.
  bool saveProject(const std::string& path, std::string* error = nullptr, bool resetup = true);
  // Reads a project file: each listed clip (which must exist) gets its
  // sequence data back. A clip that had sequence data gets command 8 first;
  // with resetup each restored clip gets command 6.
  bool loadProject(const std::string& path, std::string* error = nullptr, bool resetup = true);

  // ---- parameters
  // The definitions added at the last parameter set-up.
  std::vector<RecordedParam> addedParams() const;
  // The host's current definition of a clip's parameter (after interface updates).
  RecordedParam currentParam(int32_t clip, int32_t index) const;
  std::vector<ParamUiUpdate> paramUiUpdates() const;
  void clearParamUiUpdates();

  // ---- recordings
  std::vector<CommandRecord> commandLog() const;
  CommandRecord lastCommand() const;
  void clearCommandLog();
  std::vector<GuidMixInRecord> guidMixIns() const;
  // The name the effect registered with, and the identifier it was given.
  std::string registeredName() const;
  AegpPluginId pluginId() const;

  // ---- failure injection
  void inject(HostCallback callback, const HostInjection& injection);
  void clearInjection(HostCallback callback);
  // Refuses acquiring (or releasing) a suite by name and version; times as in
  // HostInjection (-1: always).
  void refuseSuite(const std::string& name, int32_t version, int32_t times = -1);
  void refuseSuiteRelease(const std::string& name, int32_t version, int32_t times = -1);
  void clearInjections();
  // Calls of a callback so far (injected failures included).
  int64_t callCount(HostCallback callback) const;

  // ---- counters
  BalanceCounters counters() const;
  // Suites acquired and not released, as "name/version" texts.
  std::vector<std::string> unreleasedSuites() const;
  // Every suite released, every checkout checked in, every handle disposed
  // or held as sequence data, every effect handle, render option and receipt
  // disposed or checked in, and no misuse. Why not, in words.
  bool balanced(std::string* why = nullptr) const;
  FetchCounts fetchCounts(int32_t clip, int32_t time) const;
  std::map<int32_t, FetchCounts> allFetchCounts(int32_t clip) const;
  void resetFetchCounts();

  // Host memory blocks (AllocateBlock) live in this process.
  static int64_t liveHostBlocks();
  // Their bytes, and the peak of those since the last reset (the effect's
  // allocator share of a render).
  static int64_t liveHostBlockBytes();
  static int64_t peakHostBlockBytes();
  static void resetHostBlockPeak();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
