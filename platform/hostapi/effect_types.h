#pragma once
// The host's effect interface: command codes, result codes, flags, the
// in-data and out-data records, parameter definitions and effect worlds.
// Plain C layouts with explicit-width fields; both the plug-in and the
// stand-in host (tools/hostsim) are built against these definitions.
#include <cstdint>

// A four-character code packs its first character into the highest byte, so
// fourCc("argb") reads "argb" from the most significant byte down.
constexpr uint32_t fourCc(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// Host application identifiers the effect looks at.
inline constexpr uint32_t kHostIdRefused = fourCc("PrMr");     // refused with 515
inline constexpr uint32_t kHostIdCompositor = fourCc("FXTC");  // the usual host
inline constexpr uint32_t kHostIdKeepsOutside = fourCc("DFSN");  // frames outside the clip kept

// Host pixel formats, as reported by the "PF World Suite" GetPixelFormat.
inline constexpr uint32_t kPixelFormatArgb32 = fourCc("argb");   // 8-bit ARGB
inline constexpr uint32_t kPixelFormatArgb64 = fourCc("ae16");   // 16-bit ARGB, 0..32768
inline constexpr uint32_t kPixelFormatArgb128 = fourCc("ae32");  // float ARGB, nominally 0..1

// Full scale of a 16-bit host sample.
inline constexpr int32_t kHostMax16 = 32768;

// Command codes passed to the entry function.
enum EffectCommand : int32_t {
  cmdAbout = 0,
  cmdGlobalSetup = 1,
  cmdUnused2 = 2,
  cmdGlobalSetdown = 3,
  cmdParamsSetup = 4,
  cmdSequenceSetup = 5,
  cmdSequenceResetup = 6,
  cmdSequenceFlatten = 7,
  cmdSequenceSetdown = 8,
  cmdDoDialog = 9,
  cmdFrameSetup = 10,
  cmdRender = 11,
  cmdFrameSetdown = 12,
  cmdUserChangedParam = 13,
  cmdUpdateParamsUi = 14,
  cmdEvent = 15,
  cmdGetExternalDependencies = 16,
  cmdCompletelyGeneral = 17,
  cmdQueryDynamicFlags = 18,
  cmdAudioRender = 19,
  cmdAudioSetup = 20,
  cmdAudioSetdown = 21,
  cmdArbitraryCallback = 22,
  cmdSmartPreRender = 23,
  cmdSmartRender = 24,
  cmdCount = 25,  // codes from here on are unknown to the effect
};

// Result codes (the host's error numbering). Any other non-zero code from a
// host callback is passed back to the host unchanged.
enum EffectResult : int32_t {
  errNone = 0,
  errInterruptCancel = 1,       // host code: the user cancelled
  errOutOfMemory = 4,           // host code: no memory
  errInternalStructDamaged = 512,
  errInvalidIndex = 513,        // host code: bad parameter index
  errUnrecognizedParamType = 514,
  errInvalidCallback = 515,
  errBadCallbackParam = 516,
};

// out_flags bits.
inline constexpr uint32_t kOutFlagWideTimeInput = 1u << 1;
inline constexpr uint32_t kOutFlagSequenceDataNeedsFlattening = 1u << 4;
inline constexpr uint32_t kOutFlagOwnOptionsDialog = 1u << 5;
inline constexpr uint32_t kOutFlagDisplayErrorMessage = 1u << 8;
inline constexpr uint32_t kOutFlagForceRerender = 1u << 22;
inline constexpr uint32_t kOutFlagDeepColorAware = 1u << 25;

// out_flags2 bits.
inline constexpr uint32_t kOutFlag2SupportsQueryDynamicFlags = 1u << 0;
inline constexpr uint32_t kOutFlag2ParamGroupStartCollapsed = 1u << 3;
inline constexpr uint32_t kOutFlag2SupportsSmartRender = 1u << 10;
inline constexpr uint32_t kOutFlag2FloatColorAware = 1u << 12;
inline constexpr uint32_t kOutFlag2NoSequenceDataClone = 1u << 15;
inline constexpr uint32_t kOutFlag2AutomaticWideTimeInput = 1u << 17;
inline constexpr uint32_t kOutFlag2OutputNotCachedAsFinal = 1u << 20;
inline constexpr uint32_t kOutFlag2MixesInGuidDependencies = 1u << 21;

// Parameter flags (ParamDef::flags).
inline constexpr int32_t kParamFlagSupervise = 1 << 6;
// Parameter interface flags (ParamDef::ui_flags).
inline constexpr int32_t kParamUiFlagNoEcwUi = 1 << 3;  // not in the effect controls
inline constexpr int32_t kParamUiFlagDisabled = 1 << 5;
inline constexpr int32_t kParamUiFlagInvisible = 1 << 9;
// Parameter change flags (ParamDef::uu.change_flags).
inline constexpr int32_t kParamChangeFlagChanged = 1;

// Length of ParamDef::name, terminating zero included.
inline constexpr int32_t kParamNameLength = 32;
// Size of OutData::return_msg, terminating zero included.
inline constexpr int32_t kReturnMessageLength = 256;

extern "C" {

// Opaque host objects.
typedef struct EffectRefOpaque* EffectRef;  // this effect instance, per call
typedef void** HostHandle;                  // a relocatable host block: *handle is its data

struct EffectApiVersion {
  int16_t major;
  int16_t minor;
};

struct HostRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Host pixels: alpha, red, green, blue in memory order.
struct HostPixel8 {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
struct HostPixel16 {  // 0..32768
  uint16_t alpha;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};
struct HostPixelFloat {  // nominally 0..1
  float alpha;
  float red;
  float green;
  float blue;
};

// A host pixel world. Rows start rowbytes apart (negative: rows run upwards).
// Its pixel format is asked of the "PF World Suite".
struct EffectWorld {
  void* data;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  int32_t world_flags;
  void* host_private;  // the host's own bookkeeping; never touched by the effect
};

enum ParamType : int32_t {
  ptLayer = 0,
  ptArbitraryData = 1,
  ptButton = 2,
};

struct ParamLayerDef {
  EffectWorld world;  // the layer's pixels at the checked-out time
};

struct ParamButtonDef {
  int32_t value;
  const char* namesptr;  // the text on the button
};

struct ParamArbitraryDef {
  int16_t id;
  int16_t pad;
  HostHandle default_value;  // default data; may be null
  HostHandle value;          // current data; may be null
  void* refcon;
};

struct ParamDefIds {
  int32_t id;            // the effect's identifier of the parameter
  int32_t change_flags;  // kParamChangeFlagChanged: the effect changed the value
};

struct ParamDef {
  ParamDefIds uu;
  int32_t ui_flags;
  int32_t param_type;  // ParamType
  char name[kParamNameLength];
  int32_t flags;
  int32_t reserved;
  union {
    ParamLayerDef layer;
    ParamButtonDef button;
    ParamArbitraryDef arbitrary;
  } u;
};

// The basic suite: named suites by name and version, and the host's memory.
struct BasicSuite {
  int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*ReleaseSuite)(const char* name, int32_t version);
  int32_t (*AllocateBlock)(int64_t size, void** block);
  int32_t (*FreeBlock)(void* block);
};

// Utility callbacks of the in-data.
struct UtilityCallbacks {
  // A new handle of size bytes (zero-filled), or null.
  HostHandle (*new_handle)(int64_t size);
  void (*dispose_handle)(HostHandle handle);
  // The size of a live handle in bytes; 0 for null or unknown handles.
  int64_t (*get_handle_size)(HostHandle handle);
  // Copies src into dst; null rectangles mean the whole worlds.
  int32_t (*copy)(EffectRef effect_ref, const EffectWorld* src, EffectWorld* dst,
                  const HostRect* src_rect, const HostRect* dst_rect);
  // Copies a zero-terminated text into dst (capacity bytes, always terminated).
  void (*copy_string)(const char* src, char* dst, int32_t capacity);
};

// Interaction callbacks of the in-data.
struct InteractCallbacks {
  // Appends a parameter at parameter set-up (index -1: at the end).
  int32_t (*add_param)(EffectRef effect_ref, int32_t index, const ParamDef* def);
  // The parameter's value at a time; for the layer parameter its pixels.
  int32_t (*checkout_param)(EffectRef effect_ref, int32_t index, int32_t time,
                            int32_t time_step, uint32_t time_scale, ParamDef* param);
  int32_t (*checkin_param)(EffectRef effect_ref, ParamDef* param);
};

struct InData {
  InteractCallbacks inter;
  UtilityCallbacks utils;
  EffectRef effect_ref;
  EffectApiVersion version;
  uint32_t appl_id;                 // host application identifier (4cc)
  const BasicSuite* basic_suite;    // the basic suite; may be null
  HostHandle sequence_data;
  int32_t current_time;
  int32_t time_step;
  int32_t total_time;               // duration of the layer
  uint32_t time_scale;
  int32_t field;                    // 0 frame, 1 upper field, 2 lower field
  int32_t width;                    // the layer's size
  int32_t height;
};

struct OutData {
  uint32_t my_version;
  uint32_t out_flags;
  uint32_t out_flags2;
  int32_t num_params;
  HostHandle sequence_data;
  char return_msg[kReturnMessageLength];
};

// Extra block of cmdUserChangedParam.
struct UserChangedParamExtra {
  int32_t param_index;
};

// The entry function exported by the effect as "EntryPointFunc".
typedef int32_t (*EffectEntryFunc)(int32_t cmd, InData* in_data, OutData* out_data,
                                   ParamDef* params[], EffectWorld* output, void* extra);

}  // extern "C"

inline constexpr const char* kEntryPointName = "EntryPointFunc";

// The plug-in's version word: the major version from bit 19 up, the build
// number in the low bits (version 4, build 1 is 0x200001).
constexpr uint32_t packEffectVersion(uint32_t major, uint32_t build) {
  return (major << 19) | build;
}

// True when the host's effect API version is at least major.minor.
constexpr bool hostVersionAtLeast(const EffectApiVersion& v, int16_t major, int16_t minor) {
  return v.major > major || (v.major == major && v.minor >= minor);
}
