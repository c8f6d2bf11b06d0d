// The redraw of a 1920 x 1080 viewport over a 1920 x 1080 frame after a zoom
// step: the whole exposed part of the image rendered by the drawer at view
// resolution (at zoom 0.5 the image covers 960 x 540 of the viewport), for
// 8-bit, 16-bit and float frames in the modes Normal, Y and Y High.
//
//   viewer_redraw_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "host/task/image_with_levels.h"
#include "ui/viewer/bresenham_drawer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A textured frame of a sample type; the frequency image of mode 7 is float.
template <class ImageType>
std::unique_ptr<ImageType> makeFrame(int sampleType) {
  auto image = std::make_unique<ImageType>();
  image->allocate(kWidth, kHeight, sampleType, false, false, false);
  for (int p = 0; p < 3; ++p)
    for (int64_t i = 0; i < int64_t(kWidth) * kHeight; ++i) {
      const double v = (i * 7 + p * 31 + (i / kWidth) * 3) % 256;
      switch (sampleType) {
        case stUInt8: static_cast<uint8_t*>(image->planes[p])[i] = static_cast<uint8_t>(v); break;
        case stUInt16: static_cast<uint16_t*>(image->planes[p])[i] = static_cast<uint16_t>(v * 257); break;
        default: static_cast<float*>(image->planes[p])[i] = static_cast<float>(v - 128); break;
      }
    }
  image->updateSignature();
  return image;
}

void BM_ViewportRedraw(benchmark::State& state) {
  const int sampleType = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const double zoom = state.range(2) / 100.0;
  static std::unique_ptr<Image> frames[3];
  static std::unique_ptr<ImageWithLevels> freq;
  if (!frames[sampleType]) frames[sampleType] = makeFrame<Image>(sampleType);
  if (!freq) {
    freq = makeFrame<ImageWithLevels>(stFloat);
    for (int p = 0; p < 3; ++p) {
      freq->lowLevels[p] = -128;
      freq->highLevels[p] = 127;
    }
  }
  BresenhamDrawer drawer(frames[sampleType].get(), nullptr);
  drawer.channelMode = mode;
  drawer.freqImage = freq.get();
  drawer.computeLevels(mode, 50, drawer.gain, drawer.offset);
  const int outW = std::min(kWidth, static_cast<int>(kWidth * zoom));
  const int outH = std::min(kHeight, static_cast<int>(kHeight * zoom));
  QImage target(outW, outH, QImage::Format_RGB32);
  // The visible part after the step: centred on the frame.
  const QRectF visible((kWidth - outW / zoom) / 2, (kHeight - outH / zoom) / 2, outW / zoom, outH / zoom);
  for (auto _ : state) {
    drawer.draw(&target, visible, zoom);
    benchmark::DoNotOptimize(target.constBits());
  }
}

BENCHMARK(BM_ViewportRedraw)
    ->ArgNames({"type", "mode", "zoom%"})
    ->ArgsProduct({{stUInt8, stUInt16, stFloat}, {0, 4, 7}, {50, 100, 200}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  // As the shell does at start-up: the vector kernels follow the processor's features.
  detectProcessorInfo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
