/*
 * Moves pixels between the host's interleaved worlds and the engine's planar images, and fetches
 * input frames from the host. Fetching takes one of two routes by host version: the layer render
 * suites, or a checkout of parameter 0. Both end in hostWorldToImage and then blank frames outside
 * the clip. A frame obtained from the host has to stay checked out until its pixels are converted,
 * and then go back even when the conversion throws. imageToHostWorld is the way out, with its own
 * clamping and checks.
 */
#include "host/host_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "host/global_setup.h"
#include "host/scoped_suite.h"
#include "platform/hostapi/host_api.h"

namespace {

// The row offset is signed, so negative row bytes step backwards through memory from the base.
inline const uint8_t* rowAt(const void* base, int64_t row, int64_t rowBytes) {
  return static_cast<const uint8_t*>(base) + row * rowBytes;
}
inline uint8_t* rowAt(void* base, int64_t row, int64_t rowBytes) {
  return static_cast<uint8_t*>(base) + row * rowBytes;
}

// Host 16-bit full scale is 32768; the image's is 65535. 32768 and above
// (top bit set) become 65534.
inline uint16_t wordFromHost(uint16_t v) { return v & 0x8000u ? 65534 : static_cast<uint16_t>(v * 2); }

// alphaRow receives the row's alpha samples (in the image's sample type).
void convertRowToImage(const uint8_t* source, Image& image, int64_t offset, int64_t count, int32_t gammaValue,
                       void* alphaRow) {
  switch (image.sampleType) {
    case stUInt8: {
      // The offset counts samples, not bytes, because it is added after the cast to the sample
      // type.
      auto plane = [&](int c) { return static_cast<uint8_t*>(image.planes[c]) + offset; };
      splitPixels8(source, static_cast<uint8_t*>(alphaRow), plane(0), plane(1), plane(2), count);
      break;
    }
    case stUInt16: {
      const auto* pixels = reinterpret_cast<const uint16_t*>(source);
      // alphaRow already points at the row's first sample, so it gets no offset, unlike the colour
      // planes. The order alpha, red, green, blue matches the host's, which lets c index both
      // sides.
      uint16_t* planes[4] = {static_cast<uint16_t*>(alphaRow), static_cast<uint16_t*>(image.planes[0]) + offset,
                             static_cast<uint16_t*>(image.planes[1]) + offset,
                             static_cast<uint16_t*>(image.planes[2]) + offset};
      for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c) planes[c][i] = wordFromHost(pixels[4 * i + c]);
      break;
    }
    default: {
      auto plane = [&](int c) { return static_cast<float*>(image.planes[c]) + offset; };
      // Host floats are scaled by 255 on the way in; a non-zero gamma value also asks for
      // square-root coding.
      splitPixelsFloat(reinterpret_cast<const float*>(source), static_cast<float*>(alphaRow), plane(0), plane(1),
                       plane(2), gammaValue != 0, 255.0f, count);
      break;
    }
  }
}

void convertRowToHost(const Image& image, int64_t offset, int64_t count, uint8_t* destination, bool writeAlpha) {
  // Alpha is written only when it is asked for and the image has it. Otherwise the paths below
  // leave the destination's alpha samples as they were.
  const bool alpha = writeAlpha && image.alpha;
  switch (image.sampleType) {
    case stUInt8: {
      auto plane = [&](int c) { return static_cast<const uint8_t*>(image.planes[c]) + offset; };
      if (alpha) {
        mergePixels8(static_cast<const uint8_t*>(image.alpha) + offset, plane(0), plane(1), plane(2), destination,
                     count);
        break;
      }
      const uint8_t* r = plane(0);
      const uint8_t* g = plane(1);
      const uint8_t* b = plane(2);
      for (int64_t i = 0; i < count; ++i) {
        destination[4 * i + 1] = r[i];
        destination[4 * i + 2] = g[i];
        destination[4 * i + 3] = b[i];
      }
      break;
    }
    case stUInt16: {
      auto* pixels = reinterpret_cast<uint16_t*>(destination);
      // The null alpha entry is not read, since the loop then starts at c = 1.
      const uint16_t* planes[4] = {alpha ? static_cast<const uint16_t*>(image.alpha) + offset : nullptr,
                                   static_cast<const uint16_t*>(image.planes[0]) + offset,
                                   static_cast<const uint16_t*>(image.planes[1]) + offset,
                                   static_cast<const uint16_t*>(image.planes[2]) + offset};
      // Halving undoes the doubling of wordFromHost: 16384 comes in as 32768 and goes out as
      // 16384. The 65534 that stands for host full scale goes out as 32767.
      for (int64_t i = 0; i < count; ++i)
        for (int c = alpha ? 0 : 1; c < 4; ++c) pixels[4 * i + c] = static_cast<uint16_t>(planes[c][i] >> 1);
      break;
    }
    default: {
      const bool square = image.gammaMode != 0;
      constexpr float kScale = 1.0f / 255.0f;
      auto plane = [&](int c) { return static_cast<const float*>(image.planes[c]) + offset; };
      auto* pixels = reinterpret_cast<float*>(destination);
      if (alpha) {
        mergePixelsFloat(static_cast<const float*>(image.alpha) + offset, plane(0), plane(1), plane(2), pixels, square,
                         kScale, count);
        break;
      }
      const float* planes[3] = {plane(0), plane(1), plane(2)};
      for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
          float t = kScale * planes[c][i];
          // Multiplying by the magnitude undoes the square root and keeps the sign: a sample of
          // 127.5 scales to 0.5 and becomes 0.25, while -127.5 becomes -0.25.
          if (square) t *= std::fabs(t);
          pixels[4 * i + 1 + c] = t;
        }
      break;
    }
  }
}

}  // namespace

// Copies pixels from the top left corner and does not scale. A smaller target crops the frame; a
// larger one keeps a zero margin.
void hostWorldToImage(const void* pixels, int64_t width, int64_t height, int64_t targetWidth,
                      int64_t targetHeight, int64_t rowBytes, int32_t sampleType, int32_t gammaValue,
                      int32_t field, Image* image, bool withAlpha) {
  (void)field;  // frames arrive with their lines interleaved, fields included
  if (!image) return;
  int64_t columns = width, rows = height;
  if (targetWidth != 0 && targetHeight != 0) {
    image->allocate(targetWidth, targetHeight, sampleType, false, withAlpha, false);
    // Zeroing is needed as soon as one dimension exceeds the source. With a 1920 x 1080 source and
    // a 2000 x 1000 target, 1920 columns and 1000 rows are copied and the 80 columns on the right
    // stay zero.
    if (targetWidth > width || targetHeight > height) image->fillZero();
    columns = std::min(targetWidth, width);
    rows = std::min(targetHeight, height);
  } else {
    image->allocate(width, height, sampleType, false, withAlpha, false);
  }
  if (image->hasBuffers && pixels) {
    // Without an alpha plane the alpha samples of each row land in one row
    // that is thrown away.
    std::vector<float> discarded;
    // Sized in floats, the widest of the three sample types, so one row fits whichever type is
    // converted. The clamp keeps a negative column count from becoming a huge size.
    if (!image->alpha) discarded.resize(size_t(std::max<int64_t>(columns, 0)));
    for (int64_t y = 0; y < rows; ++y) {
      // This offset is in bytes, hence bytesPerSample, while the colour planes' offset below is in
      // samples. Both step by the image's width, not by the columns copied, which may be fewer.
      void* alphaRow = image->alpha ? static_cast<uint8_t*>(image->alpha) + y * image->width * image->bytesPerSample
                                    : static_cast<void*>(discarded.data());
      convertRowToImage(rowAt(pixels, y, rowBytes), *image, y * image->width, columns, gammaValue, alphaRow);
    }
  }
  // Only float samples are gamma coded by the conversion, so integer images are marked as
  // delivered whatever gammaValue says. convertRowToHost relies on this mark to decide whether to
  // square.
  image->gammaMode = sampleType == stFloat ? gammaValue : gmAsDelivered;
  image->fieldLayout = flProgressive;
  image->updateSignature();
}

// The result tells three outcomes apart by sign: zero, the negative kHostWorldNotWritten, or a
// positive byte count when the rows are too short.
int64_t imageToHostWorld(const Image& image, int64_t firstColumn, int64_t firstRow, int64_t width,
                         int64_t height, void* destination, int64_t destWidth, int64_t destHeight,
                         int64_t rowBytes, bool writeAlpha) {
  // Never past the image nor past the destination world.
  const int64_t columns =
      std::max<int64_t>(0, std::min({width, image.width - firstColumn, destWidth}));
  // Each extent is the smallest of the request, what the image has left and the destination. An
  // image 100 wide, read from column 90 into a world 30 wide, gives at most 10 columns.
  const int64_t rows = std::max<int64_t>(0, std::min({height, image.height - firstRow, destHeight}));
  const int64_t needed = columns * image.bytesPerSample * 4;
  // The magnitude is compared because row bytes may be negative. For 1920 columns of 16-bit
  // samples a row needs 1920 * 2 * 4 = 15360 bytes. With no columns the need is 0 and this test
  // passes.
  if (std::llabs(rowBytes) < needed) return needed;
  // Must come before the next test, which would report the zero extents of such a world as not
  // written.
  if (destWidth <= 0 || destHeight <= 0) return 0;  // a world without pixels takes none
  if (columns == 0 || rows == 0 || !image.hasBuffers || !destination || firstColumn < 0 || firstRow < 0)
    return kHostWorldNotWritten;
  for (int64_t y = 0; y < rows; ++y)
    convertRowToHost(image, (firstRow + y) * image.width + firstColumn, columns, rowAt(destination, y, rowBytes),
                     writeAlpha);
  return 0;
}

namespace {

// A frame outside the clip is black, except on the host that keeps them.
void blankOutsideClip(const InData* in, int64_t time, Image* image) {
  if (in->appl_id == kHostIdKeepsOutside) return;
  // The clip's end is exclusive: with a total time of 100, time 99 is kept and time 100 is
  // blanked.
  if (time < 0 || time >= in->total_time) image->fillZero();
}

}  // namespace

// *sampleType is set only for a recognised format, so callers must check the result before using
// it.
int32_t hostPixelType(InData* in, OutData* out, const EffectWorld* world, int32_t* sampleType) {
  ScopedSuite<WorldSuite2> suite(in, kWorldSuite, kWorldSuiteVersion2);
  if (!suite.acquired() || !suite->GetPixelFormat) {
    reportToHost(out, kSuiteAcquireFailedMessage);
    return errBadCallbackParam;
  }
  uint32_t format = 0;
  const int32_t err = suite->GetPixelFormat(world, &format);
  // Checked before err, so a failed release is reported and returned even when the format query
  // failed too.
  if (!suite.release()) {
    reportToHost(out, kSuiteReleaseFailedMessage);
    return errBadCallbackParam;
  }
  if (err != 0) return err;
  switch (format) {
    case kPixelFormatArgb32:
      *sampleType = stUInt8;
      return errNone;
    case kPixelFormatArgb64:
      *sampleType = stUInt16;
      return errNone;
    case kPixelFormatArgb128:
      *sampleType = stFloat;
      return errNone;
    default:
      return errUnrecognizedParamType;
  }
}

// Renders what lies upstream of this effect at the given time, converts it and hands every handle
// back. The first error in err stops the later steps, but control still runs down to the disposal
// at the end; result separates a missing frame from an error.
int32_t fetchLayerFrame(InData* in, OutData* out, int64_t time, int64_t targetWidth, int64_t targetHeight,
                        int32_t gammaValue, Image* image) {
  // The parameter route takes no target size, so on these hosts the image gets the source's size.
  if (!hostVersionAtLeast(in->version, 13, 7)) return fetchParamFrame(in, out, time, gammaValue, image);

  ScopedSuite<AegpLayerRenderOptionsSuite1> options(in, kAegpLayerRenderOptionsSuite,
                                                    kAegpLayerRenderOptionsSuiteVersion1);
  ScopedSuite<AegpRenderSuite5> render(in, kAegpRenderSuite, kAegpRenderSuiteVersion5);
  if (!options.acquired() || !render.acquired()) {
    reportToHost(out, kSuiteAcquireFailedMessage);
    return errBadCallbackParam;
  }
  ScopedSuite<AegpPfInterfaceSuite1> pfInterface(in, kAegpPfInterfaceSuite, kAegpPfInterfaceSuiteVersion1);
  // Held before the effect handle exists, so that the handle can always be disposed.
  ScopedSuite<AegpEffectSuite2> effects(in, kAegpEffectSuite, kAegpEffectSuiteVersion2);
  if (!pfInterface.acquired() || !effects.acquired()) return errBadCallbackParam;
  const AegpPluginId pluginId = aegpPluginId.load();

  AegpEffectH effect = nullptr;
  int32_t err = pfInterface->GetNewEffectForEffect(pluginId, in->effect_ref, &effect);
  // Nothing has been created yet, so this early return has nothing to dispose. From here on,
  // failures must go through the clean-up below.
  if (err != 0) return err;
  int32_t result = errNone;
  AegpRenderOptionsH renderOptions = nullptr;
  err = options->NewFromUpstreamOfEffect(pluginId, effect, &renderOptions);
  if (err == 0) err = options->SetTime(renderOptions, AegpTime{static_cast<int32_t>(time), in->time_scale});
  AegpFrameReceiptH receipt = nullptr;
  if (err == 0) err = render->RenderAndCheckoutLayerFrame(renderOptions, nullptr, nullptr, &receipt);
  // Success without a receipt counts as no frame, not as an error.
  if (err == 0 && !receipt) result = 1;
  if (err == 0 && receipt) {
    // The frame was rendered through version 5 of the render suite; its world is read through
    // version 3 of the same suite.
    ScopedSuite<AegpRenderSuite3> receipts(in, kAegpRenderSuite, kAegpRenderSuiteVersion3);
    ScopedSuite<AegpWorldSuite3> worlds(in, kAegpWorldSuite, kAegpWorldSuiteVersion3);
    if (!receipts.acquired() || !worlds.acquired()) {
      err = errBadCallbackParam;
    } else {
      AegpWorldH world = nullptr;
      err = receipts->GetReceiptWorld(receipt, &world);
      int32_t type = awtNone;
      if (err == 0 && world) err = worlds->GetType(world, &type);
      // Stays null when there is no world or its type has no pixels. The later steps test it, and
      // the outcome is then result 1.
      void* base = nullptr;
      int32_t sampleType = stUInt8;
      if (err == 0 && world) {
        switch (type) {
          case awtFloat:
            sampleType = stFloat;
            err = worlds->GetBaseAddr32(world, reinterpret_cast<HostPixelFloat**>(&base));
            break;
          case awt16:
            sampleType = stUInt16;
            err = worlds->GetBaseAddr16(world, reinterpret_cast<HostPixel16**>(&base));
            break;
          case awt8:
            err = worlds->GetBaseAddr8(world, reinterpret_cast<HostPixel8**>(&base));
            break;
          default:
            break;  // a world without pixels: no frame
        }
      }
      int32_t width = 0, height = 0, rowBytes = 0;
      if (err == 0 && base) err = worlds->GetSize(world, &width, &height);
      if (err == 0 && base) err = worlds->GetRowBytes(world, &rowBytes);
      if (err == 0 && base && width > 0 && height > 0) {
        try {
          // base points into the checked-out frame, so the copy has to finish before CheckinFrame.
          hostWorldToImage(base, width, height, targetWidth, targetHeight, rowBytes, sampleType, gammaValue,
                           in->field, image);
          blankOutsideClip(in, time, image);
        } catch (...) {
          // Out of memory: the frame and the handles still go back to the host.
          render->CheckinFrame(receipt);
          if (renderOptions) options->Dispose(renderOptions);
          if (effect) effects->DisposeEffect(effect);
          throw;
        }
      } else if (err == 0) {
        result = 1;
      }
    }
    render->CheckinFrame(receipt);
  }
  // Reached after success and failure alike; a handle that was not created is still null and is
  // skipped.
  if (renderOptions) options->Dispose(renderOptions);
  if (effect) effects->DisposeEffect(effect);
  // A host error takes precedence over a failed suite release, and a failed release over the
  // result.
  if (err != 0) return err;
  if (!options.release() || !render.release()) {
    reportToHost(out, kSuiteReleaseFailedMessage);
    return errBadCallbackParam;
  }
  return result;
}

// Checks out parameter 0, the input layer, and converts it at its own size.
int32_t fetchParamFrame(InData* in, OutData* out, int64_t time, int32_t gammaValue, Image* image,
                        bool withAlpha) {
  // Both callbacks are required before the checkout, because a frame that is checked out must also
  // be checked in.
  if (!in->inter.checkout_param || !in->inter.checkin_param) return errBadCallbackParam;
  ParamDef param{};
  int32_t err = in->inter.checkout_param(in->effect_ref, 0, static_cast<int32_t>(time), in->time_step,
                                         in->time_scale, &param);
  if (err != 0) return err;
  // A reference into param, so it is used only before the check-in.
  const EffectWorld& world = param.u.layer.world;
  int32_t sampleType = stUInt8;
  err = hostPixelType(in, out, &world, &sampleType);
  if (err != 0) {
    in->inter.checkin_param(in->effect_ref, &param);
    return err;
  }
  try {
    // The two zeros are the target size and select the source's own dimensions.
    hostWorldToImage(world.data, world.width, world.height, 0, 0, world.rowbytes, sampleType, gammaValue, in->field,
                     image, withAlpha);
    blankOutsideClip(in, time, image);
  } catch (...) {
    // Out of memory: the frame still goes back to the host.
    in->inter.checkin_param(in->effect_ref, &param);
    throw;
  }
  in->inter.checkin_param(in->effect_ref, &param);
  return errNone;
}
