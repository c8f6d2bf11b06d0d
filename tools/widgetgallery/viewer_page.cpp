// The "viewer" page: zoom views over a 1920 x 1080 16-bit frame. Four linked
// views in the "RGB" viewer mode (the colour main view with its R, G and B
// dependents, "2 x 2"), a view of the "Y High" frequency plane with its
// caption, and a selection view with its frame, hint text, caption and a
// progress bar.
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <memory>

#include "engine/runtime/image.h"
#include "host/task/image_with_levels.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/hint_graphics_item.h"
#include "ui/viewer/src_image_graphics_item.h"
#include "ui/viewer/zoom_select_view.h"
#include "ui/viewer/zoom_view_label_graphics_item.h"
#include "ui/viewer/zoom_view_progress_bar.h"
#include "ui/widgets/application_stylist.h"

namespace {

// Computes a synthetic picture from pixel coordinates, derives a luma band image from it, and
// shows both in several zoom views laid out on one dialog. The two images are made once, on first
// use, and shared by pointer with the views, so they have to outlive them. Views are set up in a
// fixed order: size, mode and image first, then zoom, then whatever depends on the zoom, such as
// the visible origin or the overlay items.
constexpr int kWidth = 1920, kHeight = 1080;

// A still of our own: sky gradient, coloured discs and a checker floor with a little grain.
double sample(int plane, int x, int y) {
  double v;
  // The sky ends at row 648. The gradient adds 40.0 * y / kHeight in floating point, from 0 at the
  // top to almost 24 at row 647.
  if (y < kHeight * 0.6) {
    const double sky[3] = {70, 120, 200};
    v = sky[plane] + 40.0 * y / kHeight;
  } else {
    // Integer division makes 80-pixel tiles: at y = 648 the row term is 8, so x = 0 gives an even
    // sum and 60, and x = 80 an odd one and 180.
    v = ((x / 80 + y / 80) % 2) ? 180 : 60;
  }
  const struct {
    int cx, cy, radius;
    double colour[3];
  } discs[] = {{480, 420, 180, {230, 60, 40}}, {1000, 360, 140, {60, 200, 80}}, {1450, 480, 200, {240, 210, 60}}};
  for (const auto& d : discs) {
    const double dx = x - d.cx, dy = y - d.cy;
    // A disc replaces the background, and a later disc would win where two overlap. The cosine
    // shades it in vertical bands between 0.4 and 1.0 of its colour.
    if (dx * dx + dy * dy < d.radius * d.radius) v = d.colour[plane] * (0.7 + 0.3 * std::cos(dx / 30.0));
  }
  // Unsigned products wrap by definition, so the grain depends on position and plane alone and is
  // the same in each run.
  const unsigned hash = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^ (plane * 83492791u);
  // The remainder 0 to 12 becomes an offset from -6 to 6.
  v += static_cast<double>(hash % 13) - 6;
  return std::clamp(v, 0.0, 255.0);
}

struct Frames {
  Image frame;
  ImageWithLevels yFrequencies;
};

// The static pointer keeps the images until the program exits, so addresses taken from the result
// stay valid for views built on later calls.
Frames* frames() {
  static std::unique_ptr<Frames> made;
  if (made) return made.get();
  made = std::make_unique<Frames>();
  Image& frame = made->frame;
  frame.allocate(kWidth, kHeight, stUInt16, false, false, false);
  std::vector<float> luma(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double rgb[3];
      for (int p = 0; p < 3; ++p) {
        rgb[p] = sample(p, x, y);
        // 257 stretches 0..255 over the full 16-bit range: 255 * 257 = 65535, and 120 gives 30840.
        // The clamp in sample() keeps the product from overflowing.
        static_cast<uint16_t*>(frame.planes[p])[y * kWidth + x] = static_cast<uint16_t>(std::lround(rgb[p] * 257));
      }
      // The weights add up to 1, so luma stays on the 0..255 scale rather than the 16-bit one; the
      // levels set further down rely on that.
      luma[y * kWidth + x] = static_cast<float>(0.2989 * rgb[0] + 0.5866 * rgb[1] + 0.1145 * rgb[2]);
    }
  frame.updateSignature();
  // High band: luma minus its 5 x 5 mean; mid and low bands of the same sketch.
  ImageWithLevels& freq = made->yFrequencies;
  freq.allocate(kWidth, kHeight, stFloat, false, false, false);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double sum = 0;
      int n = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          // Clamping repeats the border pixels, so n is 25 at the edges too: at x = 0 the offsets
          // -2 and -1 both read column 0.
          const int sx = std::clamp(x + dx, 0, kWidth - 1), sy = std::clamp(y + dy, 0, kHeight - 1);
          sum += luma[sy * kWidth + sx];
          ++n;
        }
      // With a luma of 130 and a mean of 125 the three planes get 5, -3 and 125.
      const float mean = static_cast<float>(sum / n), value = luma[y * kWidth + x];
      static_cast<float*>(freq.planes[0])[y * kWidth + x] = value - mean;
      static_cast<float*>(freq.planes[1])[y * kWidth + x] = mean - 128;
      static_cast<float*>(freq.planes[2])[y * kWidth + x] = mean;
    }
  // Ranges per plane, in the order the planes were filled: the middle one is the mean shifted by
  // 128, hence -128 to 127. Fine detail stronger than 12 either way lies outside the first range.
  const float lows[3] = {-12, -128, 0}, highs[3] = {12, 127, 255};
  for (int p = 0; p < 3; ++p) {
    freq.lowLevels[p] = lows[p];
    freq.highLevels[p] = highs[p];
  }
  freq.updateSignature();
  return made.get();
}

class GallerySelectView : public ZoomSelectView {
 public:
  GallerySelectView() : ZoomSelectView(nullptr, true) {
    // Both items start without a parent; updateSceneItems() attaches them once there is an image
    // item.
    hint = new HintGraphicsItem(nullptr, nullptr);
    caption2 = new ZoomViewLabelGraphicsItem(nullptr, nullptr);
  }
  bool keepsSelectionInView() override { return true; }
  void putSelection(QPoint at) override {
    const QPointF centre = mapToScene(at);
    // Half of 192 is 96, so the square is centred on the point: scene position (476, 396) gives a
    // selection starting at (380, 300).
    setSelection(QRect(static_cast<int>(centre.x()) - 96, static_cast<int>(centre.y()) - 96, 192, 192), false);
  }
  void updateSceneItems(bool show) override {
    if (!imageItem) return;
    // The hint's parent stands for all three overlays, so they must be attached together. The
    // rising Z values put the progress bar above the caption and the caption above the hint.
    if (hint->parentItem() != imageItem) {
      hint->setParentItem(imageItem);
      hint->setZValue(5);
      caption2->setParentItem(imageItem);
      caption2->setZValue(6);
      progressBar->setParentItem(imageItem);
      progressBar->setZValue(7);
    }
    QColor frameColour, barColour;
    if (applicationStylist) applicationStylist->previewSelectionColors(frameColour, barColour);
    hint->setPen(QPen(barColour, 2));
    hint->setOutlined(true);
    hint->setOutlineColor(Qt::black);
    hint->setAnchorRect(selection);
    // The scale is read from the zoom at the time of the call, so this method has to run again
    // after a zoom change.
    hint->setScale(currentZoomFactor());
    hint->setText(QStringLiteral("Preview area\n%1 x %2").arg(selection.width()).arg(selection.height()));
    hint->setTextColor(Qt::white);
    hint->setTextBackground(QBrush(QColor(0, 0, 0, 170)));
    hint->setTextVisible(true);
    hint->setVisible(selectionSet);
    const QRectF visible = visibleImageRect(0);
    caption2->setScale(currentZoomFactor());
    caption2->setCaption(false, QStringLiteral("default"));
    caption2->setAnchor(0, visible.topLeft());
    progressBar->setColors(frameColour, barColour);
    updateProgressBar(show, QRectF(selection));
  }
  HintGraphicsItem* hint;
  ZoomViewLabelGraphicsItem* caption2;
};

QWidget* titled(const QString& title, QWidget* content) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(new QLabel(title));
  // Adding to the layout makes box the parent of the label and the content, so deleting box
  // deletes them.
  layout->addWidget(content);
  return box;
}

ZoomView* makeView(QWidget* parent, bool main, int mode, QSize size) {
  auto* view = new ZoomView(parent, main);
  view->setFixedSize(size);
  view->setChannelMode(mode, 0);
  view->setSrcImage(&frames()->frame, nullptr, QRect(), false);
  // Modes from 7 up also get the band image; the colour modes do without it.
  if (mode >= 7) view->setFreqImage(&frames()->yFrequencies);
  // Fitting comes last because it needs the fixed size and the image.
  view->zoomFit(false);
  return view;
}

QWidget* buildViewerPage() {
  auto* page = new QDialog;
  auto* grid = new QGridLayout(page);

  // Four linked views in the "RGB" viewer mode, "2 x 2".
  auto* linked = new QWidget;
  auto* cells = new QGridLayout(linked);
  cells->setSpacing(2);
  cells->setContentsMargins(0, 0, 0, 0);
  // 320 x 180 is exactly a sixth of the frame each way, so the fitted picture has the shape of its
  // cell.
  const QSize cell(320, 180);
  ZoomView* views[4];
  views[0] = makeView(linked, true, 0, cell);
  // 2 and 0 are the indexes of the viewer mode and the layout, the same ones the title below looks
  // up by name.
  for (int i = 1; i <= 3; ++i) views[i] = makeView(linked, false, ViewerModeTables::dependentChannelMode(2, 0, i), cell);
  for (int i = 0; i < 4; ++i) {
    cells->addWidget(views[i], i / 2, i % 2);
    // Links each view to the other three, 12 links in all, skipping itself. Panning is then
    // switched off for all but the main view.
    for (int j = 0; j < 4; ++j) {
      if (i == j) continue;
      DependencyLink link;
      link.view = views[j];
      link.alignWhenSteady = true;
      views[i]->dependents.push_back(link);
    }
    if (i > 0) views[i]->setPanEnabled(false);
  }
  grid->addWidget(titled(QStringLiteral("Viewer mode \"%1\" in \"%2\"")
                             .arg(ViewerModeTables::modeNames[2], ViewerModeTables::layoutNames[0]),
                         linked),
                 0, 0);

  // The "Y High" plane of the frequency image at 1:1, brightened.
  ZoomView* yHigh = makeView(nullptr, true, 7, QSize(642, 362));
  yHigh->setLevelAdjustment(70);
  // Replaces the fitted zoom from makeView(), so the origin is set after it.
  yHigh->changeZoom(8);
  yHigh->setVisibleAreaOrigin(QPoint(300, 250));
  grid->addWidget(titled(QStringLiteral("Channel mode \"%1\" at 100%").arg(ZoomView::channelName(7)), yHigh), 0, 1);

  // A selection with its overlay items.
  auto* select = new GallerySelectView;
  select->setFixedSize(642, 362);
  select->setSrcImage(&frames()->frame, nullptr, QRect(), false);
  select->changeZoom(7);
  // The square lies wholly inside the first disc, whose centre is (480, 420) and radius 180.
  select->setSelection(QRect(380, 300, 192, 192), false);
  select->setProgress(60);
  // Called by hand once image, zoom, selection and progress are set, since the overlays are
  // computed from them.
  select->updateSceneItems(true);
  grid->addWidget(titled(QStringLiteral("Selection, hint, caption and progress at 50%"), select), 1, 0, 1, 2);
  return page;
}

}  // namespace

VV_GALLERY_PAGE("viewer", buildViewerPage);
