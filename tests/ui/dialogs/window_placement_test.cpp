#include "ui/dialogs/window_placement.h"

#include <gtest/gtest.h>

namespace {

// A 1920 x 1080 primary screen with a 25-pixel menu bar, and optionally a
// 1280 x 1024 display to its left.
PlacementScreens screens(bool leftDisplay) {
  PlacementScreens result;
  result.screens.push_back({QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1055)});
  if (leftDisplay) result.screens.push_back({QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)});
  return result;
}

// A 600 x 400 client area in a frame with a 20-pixel title bar and 1-pixel borders.
WindowMeasures window(int x = 100, int y = 100) { return {QRect(x, y, 602, 421), QSize(600, 400)}; }

const unsigned char* bytes(const QByteArray& blob) { return reinterpret_cast<const unsigned char*>(blob.constData()); }

TEST(WindowPlacementBlobTest, LayoutsAreLittleEndianInt16) {
  EXPECT_EQ(positionBlob(-1200, 300), QByteArray("\x50\xfb\x2c\x01", 4));
  EXPECT_EQ(sizeBlob(true, 640, 480, 1.0, 1.0), QByteArray("\x01\x00\x80\x02\xe0\x01", 6));
  const QByteArray geometry = geometryBlob(false, 1, -2, 3, 4, 1.0, 1.0);
  EXPECT_EQ(geometry, QByteArray("\x00\x00\x01\x00\xfe\xff\x03\x00\x04\x00", 10));
  // Values are cut to 16 bits; sizes are cut first, then divided toward zero.
  EXPECT_EQ(decodePositionBlob(bytes(positionBlob(70000, 0))).x, 70000 - 65536);
  const StoredPlacement scaled = decodeSizeBlob(bytes(sizeBlob(false, 1001, 999, 2.0, 3.0)));
  EXPECT_EQ(scaled.width, 500);
  EXPECT_EQ(scaled.height, 333);
  EXPECT_EQ(decodeSizeBlob(bytes(sizeBlob(false, 65537, 10, 1.0, 1.0))).width, 1);
  // Only bit 0 of the maximised value counts.
  const unsigned char flags[6] = {2, 0, 10, 0, 10, 0};
  EXPECT_FALSE(decodeSizeBlob(flags).maximised);
}

TEST(WindowPlacementTest, GeometryRestore) {
  struct Case {
    const char* name;
    QByteArray blob;
    bool leftDisplay;
    bool centreOnly;
    QPoint position;
    QSize size;
    bool maximise;
  };
  // Centred on the primary screen's available area with the current frame.
  const QPoint centred(0 + (1920 - 602) / 2, 25 + (1055 - 421) / 2);
  const QPoint centredLeft(-1280 + (1280 - 602) / 2, (1024 - 421) / 2);
  const Case cases[] = {
      {"absent", QByteArray(), false, false, centred, QSize(600, 400), false},
      {"short", geometryBlob(false, 10, 10, 300, 200, 1, 1).left(8), false, false, centred, QSize(600, 400), false},
      {"saved", geometryBlob(false, 50, 60, 800, 500, 1, 1), false, false, QPoint(50, 60), QSize(800, 500), false},
      {"left display", geometryBlob(false, -1200, 40, 700, 300, 1, 1), true, false, QPoint(-1200, 40), QSize(700, 300),
       false},
      {"display gone", geometryBlob(false, -1200, 40, 700, 300, 1, 1), false, false, centred, QSize(600, 400), false},
      {"centre only", geometryBlob(false, -1200, 40, 700, 300, 1, 1), true, true, centredLeft, QSize(600, 400), false},
      {"maximised", geometryBlob(true, -1200, 40, 700, 300, 1, 1), true, false, centredLeft, QSize(600, 400), true},
  };
  for (const Case& c : cases) {
    const Placement placement =
        placeGeometry(bytes(c.blob), static_cast<int>(c.blob.size()), window(), screens(c.leftDisplay), c.centreOnly);
    EXPECT_TRUE(placement.move) << c.name;
    EXPECT_EQ(placement.framePosition, c.position) << c.name;
    EXPECT_TRUE(placement.resize) << c.name;
    EXPECT_EQ(placement.clientSize, c.size) << c.name;
    EXPECT_EQ(placement.maximise, c.maximise) << c.name;
  }
}

TEST(WindowPlacementTest, PositionRestore) {
  const QPoint centred((1920 - 602) / 2, 25 + (1055 - 421) / 2);
  const QByteArray onLeft = positionBlob(-1200, 40);
  Placement p = placePosition(bytes(onLeft), 4, window(), screens(true), false);
  EXPECT_EQ(p.framePosition, QPoint(-1200, 40));
  EXPECT_FALSE(p.resize);
  // The saved frame's centre lies on no screen any more.
  p = placePosition(bytes(onLeft), 4, window(), screens(false), false);
  EXPECT_EQ(p.framePosition, centred);
  // Centre asked for, or no blob.
  p = placePosition(bytes(onLeft), 4, window(), screens(true), true);
  EXPECT_EQ(p.framePosition, centred);
  p = placePosition(nullptr, -1, window(), screens(true), false);
  EXPECT_EQ(p.framePosition, centred);
  // Half off the screen, centre still on it.
  const QByteArray edge = positionBlob(1600, 600);
  p = placePosition(bytes(edge), 4, window(), screens(false), false);
  EXPECT_EQ(p.framePosition, QPoint(1600, 600));
}

TEST(WindowPlacementTest, SizeRestore) {
  const QByteArray big = sizeBlob(false, 800, 500, 1, 1);
  Placement p = placeSize(bytes(big), 6, window(), screens(false));
  EXPECT_FALSE(p.move);
  EXPECT_TRUE(p.resize);
  EXPECT_EQ(p.clientSize, QSize(800, 500));

  const QByteArray maximised = sizeBlob(true, 800, 500, 1, 1);
  p = placeSize(bytes(maximised), 6, window(), screens(false));
  EXPECT_TRUE(p.maximise);
  EXPECT_FALSE(p.resize);
  EXPECT_FALSE(p.move);

  // Grown at x = 1700 the window's centre would lie off every screen: it
  // keeps its old size, centred on the primary screen.
  const QByteArray wide = sizeBlob(false, 1000, 400, 1, 1);
  p = placeSize(bytes(wide), 6, window(1700, 100), screens(false));
  EXPECT_TRUE(p.move);
  EXPECT_EQ(p.framePosition, QPoint((1920 - 602) / 2, 25 + (1055 - 421) / 2));
  EXPECT_EQ(p.clientSize, QSize(600, 400));

  p = placeSize(bytes(big), 4, window(), screens(false));
  EXPECT_FALSE(p.move || p.resize || p.maximise);
}

TEST(WindowPlacementTest, SavedPlacementRoundTripsOnTheSameScreens) {
  const WindowMeasures w{QRect(-1200, 30, 402, 321), QSize(400, 300)};
  const QByteArray blob = geometryBlob(false, w.frame.x(), w.frame.y(), w.client.width(), w.client.height(), 1, 1);
  const Placement p = placeGeometry(bytes(blob), 10, window(), screens(true), false);
  EXPECT_EQ(p.framePosition, w.frame.topLeft());
  EXPECT_EQ(p.clientSize, w.client);
}

}  // namespace
