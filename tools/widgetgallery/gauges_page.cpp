// The "gauges" page: the noise equalizer (three series over nine bands, a
// point being dragged; and with a primary series and a value above the
// range), histogram gauges, the file-name field with its folder menu open,
// and the thumbnail strip of eleven frames with every mark.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/runtime/image.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/equalizer_widget.h"
#include "ui/widgets/file_name_edit_with_popup.h"
#include "ui/widgets/folder_menu_manager.h"
#include "ui/widgets/frame_thumbs_list_view.h"
#include "ui/widgets/histogram_widget.h"

namespace {

// The layout reparents the caption and the content to the box, so the box owns both and deleting
// it deletes them.
QWidget* titled(const QString& title, QWidget* content) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(title));
  layout->addWidget(content);
  return box;
}

// The profile page's appearance and series colours.
void styleEqualizer(EqualizerWidget* eq, int primary) {
  const QPalette palette = eq->palette();
  EqualizerStyle look;
  // Without a stylist the five colours keep the defaults of EqualizerStyle.
  if (applicationStylist) {
    look.gridColor = applicationStylist->graphGridColor(palette);
    look.referenceLineColor = applicationStylist->graphCurveColor(palette);
    look.captionColor = applicationStylist->graphCurveColor2(palette);
    look.dragTextColor = applicationStylist->graphTextColor();
    look.dragHaloColor = applicationStylist->graphBackgroundColor(palette);
  }
  look.gridStep = 50;
  look.referenceValue = 0;
  look.leftMargin = 2;
  look.topMargin = 4;
  look.rightMargin = 2;
  look.bottomMargin = 4;
  look.captionStep = 100;
  look.captionFormat = QStringLiteral("%1%");
  look.defaultBarStartColor = QColor(0, 0, 0);
  look.defaultBarEndColor = QColor(255, 255, 255);
  eq->beginUpdate();
  eq->setMinimum(-100);
  eq->setMaximum(200);
  // Left off because buildEqualizers() later sets a value of 260, above the maximum of 200.
  eq->setClampToMaximum(false);
  eq->setStep(5);
  eq->setSeriesCount(3);
  eq->setBandCount(9);
  eq->setAppearance(look);
  const QColor thick[3] = {{192, 0, 0}, {0, 128, 0}, {0, 0, 192}};
  const QColor thin[3] = {{255, 160, 160}, {160, 192, 160}, {160, 160, 255}};
  const QColor end[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const double values[3][9] = {{-20, 10, 35, 60, 40, 15, 0, -10, -30},
                               {5, 20, 25, 10, -5, -25, -40, -35, -50},
                               {40, 55, 80, 110, 120, 90, 60, 30, 20}};
  for (int s = 0; s < 3; ++s) {
    EqualizerSeriesStyle series;
    series.thinColor = thin[s];
    series.thickColor = thick[s];
    series.barStartColor = QColor(0, 0, 0);
    series.barEndColor = end[s];
    // A negative primary makes all three series editable; otherwise only the primary one is.
    series.editable = primary < 0 || primary == s ? 1 : 0;
    eq->setSeriesStyle(s, series);
    for (int b = 0; b < 9; ++b) {
      eq->setValue(s, b, values[s][b]);
      EqualizerBandMark mark;
      mark.fillColor = end[s];
      mark.outlineColor = QColor(0, 0, 0);
      // The sum is compared before the choice is made. It is 2 or 3 for the primary series and 0
      // or 1 for the others, which gives half sizes of 4 and 3.
      mark.halfSize = (primary == s ? 2 : 0) + (b == 3 ? 1 : 0) >= 2 ? 4 : 3;
      eq->setBandMark(s, b, mark);
    }
  }
  eq->setPrimarySeries(primary);
  eq->endUpdate();
}

// Delivers the event synchronously, so the target has handled it on return and the event can live
// on the stack. A move names no causing button, as Qt expects; the buttons argument tells which
// ones are held meanwhile.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

QWidget* buildEqualizers() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* dragged = new EqualizerWidget(nullptr);
  dragged->setFrameShape(QFrame::Panel);
  dragged->setFrameShadow(QFrame::Sunken);
  dragged->setFixedSize(420, 200);
  styleEqualizer(dragged, -1);
  // Once laid out, the blue point of band 5 is taken and dragged up.
  QTimer::singleShot(50, dragged, [dragged] {
    dragged->grab();  // brings the layout up to date
    const QRect plot = dragged->plotRect();
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
    const double bottom = plot.bottom() + 1;
    // Maps -100..200 linearly onto the plot, with -100 at the bottom edge and 200 at the top,
    // rounded to the nearest row. In a plot 180 pixels high, 90 lies 190/300 of the way up, 114
    // pixels above the bottom edge, and 145 lies 147 pixels above it. The 100 and 300 must follow
    // the minimum and maximum set in styleEqualizer().
    auto rowOf = [&](double v) { return static_cast<int>(std::floor(bottom - (bottom - plot.top()) * (v + 100) / 300 + 0.5)); };
    // Nine bands have eight gaps between them, so band 5, counted from 0, lies at 5/8 of the
    // width: 250 pixels from the left in a plot 400 wide.
    const int x = static_cast<int>(std::floor(plot.left() + 5 * (plot.right() + 1.0 - plot.left()) / 8 + 0.5));
    // 90 is the value styleEqualizer() gives the blue series at band 5, so the pointer meets that
    // point. Changing the table there means changing this row too.
    sendMouse(dragged, QEvent::MouseMove, QPoint(x, rowOf(90)), Qt::NoButton);
    sendMouse(dragged, QEvent::MouseButtonPress, QPoint(x, rowOf(90)), Qt::LeftButton);
    // No release follows, so the drag is still in progress when the picture is taken.
    sendMouse(dragged, QEvent::MouseMove, QPoint(x, rowOf(145)), Qt::LeftButton);
  });
  layout->addWidget(titled(QStringLiteral("Equalizer: three series, the blue point of band 5 dragged"), dragged));

  auto* primary = new EqualizerWidget(nullptr);
  primary->setFrameShape(QFrame::Panel);
  primary->setFrameShadow(QFrame::Sunken);
  primary->setFixedSize(420, 200);
  // Series 1 is the green one; the other two become read-only.
  styleEqualizer(primary, 1);
  primary->setValue(1, 6, 260);  // above the range: its handle sits on the top row
  layout->addWidget(titled(QStringLiteral("Primary series green, a value of +260% (unclamped)"), primary));
  return column;
}

QWidget* buildGauges() {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  struct Gauge {
    const char* name;
    QColor color;
    double value;
    const char* hint;
  };
  // The last two values are the ends of the 0..10 range, so a full and an empty gauge are both on
  // show. A null hint leaves the hint text unset.
  const Gauge gauges[] = {{"High", QColor(255, 85, 85), 8.5, "The level is too high"},
                          {"Mid", QColor(85, 200, 85), 5.0, nullptr},
                          {"Low", QColor(85, 85, 255), 2.5, nullptr},
                          {"Very Low", QColor(230, 200, 60), 10.0, nullptr},
                          {"Ultra Low", QColor(200, 200, 200), 0.0, nullptr}};
  int row = 0;
  for (const Gauge& g : gauges) {
    grid->addWidget(new QLabel(QString::fromUtf8(g.name)), row, 0);
    grid->addWidget(new QLabel(QString::number(g.value, 'f', 1)), row, 1);
    auto* gauge = new HistogramWidget(nullptr);
    gauge->setFixedSize(70, 17);
    gauge->setValue(g.color, 0, 10, g.value);
    if (g.hint) gauge->setHintText(QString::fromUtf8(g.hint));
    grid->addWidget(gauge, row, 2);
    ++row;
  }
  return titled(QStringLiteral("Gauges (0..10; \"High\" has a hint)"), box);
}

// A preset folder for the menu, kept for the life of the program.
QString presetFolder() {
  // Filled on the first call only; later calls return the same path. The directory is removed when
  // the static is destroyed at program exit, so the field and the menu can refer to its files
  // until then.
  static std::unique_ptr<QTemporaryDir> folder;
  if (!folder) {
    folder = std::make_unique<QTemporaryDir>();
    // A mix for the menu to sort and group: upper and lower case, files at the root, a folder
    // inside a folder, and a text file that does not match the "*.vfp" filter.
    const char* files[] = {"Default.vfp", "Strong.vfp", "light grain.vfp", "General/Film.vfp",
                           "General/Video.vfp", "Advanced/Night.vfp", "Advanced/Old/Archive.vfp",
                           "Camera/Phone.vfp", "Camera/notes.txt"};
    for (const char* name : files) {
      const QString path = folder->filePath(QString::fromUtf8(name));
      // Opening a file for writing does not create its folders, so "Advanced/Old" has to exist
      // before Archive.vfp can be written.
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile file(path);
      if (file.open(QIODevice::WriteOnly)) file.write("x");
    }
  }
  return folder->path();
}

QWidget* buildFileFields(QWidget* page) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  const QString icon = applicationStylist ? applicationStylist->presetPopupButtonIcon() : QString();
  auto* loaded = new FileNameEditWithPopup(nullptr);
  loaded->fileExtension = QStringLiteral("vfp");
  loaded->setFixedHeight(22);
  loaded->setButtonIcon(icon);
  loaded->setFileName(presetFolder() + QStringLiteral("/Default.vfp"), false, true);
  layout->addWidget(titled(QStringLiteral("File-name field: a modified preset"), loaded));
  auto* empty = new FileNameEditWithPopup(nullptr);
  empty->setFixedHeight(22);
  empty->setButtonIcon(icon);
  empty->setEmptyText(QStringLiteral("Not saved"));
  empty->setFileName(QString(), true, false);
  layout->addWidget(titled(QStringLiteral("File-name field: no file"), empty));

  // The menu its navigate button opens, shown in place.
  auto* manager = new FolderMenuManager;
  // The page takes ownership of the manager, which is created without a parent and would otherwise
  // outlive it.
  manager->setParent(page);
  manager->nameFilter = QStringLiteral("*.vfp");
  // The same folder as in the first field, since presetFolder() creates it once.
  manager->rootFolder = presetFolder();
  auto* menu = new ActionsMenu(nullptr);
  manager->fillMenu(menu, true, compareFolderEntries, QStringLiteral("Preset Folder"));
  // A menu is a popup window by default; as a plain widget it can sit in the layout and be grabbed
  // with the page.
  menu->setWindowFlags(Qt::Widget);
  // Entries are matched by their shown text, here the file name without its extension. Without a
  // match no entry is highlighted.
  for (QAction* action : menu->actions())
    if (action->text() == QLatin1String("Strong")) menu->setActiveAction(action);
  layout->addWidget(titled(QStringLiteral("Its menu (grouped by folder, \"Strong\" hovered)"), menu));
  layout->addStretch(1);
  return column;
}

// A 52 x 30 thumbnail: a soft gradient with a bright bar at a frame's position.
Image* makeThumbnail(int frame, QObject* owner) {
  auto* image = new Image;
  image->allocate(52, 30, stUInt8, false, false, true);
  for (int p = 0; p < 3; ++p) {
    // Each plane is written as 30 rows of 52 bytes with no padding between rows.
    auto* plane = static_cast<uint8_t*>(image->planes[p]);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 52; ++x) {
        // The vertical slope grows with the plane number, so the planes differ and the picture is
        // tinted. The far corner (51, 29) reaches 200 in plane 0, 258 in plane 1 and 316 in plane
        // 2.
        int v = 40 + x * 2 + y * (p + 1) * 2;
        // The bar is five columns wide and moves four to the right per frame: frame 2 has its
        // centre at 12 and covers columns 10 to 14.
        if (std::abs(x - 4 - frame * 4) < 3) v = 230;
        // Limited before the cast, as 258 would otherwise wrap round to 2.
        plane[y * 52 + x] = static_cast<uint8_t>(std::min(v, 255));
      }
  }
  // The model stores a bare pointer and frees nothing, so the image's life is tied to the owner,
  // here the view.
  QObject::connect(owner, &QObject::destroyed, [image] { delete image; });
  return image;
}

QWidget* buildThumbnails() {
  auto* view = new FrameThumbsListView(nullptr);
  // setModel() does not take ownership, so the view is made the model's parent.
  auto* model = new QStandardItemModel(view);
  for (int i = 0; i < 11; ++i) {
    auto* item = new QStandardItem;
    const bool present = i != 0;
    int state = 1;
    if (i == 1) state = 0;   // not ready yet
    if (i == 10) state = 2;  // frame present but failed
    item->setData(present, ftrFramePresent);
    // Only frames 2 to 9 get a picture. The missing frame 0, the unready frame 1 and the failed
    // frame 10 carry a null pointer. It is stored as void*, so a reader has to cast it back to
    // Image.
    item->setData(QVariant::fromValue(static_cast<void*>(present && state == 1 ? makeThumbnail(i, view) : nullptr)),
                  ftrThumbnail);
    // The missing frame is given state 2 as well, the same as the failed one; ftrFramePresent
    // tells the two apart.
    item->setData(present ? state : 2, ftrThumbnailState);
    item->setData(QSize(52, 30), ftrThumbnailSize);
    item->setData(i == 5, ftrCurrentFrame);
    item->setData(i >= 3 && i <= 7, ftrInTemporalWindow);
    item->setData(i == 7 ? 1 : (i == 8 ? 2 : 0), ftrRepetition);
    // Without flags the missing frame can be neither selected nor made current.
    item->setFlags(present ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags);
    model->appendRow(item);
  }
  view->setModel(model);
  view->setFlow(QListView::LeftToRight);
  view->setWrapping(false);
  view->setFrameShape(QFrame::NoFrame);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->viewport()->setAutoFillBackground(false);
  view->setFixedSize(662, 40);
  view->showTemporalWindow = true;
  // Has to follow setModel(), which gives the view a new selection model and would drop an earlier
  // selection.
  view->selectionModel()->setCurrentIndex(model->index(5, 0), QItemSelectionModel::ClearAndSelect);
  return titled(QStringLiteral("Thumbnails: missing, not ready, temporal window 3..7 around the current 5, "
                               "Rep 7, Copy 8, failed 10"),
                view);
}

QWidget* buildGaugesPage() {
  // A dialog, as the dark style sheet paints dialogs.
  auto* page = new QDialog;
  page->setWindowTitle(QStringLiteral("Gauges"));
  auto* grid = new QGridLayout(page);
  grid->setHorizontalSpacing(16);
  grid->addWidget(buildEqualizers(), 0, 0);
  auto* right = new QVBoxLayout;
  right->addWidget(buildGauges());
  // The page is passed on so that it can own the folder menu's manager.
  right->addWidget(buildFileFields(page));
  grid->addLayout(right, 0, 1);
  // Spans both columns, as the strip is wider than either of them needs to be.
  grid->addWidget(buildThumbnails(), 1, 0, 1, 2);
  // The whole page, even where a window is kept to two thirds of the screen.
  page->setMinimumSize(page->sizeHint());
  return page;
}

}  // namespace

// Only the function pointer is stored at this point; no widget is made until the page is built.
VV_GALLERY_PAGE("gauges", buildGaugesPage);
