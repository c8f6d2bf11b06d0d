// The "sidepanel" page: a side panel of filter controls built through its
// builders on a local settings record, with rows changed against their
// defaults (reset buttons shown), a group folded, a switched-off group, and
// beside it the panel's context menu as it opens for a group.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdint>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"
#include "ui/widgets/side_panel_scroll_area.h"

namespace {

// The defaults the panel compares against; they live as long as the program.
struct GalleryRecord {
  uint8_t temporalOn = 1;
  uint8_t adapt = 0;
  float amount = 0.4f;
  int radius = 1;
  int repeated = 0;
  float luminance = 0.5f;
  float chroma = 0.7f;
  int colorSpace = 1;
  uint8_t detailOn = 1;
  float detail = 0.3f;
  float edges = 0.6f;
  // Starts at 0 and the panel later checks this group, so its switch differs from the default.
  uint8_t sharpenOn = 0;
  float sharpen = 0.25f;
  uint8_t tuningOn = 0;
  float mix = 0.0f;
  float blend = 0.5f;
};

// The rows receive addresses of these fields, so the record has to outlive each panel built on it;
// a local in buildPanel would leave those pointers dangling.
GalleryRecord galleryRecord;
// Combo boxes take a translator where sliders take a field's address. The translators are at file
// scope for the same reason as the record.
ParamTranslator<int> repeatedTranslator(&galleryRecord.repeated);
ParamTranslator<int> colorSpaceTranslator(&galleryRecord.colorSpace);

// Adds the groups from top to bottom, then moves some controls away from the record's values, and
// fixes the size last. The panel is returned without a parent, so the caller must place it in a
// layout or delete it. `menuGroup` must not be null; it receives the "Spatial Filter" group.
SidePanelScrollArea* buildPanel(CollapsibleGroupBox** menuGroup) {
  GalleryRecord& r = galleryRecord;
  auto* panel = new SidePanelScrollArea(nullptr);
  panel->setWindowTitle(QStringLiteral("Temporal settings"));
  panel->setFrameShape(QFrame::NoFrame);
  panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* contents = new QWidget;
  contents->setFixedWidth(SidePanelScrollArea::panelWidth);
  panel->setContentWidget(contents);

  // The add calls hand back what they create through such pointers. The first argument decides the
  // nesting: `contents` makes a top-level group, while `temporal` puts a row inside this one.
  SidePanelGroupBox* temporal = nullptr;
  panel->addFlatPanelGroupBox(contents, &temporal, QStringLiteral("Temporal Filter"), QStringLiteral("Temporal filter"),
                              QStringLiteral("Switch the temporal filter on or off"), 0x01 | 0x04 | 0x08, &r.temporalOn,
                              0);
  LabeledCheckBox* adapt = nullptr;
  panel->addCheckBox(temporal, &adapt, nullptr, nullptr, &r.adapt, QStringLiteral("Adapt to Changing Noise"),
                     QString(), 0, 0);
  // Kept because the slider is changed at the end; rows that stay at their defaults pass nullptr
  // instead.
  PreciseSlider* amount = nullptr;
  // The row gets two ranges: 0.0 to 1.0, in which the record's 0.4 lies, and 0 to 100, in which
  // the later setPreciseValue(55) lies.
  panel->addSlider(temporal, nullptr, QStringLiteral("Amount"), nullptr, 0.0f, 1.0f, QString(), QString(), &amount,
                   QString(), 0, 100, 5, 20, &r.amount, QStringLiteral("Amount"), nullptr, QString(), 0, 0, true);
  // Four captions for the four positions 0 to 3 passed below; the two have to change together.
  const QStringList radii = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
  panel->addLabeledSlider(temporal, QStringLiteral("Radius"), QString(), nullptr, &radii, nullptr, nullptr, 0, 3,
                          &r.radius, QStringLiteral("Fast"), QStringLiteral("Best"), QStringLiteral("Radius"), 0, 0,
                          true, false);
  // Static, so the pointer passed on stays valid after this function returns. The array decays to
  // that pointer, so its length goes along as a separate 3 that must match.
  static const QString repeatedTexts[3] = {QStringLiteral("Keep"), QStringLiteral("Skip"), QStringLiteral("Blend")};
  panel->addComboBox(temporal, QStringLiteral("Repeats"), QString(), nullptr, nullptr, repeatedTexts, nullptr,
                     3, &repeatedTranslator, QStringLiteral("Repeated Frames"), 0, 0);

  CollapsibleGroupBox* spatial = nullptr;
  // Passes nullptr where "Detail Recovery" or "Sharpening" pass a switch field, so this group has
  // no on/off value in the record. "Mix" below does the same.
  panel->addCollapsibleGroupBox(contents, &spatial, QStringLiteral("Spatial Filter"), QStringLiteral("Spatial filter"),
                                0x01 | 0x02 | 0x08 | 0x10, nullptr, 0);
  panel->addSlider(spatial, nullptr, QStringLiteral("Luma"), nullptr, 0.0f, 1.0f, QStringLiteral("ChannelYFreq.png"),
                   QString(), nullptr, QString(), 0, 100, 1, 10, &r.luminance, QStringLiteral("Luminance"), nullptr,
                   QString(), 0, 0, true);
  panel->addSlider(spatial, nullptr, QStringLiteral("Chroma"), nullptr, 0.0f, 1.0f, QStringLiteral("ChannelCrFreq.png"),
                   QString(), nullptr, QString(), 0, 100, 1, 10, &r.chroma, QStringLiteral("Chroma"), nullptr, QString(),
                   0, 0, true);
  static const QString spaces[3] = {QStringLiteral("RGB"), QStringLiteral("YCrCb"), QStringLiteral("Opponent")};
  panel->addComboBox(spatial, QStringLiteral("Color Space"), QString(), nullptr, nullptr, spaces, nullptr, 3,
                     &colorSpaceTranslator, QStringLiteral("Color Space"), 0, 0);
  panel->addFlatGroupBox(spatial, 0);
  CollapsibleGroupBox* detail = nullptr;
  // The parent is `spatial`, which nests this group inside "Spatial Filter" rather than below it.
  panel->addCollapsibleGroupBox(spatial, &detail, QStringLiteral("Detail Recovery"), QStringLiteral("Detail recovery"),
                                0x02 | 0x04 | 0x08 | 0x10, &r.detailOn, 0);
  PreciseSlider* detailSlider = nullptr;
  panel->addSlider(detail, nullptr, QStringLiteral("Detail"), nullptr, 0.0f, 1.0f, QString(), QString(), &detailSlider,
                   QString(), 0, 100, 1, 10, &r.detail, QStringLiteral("Detail"), nullptr, QString(), 0, 0, false);
  panel->addSlider(detail, nullptr, QStringLiteral("Edges"), nullptr, 0.0f, 1.0f, QString(), QString(), nullptr,
                   QString(), 0, 100, 1, 10, &r.edges, QStringLiteral("Edges"), nullptr, QString(), 0, 0, false);
  QLabel* framesValue = nullptr;
  // This row is bound to no field of the record. Its value label is asked for through
  // `framesValue`, since the text is set by hand on the next line.
  panel->addTextLabel(spatial, nullptr, &framesValue, QStringLiteral("Frames in window"), QString(), 0, 0);
  framesValue->setText(QStringLiteral("5"));

  CollapsibleGroupBox* sharpen = nullptr;
  panel->addCollapsibleGroupBox(contents, &sharpen, QStringLiteral("Sharpening"), QStringLiteral("Sharpening"),
                                0x01 | 0x02 | 0x04 | 0x08 | 0x10, &r.sharpenOn, 0);
  PreciseSlider* sharpenSlider = nullptr;
  panel->addSlider(sharpen, nullptr, QStringLiteral("Strength"), nullptr, 0.0f, 1.0f, QString(), QString(),
                   &sharpenSlider, QString(), 0, 100, 1, 10, &r.sharpen, QStringLiteral("Strength"), nullptr, QString(),
                   0, 0, false);

  CollapsibleGroupBox* tuning = nullptr;
  panel->addCollapsibleGroupBox(contents, &tuning, QStringLiteral("Filter Tuning Assist"), QStringLiteral("Tuning"),
                                0x01 | 0x08 | 0x10 | 0x20, &r.tuningOn, 0);
  panel->addIconLabel(tuning, nullptr, QStringLiteral("Press Begin, then pick a\nflat area of the preview."),
                      QStringLiteral("Warning.png"), 0, 0);
  // Added to `contents` between two groups, so it separates "Mix" from the groups above.
  panel->addSpacer(contents, 0);

  CollapsibleGroupBox* mix = nullptr;
  panel->addCollapsibleGroupBox(contents, &mix, QStringLiteral("Mix"), QStringLiteral("Mix with the original"),
                                0x01 | 0x02 | 0x08 | 0x10, nullptr, 0);
  panel->addHeaderSlider(mix, nullptr, QString(), QString(), nullptr, 0.0f, 1.0f, QString(), 0, 100, 1, 10, &r.mix,
                         QStringLiteral("Mix"), nullptr, QString());
  panel->addSlider(mix, nullptr, QStringLiteral("Blend"), nullptr, 0.0f, 1.0f, QString(), QString(), nullptr, QString(),
                   0, 100, 1, 10, &r.blend, QStringLiteral("Blend"), nullptr, QString(), 0, 0, false);

  // Changes against the defaults: a row of the flat group, a row of the
  // nested group, a folded group with a changed row (its own button shows),
  // and the switch of the flat group's check-box row.
  adapt->setChecked(true);
  // In the 0 to 100 range, against a default of 0.4. The two sliders below move likewise: 45
  // against 0.3, and 60 against 0.25.
  amount->setPreciseValue(55);
  detailSlider->setPreciseValue(45);
  sharpen->setChecked(true);
  sharpenSlider->setPreciseValue(60);
  sharpen->setCollapsed(true);
  panel->installDragFilters();
  // The height is read after the rows are in and "Sharpening" is folded. The size is fixed, so the
  // panel won't follow a later change of its contents.
  panel->setFixedSize(SidePanelScrollArea::panelWidth + 2, contents->height());
  *menuGroup = spatial;
  return panel;
}

// Returns a live dialog whose menu picture is still empty. Two timers fill it in about 140 ms
// later, 60 for the first and 80 for the second, so the event loop has to run before the page is
// complete. Widgets placed in the layouts become children of the dialog and are deleted with it.
QWidget* buildSidePanelPage() {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QStringLiteral("Side panel"));
  auto* row = new QHBoxLayout(dialog);
  row->setSpacing(16);
  auto* panelColumn = new QVBoxLayout;
  panelColumn->addWidget(new QLabel(QStringLiteral("Side panel: rows changed, \"Sharpening\" folded")));
  CollapsibleGroupBox* menuGroup = nullptr;
  SidePanelScrollArea* panel = buildPanel(&menuGroup);
  panelColumn->addWidget(panel);
  panelColumn->addStretch(1);
  row->addLayout(panelColumn);

  // The menu is a popup window of its own: it is opened for a group once the
  // page shows, grabbed into the page, and closed again.
  auto* menuColumn = new QVBoxLayout;
  menuColumn->addWidget(new QLabel(QStringLiteral("Context menu of \"Spatial Filter\"")));
  auto* menuImage = new QLabel;
  // Holds the place until the picture arrives.
  menuImage->setMinimumSize(260, 240);
  menuImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  menuColumn->addWidget(menuImage);
  menuColumn->addStretch(1);
  row->addLayout(menuColumn);

  // Turns null when the panel is deleted, which the timer's function checks before using it.
  QPointer<SidePanelScrollArea> watch(panel);
  // With the panel as context object, the call is dropped if the panel is gone before the timer
  // fires.
  QTimer::singleShot(60, panel, [watch, menuGroup, menuImage] {
    if (!watch) return;
    // Started before the menu is opened: if showGroupContextMenu blocks until the menu closes,
    // nothing after it could grab or close that menu, while a timer still fires in the menu's own
    // event loop.
    QTimer::singleShot(80, menuImage, [menuImage] {
      // With no popup open, or one that isn't a QMenu, the cast gives null and the label stays
      // empty.
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        const QPixmap image = menu->grab();
        menuImage->setPixmap(image);
        // Back to logical pixels, so a grab of 400x500 at ratio 2 gives a label of 200x250. This
        // replaces the minimum size set earlier.
        menuImage->setFixedSize(image.size() / image.devicePixelRatio());
        menu->close();
        menuImage->window()->adjustSize();
      }
    });
    const QPoint at(40, 10);
    // The event carries the same point twice, relative to the group and on the screen. It lives on
    // the stack and is valid just for the call below.
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, menuGroup->mapToGlobal(at));
    watch->showGroupContextMenu(menuGroup, &e);
  });
  return dialog;
}

}  // namespace

VV_GALLERY_PAGE("sidepanel", buildSidePanelPage);
