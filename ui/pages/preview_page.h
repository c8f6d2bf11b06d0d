#pragma once
// The editor page of the filter settings (view index 2, the "Noise Filter
// Settings" tab): the user tunes the active preset variant's settings and
// looks at a filtered preview of the frame. The page owns the task's preview
// object (VIPreview) and decides when a preview is requested, started,
// shown, cancelled and thrown away; it keeps copies of the accepted filtered
// images, which its preview view draws over the source frame. A request is
// posted to the page itself and reaches the view, which works out the area
// and reports it; a result is installed only while the frame, the area and
// the page's size still match. Interface thread only.
#include <QString>
#include <cstdint>

#include "engine/profiles/filter_settings.h"
#include "host/task/bool.h"
#include "ui/editor/common_editor_page.h"

class Image;
class ImageWithLevels;
class PreviewPageToolbar;
class PreviewPageView;
class VIPreview;

class PreviewPage : public CommonEditorPage {
  Q_OBJECT

 public:
  explicit PreviewPage(QWidget* parent);
  ~PreviewPage() override;

  ZoomView* createZoomView(bool mainView) override;
  void requestViewUpdate() override;
  bool canShowFreqImage() override;
  void updateViewerModeItems() override;
  bool isCalculationInProgress() override;
  int maxViewerMode() override;
  void setEditorForm(BaseFiltrationTaskEditorForm* form) override;
  void loadViewerState() override;
  void saveViewerState() override;

  PreviewPageView* view() const { return previewView; }
  PreviewPageToolbar* toolbar() const { return variantToolbar; }
  VIPreview* previewObject() const { return preview; }
  // The page's copy of the last accepted filtered preview (the preview area only).
  const Image* filteredPreview() const { return filteredImage; }
  bool isPreviewOutdated() const { return previewOutdated; }
  QString overlayCaption() const { return variantCaption; }

  // Preset variants and files (preview_page_presets.cpp).
  void addPresetVariantFromFile(const QString& path);
  void activatePresetVariant(int index);
  void removePresetVariant(int index);
  // A press on another variant's button shows that variant's settings in
  // the active one until the restore; a second show while one is held is
  // ignored, and a restore without one does nothing.
  void showPresetVariantTemporarily(int index);
  void restoreActivePresetVariant();
  bool isPresetVariantShownTemporarily() const { return temporaryVariant >= 0; }
  // Ends a held variant view through the toolbar (its buttons follow), or here.
  void endTemporaryVariantView();
  // A copy of the active variant becomes a new variant.
  void addActiveVariantCopy() { onAddPresetVariantTriggered(); }
  // Asks for a path (proposed in folder, which an empty folder leaves to the
  // remembered ones and is updated) and saves the active variant there.
  bool savePresetAs(QString& folder, const QString& fileName, bool rememberFolder);
  // The preset file filter of the file dialogs.
  static QString presetFileFilter();

 Q_SIGNALS:
  void useAltToggled(bool on);

 private Q_SLOTS:
  void onPresetChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged);
  void onPresetHistoryChanged(VITask* task);
  void onPresetVariantActivated(VITask* task, int prevPresetVariantIdx, int presetVariantIdx);
  void onPresetVariantRemoved(VITask* task, int presetVariantIdx);
  void onFinishFilterPreview(Bool success, uint32_t srcHash);
  void onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice);
  void onPreviewWillNeedToBeRecalculated();
  void onReadyToStartPreview();
  void onPreviewProgressChanged(float progress);
  void onApplyFilterStarted();
  void onApplyFilterFinished(VITask* task, Bool success);
  void onOptionsChanged();
  void onProfileChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                        Bool changedFlagChanged, Bool deviceNameModeChanged);
  void onGetTuningAssistUsed(Bool& tuningAssistUsed);
  void onToolbarPutSelectionRequested();
  void onAddDefaultPresetVariantTriggered();
  void onAddPresetVariantFromFileTriggered();
  void onAddPresetVariantTriggered();
  void onPresetVariantFileQuicklySelected(QString fileName);
  void requestPreviewImages(Bool keepPreviewUntilCalculated);
  void requestPreviewImages();

 protected Q_SLOTS:
  void onSrcImageChanged(bool mainImageChanged) override;
  void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                             const ImageWithLevels* freqImg) override;
  void onTaskChanged(VITask* oldTask, VITask* newTask) override;
  void onAfterTaskChanged() override;
  void updateMenuItemsState() override;
  void zoomViewContextMenuRequested(const QPoint& pos) override;
  void onCurrentViewIndexChanged() override;

 public Q_SLOTS:
  void setAutoPreviewEnabled(bool isEnabled);
  void setAutoPreviewDisabled(bool isDisabled);
  void enableAutoPreview();
  void disableAutoPreview();
  void resetFilter();
  void resetFilterSettings();
  void resetSharpeningSettings();
  void loadPreset();
  void loadPreset(const QString& fileName);
  void savePreset();
  void saveAsDefaultPreset();
  void resetToProgramDefaultPreset();
  void changePresetOptions();
  void autoMatchPreset();
  void undo();
  void redo();
  void showPresetInfoEditDialog();
  void onStylistStyleChanged();

 protected:
  bool event(QEvent* event) override;

 private:
  // The task's current frame, when it holds pixels.
  const Image* currentFrame() const;
  // "#" and the number of the active variant with two variants or more, else empty.
  QString captionOfVariant(int index) const;
  // The source frequency image of the current viewer mode is still missing.
  bool sourceFreqImageMissing() const;
  void installOverlay(const QRect& area);

  PreviewPageView* previewView = nullptr;
  PreviewPageToolbar* variantToolbar = nullptr;
  VIPreview* preview = nullptr;
  Image* filteredImage = nullptr;
  ImageWithLevels* filteredFreqImage = nullptr;
  int64_t previewStopwatch = 0;
  bool destroying = false;
  bool previewOutdated = true;
  FilterSettings savedVariantSettings{};
  int temporaryVariant = -1;
  QString variantCaption;

  static int previewRequestEventType;
  // The description of a preset just loaded, shown once the load has returned.
  static constexpr int kPresetDescriptionEventType = 1001;
  void showLoadedPresetDescription();
  // Runs reset on the active variant and records the settings from before
  // it, unless nothing changed.
  template <class Reset>
  void resetWithHistory(Reset&& reset, const QString& undoText, const QString& redoText);
};
