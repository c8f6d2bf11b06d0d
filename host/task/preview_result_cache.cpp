#include "host/task/preview_result_cache.h"

#include <cstring>

#include "engine/runtime/hash.h"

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

void PreviewResultCache::insert(const PreviewCacheKey& key, uint32_t keyHash, const Image* image1,
                                const Image* image2, const Image* image3, const AdaptiveNoiseState* state) {
  const Image* given[3] = {image1, image2, image3};
  int64_t bytes = 0;
  for (const Image* image : given) bytes += image ? image->byteSize() : 0;
  while (count > 1 && (count >= kSlots || totalBytes + bytes > byteLimit)) evictOldest();

  for (PreviewCacheEntry& entry : entries) {
    if (!entry.free) continue;
    entry.free = false;
    entry.stamp = ++stampCounter;
    entry.key = key;
    entry.keyHash = keyHash;
    for (int k = 0; k < 3; ++k) {
      if (given[k]) {
        entry.images[k].copyFrom(*given[k]);
      } else {
        entry.images[k].freeBuffers();
      }
    }
    entry.adaptiveState = state ? *state : AdaptiveNoiseState{};
    entry.bytes = bytes;
    ++count;
    totalBytes += bytes;
    return;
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
  oldest->free = true;
  oldest->bytes = 0;
  for (Image& image : oldest->images) image.freeBuffers();
}

void PreviewResultCache::clear() {
  while (count > 0) evictOldest();
}
