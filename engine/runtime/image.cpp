/*
 * Owns and describes the buffers of one frame: takes and frees them, copies and clears pixels, and
 * hashes the colour planes into a signature. hasBuffers tells whether the plane pointers count,
 * and attached whether they belong to the caller; releasePlanes consults both before it frees
 * anything. allocate either keeps the current set or gives it up and takes a new one, and the
 * copying and zeroing calls build on it. A copy carries the signature over, while zeroing marks it
 * stale.
 */
#include "engine/runtime/image.h"

#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/runtime/hash.h"

namespace {

// Planes above this many bytes are sampled for the signature, not hashed whole.
constexpr int64_t kWholeHashLimit = 32768;
constexpr int64_t kChunkBytes = 64;

// Byte count of one plane, or -1 when the request cannot be a plane.
int64_t checkedPlaneBytes(int64_t width, int64_t height, int64_t bytesPerSample) {
  // An unknown sample type arrives here as 0 bytes per sample and is refused along with negative
  // sizes. A zero width or height passes and gives 0 bytes.
  if (width < 0 || height < 0 || bytesPerSample <= 0) return -1;
  int64_t samples = 0;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &samples)) return -1;
  // The second product needs its own check: 2^31 by 2^31 samples still fit in 64 bits, but not at
  // 4 bytes each.
  if (__builtin_mul_overflow(samples, bytesPerSample, &bytes)) return -1;
  return bytes;
}

}  // namespace

// Virtual calls in a destructor do not reach overrides of a derived class; the qualified name says
// which version runs.
Image::~Image() { Image::freeBuffers(); }

bool Image::allocate(int64_t newWidth, int64_t newHeight, int32_t newSampleType, bool newGrey,
                     bool withAlpha, bool quiet) {
  const uint32_t code = quiet ? 1u : kImageAllocationCode;
  const int64_t newBytesPerSample = sampleTypeBytes(newSampleType);
  const int64_t bytes = checkedPlaneBytes(newWidth, newHeight, newBytesPerSample);
  if (bytes < 0) {
    freeBuffers();
    return false;
  }

  if (hasBuffers) {
    // width and height hold the current size, not the capacity, so growing back by a single column
    // already fails the test. From 1000 columns a request for 900 is kept (9000 >= 9000), one for
    // 899 is not (8990 < 9000).
    const bool keep = newWidth <= width && newWidth * 10 >= width * 9 && newHeight <= height &&
                      newHeight * 10 >= height * 9 && sampleType == newSampleType &&
                      grey == newGrey && (alpha != nullptr) == withAlpha &&
                      pinnedBuffers == usePinnedMemory;
    if (keep) {
      width = newWidth;
      height = newHeight;
      return true;
    }
    freeBuffers();
  }

  width = newWidth;
  height = newHeight;
  sampleType = newSampleType;
  grey = newGrey;
  bytesPerSample = newBytesPerSample;
  pinnedBuffers = usePinnedMemory;

  // A zero-sized frame still gets real (tiny) buffers, so hasBuffers always
  // comes with valid pointers.
  const int64_t request = bytes > 0 ? bytes : 1;
  auto take = [&](bool pinned) { return pinned ? MallocPageLocked(request, code) : Malloc(request, code); };
  bool complete = true;
  try {
    if (grey) {
      void* buffer = take(pinnedBuffers);
      // A grey image repeats one buffer in all three entries, so code that reads three planes
      // works unchanged. releasePlanes must then free it only once.
      planes[0] = planes[1] = planes[2] = buffer;
      complete = buffer != nullptr;
    } else {
      for (void*& plane : planes) {
        plane = take(pinnedBuffers);
        complete = complete && plane != nullptr;
      }
    }
    if (withAlpha) {
      alpha = take(false);
      complete = complete && alpha != nullptr;
    }
  } catch (...) {
    // Out of memory with nobody to make more available: the planes already
    // taken go back, and the image is left empty.
    hasBuffers = true;
    freeBuffers();
    throw;
  }
  // Set before the check below, because releasePlanes frees nothing while hasBuffers is false and
  // a partly filled set would leak.
  hasBuffers = true;
  if (!complete) {
    freeBuffers();
    return false;
  }
  return true;
}

void Image::releasePlanes() {
  if (hasBuffers && !attached) {
    if (grey) {
      // Entries can be null here when allocate gave up part way.
      if (planes[0]) freeMemory(planes[0]);
    } else {
      if (planes[2]) freeMemory(planes[2]);
      if (planes[1]) freeMemory(planes[1]);
      if (planes[0]) freeMemory(planes[0]);
    }
    // The alpha plane is a buffer of its own for grey images too.
    if (alpha) freeMemory(alpha);
  }
  planes[0] = planes[1] = planes[2] = nullptr;
  alpha = nullptr;
  hasBuffers = false;
}

// Signature, sample type, field layout and gamma mode outlive the buffers.
void Image::freeBuffers() {
  releasePlanes();
  width = 0;
  height = 0;
  pixelsDropped = false;
  attached = false;
}

void Image::dropAlpha() {
  if (alpha && hasBuffers && !attached) freeMemory(alpha);
  alpha = nullptr;
}

bool Image::moveAlphaTo(Image& target) {
  if (&target == this || !alpha || !hasBuffers || attached || !target.hasBuffers || target.attached || target.alpha ||
      target.width != width || target.height != height || target.sampleType != sampleType) {
    return false;
  }
  // Equal size and sample type make the plane match the target's planeBytes. Clearing the pointer
  // here leaves one owner, so the plane is freed once.
  target.alpha = alpha;
  alpha = nullptr;
  return true;
}

void Image::attach(void* plane0, void* plane1, void* plane2, void* alphaPlane, int64_t newWidth,
                   int64_t newHeight, int32_t newSampleType, bool newGrey) {
  // Runs first, so the pointers passed in must not be buffers this image owns. For a grey image
  // plane1 and plane2 must be readable too, as updateSignature hashes all three entries.
  freeBuffers();
  planes[0] = plane0;
  planes[1] = plane1;
  planes[2] = plane2;
  alpha = alphaPlane;
  width = newWidth;
  height = newHeight;
  sampleType = newSampleType;
  grey = newGrey;
  bytesPerSample = sampleTypeBytes(newSampleType);
  attached = true;
  hasBuffers = true;
}

bool Image::allocateLike(const Image& other, bool quiet) {
  return allocate(other.width, other.height, other.sampleType, other.grey, other.alpha != nullptr, quiet);
}

void Image::copyFrom(const Image& other) {
  if (&other == this) return;
  if (other.hasBuffers) {
    allocateLike(other, false);
    const size_t n = static_cast<size_t>(planeBytes());
    std::memcpy(planes[0], other.planes[0], n);
    if (!grey) {
      std::memcpy(planes[1], other.planes[1], n);
      std::memcpy(planes[2], other.planes[2], n);
    }
    if (alpha) std::memcpy(alpha, other.alpha, n);
  } else {
    releasePlanes();
    attached = false;
  }
  pixelsDropped = other.pixelsDropped;
  fieldLayout = other.fieldLayout;
  gammaMode = other.gammaMode;
  // The colour planes are now equal, so the signature holds without hashing again.
  signature = other.signature;
}

void Image::allocateLikeZeroed(const Image& other) {
  if (&other == this) {
    fillZero();
    return;
  }
  if (other.hasBuffers) {
    allocateLike(other, false);
    fillZero();
    signature = kSignatureStale;
  } else {
    releasePlanes();
    attached = false;
    signature = other.signature;
  }
  pixelsDropped = other.pixelsDropped;
  fieldLayout = other.fieldLayout;
  gammaMode = other.gammaMode;
}

// Grey counts its shared buffer once. A 1920 x 1080 float colour image with alpha gives 4 x
// 8294400 = 33177600 bytes.
int64_t Image::byteSize() const {
  if (!hasBuffers) return 0;
  const int64_t planeCount = (grey ? 1 : 3) + (alpha ? 1 : 0);
  return planeBytes() * planeCount;
}

void Image::fillZero() {
  if (!hasBuffers) return;
  const size_t n = static_cast<size_t>(planeBytes());
  std::memset(planes[0], 0, n);
  if (!grey) {
    std::memset(planes[1], 0, n);
    std::memset(planes[2], 0, n);
  }
  if (alpha) std::memset(alpha, 0, n);
  signature = kSignatureStale;
}

// Size, format and signature stay, so the frame can still be identified after its memory is gone.
// Attached buffers remain in place and only the flag is set.
void Image::dropPixels() {
  pixelsDropped = true;
  if (hasBuffers && !attached) releasePlanes();
}

void Image::updateSignature() {
  if (!hasBuffers) return;
  const int64_t n = planeBytes();
  const auto* p0 = static_cast<const uint8_t*>(planes[0]);
  const auto* p1 = static_cast<const uint8_t*>(planes[1]);
  const auto* p2 = static_cast<const uint8_t*>(planes[2]);
  uint32_t s;
  if (n <= kWholeHashLimit) {
    const uint64_t bytes = static_cast<uint64_t>(n);
    s = 1u + hashMemory(p0, bytes) + hashMemory(p1, bytes) + hashMemory(p2, bytes);
  } else {
    // About 128 chunks whatever the plane size: the mean step is 127.5 x step.
    int64_t step = n / 16384;
    if (step == 0) step = 1;
    // The fixed start value gives planes of equal size the same offsets; otherwise equal pixels
    // could sign differently.
    uint32_t w = 0x5819401Eu;
    int64_t o = 0;
    s = 1;
    do {
      // The three windows lie side by side and end at o + 192, so with o below n - 256 they stay
      // inside their planes.
      s += hashMemory(p0 + o, kChunkBytes) + hashMemory(p1 + o + 64, kChunkBytes) +
           hashMemory(p2 + o + 128, kChunkBytes);
      o += static_cast<int64_t>(w & 0xFF) * step;
      w = nextMixWord(w);
    } while (o < n - 256);
  }
  if (s == 0 || s == 1) s = kSignatureFallback;
  signature = s;
}
