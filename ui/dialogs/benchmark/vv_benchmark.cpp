/*
 * Measures filter speed on generated frames. prepare() builds the temporal window, a look-ahead
 * frame and a noise profile from a corner of the first frame; runPass() then sends that window
 * through the engine once per call, and cleanup() releases the frames. The frames come from a
 * process-wide generator under a mutex, so successive fills continue its sequence instead of
 * repeating it. The remaining methods plan the passes and word the results, as one line or as a
 * table in markup or plain text.
 */
#include "ui/dialogs/benchmark/vv_benchmark.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/filter/spatial/spatial_tile_filter.h"
#include "engine/runtime/allocator.h"

namespace {

// Guards generatorState. fillTile() takes no lock of its own, so its caller has to hold this one
// for the whole tile.
std::mutex generatorMutex;
uint32_t generatorState = kTestPatternSeed;

const char* const qualityModeNames[3] = {"Normal", "High", "Highest"};
const char* const frequencyBandNames[5] = {"High", "Mid", "Low", "Very Low", "Ultra Low"};

const char* qualityModeName(int64_t mode) { return mode >= 0 && mode < 3 ? qualityModeNames[mode] : "?"; }

// Takes bits 16 to 23 of the state as the sample, then steps the generator, plane after plane.
// Samples are written without gaps between rows, so the tile's planes must be width * height
// samples long.
template <class Sample>
void fillTile(Image& tile, Sample (*convert)(uint32_t)) {
  const int64_t count = tile.width * tile.height;
  for (int p = 0; p < 3; ++p) {
    auto* samples = static_cast<Sample*>(tile.planes[p]);
    for (int64_t i = 0; i < count; ++i) {
      samples[i] = convert((generatorState >> 16) & 0xFF);
      generatorState = nextTestPatternState(generatorState);
    }
  }
}

// Covers each plane of the target with copies of the tile.
void coverWithTile(const Image& tile, Image& target) {
  // Rows of both images are taken as packed, with no padding at their ends.
  const int64_t bytes = target.bytesPerSample;
  const int64_t rowBytes = target.width * bytes;
  const int64_t tileRowBytes = kTestPatternTile * bytes;
  for (int p = 0; p < 3; ++p) {
    const auto* source = static_cast<const uint8_t*>(tile.planes[p]);
    auto* row = static_cast<uint8_t*>(target.planes[p]);
    for (int64_t y = 0; y < target.height; ++y, row += rowBytes) {
      const uint8_t* tileRow = source + (y % kTestPatternTile) * tileRowBytes;
      // The last copy in a row is cut to what is left: a row 720 samples wide takes 389 from the
      // first copy and 331 from the second.
      for (int64_t x = 0; x < rowBytes; x += tileRowBytes)
        std::memcpy(row + x, tileRow, static_cast<size_t>(std::min(tileRowBytes, rowBytes - x)));
    }
  }
}

}  // namespace

uint32_t nextTestPatternState(uint32_t state) {
  // Unsigned arithmetic may wrap here without harm to the result, since just the low 16 bits are
  // kept. They become the new upper half, and the old upper half moves down. State 1 gives mixed =
  // 257 and so the next state 0x01010000.
  const uint32_t mixed = (state >> 24) + 257u * ((state >> 16) + state);
  return ((mixed & 0xFFFFu) << 16) | (state >> 16);
}

uint32_t testPatternState() {
  std::lock_guard<std::mutex> hold(generatorMutex);
  return generatorState;
}

void setTestPatternState(uint32_t state) {
  std::lock_guard<std::mutex> hold(generatorMutex);
  generatorState = state;
}

void fillTestPattern(Image& target) {
  Image tile;
  // The tile has a fixed size, so a fill advances the generator by 3 * 389 * 389 = 453963 steps
  // whatever the target's size.
  tile.allocate(kTestPatternTile, kTestPatternTile, target.sampleType, false, false, false);
  {
    std::lock_guard<std::mutex> hold(generatorMutex);
    switch (target.sampleType) {
      case stUInt8:
        fillTile<uint8_t>(tile, [](uint32_t v) { return static_cast<uint8_t>(v); });
        break;
      case stUInt16:
        // The factor 257 spreads 0..255 over the full 16-bit range: 255 * 257 = 65535.
        fillTile<uint16_t>(tile, [](uint32_t v) { return static_cast<uint16_t>(257u * v); });
        break;
      default:
        fillTile<float>(tile, [](uint32_t v) { return static_cast<float>(v); });
        break;
    }
  }
  // Runs outside the lock, because by now it reads just the local tile.
  coverWithTile(tile, target);
  target.updateSignature();
}

VVBenchmark::VVBenchmark(uint32_t variant, bool markup) : Benchmark(variant, markup) {}

// Called here because the override can no longer be reached once the base destructor runs.
VVBenchmark::~VVBenchmark() { cleanup(); }

void VVBenchmark::prepare(BenchmarkLogFunction log, const char* header) {
  Benchmark::prepare(log, header);
  // A negative radius counts as 0, which gives a window of one frame; radius 2 gives five.
  const int64_t r = settings.temporalRadius < 0 ? 0 : settings.temporalRadius;
  frameCount = 2 * r + 1;
  // The trailing parentheses set the pointers to null, so if a later frame fails to allocate,
  // cleanup() deletes the finished ones and passes over the rest.
  frames = new Image*[static_cast<size_t>(frameCount)]();
  auto makeFrame = [this] {
    // Owned here until it is in place: an allocation that fails leaves nothing behind.
    auto image = std::make_unique<Image>();
    image->allocate(width, height, bitDepth, false, false, false);
    image->fieldLayout = interlaced ? flStackedFields : flProgressive;
    fillTestPattern(*image);
    return image.release();
  };
  for (int64_t i = 0; i < frameCount; ++i) frames[i] = makeFrame();
  lookAheadFrame = makeFrame();
  Image corner;
  // The corner is 256 x 256 at most and shrinks with a smaller frame.
  frames[0]->extractRegion(0, 0, std::min<int64_t>(width, 256), std::min<int64_t>(height, 256), corner, bitDepth);
  engine.buildProfile(corner, 1);
}

void VVBenchmark::cleanup() {
  // Nothing prepared means nothing to do, so the destructor may follow an explicit cleanup(). The
  // base cleanup is skipped as well in that case.
  if (frameCount == 0 && !frames && !lookAheadFrame) return;
  delete lookAheadFrame;
  lookAheadFrame = nullptr;
  for (int64_t i = 0; i < frameCount; ++i) delete frames[i];
  delete[] frames;
  frames = nullptr;
  frameCount = 0;
  outputImage.freeBuffers();
  Benchmark::cleanup();
}

bool VVBenchmark::runPass() {
  engine.startFilterVideo(frames, &outputImage, INT64_MAX);
  try {
    // Gives the look-ahead frame a signature different from the previous pass, although its
    // samples are unchanged.
    ++lookAheadFrame->signature;
    engine.offerLookAheadFrame(lookAheadFrame);
  } catch (...) {
    engine.finishFilterVideo();  // the job reads the frames: it ends first
    throw;
  }
  // The out-of-memory flag is read after the job has ended, so a failure late in the job is still
  // seen.
  const bool filtered = engine.finishFilterVideo() != 0;
  // A thread of the job that ran out of memory ends the measurement, as it
  // ends a render.
  if (engine.outOfMemory.load()) throw OutOfMemoryError();
  return filtered;
}

int64_t VVBenchmark::warmUpPasses(bool gpu) { return benchmarkWarmupRuns(gpu ? 1 : 0); }

// Three passes follow the warm-up, or four when graphics processors take part.
int64_t VVBenchmark::totalPasses(bool gpu) { return warmUpPasses(gpu) + (gpu ? 1 : 0) + 3; }

float VVBenchmark::partialPassProgress() { return interlaced ? 0.0f : Benchmark::partialPassProgress(); }

std::string VVBenchmark::rateText(float rate) {
  char text[64];
  // Three significant digits: 88.88 reads "88.9 frames/sec" and 1234.5 reads "1.23e+03
  // frames/sec".
  std::snprintf(text, sizeof text, "%.3g frames/sec", static_cast<double>(rate));
  return text;
}

std::string VVBenchmark::settingsLine(const std::string& title, int64_t w, int64_t h, bool scanInterlaced, int depth,
                                      int64_t radius) {
  static const char* const depths[3] = {"8 bits", "16 bits", "32 bits"};
  return title + " (" + std::to_string(w) + "x" + std::to_string(h) + (scanInterlaced ? " i" : " p") + ", " +
         (depth >= 0 && depth < 3 ? depths[depth] : "? bits") + ", radius: " + std::to_string(radius) + ")";
}

std::string VVBenchmark::settingsHtml(bool full, bool brief) {
  const bool markup = useMarkup;
  // The two helpers return their text in one output form and an empty text in the other, so a
  // single expression serves both: a table row in markup, or label, tab, value and newline in
  // plain text.
  auto onlyMarkup = [markup](const char* text) { return std::string(markup ? text : ""); };
  auto onlyPlain = [markup](const char* text) { return std::string(markup ? "" : text); };
  auto row = [&](const std::string& label, const std::string& value) {
    return onlyMarkup("<tr><td><nobr>") + label + onlyPlain("\t") + onlyMarkup("  </nobr></td><td>") + value +
           onlyMarkup("</td></tr>") + onlyPlain("\n");
  };
  auto indentedRow = [&](const std::string& label, const std::string& value) {
    return onlyMarkup("<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>") + onlyPlain("    ") + label + onlyPlain("\t") +
           onlyMarkup("  </nobr></td><td>") + value + onlyMarkup("</td></tr>") + onlyPlain("\n");
  };
  auto enabledText = [&](bool on) {
    if (on) return std::string("Enabled");
    return markup ? std::string("<span style=\"color: grey;\">Disabled</span>") : std::string("Disabled");
  };
  const FilterSettings& s = settings;
  std::string text = onlyMarkup("<div style=\"font-size: 11px\">") +
                     onlyMarkup("<table border=0 cellspacing=0 cellpadding=1>");
  text += row("Frame Size:", std::to_string(width) + "x" + std::to_string(height) +
                                 (interlaced ? " interlaced" : " progressive"));
  static const char* const depths[3] = {"8 bits per channel", "16 bits per channel", "32 bits per channel"};
  text += row("Bitdepth:", bitDepth >= 0 && bitDepth < 3 ? depths[bitDepth] : "");
  if (full && !brief) {
    std::string mix;
    // An overall amount other than 1 hides the channel amounts. Otherwise the channels whose
    // amount is not exactly 1 are named, and if there are none the row reads as disabled although
    // the switch is on.
    if (!s.mixWithOriginalOn) {
      mix = enabledText(false);
    } else if (s.mixAmount != 1.0f) {
      mix = "All channels";
    } else {
      static const char* const channels[3] = {"Luminance", "Cr", "Cb"};
      for (int c = 0; c < 3; ++c) {
        if (s.channelMixAmounts[c] == 1.0f) continue;
        if (!mix.empty()) mix += ", ";
        mix += channels[c];
      }
      if (mix.empty()) mix = enabledText(false);
    }
    text += row("Mix with Original:", mix);
  }
  text += row("Temporal Filter:", enabledText(s.temporalFilterOn != 0));
  if (s.temporalFilterOn) {
    if (!brief) text += indentedRow("Quality Mode:", qualityModeName(s.temporalQualityMode));
    text += indentedRow("Radius:", countWithNoun(s.temporalRadius, "frame"));
    text += indentedRow("Dust and Scratches:", s.dustAndScratchesOn
                                                   ? std::string(s.dustAndScratchesMode != 0 ? "Aggressive" : "Normal")
                                                   : enabledText(false));
    if (!brief) {
      std::string shutter = enabledText(false);
      // Mode 1 has no number to show. Otherwise the percentage is the complement of the frame
      // rate, rounded: 0.25 gives 75.
      if (s.slowShutterOn) {
        if (s.slowShutterMode == 1)
          shutter = "Auto";
        else
          shutter = std::to_string(static_cast<int64_t>((1.0f - s.slowShutterFrameRate) * 100.0f + 0.5f)) +
                    "% of repeated frames";
      }
      text += indentedRow("Slow Shutter:", shutter);
    }
  }
  text += row("Spatial Filter:", enabledText(s.spatialFilterOn != 0));
  if (s.spatialFilterOn) {
    if (!brief) {
      text += indentedRow("Quality Mode:", qualityModeName(s.spatialQualityMode));
      std::string bands;
      // Limited to 5, the number of band names; a deeper pyramid would read past the array.
      const int64_t levels = std::min<int64_t>(pyramidLevelCount(s, 0), 5);
      for (int64_t k = 0; k < levels; ++k) {
        if (k) bands += ", ";
        bands += onlyMarkup("<nobr>") + frequencyBandNames[k] + onlyMarkup("</nobr>");
      }
      text += indentedRow("Frequencies", bands);
      text += indentedRow("Artifact Removal:", enabledText(s.artifactRemovalOn != 0));
    }
    if (full && !brief) {
      text += indentedRow("Edge Smoothing:", enabledText(s.edgeSmoothingOn != 0));
      text += indentedRow("Sharpening:", enabledText(s.sharpeningOn != 0));
    }
  }
  text += onlyMarkup("</table>") + onlyMarkup("</div>") + onlyPlain("\n");
  return text;
}
