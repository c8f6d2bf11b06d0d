/*
 * Filters a frame tile by tile on the processor until the grid has no more to give. For each tile
 * the bordered source rectangle becomes packed float planes, which feed both the noise-level
 * pyramids and the converted channels that the denoiser reads; the result is blended with the
 * original if asked, converted back and written out without its border. Planes needed until
 * write-out live in scratch taken once per call and sized for the largest tile, while converted
 * channels and pyramids are taken anew for each tile from the same stack. Cancellation is checked
 * between steps and leaves by exception.
 */
#include "engine/filter/spatial/spatial_tile_filter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/spatial_tile_denoiser.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/memory_stack_scope.h"

namespace {

// One more than the highest band with a reduction amount above 0, at least 3.
int64_t levelCountOfAmounts(const FilterSettings& s) {
  int64_t highest = -1;
  for (int64_t i = 4; i >= 0; --i) {
    if (s.frequencyReductionAmounts[i] > 0) {
      highest = i;
      break;
    }
  }
  // With no amount above 0, highest stays -1 and max(-1, 2) + 1 gives 3 levels; with band 3 as the
  // highest positive one the result is 4.
  return std::max<int64_t>(highest, 2) + 1;
}

void throwIfCancelled(FilterEngine* engine) {
  if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
}

// Float rows of a packed w-wide buffer into a float plane of planeWidth samples a row.
void copyFloatRect(const float* source, int64_t sourceStride, float* plane, int64_t planeWidth, int64_t x,
                   int64_t y, int64_t width, int64_t height) {
  for (int64_t r = 0; r < height; ++r) {
    // Both strides count floats; only the copied length is in bytes.
    std::memcpy(plane + (y + r) * planeWidth + x, source + r * sourceStride,
                static_cast<size_t>(width) * sizeof(float));
  }
}

// Works in place, with m as the weight of the filtered samples: m = 0.25, original 8 and target 4
// give 0.75 * 8 + 0.25 * 4 = 7. m is not clamped, so a value above 1 extrapolates away from the
// original.
void blend(float* target, const float* original, float m, int64_t count) {
  const float k = 1.0f - m;
  for (int64_t i = 0; i < count; ++i) target[i] = k * original[i] + m * target[i];
}

}  // namespace

int64_t pyramidLevelCount(const FilterSettings& settings, uint8_t forced) {
  if (forced) return 5;
  if (temporalTuningAssistActive(settings)) return levelCountOfAmounts(tuningAssistSettings);
  return levelCountOfAmounts(settings);
}

void convertPlaneRect(FilterEngine* /*engine*/, const void* plane, int32_t sampleType, float* destination,
                      int64_t planeWidth, int64_t destinationStride, int64_t x, int64_t y, int64_t destinationX,
                      int64_t destinationY, int64_t width, int64_t height) {
  // Callers give strides and positions in samples, but the conversion takes byte strides. With
  // 2-byte samples, planeWidth 100, x = 10 and y = 2, the start is (200 + 10) * 2 = 420 bytes in.
  const int64_t bytes = sampleTypeBytes(sampleType);
  const auto* start = static_cast<const uint8_t*>(plane) + (y * planeWidth + x) * bytes;
  convertSampleRect(start, sampleType, planeWidth * bytes, destination + destinationY * destinationStride + destinationX,
                    stFloat, destinationStride * static_cast<int64_t>(sizeof(float)), width, height);
}

bool spatialMixingActive(const FilterSettings& s) {
  if (!s.mixWithOriginalOn) return false;
  // The values are tested one by one, not as products: mixAmount 2 with channel amounts of 0.5
  // counts as active, and the tile loop then skips each channel because its product is 1.
  return !(s.mixAmount == 1.0f) || !(s.channelMixAmounts[0] == 1.0f) || !(s.channelMixAmounts[1] == 1.0f) ||
         !(s.channelMixAmounts[2] == 1.0f);
}

// Later tiles read their borders from source after earlier tiles have written to destination, so
// if the two shared planes, filtered samples would leak into those borders.
void filterSpatialTilesCpu(FilterEngine* engine, const Image* source, const Image* original, Image* destination,
                           const float* residualMap, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                           TileGrid* grid, GrowingMemoryStack* stack) {
  if (!engine || !source || !destination || !grid || !stack || !engine->settings || !engine->profile) {
    throw std::invalid_argument("filterSpatialTilesCpu: missing input");
  }
  if (!original) original = source;
  const int64_t W = source->width;
  const int64_t H = source->height;
  if (!source->hasBuffers || !original->hasBuffers || !destination->hasBuffers || destination->width != W ||
      destination->height != H || original->width != W || original->height != H || W <= 0 || H <= 0) {
    throw std::invalid_argument("filterSpatialTilesCpu: images of different sizes or without buffers");
  }
  const int32_t colorSpace = engine->profile->colorSpace;
  // The colour space indexes the forward and inverse function tables below, so it must be in range
  // before any tile is taken.
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("filterSpatialTilesCpu: unknown colour space");
  }
  const FilterSettings& settings = *engine->settings;
  const NoiseProfile& profile = *engine->profile;
  Image* bands[3] = {band0, band1, band2};
  const int64_t bandPlanes = bandMode == 1 ? 1 : 3;
  for (Image* band : bands) {
    // Band rows are copied out as raw floats with no conversion, hence the demand for float
    // images.
    if (band && (!band->hasBuffers || band->width != W || band->height != H || band->sampleType != stFloat)) {
      throw std::invalid_argument("filterSpatialTilesCpu: band image not a float image of the frame size");
    }
  }

  VETerminateNotifier notifier(engine);
  const bool mixing = spatialMixingActive(settings);
  const bool grey = source->grey;
  // Channels 1 and 2 of a grey image in a luma/chroma or opponent space are
  // zero; in RGB they equal channel 0.
  const bool greyChromaZero = grey && colorSpace != csRGB;
  const int64_t L = pyramidLevelCount(settings, bandMode == 1);

  // Largest source rectangle of a tile this call can take.
  int64_t g = 0;
  // Tiles are stored packed, so the largest area counts, not the largest width times the largest
  // height: 100 x 80 and 60 x 140 give g = 8400.
  const TileGridLevel finest = grid->finestLevel();
  for (int64_t i = 0; i < finest.count; ++i) {
    g = std::max(g, finest.first[i].sourceWidth * finest.first[i].sourceHeight);
  }
  if (g == 0) return;
  const int64_t gb = static_cast<int64_t>(sizeof(float)) * g;

  // A grey image's band images 1 and 2 copy channel 0's bands in RGB.
  const bool band0Needed = band0 || (grey && !greyChromaZero && (band1 || band2));

  MemoryStackScope callScope(stack);
  float *S[3] = {}, *O[3] = {}, *F[3] = {}, *M = nullptr, *B[3] = {};
  // Later code tests B[c] for null to decide whether band work is due, so a size of 0 must leave
  // its pointer null.
  callScope.take(kSpatialTilesCallScratchCode, &S[0], gb, &S[1], grey ? 0 : gb, &S[2], grey ? 0 : gb, &O[0],
                 mixing ? gb : 0, &O[1], mixing && !grey ? gb : 0, &O[2], mixing && !grey ? gb : 0, &F[0], gb,
                 &F[1], gb, &F[2], gb, &M, residualMap ? gb : 0, &B[0], band0Needed ? 5 * gb : 0, &B[1],
                 band1 ? 5 * gb : 0, &B[2], band2 ? 5 * gb : 0, nullptr);
  // The colour transform and the noise pyramid take three inputs; sharing one buffer supplies
  // equal channels without converting the plane three times.
  if (grey) {
    S[1] = S[2] = S[0];
    O[1] = O[2] = O[0];
  }
  // Progress is weighted by inner area, so borders read by several tiles are not counted twice. In
  // a 1000 x 1000 frame with passWeight 0.5, a 100 x 100 inner rectangle adds 0.005, a third per
  // channel.
  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));

  for (;;) {
    // Checked before a tile is claimed, so a cancelled worker does not take another one from the
    // grid.
    throwIfCancelled(engine);
    TileDescriptor* tile = grid->nextTile(0, 0, nullptr);
    if (!tile) return;
    const int64_t x = tile->sourceX, y = tile->sourceY, w = tile->sourceWidth, h = tile->sourceHeight;
    const int64_t ix = tile->destX, iy = tile->destY, iw = tile->destWidth, ih = tile->destHeight;
    // Offset of the inner rectangle inside the packed tile; sample (bx, by) of the tile lands at
    // (ix, iy) of the frame.
    const int64_t bx = tile->leftBorder, by = tile->topBorder;
    const int64_t a = w * h;

    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      convertPlaneRect(engine, source->planes[c], source->sampleType, S[c], W, w, x, y, 0, 0, w, h);
      if (mixing) convertPlaneRect(engine, original->planes[c], original->sampleType, O[c], W, w, x, y, 0, 0, w, h);
    }
    if (residualMap) convertPlaneRect(engine, residualMap, stFloat, M, W, w, x, y, 0, 0, w, h);
    const float share = static_cast<float>(iw * ih) * pixelShare;

    MemoryStackScope tileScope(stack);
    PyramidGeometry geometry;
    computePyramidLevels(geometry, w, h);
    const int64_t pyramid = pyramidBufferFloats(geometry, L);
    const int64_t ab = static_cast<int64_t>(sizeof(float)) * a;
    const int64_t pyramidBytes = static_cast<int64_t>(sizeof(float)) * std::max(pyramid, 2 * a);
    float *Y = nullptr, *C1 = nullptr, *C2 = nullptr, *NY = nullptr, *NC1 = nullptr, *NC2 = nullptr;
    // NY needs room for at least 3 * a floats because the mixing step reuses it for up to three
    // band planes of the original.
    tileScope.take(kSpatialTilesTileScratchCode, &Y, ab, &C1, ab, &C2, ab, &NY,
                   std::max<int64_t>(pyramidBytes, 3 * ab), &NC1, pyramidBytes, &NC2, pyramidBytes, nullptr);
    float* C[3] = {Y, C1, C2};
    float* N[3] = {NY, NC1, NC2};

    buildNoiseLevelPyramid(*engine, S[0], S[1], S[2], w, h, residualMap ? M : nullptr, NY, grey ? nullptr : NC1,
                           grey ? nullptr : NC2, 0, L, stack);
    colorSpaceTable.forward[colorSpace](S[0], S[1], S[2], Y, C1, C2, a);

    const TileRect inner{by, bx, iw, ih};
    // Channel 0 has to come first: for a grey RGB image the other channels copy its bands from
    // B[0], which is reserved even when the caller passed no band0.
    for (int c = 0; c < 3; ++c) {
      if (c > 0 && grey) {
        // A grey image's converted channels 1 and 2 pass through unfiltered.
        std::memcpy(F[c], C[c], static_cast<size_t>(ab));
        if (B[c]) {
          if (greyChromaZero) {
            std::memset(B[c], 0, static_cast<size_t>(bandPlanes * ab));
          } else {
            std::memcpy(B[c], B[0], static_cast<size_t>(bandPlanes * ab));
          }
        }
      } else {
        denoisePlanesSpatialCpu(&notifier, C[c], F[c], N[c], w, h, inner, engine->channelParams[c],
                                profile.models[3 + c], B[c], bandMode, stack);
      }
      // Checked before progress is added, so a cancelled channel is not counted.
      throwIfCancelled(engine);
      engine->addProgress(share / 3.0f);
    }

    if (mixing) {
      // Blending happens in the converted space, so the channel amounts weigh its channels, not
      // necessarily red, green and blue. Y, C1 and C2 are overwritten here, which is possible
      // because the filtered result is already in F.
      colorSpaceTable.forward[colorSpace](O[0], O[1], O[2], Y, C1, C2, a);
      for (int c = 0; c < 3; ++c) {
        const float m = settings.mixAmount * settings.channelMixAmounts[c];
        if (m == 1.0f) continue;
        blend(F[c], C[c], m, a);
        if (B[c]) {
          // The original's bands; the converted original is not needed after this.
          extractFrequencyBand(C[c], NY, bandMode == 1 ? 1 : 0, false, w, h, stack);
          // The same weight as for the channel itself keeps the band images in step with the mixed
          // result.
          blend(B[c], NY, m, bandPlanes * a);
        }
      }
    }

    // Only the inner rows are written back.
    float* row0[3] = {F[0] + by * w, F[1] + by * w, F[2] + by * w};
    // Runs in place on ih full rows, side borders included, since the rows are contiguous; the
    // columns are cropped when writing.
    colorSpaceTable.inverse[colorSpace](row0[0], row0[1], row0[2], row0[0], row0[1], row0[2], ih * w);
    // Everything written below comes from F and B, which belong to the call's scratch and outlive
    // this release.
    tileScope.releaseAll();
    throwIfCancelled(engine);

    const int64_t bytes = destination->bytesPerSample;
    const int64_t pitch = W * bytes;
    const int64_t offset = (iy * W + ix) * bytes;
    const int64_t sourcePitch = w * static_cast<int64_t>(sizeof(float));
    // A grey source yields one plane: its filtered channel 0 goes to every
    // distinct plane of the destination (one shared buffer for a grey one).
    for (int c = 0; c < 3; ++c) {
      // Without this skip, channels 1 and 2 would overwrite channel 0 in a shared buffer.
      if (c > 0 && destination->planes[c] == destination->planes[0]) continue;
      const float* filtered = (grey ? row0[0] : row0[c]) + bx;
      quantizeFloatRows(filtered, sourcePitch, static_cast<uint8_t*>(destination->planes[c]) + offset,
                        destination->sampleType, pitch, iw, ih);
    }
    for (int i = 0; i < 3; ++i) {
      // Tests the caller's image rather than B[i], as B[0] may exist only to be copied to the
      // other channels.
      if (!bands[i]) continue;
      for (int64_t j = 0; j < bandPlanes; ++j) {
        if (j > 0 && bands[i]->planes[j] == bands[i]->planes[0]) break;
        // Band planes lie a floats apart. For a 160 x 160 tile with borders of 16, plane 1 starts
        // at 25600 + 16 * 160 + 16 = 28176.
        copyFloatRect(B[i] + j * a + by * w + bx, w, static_cast<float*>(bands[i]->planes[j]), W, ix, iy, iw, ih);
      }
    }
  }
}
