#pragma once
// Sample and pixel conversions: dithered quantisation of float rows, split and
// merge of interleaved four-channel pixels, sample type conversion of
// rectangles, box-average downscaling and the image file extensions. The
// Image operations built on them (region extraction, downscaling, field
// layout, gamma coding, float planes) are declared in image.h.
//
// Scales: 8-bit 0..255, float 0..255, 16-bit = 257 x float. Rounding is to
// nearest with ties to even; clamping is to the target range after rounding.
// While processorInfo.useVectorPaths is on, the conversions take their vector
// paths; the one-at-a-time paths below ("Scalar") are the references.
#include <cstdint>

class Image;

inline constexpr int kDitherTableSize = 16384;
// Dither offsets ((x & 0x7F) - 63) / 256 of a generator word x, 16-byte
// aligned; the 8-bit quantiser uses the first 1024 values as four rows of 256.
extern const float (&ditherTable)[kDitherTableSize];

// Float rows to 8-bit (dithered by the table), 16-bit (dithered by a bit
// source local to the call) or float (copied) rows. Pitches in bytes.
void quantizeFloatRows(const float* source, int64_t sourcePitch, void* target, int32_t targetSampleType,
                       int64_t targetPitch, int64_t samplesPerRow, int64_t rowCount);

// Byte k of each 4-byte pixel (in memory order) to plane k, and back.
void splitPixels8(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t count);
void mergePixels8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                  uint8_t* pixels, int64_t count);
// plane k = scale x component k, or scale x signed square root of it.
void splitPixelsFloat(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool squareRoot,
                      float scale, int64_t count);
// component k = t = scale x plane k, or t x |t| with square set.
void mergePixelsFloat(const float* p0, const float* p1, const float* p2, const float* p3, float* pixels,
                      bool square, float scale, int64_t count);

// A width x height rectangle converted sample by sample. Pitches in bytes.
void convertSampleRect(const void* source, int32_t sourceSampleType, int64_t sourcePitch, void* target,
                       int32_t targetSampleType, int64_t targetPitch, int64_t width, int64_t height);

// Box averages of a 16-bit or float plane of `source`'s size.
void downscalePlaneWords(const Image& source, const uint16_t* sourcePlane, uint16_t* targetPlane,
                         int64_t targetWidth, int64_t targetHeight);
void downscalePlaneFloats(const Image& source, const float* sourcePlane, float* targetPlane,
                          int64_t targetWidth, int64_t targetHeight);

// "bmp", "jpg", "tif", "png" for kinds 1 to 4; "" otherwise.
const char* imageFileExtension(int kind);

// ---- one-at-a-time references (also the tails of the vector paths)

void quantizeFloatRowsScalar(const float* source, int64_t sourcePitch, void* target,
                             int32_t targetSampleType, int64_t targetPitch, int64_t samplesPerRow,
                             int64_t rowCount);
void splitPixels8Scalar(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                        int64_t count);
void mergePixels8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t count);
// Square root and product in double precision, rounded to float at the store.
void splitPixelsFloatScalar(const float* pixels, float* p0, float* p1, float* p2, float* p3,
                            bool squareRoot, float scale, int64_t count);
// In single precision, as the vector kernel computes it.
void mergePixelsFloatScalar(const float* p0, const float* p1, const float* p2, const float* p3,
                            float* pixels, bool square, float scale, int64_t count);
