/*
 * Turns user input on the toolbar into signals and fills its labels from the working image of the
 * editor form's task. The two menu buttons and the slider each funnel into one setter, which
 * updates the control and then emits; counters mute the buttons' own signals meanwhile. Changes of
 * image, task or DPI lead to onImageChanged, which hides the sections, measures the labels and
 * shows them again. The owner has to set editorForm before connectFormSignals, since without it
 * nothing is connected and no image is found.
 */
#include "ui/viewer/viewer_toolbar.h"

#include <QApplication>
#include <QFontMetrics>
#include <cmath>

#include "engine/imagefiles/image_io.h"
#include "engine/profiles/profile_descriptions.h"
#include "host/task/vi_task.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/force_tool_tip_event.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/custom_line.h"

namespace {

// Makes a sample text for measuring, one 8 per character of the number, so 1280 becomes 8888. The
// real digits can then change without the label needing more room.
QString eights(int64_t value) { return QString(QString::number(value).size(), QLatin1Char('8')); }

// floor(value x 100) / 100 as a plain number (six significant digits at most).
QString readout(float value) { return QString::number(std::floor(double(value) * 100.0) / 100.0, 'g', 6); }

}  // namespace

ViewerToolbar::ViewerToolbar(QWidget* parent) : QWidget(parent), DPICapable(this) {
  setupUi(this);
  smallFont = zoomButton->font();
  smallFont.setPixelSize(11);
  zoomButton->setFont(smallFont);

  ActionsMenu* zoomMenu = zoomButton->actionsMenu();
  zoomMenu->addGroup(0, true);
  zoomMenu->addSection(0, 0, QString());
  zoomButton->wheelGroup = 0;
  buttonWidget->setMinimumWidth(buttonWidget->minimumWidth() + 4);
  zoomButton->setMinimumWidth(zoomButton->minimumWidth() + 4);
  // One blank after the current zoom text keeps it clear of the arrow.
  zoomButton->setTextSuffix(QStringLiteral(" "));

  // These widgets share smallFont because the fit functions measure with it; another font would
  // make the minimum widths wrong.
  for (QWidget* widget : std::initializer_list<QWidget*>{viewerModeButton, wLabel, hLabel, rLabel, gLabel, bLabel,
                                                        sizeLabel, isoLabel})
    widget->setFont(smallFont);

  zoomMenu->addGroup(1, false);
  zoomMenu->addSection(1, 0, QString());
  zoomToFitAction = zoomMenu->addAction(nullptr, 0, tr("Zoom to fit"), true, false, QString(), 1, 0, QKeySequence());

  viewerModeButton->invertWheel = true;
  viewerModeButton->wheelGroup = 0;
  updateThemeParts();

  // The position in this table is the mode code that viewerModeChanged later carries, so the order
  // must match the tables in ViewerModeTables.
  static const char* const modeTexts[ViewerModeTables::kModeCount] = {
      "Normal", "Profile Assist (default)", "RGB - Red, Green, Blue", "YCrCb - Luminance, Chrominance",
      "Y Channel Frequencies", "Cr Channel Frequencies", "Cb Channel Frequencies"};
  // Modes of one section must stand next to each other, as a title is added whenever the number
  // changes: here before modes 0, 2 and 4.
  static const int sections[ViewerModeTables::kModeCount] = {0, 0, 1, 1, 2, 2, 2};
  static const char* const sectionTitles[3] = {"Primary Modes", "Channel Components", "Frequency Components"};
  ActionsMenu* modeMenu = viewerModeButton->actionsMenu();
  modeMenu->addGroup(0, true);
  for (int mode = 0; mode < ViewerModeTables::kModeCount; ++mode) {
    if (mode == 0 || sections[mode] != sections[mode - 1])
      modeMenu->addSection(0, sections[mode], tr(sectionTitles[sections[mode]]));
    viewerModeButton->addAction(nullptr, mode, tr(modeTexts[mode]), QString(), false, false,
                                ViewerModeTables::modeIconFile(mode), 0, sections[mode],
                                ViewerModeTables::modeNames[mode], QKeySequence());
  }
  // Layout codes start at 0 just like mode codes. The group number, 0 for modes and 1 for layouts,
  // tells them apart.
  modeMenu->addGroup(1, true);
  modeMenu->addSection(1, 0, tr("Viewer Split"));
  for (int layout = 0; layout < ViewerModeTables::kLayoutCount; ++layout)
    viewerModeButton->addAction(nullptr, layout, ViewerModeTables::layoutNames[layout], QString(), false, false,
                                viewerModeIconName(ViewerModeTables::layoutWords[layout]), 1, 0, QString(),
                                QKeySequence());
  modeMenu->setIconsVisibleInMenu(true);
  setSmallFontOnChildren(modeMenu, 0x2FF);

  // Range and neutral value are set before the slider is connected, so building the toolbar does
  // not emit levelAdjustmentChanged.
  levelAdjustmentSlider->setPreciseMinimum(0);
  levelAdjustmentSlider->setPreciseMaximum(100);
  levelAdjustmentSlider->setPreciseValue(50);

  connect(zoomButton, &MenuButton::currentChanged, this, [this](int code, int group) {
    // Group 1 holds "Zoom to fit", which has its own signal. The counter keeps out changes that
    // setZoomIndex makes itself.
    if (group == 0 && !zoomSignalsSuppressed) setZoomIndex(code);
  });
  connect(zoomButton, &QToolButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
  connect(zoomToFitAction, &QAction::triggered, this, &ViewerToolbar::zoomToFitTriggered);
  connect(imageInfoButton, &QToolButton::clicked, this, &ViewerToolbar::onImageInfoButtonClicked);
  connect(viewerModeButton, &MenuButton::currentChanged, this, &ViewerToolbar::onViewerModeCurrentChanged);
  connect(viewerModeButton, &QToolButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
  levelAdjustmentSlider->setPreciseStep(5);
  connect(levelAdjustmentSlider, &PreciseSlider::preciseValueChanged, this,
          [this](int value, int) { setLevelAdjustment(value); });
  connect(resetLevelAdjustmentButton, &QToolButton::clicked, this,
          &ViewerToolbar::onResetLevelAdjustmentButtonClicked);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &ViewerToolbar::onStylistStyleChanged);
}

ViewerToolbar::~ViewerToolbar() = default;

void ViewerToolbar::screenDpiChanged(bool flag) {
  DPICapable::screenDpiChanged(flag);
  // Minimum widths come from font metrics, so they are measured again after a DPI change.
  onImageChanged();
}

void ViewerToolbar::addZoomItem(int code, bool separators, double factor) {
  // Before the separator that precedes "Zoom to fit".
  const QList<QAction*> all = zoomButton->actionsMenu()->actions();
  // indexOf gives -1 for a missing action; the test for fit > 0 keeps the index below valid in
  // that case and when nothing precedes the action.
  const int fit = all.indexOf(zoomToFitAction);
  QAction* before = fit > 0 ? all[fit - 1] : zoomToFitAction;
  zoomButton->addAction(before, code, zoomItemText(factor), QString(), separators, separators, QString(), 0, 0,
                        QString(), QKeySequence());
}

void ViewerToolbar::setZoomIndex(int index) {
  // The lambda on currentChanged would call this method again from within setCurrentAction. With
  // the counter raised, one call emits zoomIndexChanged once, even for an unchanged index.
  ++zoomSignalsSuppressed;
  zoomButton->setCurrentAction(index, 0);
  --zoomSignalsSuppressed;
  emit zoomIndexChanged(index);
}

void ViewerToolbar::setViewerModeItemsVisible(const QList<QPair<int, int>>& items, bool visible) {
  viewerModeButton->setActionsVisible(items, visible);
}

void ViewerToolbar::setViewerModeItemText(int code, const QString& text) {
  // The pair is the code and its group; 0 is the group of the viewer modes.
  viewerModeButton->setActionText({code, 0}, text);
}

void ViewerToolbar::setViewerLayoutItemsEnabled(bool enabled) { viewerModeButton->setGroupEnabled(1, enabled); }

void ViewerToolbar::setViewerModeButtonEnabled(bool enabled) { viewerModeButton->setEnabled(enabled); }

void ViewerToolbar::onViewerModeCurrentChanged() {
  // Both setters below can raise currentChanged and lead back here, so the counter stops the
  // recursion.
  if (viewerModeSignalsSuppressed) return;
  const int mode = viewerModeButton->currentAction(0);
  const int layout = viewerModeButton->currentAction(1);
  ++viewerModeSignalsSuppressed;
  viewerModeButton->setCurrentAction(mode, 0);
  viewerModeButton->setCurrentAction(layout, 1);
  --viewerModeSignalsSuppressed;
  // Listeners get mode and layout together, although the user picked just one of them.
  emit viewerModeChanged(mode, layout);
}

void ViewerToolbar::setViewerMode(int viewerMode, int viewerLayout) {
  // Setting the two groups one after the other would otherwise report a half-changed pair, the new
  // mode with the old layout. One signal follows when both are in place.
  ++viewerModeSignalsSuppressed;
  viewerModeButton->setCurrentAction(viewerMode, 0);
  viewerModeButton->setCurrentAction(viewerLayout, 1);
  --viewerModeSignalsSuppressed;
  emit viewerModeChanged(viewerMode, viewerLayout);
}

void ViewerToolbar::setLevelAdjustment(int level) {
  // Slider moves, outside calls and the reset button all pass through here, which keeps the
  // slider, the icon and the listeners on the same level.
  levelAdjustmentSlider->setPreciseValue(level);
  // The plain icon stands for exactly 50; 49 or 51 already shows the adjusted one.
  resetLevelAdjustmentButton->setIcon(
      icon(level == 50 ? QStringLiteral("Brightness.png") : QStringLiteral("BrightnessAdjusted.png")));
  emit levelAdjustmentChanged(level);
}

void ViewerToolbar::onResetLevelAdjustmentButtonClicked() { setLevelAdjustment(50); }

void ViewerToolbar::onStylistStyleChanged() { updateThemeParts(); }

void ViewerToolbar::updateThemeParts() {
  const bool native = !applicationStylist || applicationStylist->isNativeStyle();
  hLineWidget->setVisible(native);
  // The line leaves the layout as well as being hidden. Checking its index first lets this run on
  // every style change without inserting the line twice.
  const int at = viewerToolbarWidgetLayout->indexOf(hLineWidget);
  if (!native && at >= 0) viewerToolbarWidgetLayout->removeWidget(hLineWidget);
  if (native && at < 0) viewerToolbarWidgetLayout->insertWidget(0, hLineWidget);
  // The separators are as long as a toolbar button of the current look.
  const int length = applicationStylist ? applicationStylist->toolbarButtonHeight() : 22;
  for (VerticalLine* line : viewerControlsWidget->findChildren<VerticalLine*>()) line->setFixedHeight(length);
}

void ViewerToolbar::setSectionsVisible(bool readouts, bool viewerMode, bool imageInformation) {
  for (QWidget* widget : std::initializer_list<QWidget*>{buttonsLine, levelsPresetLine, whLine, sizeLeftLine, whWidget,
                                                        rgbWidget, levelAdjustmentWidget, sizeWidget})
    widget->setVisible(readouts);
  viewerModeWidget->setVisible(viewerMode);
  for (QWidget* widget : std::initializer_list<QWidget*>{sizeLine, isoLine, isoWidget, infoButtonWidget})
    widget->setVisible(imageInformation);
}

// Null without a form or a task. The result points into the task, so don't keep it beyond the
// task's life.
const Image* ViewerToolbar::workingImage() const {
  VITask* task = editorForm ? editorForm->task() : nullptr;
  return task ? &task->workingImage : nullptr;
}

bool ViewerToolbar::workingImageHasPixels() const {
  const Image* image = workingImage();
  // A task can hold an image that has no buffers or no size yet; such an image counts as absent.
  return image && image->hasBuffers && image->width > 0 && image->height > 0;
}

void ViewerToolbar::fitNumberLabel(const QString& prefix, QLabel* label, int value, int decimals, bool extra) {
  // A value of 255 with two decimals and the prefix "R:" is measured as "R:888.88". The extra 4
  // pixels separate the label from its neighbour.
  QString s = eights(value);
  if (decimals) s += QLatin1Char('.') + QString(decimals, QLatin1Char('8'));
  s = prefix + s;
  label->setMinimumWidth(QFontMetrics(smallFont).horizontalAdvance(s) + (extra ? 4 : 0));
}

void ViewerToolbar::fitSizeLabel(const QString& prefix, QLabel* label, int64_t width, int64_t height) {
  // The prefix is the description without its size, so the whole text is measured with room for
  // the widest digits.
  const QString s = prefix + eights(width) + QLatin1Char('x') + eights(height);
  label->setMinimumWidth(QFontMetrics(smallFont).horizontalAdvance(s));
}

QString ViewerToolbar::imageDescription(int sampleType, bool withSize) const {
  const Image* image = workingImage();
  if (!image) return QString();
  QString prefix;
  QString suffix;
  int64_t height = image->height;
  switch (image->fieldLayout) {
    case 0: prefix = tr("Frame") + QStringLiteral(": "); break;
    case 1:
    case 2: prefix = tr("Field") + QStringLiteral(": "); break;
    case 3:
      // Two fields share the frame's lines, so each gets half the height. An 8-bit RGB image of
      // 1920x1080 reads "Fields: 1920x540x2, 8-bit RGB".
      prefix = tr("Fields") + QStringLiteral(": ");
      suffix = QStringLiteral("x2");
      height /= 2;
      break;
    default: break;
  }
  // The sample type comes from the caller and may differ from the working image's own. A code
  // outside 0 to 2 gives 0 bits.
  const int bits = sampleType == 0 ? 8 : sampleType == 1 ? 16 : sampleType == 2 ? 32 : 0;
  QString text = prefix;
  if (withSize) text += QString::number(image->width) + QLatin1Char('x') + QString::number(height);
  text += suffix + QStringLiteral(", ") + QString::number(bits) + tr("-bit") + QLatin1Char(' ') +
          (image->grey ? tr("Grayscale") : tr("RGB"));
  return text;
}

void ViewerToolbar::onImageChanged() {
  // Everything is hidden first, so the early return below leaves no readouts of an earlier image
  // on view.
  setSectionsVisible(false, false, false);
  const Image* image = workingImage();
  if (!image || !workingImageHasPixels()) return;
  // Sample types other than 0 can show fractions, and readout keeps at most two decimals.
  const int decimals = image->sampleType != 0 ? 2 : 0;
  // The number stands for its digit count: room for four digits, whatever the image size.
  fitNumberLabel(tr("W:"), wLabel, 1280, 0, true);
  fitNumberLabel(tr("H:"), hLabel, 1280, 0, false);
  fitNumberLabel(tr("R:"), rLabel, 255, decimals, true);
  fitNumberLabel(tr("G:"), gLabel, 255, decimals, true);
  fitNumberLabel(tr("B:"), bLabel, 255, decimals, false);
  const int64_t height = image->fieldLayout == 3 ? image->height / 2 : image->height;
  fitSizeLabel(imageDescription(image->sampleType, false), sizeLabel, image->width, height);
  // Layouts cache their size hints; dropping them makes the new minimum widths count.
  for (QWidget* widget : {whWidget, rgbWidget, sizeWidget})
    if (widget->layout()) widget->layout()->invalidate();
  sizeLabel->setText(imageDescription(image->sampleType, true));
  isoLabel->setText(QString());
  // EXIF data exists only on images that are ImageIO objects. For others the cast gives null and
  // the button is switched off.
  const auto* io = dynamic_cast<const ImageIO*>(image);
  if (io && io->exif.anyFound) {
    imageInfoButton->setToolTip(QString::fromLocal8Bit(exifDescription(io->exif, 0).c_str()));
    imageInfoButton->setEnabled(true);
  } else {
    imageInfoButton->setToolTip(QString());
    imageInfoButton->setEnabled(false);
  }
  // The ISO readout and the information button stay hidden even when EXIF data was found.
  setSectionsVisible(true, true, false);
}

void ViewerToolbar::onAfterTaskChanged() { onImageChanged(); }

void ViewerToolbar::updateCoordsOrSize(Bool, QPoint position, QSize selection, float r, float g, float b, float a,
                                       QSize, int sampleType) {
  // A position of (-1, -1) means there is no pixel to read, and alpha 0 is treated alike: the
  // letters stay, the numbers go.
  if (position == QPoint(-1, -1) || a == 0) {
    rLabel->setText(tr("R:"));
    gLabel->setText(tr("G:"));
    bLabel->setText(tr("B:"));
  } else {
    rLabel->setText(tr("R:") + readout(r));
    gLabel->setText(tr("G:") + readout(g));
    bLabel->setText(tr("B:") + readout(b));
  }
  if (selection == QSize(0, 0)) {
    wLabel->setText(tr("W:"));
    hLabel->setText(tr("H:"));
  } else {
    wLabel->setText(tr("W:") + QString::number(selection.width()));
    hLabel->setText(tr("H:") + QString::number(selection.height()));
  }
  // The description is built on each pointer update because the sample type can change, but the
  // label is touched only when the text differs.
  const QString description = imageDescription(sampleType, true);
  if (description != sizeLabel->text()) sizeLabel->setText(description);
}

void ViewerToolbar::onImageInfoButtonClicked() {
  const QPoint pos = imageInfoButton->rect().center();
  // sendEvent delivers before it returns, so the event can live on the stack. The click thus shows
  // the tooltip at once, at the button's centre.
  QForceToolTipEvent event(pos, imageInfoButton->mapToGlobal(pos));
  QApplication::sendEvent(imageInfoButton, &event);
}

void ViewerToolbar::onTaskChanged(VITask* oldTask, VITask* newTask) {
  // Without this the old task's output would go on refreshing the toolbar. Either pointer may be
  // null, for the first or the last task.
  if (oldTask) disconnect(&oldTask->output, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged);
  if (newTask) connect(&newTask->output, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged);
}

void ViewerToolbar::onEditorModeChanged() { viewerModeWidget->setVisible(workingImageHasPixels()); }

void ViewerToolbar::connectFormSignals() {
  // Call this once, after editorForm is set. A second call would connect again and run each slot
  // twice per signal.
  if (!editorForm) return;
  connect(editorForm, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &ViewerToolbar::onImageChanged);
  connect(editorForm, &BaseFiltrationTaskEditorForm::taskChanged, this, &ViewerToolbar::onTaskChanged);
  connect(editorForm, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &ViewerToolbar::onAfterTaskChanged);
  connect(editorForm, &BaseFiltrationTaskEditorForm::editorModeChanged, this, &ViewerToolbar::onEditorModeChanged);
}
