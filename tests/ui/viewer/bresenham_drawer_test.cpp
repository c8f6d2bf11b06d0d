// The drawer: resampling geometry, sample types, channel modes, the preview
// overlay with its mask, alpha over the viewer background, and the levels of
// ZoomView::updateLevels. Planes are exact-size buffers, so the sanitizer run
// catches a read past an edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cmath>

#include "engine/runtime/image.h"
#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/application_stylist.h"

namespace {

// Distinct sample values per pixel and plane.
double ramp(int plane, int x, int y) { return 16 * y + 4 * x + 1 + 60 * plane; }

// Makes a target filled with a fixed word that differs from the colours expected in these tests,
// so a pixel the drawer skips can't pass as drawn.
QImage target(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0x12345678u);
  return image;
}

// Sets gain 1 and offset 0 so that a sample is drawn as its own value. The tests call it after
// creating the drawer and before drawing, and their expected colours depend on it.
void unitLevels(BresenhamDrawer& drawer) {
  for (int c = 0; c < 3; ++c) {
    drawer.gain[c] = 1.0f;
    drawer.offset[c] = 0.0f;
  }
}

// The word as drawn (QImage::pixel forces the alpha byte of RGB32 images).
uint32_t raw(const QImage& image, int x, int y) { return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]; }
// Drops the top byte, which differs between the conversions and is checked through raw() where it
// matters.
uint32_t rgb(const QImage& image, int x, int y) { return raw(image, x, y) & 0xFFFFFFu; }
// Takes whole values of 0 to 255, as a larger one would spill into the next channel. Values from
// ramp() lose their fraction here, though for whole coordinates they have none, and on a 4 x 4
// frame they end at 181.
uint32_t pack(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

struct GeometryCase {
  int sampleType;
  // View pixels per image pixel: 8 enlarges, 0.5 shows every second sample.
  double scale;
};

class DrawerGeometry : public ::testing::TestWithParam<GeometryCase> {};

// The expected colours are the same for the three sample types, because the frames are filled on a
// scale of 0 to 255 and the drawer brings the samples back to it.
TEST_P(DrawerGeometry, NearestSampleAtEveryScale) {
  const GeometryCase c = GetParam();
  TestFrame<> frame(4, 4, c.sampleType, false, false, ramp);
  BresenhamDrawer drawer(frame.get(), nullptr);
  unitLevels(drawer);
  // The 4 x 4 frame gives targets of 2, 4 and 32 pixels at the three scales.
  const int size = static_cast<int>(4 * c.scale);
  QImage out = target(size, size);
  drawer.draw(&out, QRectF(0, 0, 4, 4), c.scale);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      // The nearest sample is found by cutting off the fraction: at scale 0.5 pixel 1 shows column
      // 2, and at scale 8 pixels 0 to 7 all show column 0.
      const int x = static_cast<int>(i / c.scale), y = static_cast<int>(j / c.scale);
      ASSERT_EQ(rgb(out, i, j), pack(ramp(0, x, y), ramp(1, x, y), ramp(2, x, y))) << i << "," << j;
    }
}

// Crosses the three sample types with a reduced, an equal and an enlarged scale, as each pairing
// may take another path through the drawer.
INSTANTIATE_TEST_SUITE_P(SampleTypesAndScales, DrawerGeometry,
                         ::testing::Values(GeometryCase{stUInt8, 0.5}, GeometryCase{stUInt8, 1}, GeometryCase{stUInt8, 8},
                                           GeometryCase{stUInt16, 0.5}, GeometryCase{stUInt16, 1},
                                           GeometryCase{stUInt16, 8}, GeometryCase{stFloat, 0.5},
                                           GeometryCase{stFloat, 1}, GeometryCase{stFloat, 8}));

TEST(Drawer, HalfScaleStartsAtTheColumnOfTheTranslation) {
  TestFrame<> frame(4, 4, stUInt8, false, false, ramp);
  BresenhamDrawer drawer(frame.get(), nullptr);
  unitLevels(drawer);
  // x0 = 1 at scale 0.5 (0.5 rounds up): the first column is (1 x 4) div 2 = 2.
  QImage out = target(1, 1);
  drawer.draw(&out, QRectF(1, 0, 2, 2), 0.5);
  // Column 2 has red 9. Rounding the start down to 0 would show column 0 with red 1 instead.
  EXPECT_EQ(rgb(out, 0, 0), pack(ramp(0, 2, 0), ramp(1, 2, 0), ramp(2, 2, 0)));
}

TEST(Drawer, SixteenBitFullScaleDrawsAsEightBitFullScale) {
  TestFrame<> eight = uniformFrame(4, 4, stUInt8, false, 255, 0, 128);
  TestFrame<> sixteen = uniformFrame(4, 4, stUInt16, false, 255, 0, 128);
  // Checks the fixture first: 255 has to be stored as the full 16-bit value, or the comparison of
  // the two images would say nothing about full scale.
  ASSERT_EQ(static_cast<const uint16_t*>(sixteen->planes[0])[0], 65535);
  QImage a = target(4, 4), b = target(4, 4);
  for (auto [frame, out] : {std::pair{eight.get(), &a}, std::pair{sixteen.get(), &b}}) {
    BresenhamDrawer drawer(frame, nullptr);
    // Writes the gain and offset that draw() applies, so it has to come first. Here they are
    // computed and not set to 1 and 0, because the levels are part of what must agree between the
    // depths.
    drawer.computeLevels(0, 50, drawer.gain, drawer.offset);
    drawer.draw(out, QRectF(0, 0, 4, 4), 1);
  }
  EXPECT_EQ(rgb(a, 1, 1), pack(255, 0, 128));
  EXPECT_EQ(a, b);
}

TEST(Drawer, FractionalTranslationNeverSamplesPastTheLastColumnOrRow) {
  TestFrame<> frame(4, 4, stUInt16, false, true, ramp);
  BresenhamDrawer drawer(frame.get(), nullptr);
  unitLevels(drawer);
  // At scale 3 the image is 12 view pixels; a target of 13 starting at x0 = 1 asks for column 4.
  QImage out = target(13, 13);
  // 0.4 x 3 = 1.2 rounds to a start of 1, so pixel i asks for column (i + 1) div 3. Pixels 11 and
  // 12 would ask for column 4 of a frame that ends at 3, and have to be held at 3.
  drawer.draw(&out, QRectF(0.4, 0.4, 4.4, 4.4), 3);
  // Columns and rows 8 to 12 all show the last column and row.
  EXPECT_EQ(raw(out, 12, 12), raw(out, 8, 8));
  EXPECT_EQ(raw(out, 12, 0), raw(out, 8, 0));
  // Pixel 7 shows column 8 div 3 = 2, so the equal pixels above are not merely a picture of one
  // colour.
  EXPECT_NE(raw(out, 12, 0), raw(out, 7, 0));
}

// Covers the inputs that leave nothing to draw: a null target, a missing source and a scale of 0,
// by which positions could not be divided.
TEST(Drawer, EmptyTargetOrNoSourceDrawsNothing) {
  TestFrame<> frame = uniformFrame(4, 4, stUInt8, false, 1, 2, 3);
  BresenhamDrawer drawer(frame.get(), nullptr);
  QImage empty;
  // There is nothing to compare for a null image. The call passes by returning.
  drawer.draw(&empty, QRectF(0, 0, 4, 4), 1);
  BresenhamDrawer none(nullptr, nullptr);
  QImage out = target(2, 2);
  // A deep copy, so the comparison doesn't depend on how the drawer gets at the pixels of the
  // target.
  const QImage before = out.copy();
  none.draw(&out, QRectF(0, 0, 4, 4), 1);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 0.0);
  EXPECT_EQ(out, before);
}

// ---- channel modes

struct ModeCase {
  // 0 draws in colour, 1 to 3 show red, green and blue, 4 to 6 show Y, Cr and Cb, and 7 to 18 step
  // through the three frequency planes again and again.
  int mode;
  // Chooses the one-plane source. Its modes 0 to 6 show the grey value, and so do 10 to 15, while
  // 7 to 9 and 16 to 18 still look for the frequency image.
  bool grey;
  // Without the frequency image, a mode that needs it draws the middle grey 127.
  bool withFreq;
  int value;  // the value drawn into all three channels, or -1 for mode 0 colour
};

class DrawerModes : public ::testing::TestWithParam<ModeCase> {};

// Each plane and each source has a value of its own, so the drawn number tells which row the
// drawer read.
TEST_P(DrawerModes, RowSourcesOfEachMode) {
  const ModeCase c = GetParam();
  TestFrame<> colour = uniformFrame(4, 4, stUInt16, false, 100, 50, 200);
  TestFrame<> grey = uniformFrame(4, 4, stUInt8, true, 90, 90, 90);
  TestFrame<ImageWithLevels> freq(4, 4, stFloat, false, false, [](int plane, int, int) { return 10.0 * (plane + 1); });
  BresenhamDrawer drawer(c.grey ? grey.get() : colour.get(), nullptr);
  unitLevels(drawer);
  drawer.channelMode = c.mode;
  // Left unset in the other cases, which is how a missing frequency image is tested.
  if (c.withFreq) drawer.freqImage = freq.get();
  QImage out = target(4, 4);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
  if (c.value < 0) {
    // The whole word is compared, as the two conversions differ in the top byte: colour leaves it
    // 0 and a single value sets it to 0xFF. A grey source takes the second one even in mode 0.
    EXPECT_EQ(raw(out, 2, 2), pack(100, 50, 200));  // alpha byte left 0
  } else {
    EXPECT_EQ(raw(out, 2, 2), 0xFF000000u | pack(c.value, c.value, c.value));
  }
}

// Colour source R 100, G 50, B 200: Y 82.12, Cr 12.75, Cb 66.56; frequency planes 10, 20, 30; missing 127.
INSTANTIATE_TEST_SUITE_P(
    Modes, DrawerModes,
    ::testing::Values(ModeCase{0, false, false, -1}, ModeCase{1, false, false, 100}, ModeCase{2, false, false, 50},
                      ModeCase{3, false, false, 200}, ModeCase{4, false, false, 82}, ModeCase{5, false, false, 13},
                      ModeCase{6, false, false, 67}, ModeCase{7, false, true, 10}, ModeCase{8, false, true, 20},
                      ModeCase{9, false, true, 30}, ModeCase{10, false, true, 10}, ModeCase{11, false, true, 20},
                      ModeCase{12, false, true, 30}, ModeCase{13, false, true, 10}, ModeCase{14, false, true, 20},
                      ModeCase{15, false, true, 30}, ModeCase{16, false, true, 10}, ModeCase{17, false, true, 20},
                      ModeCase{18, false, true, 30}, ModeCase{7, false, false, 127}, ModeCase{12, false, false, 127},
                      ModeCase{18, false, false, 127}, ModeCase{0, true, false, 90}, ModeCase{2, true, false, 90},
                      ModeCase{4, true, false, 90}, ModeCase{6, true, false, 90}, ModeCase{7, true, true, 10},
                      ModeCase{9, true, false, 127}, ModeCase{10, true, true, 90}, ModeCase{15, true, false, 90},
                      ModeCase{16, true, true, 10}, ModeCase{18, true, true, 30}));

// The frequency image is read at the positions of the source. One of 2 x 2 has no sample for most
// of a 4 x 4 source, so it is treated like a missing one and gives 127 in mode 7.
TEST(Drawer, FrequencyImageOfAnotherSizeIsMissing) {
  TestFrame<> source = uniformFrame(4, 4, stUInt8, false, 1, 2, 3);
  TestFrame<ImageWithLevels> freq(2, 2, stFloat, false, false, [](int, int, int) { return 10.0; });
  BresenhamDrawer drawer(source.get(), nullptr);
  unitLevels(drawer);
  drawer.channelMode = 7;
  drawer.freqImage = freq.get();
  QImage out = target(4, 4);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
  EXPECT_EQ(rgb(out, 3, 3), pack(127, 127, 127));
}

// ---- preview overlay and mask

TEST(Drawer, OverlaySpansShowThePreviewWhereItLies) {
  TestFrame<> source = uniformFrame(4, 4, stUInt8, false, 10, 10, 10);
  // The four samples are 200 to 203, so a shift of the overlay by one column or row changes the
  // drawn value.
  TestFrame<> preview(2, 2, stFloat, false, false, [](int, int x, int y) { return 200.0 + x + 2 * y; });
  BresenhamDrawer drawer(source.get(), nullptr);
  unitLevels(drawer);
  drawer.preview = preview.get();
  // Places the preview over columns and rows 1 and 2 of the source, leaving a border of one pixel
  // on each side.
  drawer.previewRect = QRect(1, 1, 2, 2);
  for (double scale : {1.0, 8.0}) {
    const int size = static_cast<int>(4 * scale);
    QImage out = target(size, size);
    drawer.draw(&out, QRectF(0, 0, 4, 4), scale);
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        const int x = static_cast<int>(i / scale), y = static_cast<int>(j / scale);
        const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
        // At scale 8 pixel (20, 9) lies in column 2, row 1 and shows 200 + 1 + 0 = 201. Outside
        // the rectangle the source's 10 remains.
        const int v = inside ? 200 + (x - 1) + 2 * (y - 1) : 10;
        ASSERT_EQ(rgb(out, i, j), pack(v, v, v)) << scale << ": " << i << "," << j;
      }
  }
  // The overlay switch off shows the source alone, in draw and in pixelAt.
  drawer.overlayEnabled = false;
  QImage out = target(4, 4);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
  EXPECT_EQ(rgb(out, 1, 1), pack(10, 10, 10));
  float r, g, b, a;
  int type;
  drawer.pixelAt(1, 1, &r, &g, &b, &a, &type);
  EXPECT_EQ(r, 10.0f);
  // The type is that of the image the value came from: the 8-bit source here, although the preview
  // is a float image.
  EXPECT_EQ(type, stUInt8);
}

// The rectangle reaches to column 8, but the preview has samples for columns 1 and 2 alone. Pixel
// (2, 2) is its last one, and pixel (3, 3) falls back to the source, though it lies inside the
// rectangle.
TEST(Drawer, PreviewRectangleLargerThanThePreviewIsCutToIt) {
  TestFrame<> source = uniformFrame(4, 4, stUInt8, false, 10, 10, 10);
  TestFrame<> preview = uniformFrame(2, 2, stUInt8, false, 200, 200, 200);
  BresenhamDrawer drawer(source.get(), nullptr);
  unitLevels(drawer);
  drawer.preview = preview.get();
  drawer.previewRect = QRect(1, 1, 8, 8);
  QImage out = target(4, 4);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
  EXPECT_EQ(rgb(out, 2, 2), pack(200, 200, 200));
  EXPECT_EQ(rgb(out, 3, 3), pack(10, 10, 10));
}

struct MaskCase {
  // The weight of the preview, from 0 for the source alone to 255 for the preview alone.
  int mask;
  float expected;
  // The type pixelAt() has to report: the source's where the mask is 0, otherwise the preview's.
  int sampleType;
};

class DrawerMask : public ::testing::TestWithParam<MaskCase> {};

// Runs the same blend through pixelAt() and through draw(), which have to agree apart from the
// rounding to a whole colour.
TEST_P(DrawerMask, MaskBlendsPreviewIntoSource) {
  const MaskCase c = GetParam();
  TestFrame<> source = uniformFrame(4, 4, stFloat, false, 10.3, 10.3, 10.3);
  TestFrame<> preview = uniformFrame(4, 4, stUInt8, false, 201, 201, 201);
  TestFrame<> mask = uniformFrame(4, 4, stUInt8, true, c.mask, c.mask, c.mask);
  BresenhamDrawer drawer(source.get(), nullptr);
  unitLevels(drawer);
  drawer.preview = preview.get();
  drawer.previewRect = QRect(0, 0, 4, 4);
  drawer.mask = mask.get();
  drawer.maskRect = QRect(0, 0, 4, 4);
  float r, g, b, a;
  int type;
  drawer.pixelAt(2, 1, &r, &g, &b, &a, &type);
  EXPECT_FLOAT_EQ(r, c.expected);
  // No plane of these frames holds alpha, so the pixel is reported as fully opaque.
  EXPECT_FLOAT_EQ(a, 255.0f);
  EXPECT_EQ(type, c.sampleType);
  QImage out = target(4, 4);
  drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
  // 10.3 is drawn as 10. The other two expected values are whole already.
  const int v = static_cast<int>(std::nearbyint(c.expected));
  EXPECT_EQ(rgb(out, 2, 1), pack(v, v, v));
}

// Mask 128 of 10.3 and 201: (127 x 10.3 + 128 x 201) / 255 = 106.02, whole for an 8-bit preview.
INSTANTIATE_TEST_SUITE_P(Masks, DrawerMask,
                         ::testing::Values(MaskCase{0, 10.3f, stFloat}, MaskCase{128, 106.0f, stUInt8},
                                           MaskCase{255, 201.0f, stUInt8}));

// ---- alpha over the viewer background

class DrawerAlpha : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override { stylist = new ApplicationStylist(qApp); }
  void TearDown() override {
    delete stylist;
    // The style sheet belongs to the application and outlives the stylist, so it is cleared to
    // keep later tests from inheriting the dark theme.
    qApp->setStyleSheet(QString());
  }
  // Created and deleted around each case, so a case with the light theme doesn't start from the
  // dark one.
  ApplicationStylist* stylist = nullptr;
};

TEST_P(DrawerAlpha, TransparentPixelsShowTheBackgroundLevel) {
  const auto [alphaParam, dark] = GetParam();
  const int alpha = alphaParam;  // a plain copy: lambdas capture it on every compiler
  if (dark) stylist->setDarkStyle(nullptr, 0.2f);
  // The level the stylist gives for the two themes. The assertion below guards it, since the
  // expected colours are computed from it.
  const int background = dark ? 89 : 255;
  ASSERT_EQ(stylist->viewerBackgroundLevel(), background);
  // Plane 3 is the alpha plane, while the three colour planes hold 200.
  TestFrame<> frame(4, 4, stUInt8, false, true, [=](int plane, int, int) { return plane == 3 ? alpha : 200.0; });
  for (int mode : {0, 1}) {  // the colour and the one-value conversions
    BresenhamDrawer drawer(frame.get(), nullptr);
    unitLevels(drawer);
    drawer.channelMode = mode;
    QImage out = target(4, 4);
    drawer.draw(&out, QRectF(0, 0, 4, 4), 1);
    const float a = alpha * 0.003921569f;
    // With alpha 128 over the dark level this is 100.4 + 44.3, drawn as 145. Over white it is
    // 100.4 + 127, drawn as 227. With alpha 0 the background itself is left.
    const int v = static_cast<int>(std::nearbyint(200 * a + (background - a * background)));
    EXPECT_EQ(rgb(out, 3, 0), pack(v, v, v)) << "mode " << mode;
  }
}

// Four cases: fully transparent and about half transparent, each over both backgrounds.
INSTANTIATE_TEST_SUITE_P(AlphaAndThemes, DrawerAlpha,
                         ::testing::Combine(::testing::Values(0, 128), ::testing::Bool()));

// ---- levels

class Levels : public ::testing::Test {
 protected:
  // The first column is 0 and the others are 255, so the levels found for this source are the full
  // range the tests calculate with.
  Levels() : frame(4, 4, stUInt8, false, false, [](int, int x, int) { return x == 0 ? 0.0 : 255.0; }) {
    view.setSrcImage(frame.get(), nullptr, QRect(), false);
  }
  const float* gain() const { return view.drawer->gain; }
  const float* offset() const { return view.drawer->offset; }

  // Declared before the view, which is given a pointer to it, so it is built first and destroyed
  // last.
  TestFrame<> frame;
  ZoomView view{nullptr, true};
};

// Gain 256 / 255 with offset -0.5 maps 0 to -0.5 and 255 to 255.5, so the whole range is kept and
// both ends are reached after rounding and clipping.
TEST_F(Levels, NormalAtFiftyKeepsTheEnds) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(gain()[c], 256.0f / 255.0f);
    EXPECT_FLOAT_EQ(offset()[c], -0.5f);
  }
  // Nothing has changed since the levels were last computed, so a repeated update reports no
  // change.
  EXPECT_FALSE(view.updateLevels());
}

TEST_F(Levels, DarkestAndBrightest) {
  // Range 0..255. Level 0: A = 255 - 0.33 x 255, C = 255, output narrowed by 64.
  view.setLevelAdjustment(0);
  // A is 170.85. The gain of 192 / 84.15, about 2.28, takes it to -0.5 and takes 255 to 191.5, so
  // most of the range turns black and the top stays 64 below white.
  const double a0 = 255 - 0.33 * 255;
  EXPECT_NEAR(gain()[0], 192 / (255 - a0), 1e-4);
  EXPECT_NEAR(offset()[0], -0.5 - 192 / (255 - a0) * a0, 1e-3);
  // Level 100: A = 0, C = 0.33 x 255, lifted by 64.
  view.setLevelAdjustment(100);
  // The same gain, now from the other end: 0 is drawn at 63.5, and the 84.15 of C already reaches
  // 255.5.
  EXPECT_NEAR(gain()[0], 192 / (0.33 * 255), 1e-4);
  EXPECT_NEAR(offset()[0], 63.5, 1e-4);
  EXPECT_FALSE(view.updateLevels());
}

TEST_F(Levels, ChromaAndFrequencyModes) {
  view.setChannelMode(5, 0);  // Cr: red 32..255, green 0..215, blue 0..225
  EXPECT_FLOAT_EQ(gain()[0], 224.0f / 256);
  // The sum comes to 143.5, the middle of 32 to 255. A Cr of 0 is therefore drawn in the middle of
  // red's range and -128 at 31.5, its lower end.
  EXPECT_FLOAT_EQ(offset()[0], 143.5f - 112 + 128 * 224.0f / 256);
  // Green runs from 0 to 215, which is 216 values spread over the 256 of the chroma.
  EXPECT_FLOAT_EQ(gain()[1], 216.0f / 256);
  view.setChannelMode(7, 0);  // no frequency image: levels 0..255; g is 1 up to its constants
  EXPECT_NEAR(gain()[0], 256.0f / 255, 1e-6);
  EXPECT_NEAR(offset()[0], -0.5f, 1e-4);
  TestFrame<ImageWithLevels> freq(4, 4, stFloat, false, false, [](int, int, int) { return 10.0; });
  // Equal low and high levels would mean a division by a range of 0, which is the case the
  // widening has to prevent.
  for (int p = 0; p < 3; ++p) freq->lowLevels[p] = freq->highLevels[p] = 10.0f;
  view.setFreqImage(freq.get());
  // Equal levels widen to 9..11: gain 256 / 2, offset 127.5 - 128 - 128 x 9.
  EXPECT_NEAR(gain()[0], 128.0f, 1e-4);
  // The offset is -1152.5, so 9 is drawn at -0.5, 10 in the middle at 127.5 and 11 at 255.5.
  EXPECT_NEAR(offset()[0], 127.5f - 128 - 128 * 9, 1e-3);
  EXPECT_FALSE(view.updateLevels());
  // The local frequency image is destroyed before the fixture's view. Taking the source away first
  // leaves the drawer with nothing to draw from then on.
  view.setSrcImage(nullptr, nullptr, QRect(), false);
}

}  // namespace
