#pragma once
// The planar frame buffer shared by the host glue, the engine, the device
// layer, the image files and the viewers: three colour planes and an optional
// alpha plane, unpadded rows, one sample type for all planes.
//
// Sample scales: 8-bit 0..255, float 0..255 (not 0..1), 16-bit = 257 x float.
//
// The content signature is a 32-bit hash of the three colour planes that keys
// every cache of image-derived results. 0 means never computed, 1 means the
// pixels changed since it was; a computed signature is never 0 or 1. Writers
// of pixel data call updateSignature when they are done.
#include <cstdint>

class GrowingMemoryStack;

enum ImageSampleType : int32_t {
  stUInt8 = 0,
  stUInt16 = 1,
  stFloat = 2,
};

enum ImageFieldLayout : int32_t {
  flProgressive = 0,   // progressive, or both fields interleaved line by line
  flFirstField = 1,    // half-height image of the even lines of a stacked frame
  flSecondField = 2,   // half-height image of the odd lines of a stacked frame
  flStackedFields = 3, // even lines in the top half, odd lines in the bottom half
};

enum ImageGammaMode : int32_t {
  gmAsDelivered = 0,
  gmLinear = 1,
  gmSquareRootCoded = 2,
};

// Bytes per sample of an ImageSampleType; 0 for an unknown type.
inline int64_t sampleTypeBytes(int32_t sampleType) {
  static constexpr int64_t table[3] = {1, 2, 4};
  return sampleType >= 0 && sampleType < 3 ? table[sampleType] : 0;
}

// The engine's 32-bit mixing step (signatures and dither generators).
inline constexpr uint32_t nextMixWord(uint32_t w) {
  return (w >> 16) + (((w >> 24) + (w + (w >> 16)) * 257u) << 16);
}

// Allocation code of non-quiet image allocations.
inline constexpr uint32_t kImageAllocationCode = 0x90F4AC53u;
// Signature of pixels that changed (or were reset) since they were last signed.
inline constexpr uint32_t kSignatureStale = 1;
// Replacement for a computed signature that came out as 0 or 1.
inline constexpr uint32_t kSignatureFallback = 0x184C844Eu;

class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Buffers for a frame of this format. Buffers already held are kept (only
  // the size changes) when the new size shrinks each side by at most 10 % and
  // the format, alpha presence and pinning choice are unchanged. quiet makes
  // out-of-memory return false; otherwise the allocator alerts and retries.
  // An impossible request (negative size, unknown sample type, overflowing
  // byte count) returns false without buffers.
  virtual bool allocate(int64_t width, int64_t height, int32_t sampleType, bool grey, bool withAlpha,
                        bool quiet);
  // Frees owned buffers (attached ones are only forgotten) and returns to empty.
  virtual void freeBuffers();
  virtual ~Image();

  void setUsePinnedMemory(bool pinned) { usePinnedMemory = pinned; }
  // Wraps caller buffers; they are never freed by the image.
  void attach(void* plane0, void* plane1, void* plane2, void* alphaPlane, int64_t width, int64_t height,
              int32_t sampleType, bool grey);
  bool allocateLike(const Image& other, bool quiet);
  void copyFrom(const Image& other);
  void allocateLikeZeroed(const Image& other);
  int64_t byteSize() const;
  void fillZero();
  void dropPixels();
  // Frees an owned alpha plane (an attached one is only forgotten); the
  // colour planes stay.
  void dropAlpha();
  // Hands this image's alpha plane to target, which holds colour buffers of
  // the same size and sample type but no alpha plane of its own. False (and
  // nothing moved) otherwise, or when either image is attached.
  bool moveAlphaTo(Image& target);
  void updateSignature();

  // Conversions (image_conversions.cpp).
  void extractRegion(int64_t x, int64_t y, int64_t regionWidth, int64_t regionHeight, Image& target,
                     int32_t targetSampleType) const;
  void downscaleTo(Image& target, int64_t targetWidth, int64_t targetHeight) const;
  void convertFieldLayout(int32_t requested, GrowingMemoryStack& stack);
  void setGammaMode(int32_t requested);
  void toFloatPlanes(float* out0, float* out1, float* out2) const;
  void firstPlaneToFloat(float* out) const;

  // Measurements (image_measurements.cpp).
  void channelMeans(float* mean0, float* mean1, float* mean2) const;
  void updateChannelRanges();
  void valueRange(float* minimum, float* maximum);
  void clippedFractions(float* fraction0, float* fraction1, float* fraction2) const;
  void pixelAt(int64_t column, int64_t row, float* value0, float* value1, float* value2,
               float* alphaValue) const;

  // Bytes of one plane.
  int64_t planeBytes() const { return width * height * bytesPerSample; }

  float minValues[3] = {0, 0, 0};
  float maxValues[3] = {0, 0, 0};
  uint32_t rangeSignature = 0;
  bool attached = false;
  bool pinnedBuffers = false;
  bool usePinnedMemory = false;
  void* planes[3] = {nullptr, nullptr, nullptr};
  void* alpha = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  bool hasBuffers = false;
  bool pixelsDropped = false;
  int64_t bytesPerSample = 0;
  int32_t sampleType = stUInt8;
  bool grey = false;
  uint32_t signature = 0;
  int32_t fieldLayout = flProgressive;
  int32_t gammaMode = gmAsDelivered;

 private:
  // Frees owned buffers and clears the pointers and hasBuffers; attached
  // buffers are only forgotten. Size and format stay.
  void releasePlanes();
};
