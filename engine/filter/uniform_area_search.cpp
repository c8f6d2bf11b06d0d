/*
 * Answers every brightness-noise request with false, leaving sums and counts untouched.
 */
#include "engine/filter/uniform_area_search.h"

bool accumulateBrightnessNoise(FilterEngine*, const Image*, double*, int64_t*, int64_t, TileGrid*,
                               GrowingMemoryStack*) {
  return false;
}
