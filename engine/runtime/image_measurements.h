#pragma once
// Read-only measurements of an Image. The Image operations (channel means,
// the per-plane range cache keyed by the content signature, clipped
// fractions, pixel read-out) are declared in image.h; this header holds the
// free function they share with callers that hold float planes.
#include <cstdint>

class Image;

// Share of the fullest histogram bin of a float plane of `image`'s size
// (0..1), counted when the spike sits at an end of the distribution or holds
// more than half of the plane; else 0. A constant plane gives 1.
float floatPlaneClippedFraction(const Image& image, const float* plane);
