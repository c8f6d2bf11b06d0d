#pragma once
// The filter preview's result caches: up to 32 entries of up to three images
// (and, for the temporal pass, the adaptive noise state), least recently used
// out first once 32 entries or the byte limit are reached. The most recent
// entry is never evicted, so that one larger than the limit is still stored
// beside it. Interface thread only.
#include <cstdint>
#include <memory>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/image.h"

// What one preview result depends on; hashed and compared as its 36 bytes.
struct PreviewCacheKey {
  uint32_t sourceSignature = 0;   // content signature of the frame
  uint32_t frameIndex = 0;
  uint32_t profileSignature = 0;  // of the preview's profile copy
  uint32_t settingsHash = 0;      // effective hash (spatial) or temporal hash (temporal)
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channel = 0;

  uint32_t hash() const;
  bool operator==(const PreviewCacheKey& other) const;
};
static_assert(sizeof(PreviewCacheKey) == 36);

struct PreviewCacheEntry {
  bool free = true;
  uint32_t stamp = 0;  // the cache's stamp counter at its last use
  PreviewCacheKey key{};
  uint32_t keyHash = 0;
  int64_t bytes = 0;  // Image::byteSize of the three images
  std::unique_ptr<Image> images[3] = {std::make_unique<Image>(), std::make_unique<Image>(),
                                      std::make_unique<Image>()};
  AdaptiveNoiseState adaptiveState;
};

class PreviewResultCache {
 public:
  static constexpr int kSlots = 32;
  static constexpr int64_t kDefaultByteLimit = 536870912;  // 512 MiB

  explicit PreviewResultCache(int64_t byteLimit = kDefaultByteLimit);
  PreviewResultCache(const PreviewResultCache&) = delete;
  PreviewResultCache& operator=(const PreviewResultCache&) = delete;

  // The entry of the key (hash, then the whole key), or null; its stamp is
  // left alone.
  PreviewCacheEntry* find(const PreviewCacheKey& key, uint32_t keyHash);
  // Marks the entry as just used.
  void touch(PreviewCacheEntry& entry);
  // Deep copies of the given images (null: the slot's image stays empty)
  // and the adaptive state when given, after evicting what the limits ask.
  void insert(const PreviewCacheKey& key, uint32_t keyHash, const Image* image1, const Image* image2,
              const Image* image3, const AdaptiveNoiseState* state);
  // The same, taking over the given images instead of copying them (each
  // given pointer is left null; a null one leaves the slot's image empty).
  void insertTaking(const PreviewCacheKey& key, uint32_t keyHash, std::unique_ptr<Image> (&images)[3],
                    const AdaptiveNoiseState* state);
  // Frees the least recently used entry (the first of equal stamps).
  void evictOldest();
  // Frees every entry.
  void clear();

  PreviewCacheEntry entries[kSlots];
  int32_t count = 0;
  int64_t totalBytes = 0;
  uint32_t stampCounter = 0;
  int64_t byteLimit;

 private:
  // Evicts what the limits ask, then marks the first free slot used for the key.
  PreviewCacheEntry* takeSlot(const PreviewCacheKey& key, uint32_t keyHash, int64_t bytes,
                              const AdaptiveNoiseState* state);
};
