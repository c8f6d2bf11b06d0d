#pragma once
// Host pixel worlds and the engine's planar images: format recognition, the
// conversions in both directions and the fetching of the input layer's frame
// at any time.
//
// Host pixels are alpha, red, green, blue in memory: 8-bit (0..255), 16-bit
// (0..32768) or float (nominally 0..1). Images made here always carry an
// alpha plane; float images are on the 0..255 scale, optionally square-root
// coded (gamma value non-zero).
#include <cstdint>

struct InData;
struct OutData;
struct EffectWorld;
class Image;

// 0 and the world's ImageSampleType in *sampleType; 514 for an unknown pixel
// format; a suite error unchanged.
int32_t hostPixelType(InData* in, OutData* out, const EffectWorld* world, int32_t* sampleType);

// Fills image from host pixel rows. With both target sizes non-zero the image
// gets the target size, zero-filled where the source does not reach;
// otherwise the source size. withAlpha false leaves the host's alpha out
// (for frames whose alpha is never read: the image gets no alpha plane).
void hostWorldToImage(const void* pixels, int64_t width, int64_t height, int64_t targetWidth,
                      int64_t targetHeight, int64_t rowBytes, int32_t sampleType, int32_t gammaValue,
                      int32_t field, Image* image, bool withAlpha = true);

// Result of imageToHostWorld when a destination with pixels gets none: an
// empty image or one without pixel buffers, no destination, nothing asked
// for, or a negative first column or row.
inline constexpr int64_t kHostWorldNotWritten = -1;

// Writes width x height pixels of the image from (firstColumn, firstRow) into
// the destination, clamped to the image and to the destination's size
// (destWidth x destHeight). Returns 0 when written; otherwise nothing is
// written and the result is kHostWorldNotWritten or, when the row bytes are
// too small, the row bytes one row would need.
int64_t imageToHostWorld(const Image& image, int64_t firstColumn, int64_t firstRow, int64_t width,
                         int64_t height, void* destination, int64_t destWidth, int64_t destHeight,
                         int64_t rowBytes, bool writeAlpha);

// The input layer's frame at time (host time units) as it enters this
// effect. 0 converted, 1 the host gave no frame, else the host's error.
int32_t fetchLayerFrame(InData* in, OutData* out, int64_t time, int64_t targetWidth, int64_t targetHeight,
                        int32_t gammaValue, Image* image);
// The input layer's frame at time through the parameter checkout. 0 or the
// host's error. withAlpha as for hostWorldToImage.
int32_t fetchParamFrame(InData* in, OutData* out, int64_t time, int32_t gammaValue, Image* image,
                        bool withAlpha = true);
