#pragma once
// The filter speed test: one pass filters one frame as a render request
// does, through the engine's host-render road, on synthetic frames of the
// test-frame size, bit depth and scan type, with a noise profile built from
// those frames. Also the wording of its results.
#include <cstdint>
#include <string>

#include "engine/runtime/image.h"
#include "ui/dialogs/benchmark/benchmark.h"

// The test pattern's generator: one process-wide state, never reset.
inline constexpr uint32_t kTestPatternSeed = 326194621u;  // 0x137155BD
// The state after one step.
uint32_t nextTestPatternState(uint32_t state);
// Test hook: the generator's state now, and a new one.
uint32_t testPatternState();
void setTestPatternState(uint32_t state);

// Fills the three planes of an allocated image with copies of a 389 x 389
// tile of generator values (v, 257 v or float v by sample type) and
// recomputes its signature.
void fillTestPattern(Image& target);

inline constexpr int64_t kTestPatternTile = 389;

class VVBenchmark : public Benchmark {
 public:
  VVBenchmark(uint32_t engineVariant, bool useMarkup);
  ~VVBenchmark() override;

  float framesPerPass() override { return 1.0f; }
  void prepare(BenchmarkLogFunction log, const char* header) override;
  void cleanup() override;
  bool runPass() override;
  int64_t warmUpPasses(bool gpu) override;
  int64_t totalPasses(bool gpu) override;
  float partialPassProgress() override;
  std::string rateText(float rate) override;
  std::string settingsLine(const std::string& title, int64_t width, int64_t height, bool interlaced, int bitDepth,
                           int64_t radius) override;
  std::string settingsHtml(bool full, bool brief) override;

  Image** frames = nullptr;        // the window: 2r + 1 frames
  Image* lookAheadFrame = nullptr; // the frame after the window
  int64_t frameCount = 0;          // 0 when not prepared
  Image outputImage;
};
