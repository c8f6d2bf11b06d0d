// The preview's result caches (least recently used out, the byte limit, the
// most recent entry kept, keys compared whole) and the cut of a result down
// to the requested area.
#include <gtest/gtest.h>

#include <cstring>

#include "host/task/preview_result_cache.h"
#include "host/task/vi_preview.h"

namespace {

// Checks which results the preview cache keeps, what its entries hold, and how an image is cut to
// an area. The cache tests use 8-bit grey images, so an image's size in bytes is width times
// height and the expected totals can be worked out by hand. The hash is passed beside the key,
// which lets one test give two keys the same hash. The cutting test uses no cache: it codes each
// sample's position into its value, so a misplaced row shows as a wrong number.
PreviewCacheKey keyOf(uint32_t n) {
  PreviewCacheKey key;
  key.sourceSignature = 0x1000 + n;
  key.frameIndex = 5;
  key.width = 40;
  key.height = 100;
  return key;
}

// A grey 8-bit image of width x height bytes, every sample `value`.
void makeImage(Image& image, int64_t width, int64_t height, uint8_t value) {
  image.allocate(width, height, stUInt8, true, false, false);
  std::memset(image.planes[0], value, static_cast<size_t>(width * height));
}

// The image is a single row, so pixels is also the size of the entry in bytes. It is destroyed
// when this function returns, so the entry needs its own copy.
void insert(PreviewResultCache& cache, uint32_t n, int64_t pixels) {
  Image image;
  makeImage(image, pixels, 1, static_cast<uint8_t>(n));
  const PreviewCacheKey key = keyOf(n);
  cache.insert(key, key.hash(), &image, nullptr, nullptr, nullptr);
}

bool holds(PreviewResultCache& cache, uint32_t n) {
  const PreviewCacheKey key = keyOf(n);
  return cache.find(key, key.hash()) != nullptr;
}

TEST(PreviewResultCache, TheThirtyThirdEntryEvictsTheLeastRecentlyUsed) {
  PreviewResultCache cache;
  for (uint32_t n = 0; n < 32; ++n) insert(cache, n, 10);
  EXPECT_EQ(cache.count, 32);
  EXPECT_EQ(cache.totalBytes, 320);
  // Entry 0 is used again, so entry 1 is now the oldest.
  const PreviewCacheKey first = keyOf(0);
  PreviewCacheEntry* hit = cache.find(first, first.hash());
  ASSERT_NE(hit, nullptr);
  cache.touch(*hit);

  // Entry 1 leaves with 10 bytes and entry 32 brings 10, so the total stays at 320.
  insert(cache, 32, 10);
  EXPECT_EQ(cache.count, 32);
  EXPECT_EQ(cache.totalBytes, 320);
  EXPECT_TRUE(holds(cache, 0));
  EXPECT_FALSE(holds(cache, 1));
  EXPECT_TRUE(holds(cache, 2));
  EXPECT_TRUE(holds(cache, 32));
  const PreviewCacheKey last = keyOf(32);
  PreviewCacheEntry* stored = cache.find(last, last.hash());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(stored->images[0]->planes[0])[9], 32);  // a copy of the given image
  EXPECT_FALSE(stored->images[1]->hasBuffers);
}

TEST(PreviewResultCache, AnEntryOverTheLimitLeavesOnlyTheMostRecentBesideIt) {
  PreviewResultCache cache(1000);
  insert(cache, 0, 300);
  insert(cache, 1, 300);
  insert(cache, 2, 300);
  insert(cache, 3, 300);  // 1200 bytes would pass the limit: entry 0 goes
  EXPECT_FALSE(holds(cache, 0));
  EXPECT_EQ(cache.count, 3);
  EXPECT_EQ(cache.totalBytes, 900);

  // 5000 bytes cannot fit under the limit of 1000, yet the entry is stored. Entries 1 and 2 go,
  // while 3, the newest before it, stays: 300 + 5000 = 5300.
  insert(cache, 4, 5000);
  EXPECT_EQ(cache.count, 2);
  EXPECT_TRUE(holds(cache, 3));
  EXPECT_TRUE(holds(cache, 4));
  EXPECT_EQ(cache.totalBytes, 5300);

  cache.clear();
  EXPECT_EQ(cache.count, 0);
  EXPECT_EQ(cache.totalBytes, 0);
  for (const PreviewCacheEntry& entry : cache.entries) {
    EXPECT_TRUE(entry.free);
    EXPECT_FALSE(entry.images[0]->hasBuffers);
  }
}

TEST(PreviewResultCache, EntriesWithTheSameHashAreToldApartByTheirKeys) {
  PreviewResultCache cache;
  Image image;
  makeImage(image, 4, 4, 7);
  AdaptiveNoiseState state;
  state.gains[1] = 1.5f;
  const PreviewCacheKey stored = keyOf(1);
  // The same 4 x 4 image goes into the first and third slots and is counted for each: 16 + 16 = 32
  // bytes.
  cache.insert(stored, 0xABCD, &image, nullptr, &image, &state);
  // One flipped bit makes a different key under an unchanged hash; a lookup comparing hashes alone
  // would return the wrong result.
  PreviewCacheKey other = stored;
  other.settingsHash ^= 1;
  EXPECT_EQ(cache.find(other, 0xABCD), nullptr);
  PreviewCacheEntry* hit = cache.find(stored, 0xABCD);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->adaptiveState.gains[1], 1.5f);
  EXPECT_EQ(hit->bytes, 32);
}

TEST(PreviewResultCache, TakenImagesMoveIntoTheEntry) {
  PreviewResultCache cache;
  std::unique_ptr<Image> given[3] = {std::make_unique<Image>(), nullptr, std::make_unique<Image>()};
  makeImage(*given[0], 8, 2, 3);
  makeImage(*given[2], 4, 1, 9);
  // Noted before the call because given[0] is null afterwards. Finding the same address in the
  // entry shows that the pixels were not copied.
  const void* buffer = given[0]->planes[0];
  const PreviewCacheKey key = keyOf(2);
  cache.insertTaking(key, key.hash(), given, nullptr);
  EXPECT_EQ(given[0], nullptr);
  EXPECT_EQ(given[2], nullptr);
  PreviewCacheEntry* entry = cache.find(key, key.hash());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->images[0]->planes[0], buffer);
  EXPECT_FALSE(entry->images[1]->hasBuffers);
  EXPECT_EQ(entry->bytes, 20);
  EXPECT_EQ(cache.totalBytes, 20);
}

// A three-plane 16-bit image whose sample at (x, y) of plane c tells where it came from.
std::unique_ptr<Image> codedImage(int64_t width, int64_t height) {
  auto image = std::make_unique<Image>();
  image->allocate(width, height, stUInt16, false, true, false);
  for (int c = 0; c < 4; ++c) {
    auto* plane = static_cast<uint16_t*>(c < 3 ? image->planes[c] : image->alpha);
    for (int64_t y = 0; y < height; ++y) {
      // The values stay distinct while width and height are at most 100. For 100 x 80 the largest
      // is 3 * 10000 + 79 * 100 + 99 = 37999, which fits 16 bits.
      for (int64_t x = 0; x < width; ++x) plane[y * width + x] = static_cast<uint16_t>(c * 10000 + y * 100 + x);
    }
  }
  return image;
}

TEST(CutToArea, RowsOfTheAreaInPlaceOrInANewImage) {
  struct Case {
    QRect area;  // inside (10, 20) .. (109, 99)
    bool inPlace;
  };
  // Nine tenths of 100 x 80 is 90 x 72, and both sides must reach it: 72 rows are just enough, 70
  // are not.
  const Case cases[] = {
      {QRect(12, 25, 95, 72), true},   // nine tenths of each side or more
      {QRect(10, 20, 100, 80), true},  // the whole image
      {QRect(30, 20, 40, 80), false},  // too narrow
      {QRect(10, 21, 100, 70), false}, // too low
  };
  const QRect imageArea(10, 20, 100, 80);
  for (const Case& c : cases) {
    std::unique_ptr<Image> image = codedImage(100, 80);
    const void* before = image->planes[0];
    cutToArea(image, imageArea, c.area);
    ASSERT_EQ(image->width, c.area.width());
    ASSERT_EQ(image->height, c.area.height());
    EXPECT_EQ(image->planes[0] == before, c.inPlace) << c.area.x();
    // The area shares the coordinates of imageArea, so its offset into the buffer is the
    // difference. In the first case dx = 2 and dy = 5, so sample (0, 0) of plane 1 must be 10502.
    const int64_t dx = c.area.left() - imageArea.left(), dy = c.area.top() - imageArea.top();
    for (int p = 0; p < 4; ++p) {
      const auto* plane = static_cast<const uint16_t*>(p < 3 ? image->planes[p] : image->alpha);
      for (int64_t y = 0; y < image->height; ++y) {
        for (int64_t x = 0; x < image->width; ++x) {
          ASSERT_EQ(plane[y * image->width + x], p * 10000 + (y + dy) * 100 + (x + dx)) << p << " " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
