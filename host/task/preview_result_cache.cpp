/*
 * Keeps preview images in a fixed array of slots and finds them again by key. A caller computes
 * the hash once and passes it to find; on a hit it calls touch itself, which gives the entry the
 * newest stamp. Both insert forms go through takeSlot, which evicts by stamp and then charges the
 * new bytes to totalBytes; evictOldest takes the same amount off again.
 */
#include "host/task/preview_result_cache.h"

#include <cstring>

#include "engine/runtime/hash.h"

// Nine 4-byte fields fill the 36 bytes without padding, so equal fields give equal bytes, here and
// in the comparison. Padding would bring in bytes of no fixed value.
uint32_t PreviewCacheKey::hash() const { return hashMemory(this, sizeof(PreviewCacheKey)); }

bool PreviewCacheKey::operator==(const PreviewCacheKey& other) const {
  return std::memcmp(this, &other, sizeof(PreviewCacheKey)) == 0;
}

PreviewResultCache::PreviewResultCache(int64_t limit) : byteLimit(limit) {}

PreviewCacheEntry* PreviewResultCache::find(const PreviewCacheKey& key, uint32_t keyHash) {
  for (PreviewCacheEntry& entry : entries) {
    // The hash alone can collide; the key decides.
    if (!entry.free && entry.keyHash == keyHash && entry.key == key) return &entry;
  }
  return nullptr;
}

void PreviewResultCache::touch(PreviewCacheEntry& entry) { entry.stamp = ++stampCounter; }

namespace {

int64_t byteSum(const Image* const (&images)[3]) {
  int64_t bytes = 0;
  for (const Image* image : images) bytes += image ? image->byteSize() : 0;
  return bytes;
}

}  // namespace

// With a limit of 100 and entries of 60 (older) and 30 bytes, a new one of 50 evicts the 60 and
// ends at 80. One of 200 also evicts the 60, then stops because a single entry is left.
PreviewCacheEntry* PreviewResultCache::takeSlot(const PreviewCacheKey& key, uint32_t keyHash, int64_t bytes,
                                                const AdaptiveNoiseState* state) {
  while (count > 1 && (count >= kSlots || totalBytes + bytes > byteLimit)) evictOldest();
  for (PreviewCacheEntry& entry : entries) {
    if (!entry.free) continue;
    entry.free = false;
    entry.stamp = ++stampCounter;
    entry.key = key;
    entry.keyHash = keyHash;
    entry.adaptiveState = state ? *state : AdaptiveNoiseState{};
    entry.bytes = bytes;
    ++count;
    totalBytes += bytes;
    return &entry;
  }
  return nullptr;
}

void PreviewResultCache::insert(const PreviewCacheKey& key, uint32_t keyHash, const Image* image1,
                                const Image* image2, const Image* image3, const AdaptiveNoiseState* state) {
  const Image* const given[3] = {image1, image2, image3};
  PreviewCacheEntry* entry = takeSlot(key, keyHash, byteSum(given), state);
  if (!entry) return;
  for (int k = 0; k < 3; ++k) {
    if (given[k]) {
      entry->images[k]->copyFrom(*given[k]);
    } else {
      entry->images[k]->freeBuffers();
    }
  }
}

void PreviewResultCache::insertTaking(const PreviewCacheKey& key, uint32_t keyHash,
                                      std::unique_ptr<Image> (&images)[3], const AdaptiveNoiseState* state) {
  // The sizes are summed through these pointers before the images are moved out below.
  const Image* const given[3] = {images[0].get(), images[1].get(), images[2].get()};
  PreviewCacheEntry* entry = takeSlot(key, keyHash, byteSum(given), state);
  if (!entry) return;
  for (int k = 0; k < 3; ++k) {
    if (images[k]) {
      entry->images[k] = std::move(images[k]);
    } else {
      entry->images[k]->freeBuffers();
    }
  }
}

void PreviewResultCache::evictOldest() {
  PreviewCacheEntry* oldest = nullptr;
  for (PreviewCacheEntry& entry : entries) {
    if (!entry.free && (!oldest || entry.stamp < oldest->stamp)) oldest = &entry;
  }
  if (!oldest) return;
  --count;
  totalBytes -= oldest->bytes;
  // The slot keeps its Image objects and loses only their buffers, because insert copies into them
  // without a null check.
  oldest->free = true;
  oldest->bytes = 0;
  for (auto& image : oldest->images) image->freeBuffers();
}

void PreviewResultCache::clear() {
  while (count > 0) evictOldest();
}
