/*
 * Paints cells of the frame thumbnail list into off-screen images and reads the pixels back, then
 * steps through the list with keys and wheel. The fixture fills a model with eleven rows.
 * paintCell rewrites row 0 from a Row and passes its index straight to the view's delegate, so the
 * painting tests need neither a shown window nor a model set on the view. The stepping test is the
 * one that attaches the model and works through the view's own event handling.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <memory>

#include "tests/ui/viewer/viewer_test_images.h"
#include "tests/ui/widgets/control_events.h"
#include "ui/widgets/frame_thumbs_item_delegate.h"
#include "ui/widgets/frame_thumbs_list_view.h"

namespace {

// These colours are compared exactly with painted pixels, so a change of the delegate's colours
// has to be repeated here.
const QColor kMissing(0, 0, 140);
const QColor kCurrent(22, 134, 239);
const QColor kTemporal(243, 105, 52);
const QColor kOutline(147, 139, 128);

struct Row {
  bool present = true;
  Image* thumbnail = nullptr;
  // The tests expect 0 to leave the inside unpainted apart from repetition marks, 1 to show the
  // thumbnail, and 2 to fill the cell red.
  int state = 1;
  bool current = false;
  bool inWindow = false;
  // 0 draws no mark, 1 a yellow one, 2 a mark in black and white.
  int repetition = 0;
};

// A model with the seven roles of the frame-thumbnails model.
void fill(QStandardItem* item, const Row& row) {
  item->setData(row.present, ftrFramePresent);
  // The variant carries a bare pointer and owns nothing, so the image has to outlive the painting.
  item->setData(QVariant::fromValue(static_cast<void*>(row.thumbnail)), ftrThumbnail);
  // An absent frame gets state 2 whatever the Row says. The delegate must look at presence first,
  // or the cell would be red and not dark blue.
  item->setData(row.present ? row.state : 2, ftrThumbnailState);
  // The cell is 3 pixels larger on each side: 52 + 6 = 58 and 30 + 6 = 36.
  item->setData(QSize(52, 30), ftrThumbnailSize);
  item->setData(row.current, ftrCurrentFrame);
  item->setData(row.inWindow, ftrInTemporalWindow);
  item->setData(row.repetition, ftrRepetition);
  Qt::ItemFlags flags = Qt::NoItemFlags;
  if (row.present) flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // A row without flags can be neither selected nor made current by stepping, which the key test
  // relies on.
  item->setFlags(flags);
}

class FrameThumbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 11; ++i) {
      auto* item = new QStandardItem;
      fill(item, Row());
      model.appendRow(item);
    }
  }
  // The cell painted alone onto a grey 58 x 36 picture.
  QImage paintCell(const Row& row) {
    // The whole Row is written again on each call, so nothing from an earlier painting stays in
    // row 0.
    fill(model.item(0), row);
    QImage image(58, 36, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 58, 36);
    view.delegate()->paint(&painter, option, model.index(0, 0));
    // The painter must let go of the image before the image is returned.
    painter.end();
    return image;
  }
  static bool has(const QImage& image, QColor color) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == color) return true;
    return false;
  }
  static int count(const QImage& image, QColor color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == color ? 1 : 0;
    return n;
  }

  QStandardItemModel model;
  FrameThumbsListView view{nullptr};
};

TEST_F(FrameThumbsTest, AMissingFrameIsDarkBlueWithoutHighlightEvenWhenCurrent) {
  Row row;
  row.present = false;
  // Current and in the shown window at once: absence has to win over both highlights.
  row.current = true;
  view.showTemporalWindow = true;
  row.inWindow = true;
  const QImage image = paintCell(row);
  EXPECT_EQ(image.pixelColor(5, 5), kMissing);
  EXPECT_FALSE(has(image, kCurrent));
  EXPECT_FALSE(has(image, kTemporal));
  // "N/A" in white over its outline.
  EXPECT_TRUE(has(image, Qt::white));
  // The two corners pin the inner rectangle: it starts at the margin of 3 and ends at 3 + 52 - 1 =
  // 54 and 3 + 30 - 1 = 32.
  EXPECT_EQ(image.pixelColor(3, 3), kOutline);
  EXPECT_EQ(image.pixelColor(54, 32), kOutline);  // the outline ends one inside r
  EXPECT_EQ(image.pixelColor(1, 1), QColor(128, 128, 128));
}

TEST_F(FrameThumbsTest, AReadyThumbnailIsCentredPixelForPixel) {
  // 49 x 27 in a 52 x 30 cell: one pixel left and top, two right and bottom.
  TestFrame<> frame(49, 27, stUInt8, false, false, [](int plane, int x, int y) {
    // Red grows with x up to 48 * 5 = 240 and green with y up to 26 * 9 = 234. Both fit in 8 bits
    // and no two pixels are alike, so a shift by one pixel or swapped planes would show.
    return plane == 0 ? x * 5 : (plane == 1 ? y * 9 : 77);
  });
  Row row;
  row.thumbnail = frame.get();
  const QImage image = paintCell(row);
  for (int y = 0; y < 27; ++y)
    for (int x = 0; x < 49; ++x) {
      // The offset 4 is the margin of 3 plus the one pixel from centring: (52 - 49) / 2 = 1 and
      // (30 - 27) / 2 = 1 in whole numbers.
      const QColor expected(x * 5, y * 9, 77);
      ASSERT_EQ(image.pixelColor(4 + x, 4 + y), expected) << x << "," << y;
    }
  // The picture fills columns 4 to 52 and rows 4 to 30, leaving 53 and 54, and 31 and 32, to the
  // black ground.
  EXPECT_EQ(image.pixelColor(53, 20), QColor(Qt::black));  // the odd pixel right
  EXPECT_EQ(image.pixelColor(20, 31), QColor(Qt::black));  // and down
  EXPECT_FALSE(has(image, kCurrent));
}

TEST_F(FrameThumbsTest, CurrentAndTemporalWindowFrames) {
  struct Case {
    bool current, inWindow, showWindow;
    int state;
    QColor expected;  // invalid: no highlight
  };
  // Current wins when a frame is also in the window, and the window colour needs
  // showTemporalWindow. State 0 still gets its highlight; state 2 gets none.
  const Case cases[] = {
      {true, false, false, 1, kCurrent},  {true, true, true, 1, kCurrent},   {false, true, true, 1, kTemporal},
      {false, true, false, 1, QColor()},  {true, false, false, 0, kCurrent}, {true, false, false, 2, QColor()},
  };
  for (const Case& c : cases) {
    Row row;
    row.current = c.current;
    row.inWindow = c.inWindow;
    row.state = c.state;
    view.showTemporalWindow = c.showWindow;
    const QImage image = paintCell(row);
    SCOPED_TRACE(testing::Message() << c.current << c.inWindow << c.showWindow << c.state);
    // An invalid colour equals neither constant, so for those cases both lines demand that the
    // highlight is absent.
    EXPECT_EQ(has(image, kCurrent), c.expected == kCurrent);
    EXPECT_EQ(has(image, kTemporal), c.expected == kTemporal);
    if (c.expected.isValid()) {
      // This point lies in the 3 pixel margin at half height, where the highlight is drawn around
      // the thumbnail.
      EXPECT_EQ(image.pixelColor(1, 18), c.expected);
    }
    if (c.state == 2) {
      EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    }
    if (c.state == 0) {
      EXPECT_EQ(image.pixelColor(10, 10), QColor(128, 128, 128));  // nothing inside
    }
  }
}

TEST_F(FrameThumbsTest, RepeatedAndCopiedFramesAreMarked) {
  Row row;
  // State 0 leaves the inside grey, so yellow, white or black pixels can come from the mark alone.
  row.state = 0;
  row.repetition = 1;
  EXPECT_TRUE(has(paintCell(row), Qt::yellow));
  row.repetition = 2;
  const QImage copy = paintCell(row);
  EXPECT_FALSE(has(copy, Qt::yellow));
  // A lower bound is enough to prove the mark is there and leaves its exact shape open.
  EXPECT_GT(count(copy, Qt::white), 5);
  EXPECT_GT(count(copy, Qt::black), 5);
  row.repetition = 0;
  EXPECT_FALSE(has(paintCell(row), Qt::white));
  EXPECT_EQ(view.delegate()->sizeHint(QStyleOptionViewItem(), model.index(0, 0)), QSize(58, 36));
}

TEST_F(FrameThumbsTest, KeysAndTheWheelStepWithinTheElevenRows) {
  Row missing;
  missing.present = false;
  fill(model.item(3), missing);
  view.setModel(&model);
  auto current = [&]() { return view.currentIndex().row(); };
  auto key = [&](int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    // Sent straight to the view, so it needs no focus. The key must be accepted even where the row
    // cannot change.
    QApplication::sendEvent(&view, &e);
    EXPECT_TRUE(e.isAccepted());
  };
  // Room for the whole list: eleven cells of 58 take 638.
  view.resize(662, 40);
  key(Qt::Key_Right);  // no current row: row 0
  EXPECT_EQ(current(), 0);
  key(Qt::Key_Left);
  EXPECT_EQ(current(), 0);
  EXPECT_TRUE(sendWheel(view.viewport(), -120));  // down on row 0 stays
  EXPECT_EQ(current(), 0);
  EXPECT_TRUE(sendWheel(view.viewport(), 0));  // zero delta: forward
  EXPECT_EQ(current(), 1);
  key(Qt::Key_Right);
  // The step does not jump over the gap to row 4.
  key(Qt::Key_Right);  // row 3 is missing: stays on 2
  EXPECT_EQ(current(), 2);
  // Starts from the last row, where a key and a forward wheel step must both stay put.
  view.selectionModel()->setCurrentIndex(model.index(10, 0), QItemSelectionModel::ClearAndSelect);
  key(Qt::Key_Right);
  EXPECT_TRUE(sendWheel(view.viewport(), 120));
  EXPECT_EQ(current(), 10);
  // Stepping replaces the selection; it must not pile up over the rows visited.
  EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), 1);
}

}  // namespace
