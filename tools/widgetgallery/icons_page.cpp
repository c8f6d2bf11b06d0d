// The "icons" page: every compiled-in icon, loaded by name for the screen's
// density, on a light and on a dark tile (each look uses its own variants),
// with its name.
#include <QDir>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable.h"

namespace {

// Lays the icons out once, in the constructor, and replays that layout on each paint. The
// constructor reads the resource folder, loads each pixmap, works out a tile size and an origin,
// and stores them in `cells`; paintEvent reads that list without changing it. The window size is
// fixed from the same pass, so the two must agree on the cell geometry.
class IconSheet : public QWidget {
 public:
  IconSheet() {
    QFont small = font();
    small.setPixelSize(10);
    setFont(small);
    setWindowTitle(QStringLiteral("Icons"));
    // Cells in rows of kColumns; each tile fits its icon, each row its largest tile.
    const QStringList names = QDir(QStringLiteral(":/icons/small")).entryList(QDir::Files);
    int y = kMargin;
    // With 20 names the rows start at 0, 8 and 16, and the inner bound stops the last row at 20.
    for (int first = 0; first < names.size(); first += kColumns) {
      int rowHeight = 0;
      for (int i = first; i < std::min<int>(first + kColumns, names.size()); ++i) {
        Cell cell;
        cell.name = names[i];
        cell.pixmap = DPICapable::pixmap(cell.name);
        // A pixmap's size is in device pixels: 64 pixels at ratio 2 count as 32 here, giving a
        // tile of 38, while a 16 pixel icon gets the minimum of 28.
        const QSize size = (QSizeF(cell.pixmap.size()) / cell.pixmap.devicePixelRatio()).toSize();
        cell.tile = std::max(28, std::max(size.width(), size.height()) + 6);
        cell.origin = QPoint(kMargin + (i - first) * kCellWidth, y);
        // The extra 20 hold the label: a gap of 2, a text height of 14 and 4 before the next row.
        rowHeight = std::max(rowHeight, cell.tile + 20);
        cells.push_back(cell);
      }
      y += rowHeight;
    }
    setFixedSize(kColumns * kCellWidth + 2 * kMargin, y + kMargin);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool dark = applicationStylist && !applicationStylist->isNativeStyle();
    painter.fillRect(rect(), dark ? QColor(89, 89, 89) : palette().window().color());
    painter.setPen(dark ? QColor(233, 233, 233) : palette().windowText().color());
    const QColor tiles[2] = {QColor(238, 238, 238), QColor(66, 66, 66)};
    for (const Cell& cell : cells) {
      const QSize size = (QSizeF(cell.pixmap.size()) / cell.pixmap.devicePixelRatio()).toSize();
      for (int t = 0; t < 2; ++t) {
        // The second tile starts 4 pixels after the first, so a tile of 28 puts it 32 to the
        // right.
        const QRect tile(cell.origin.x() + t * (cell.tile + 4), cell.origin.y(), cell.tile, cell.tile);
        painter.fillRect(tile, tiles[t]);
        painter.drawPixmap(tile.x() + (cell.tile - size.width()) / 2, tile.y() + (cell.tile - size.height()) / 2,
                           cell.pixmap);
      }
      QString label = cell.name;
      label.chop(4);
      const QRect text(cell.origin.x(), cell.origin.y() + cell.tile + 2, kCellWidth - 6, 14);
      painter.drawText(text, Qt::AlignLeft | Qt::AlignTop,
                       fontMetrics().elidedText(label, Qt::ElideMiddle, text.width()));
    }
  }

 private:
  struct Cell {
    QString name;
    QPixmap pixmap;
    int tile = 0;
    QPoint origin;
  };
  static constexpr int kColumns = 8;
  static constexpr int kCellWidth = 168;
  static constexpr int kMargin = 10;

  std::vector<Cell> cells;
};

QWidget* buildIconsPage() { return new IconSheet; }

}  // namespace

VV_GALLERY_PAGE("icons", buildIconsPage);
