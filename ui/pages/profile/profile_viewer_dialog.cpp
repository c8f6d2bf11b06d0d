/*
 * Shows one noise profile as a modal, read-only summary: level bars, the stored noise sample,
 * camera data and quality figures. The constructor reads the profile once and fills every control,
 * so later changes to the task are not followed. showEvent then fixes the size and position, and
 * the destructor stores the placement and frees the unpacked sample. cameraDataText stands apart
 * from the dialog and needs only parsed EXIF data.
 */
#include "ui/pages/profile/profile_viewer_dialog.h"

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <cmath>

#include "engine/filter/analysis/area_uniformity.h"
#include "engine/filter/engine/color_space_info.h"
#include "engine/imagefiles/exif_info.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/profile/noise_level_assessment.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/widget_placement.h"

namespace {

const char* const kPlacementKey = "ProfileViewWin";
constexpr int kHelpTopic = 1250;

uint32_t themed(uint32_t word) { return applicationStylist ? applicationStylist->darkenForTheme(word) : word; }

}  // namespace

// Blocks until the dialog is closed; its destructor has then saved the placement and freed the
// sample before this returns.
void ProfileViewerDialog::run(QWidget* parent, VITask* task) {
  ProfileViewerDialog dialog(parent, task);
  dialog.exec();
}

QString cameraDataText(const ExifInfo& exif) {
  QStringList lines;
  const QString make = QString::fromLatin1(exif.make).trimmed();
  const QString model = QString::fromLatin1(exif.model).trimmed();
  // Many cameras repeat the maker at the start of the model.
  const QString camera = model.startsWith(make, Qt::CaseInsensitive) ? model : (make + QLatin1Char(' ') + model).trimmed();
  // Maker "Acme" with model "Acme 5" gives "Acme 5", with model "X5" it gives "Acme X5". If one of
  // the two is empty the other stands alone, and if both are, the line is dropped.
  if (!camera.isEmpty()) lines << QObject::tr("Camera: %1").arg(camera);
  const QString software = QString::fromLatin1(exif.software).trimmed();
  if (!software.isEmpty()) lines << QObject::tr("Software: %1").arg(software);
  if (exif.imageWidth > 0 && exif.imageHeight > 0)
    lines << QObject::tr("Image size: %1 x %2").arg(exif.imageWidth).arg(exif.imageHeight);
  if (exif.isoValid) lines << QObject::tr("ISO: %1").arg(exif.iso);
  if (exif.exposureTimeValid) {
    // Times under a second are shown as a rounded fraction: 0.008 becomes 1/125 s, while 2.5 stays
    // 2.5 s.
    const double t = double(exif.exposureTime);
    lines << (t < 1.0 ? QObject::tr("Exposure time: 1/%1 s").arg(std::lround(1.0 / t))
                      : QObject::tr("Exposure time: %1 s").arg(t, 0, 'g', 3));
  }
  if (exif.fNumberValid) lines << QObject::tr("Aperture: f/%1").arg(double(exif.fNumber), 0, 'g', 3);
  if (exif.flashValid) lines << (exif.flashFired ? QObject::tr("Flash: fired") : QObject::tr("Flash: not fired"));
  if (lines.isEmpty()) return QObject::tr("The profile holds no camera data of its source image.");
  return lines.join(QLatin1Char('\n'));
}

ProfileViewerDialog::ProfileViewerDialog(QWidget* parent, VITask* t)
    : QDialog(messageBoxParent(parent), Qt::WindowFlags()), DPICapable(this) {
  setupUi(this);
  // The flat group boxes take their titles from code (no form property).
  overallGroupBox->setTitle(tr("  Profile"));
  channelsGroupBox->setTitle(tr("  Channel Components"));
  frequenciesGroupBox->setTitle(tr("  Frequency Components"));
  if (userSettings) restoreWidgetPosition(*userSettings, kPlacementKey, this, isCommandKeyPressed());
  task = t;
  sampleImage = nullptr;
  setSmallFontOnChildren(this, 0x2FF, {profileQualityLabel});

  // With no task or profile an empty one is read instead, so the code below needs no null checks.
  // It is static because the reference must stay valid.
  static const NoiseProfile emptyProfile;
  const NoiseProfile& profile = task && task->profile ? *task->profile : emptyProfile;
  // The number comes from the profile and indexes two tables below, so it is forced into their
  // range.
  const int space = std::clamp(int(profile.colorSpace), 0, kColorSpaceCount - 1);
  const ColorSpaceInfo& info = colorSpaceInfo[space];

  const NoiseLevelSummary levels = profile.noiseLevelSummary();
  // All ten levels share one maximum, so that bars can be compared across the groups and not just
  // within one. It stays 0 when every level is 0.
  double scale = 0.0;
  for (double v : {double(levels.total), double(levels.modelOnly), double(levels.bands[0]), double(levels.bands[1]),
                   double(levels.bands[2]), double(levels.bands[3]), double(levels.bands[4]),
                   double(levels.channels[0]), double(levels.channels[1]), double(levels.channels[2])})
    scale = std::max(scale, v);

  const uint32_t levelColour = themed(0x808000u);
  setNoiseLevelBar(allLevelHist, allLevelLabel, allLevelValueLabel, QString(), levelColour, scale, levels.total);
  setNoiseLevelBar(sampleLevelHist, sampleLevelLabel, sampleLevelValueLabel, QString(), levelColour, scale,
                   levels.modelOnly);
  HistogramWidget* channelBars[3] = {xLevelHist, yLevelHist, zLevelHist};
  QLabel* channelCaptions[3] = {xLevelLabel, yLevelLabel, zLevelLabel};
  QLabel* channelValues[3] = {xLevelValueLabel, yLevelValueLabel, zLevelValueLabel};
  for (int j = 0; j < 3; ++j)
    setNoiseLevelBar(channelBars[j], channelCaptions[j], channelValues[j],
                     QString::fromLatin1(info.channels[j].longName), themed(info.channels[j].color), scale,
                     levels.channels[j]);
  HistogramWidget* const bandBars[5] = {hfHist, mfHist, lfHist, vlfHist, ulfHist};
  QLabel* const bandValues[5] = {hfValueLabel, mfValueLabel, lfValueLabel, vlfValueLabel, ulfValueLabel};
  assessFrequencyNoiseLevels(bandBars, bandValues, levels.bands, 5, float(scale));

  noiseSampleWrapperFrame->setObjectName(QStringLiteral("ProfileSampleViewFrame"));

  if (profile.samplesPresent) {
    // The image belongs to this block until unpacking succeeds; then sampleImage takes it over and
    // the destructor deletes it. On failure sampleImage stays null, which brings up the text
    // below.
    auto* image = new Image;
    if (profile.unpackSampleImage(image)) {
      sampleImage = image;
      noiseSampleView->setSrcImage(sampleImage, nullptr, QRect(), false);
      noiseSampleView->changeZoom(8);
      noiseSampleView->setVisibleAreaOrigin(QPoint(int(sampleImage->width / 2), int(sampleImage->height / 2)));
    } else {
      delete image;
    }
  }
  if (!sampleImage) {
    noSampleItem = noiseSampleView->scene->addText(tr("Not saved in profile"));
    // Style sheets don't reach scene items, so the dark look needs its text colour set here.
    if (globalOptions && globalOptions->ColorTheme == 1) noSampleItem->setDefaultTextColor(Qt::white);
  }

  ExifInfo exif;
  // An empty block is not parsed, so the fields must be cleared first; cameraDataText then reports
  // that there is no data.
  exif.clear();
  if (profile.exifBlock.length > 0) exif.parseBlob(profile.exifBlock.data, profile.exifBlock.length);
  exifEdit->setPlainText(cameraDataText(exif));
  exifEdit->selectAll();
  profileQualityLabel->setText(percentText(double(profile.overallQuality())));

  const bool clipped[3] = {profile.clipping[0] != 0, profile.clipping[1] != 0, profile.clipping[2] != 0};
  if (!clipped[0] && !clipped[1] && !clipped[2]) {
    // Takes the caption's palette, so that the good result looks like plain text and only clipping
    // stands out in red.
    clippingLabel->setPalette(clippingCaptionLabel->palette());
    clippingLabel->setText(tr("not detected"));
  } else {
    QString list;
    int count = 0;
    const char* names[3] = {"R, ", "G, ", "B, "};
    for (int c = 0; c < 3; ++c)
      if (clipped[c]) {
        list += QString::fromLatin1(names[c]);
        ++count;
      }
    // Drops the last comma and space. Clipped R and B give "R, B, ", then "R, B", and in the end
    // "in R, B channels!"; G alone gives "in G channel!".
    list.chop(2);
    QString text = tr("in ") + list + tr(" channel");
    if (count >= 2) text += QLatin1Char('s');
    text += QLatin1Char('!');
    clippingLabel->setText(text);
    QPalette p = clippingLabel->palette();
    p.setColor(QPalette::All, QPalette::WindowText, QColor(255, 0, 0));
    clippingLabel->setPalette(p);
    // The dark look's style sheet colours labels over their palettes.
    clippingLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(255, 0, 0); }"));
  }

  QLabel* uniformity[3] = {uniformityYLabel, uniformityCrLabel, uniformityCbLabel};
  for (int j = 0; j < 3; ++j) {
    // The label shows the inverse, so a higher figure means a more even area: 1.25 gives 1 / 1.25
    // = 0.8. Zero or less counts as fully uniform, which also avoids dividing by zero.
    const float n = areaNonUniformity(profile.models[3 + j], lumaLikeChannels[space][j]);
    uniformity[j]->setText(percentText(n > 0.0f ? 1.0 / double(n) : 1.0));
  }
  fineTuningLabel->setText(percentText(double(profile.fineTuneCompleteness())));

  if (QLayout* l = qualityGroupBox->layout()) {
    QMargins m = l->contentsMargins();
    m.setBottom(m.top());
    l->setContentsMargins(m);
  }
  if (auto* l = qobject_cast<QBoxLayout*>(noiseSampleGroupBox->layout())) {
    QMargins m = l->contentsMargins();
    m.setTop(m.top() + 8);
    l->setContentsMargins(m);
    l->setSpacing(l->spacing() + 2);
  }
  // Comes after the margin and spacing changes, so that the size is taken from the final layouts.
  adjustSize();

  // Set before the dialog is shown, since changing the flags of a visible window hides it.
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  if (helpFilePresent) {
    helpShortcut = new QShortcut(QKeySequence(QStringLiteral("F1")), this);
    helpShortcut->setContext(Qt::WindowShortcut);
    connect(helpShortcut, &QShortcut::activated, this, &ProfileViewerDialog::onHelpShortcutActivated);
  }
  setWindowIcon(icon(QStringLiteral("Info.png")));
}

ProfileViewerDialog::~ProfileViewerDialog() {
  if (userSettings) saveWidgetPosition(*userSettings, kPlacementKey, this);
  delete sampleImage;
  sampleImage = nullptr;
}

void ProfileViewerDialog::showEvent(QShowEvent* e) {
  // The order matters: the size hint is read after the DPI update, and centring needs the final
  // size.
  screenDpiChanged(false);
  setFixedSize(sizeHint());
  centerOnParentScreen(this);
  QDialog::showEvent(e);
}

void ProfileViewerDialog::onHelpShortcutActivated() { showHelp(kHelpTopic); }
