#pragma once
// Whole rows of samples converted between the engine's planar images, the
// host's ARGB frames and the RGB rows of TIFF files. Equal depths are
// copies; 8 and 16-bit integer conversions go through tables that hold the
// rounded result of each value, so a row costs one look-up a sample and
// gives the same samples as converting each one on its own.
#include "tools/hostsim/host_frame.h"

#include <cstdint>

namespace framerows {

// One row of an engine image (planes of 8-bit 0..255, 16-bit 0..65535 or
// float 0..floatFull samples; a grey image passes its one plane three times)
// into an ARGB row of a host format with full alpha: each sample is scaled
// to the format's full scale and, for the integer formats, rounded and
// clamped. Float planes with floatFull 1 go into float rows unchanged.
void fromPlanes(const void* red, const void* green, const void* blue, int32_t sampleType, int32_t width,
                HostPixelFormat format, uint8_t* argb, float floatFull = 255.0f);

// One ARGB row of a host format into an interleaved RGB row of 8-bit samples
// (bits 8) or 16-bit samples (bits 16, native byte order): each sample on
// the 0..1 scale of its format, clamped and rounded. A float row with bits
// 32 gives its float samples as they are (native byte order).
void toRgb(const uint8_t* argb, HostPixelFormat format, int32_t width, int32_t bits, uint8_t* rgb);

// One ARGB row of a host format into another format (all four channels).
void convert(const uint8_t* from, HostPixelFormat fromFormat, uint8_t* to, HostPixelFormat toFormat,
             int32_t width);

// A row of ARGB values in host units (four floats a pixel) stored in a host
// format as HostFrame::setSample stores one.
void fromHostUnits(const float* values, int32_t width, HostPixelFormat format, uint8_t* argb);

}  // namespace framerows
