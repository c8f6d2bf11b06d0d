#pragma once
// The named host suites the effect acquires through the basic suite, each at
// the version it asks for, with the functions it calls. Every function
// returns 0 or a host error code.
#include "platform/hostapi/effect_types.h"

// Suite names and versions.
inline constexpr const char* kParamUtilsSuite = "PF Param Utils Suite";
inline constexpr int32_t kParamUtilsSuiteVersion2 = 2;
inline constexpr const char* kWorldSuite = "PF World Suite";
inline constexpr int32_t kWorldSuiteVersion2 = 2;
inline constexpr const char* kAegpUtilitySuite = "AEGP Utility Suite";
inline constexpr int32_t kAegpUtilitySuiteVersion7 = 7;
inline constexpr const char* kAegpPfInterfaceSuite = "AEGP PF Interface Suite";
inline constexpr int32_t kAegpPfInterfaceSuiteVersion1 = 1;
inline constexpr const char* kAegpEffectSuite = "AEGP Effect Suite";
inline constexpr int32_t kAegpEffectSuiteVersion2 = 2;
inline constexpr const char* kAegpLayerRenderOptionsSuite = "AEGP Layer Render Options Suite";
inline constexpr int32_t kAegpLayerRenderOptionsSuiteVersion1 = 1;
inline constexpr const char* kAegpRenderSuite = "AEGP Render Suite";
inline constexpr int32_t kAegpRenderSuiteVersion5 = 5;
inline constexpr int32_t kAegpRenderSuiteVersion3 = 3;
inline constexpr const char* kAegpWorldSuite = "AEGP World Suite";
inline constexpr int32_t kAegpWorldSuiteVersion3 = 3;

// AEGP world types (AegpWorldSuite3::GetType).
enum AegpWorldType : int32_t {
  awtNone = 0,
  awt8 = 1,
  awt16 = 2,
  awtFloat = 3,
};

extern "C" {

typedef int32_t AegpPluginId;
typedef struct AegpEffectOpaque* AegpEffectH;
typedef struct AegpLayerOpaque* AegpLayerH;
typedef struct AegpRenderOptionsOpaque* AegpRenderOptionsH;
typedef struct AegpFrameReceiptOpaque* AegpFrameReceiptH;
typedef struct AegpWorldOpaque* AegpWorldH;
typedef int32_t AegpInstalledEffectKey;

// A time as value / scale seconds.
struct AegpTime {
  int32_t value;
  uint32_t scale;
};

// Polled during a layer render; returns non-zero to cancel. May be null.
typedef int32_t (*AegpCancelFunc)(void* refcon, uint8_t* cancel);

// "PF Param Utils Suite" version 2.
struct ParamUtilsSuite2 {
  // Replaces the interface state (name, flags, button text) of parameter index.
  int32_t (*UpdateParamUI)(EffectRef effect_ref, int32_t index, const ParamDef* def);
};

// "PF World Suite" version 2.
struct WorldSuite2 {
  // One of kPixelFormatArgb32, kPixelFormatArgb64, kPixelFormatArgb128.
  int32_t (*GetPixelFormat)(const EffectWorld* world, uint32_t* pixel_format);
};

// "AEGP Utility Suite" version 7.
struct AegpUtilitySuite7 {
  int32_t (*RegisterWithAEGP)(void* global_refcon, const char* plugin_name,
                              AegpPluginId* plugin_id);
};

// "AEGP PF Interface Suite" version 1.
struct AegpPfInterfaceSuite1 {
  // A new effect handle for this effect instance; dispose it with the
  // "AEGP Effect Suite".
  int32_t (*GetNewEffectForEffect)(AegpPluginId plugin_id, EffectRef effect_ref,
                                   AegpEffectH* effect);
  // The layer this effect instance sits on (not to be disposed).
  int32_t (*GetEffectLayer)(EffectRef effect_ref, AegpLayerH* layer);
};

// "AEGP Effect Suite" version 2.
struct AegpEffectSuite2 {
  // A new handle of the layer's effect at index (0: the first effect).
  int32_t (*GetLayerEffectByIndex)(AegpPluginId plugin_id, AegpLayerH layer, int32_t index,
                                   AegpEffectH* effect);
  int32_t (*GetInstalledKeyFromLayerEffect)(AegpEffectH effect, AegpInstalledEffectKey* key);
  int32_t (*DisposeEffect)(AegpEffectH effect);
};

// "AEGP Layer Render Options Suite" version 1.
struct AegpLayerRenderOptionsSuite1 {
  // Options that render the layer as it enters the given effect.
  int32_t (*NewFromUpstreamOfEffect)(AegpPluginId plugin_id, AegpEffectH effect,
                                     AegpRenderOptionsH* options);
  int32_t (*SetTime)(AegpRenderOptionsH options, AegpTime time);
  int32_t (*Dispose)(AegpRenderOptionsH options);
};

// "AEGP Render Suite" version 5.
struct AegpRenderSuite5 {
  int32_t (*RenderAndCheckoutLayerFrame)(AegpRenderOptionsH options, AegpCancelFunc cancel,
                                         void* cancel_refcon, AegpFrameReceiptH* receipt);
  int32_t (*CheckinFrame)(AegpFrameReceiptH receipt);
  int32_t (*GetReceiptWorld)(AegpFrameReceiptH receipt, AegpWorldH* world);
};

// "AEGP Render Suite" version 3.
struct AegpRenderSuite3 {
  int32_t (*CheckinFrame)(AegpFrameReceiptH receipt);
  // The receipt's world; it belongs to the receipt (not to be disposed).
  int32_t (*GetReceiptWorld)(AegpFrameReceiptH receipt, AegpWorldH* world);
};

// "AEGP World Suite" version 3. Pixels are ARGB as in HostPixel8/16/Float.
struct AegpWorldSuite3 {
  int32_t (*GetType)(AegpWorldH world, int32_t* type);  // AegpWorldType
  int32_t (*GetSize)(AegpWorldH world, int32_t* width, int32_t* height);
  int32_t (*GetRowBytes)(AegpWorldH world, int32_t* rowbytes);
  int32_t (*GetBaseAddr8)(AegpWorldH world, HostPixel8** base);
  int32_t (*GetBaseAddr16)(AegpWorldH world, HostPixel16** base);
  int32_t (*GetBaseAddr32)(AegpWorldH world, HostPixelFloat** base);
};

}  // extern "C"
