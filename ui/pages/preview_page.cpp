/*
 * Keeps the filtered preview of the selected area in step with the frame, preset, profile and
 * viewer mode. Changes go through requestPreviewImages, which posts an event whose handler asks
 * the view to request its area again; the view's previewRectChanged signal leads to
 * preview->requestStart, and readyToStartPreview starts the calculation. onFinishFilterPreview
 * checks that the result still matches, copies it into images owned by the page and gives them to
 * the view. previewOutdated records that no valid result exists, so a page that was not current
 * catches up when it becomes current. setEditorForm wires these steps.
 */
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_toolbar.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <cmath>

#include "engine/runtime/image.h"
#include "engine/runtime/stopwatch.h"
#include "host/task/freq_image.h"
#include "host/task/image_with_levels.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/editor/add_preset_variant_menu.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_side_panel.h"
#include "host/shell/settings_store.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/pages/preview_page_simple_side_panel.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/selection_state.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"

// Shared by the pages and 0 until a constructor passes it to registerCustomEventType. Posting and
// event() both read it, so registration has to come before the first request.
int PreviewPage::previewRequestEventType = 0;

namespace {

// QRect edges are inclusive, so a rectangle one pixel wide has left equal to right and is valid,
// while a default QRect has right -1 below left 0 and is not.
bool rectValid(const QRect& r) { return r.left() <= r.right() && r.top() <= r.bottom(); }

}  // namespace

PreviewPage::PreviewPage(QWidget* parent) : CommonEditorPage(parent) {
  startStopwatch(previewStopwatch);
  registerCustomEventType(previewRequestEventType);
  preview = new VIPreview(this);
  filteredImage = new Image;
}

PreviewPage::~PreviewPage() {
  // Set before the deletions so that slots and event handlers that test it return early instead of
  // using members that are already gone.
  destroying = true;
  delete filteredFreqImage;
  filteredFreqImage = nullptr;
  delete preview;
  preview = nullptr;
  delete filteredImage;
  filteredImage = nullptr;
}

// A non-null answer also proves that there is a task and that the frame has pixels. Callers such
// as onReadyToStartPreview rely on this and use task() without a null test of their own.
const Image* PreviewPage::currentFrame() const {
  VITask* t = task();
  if (!t || t->currentFrameIndex < 0 || t->currentFrameIndex >= VITask::kFrameCount) return nullptr;
  const Image* frame = t->frame(t->currentFrameIndex);
  return holdsPixels(frame) ? frame : nullptr;
}

// ---- views

ZoomView* PreviewPage::createZoomView(bool mainView) {
  auto* view = new PreviewPageView(this, mainView);
  const QColor outline(64, 64, 64, 255);
  // The main view draws the small state in red and the large one in blue; other views use the same
  // grey for both.
  const QColor small = mainView ? QColor(255, 15, 15, 255) : QColor(192, 192, 192, 255);
  const QColor large = mainView ? QColor(15, 15, 255, 255) : QColor(192, 192, 192, 255);
  view->addSelectionState(SelectionState{47, 47, Qt::DashLine, 1, small, !mainView, outline});
  view->addSelectionState(SelectionState{1280, 1280, Qt::SolidLine, 2, large, !mainView, outline});
  return view;
}

void PreviewPage::setEditorForm(BaseFiltrationTaskEditorForm* form) {
  // A second form is refused because Qt does not merge repeated connections: each slot below would
  // run twice per signal.
  if (editorForm || !form) return;
  variantToolbar = new PreviewPageToolbar(this);
  pageToolbar = variantToolbar;
  beginnerSidePanel = new PreviewPageSimpleSidePanel(this);
  advancedSidePanel = new PreviewPageAdvancedSidePanel(this);
  CommonEditorPage::setEditorForm(form);
  // Asked for only after the base class has taken the form. The cast gives null for a view of
  // another class, which is why later methods test previewView.
  previewView = qobject_cast<PreviewPageView*>(mainView());
  if (previewView) {
    connect(previewView, &PreviewPageView::previewRectChanged, this, &PreviewPage::onPreviewRectChanged);
    connect(previewView, &ZoomView::useAltToggled, this, &PreviewPage::useAltToggled);
    connect(previewView, &PreviewPageView::previewWillNeedToBeRecalculated, this,
            &PreviewPage::onPreviewWillNeedToBeRecalculated);
  }
  connect(variantToolbar, &PreviewPageToolbar::putSelectionRequested, this, &PreviewPage::onToolbarPutSelectionRequested);
  if (AddPresetVariantMenu* menu = variantToolbar->variantMenu()) {
    connect(menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected, this,
            &PreviewPage::onPresetVariantFileQuicklySelected);
    connect(menu, &AddPresetVariantMenu::addDefaultPresetVariantTriggered, this,
            &PreviewPage::onAddDefaultPresetVariantTriggered);
    connect(menu, &AddPresetVariantMenu::addPresetVariantTriggered, this, &PreviewPage::onAddPresetVariantTriggered);
    connect(menu, &AddPresetVariantMenu::addPresetVariantFromFileTriggered, this,
            &PreviewPage::onAddPresetVariantFromFileTriggered);
  }
  connect(preview, &VIPreview::readyToStartPreview, this, &PreviewPage::onReadyToStartPreview);
  connect(preview, &VIPreview::finishedFilterPreview, this,
          [this](bool success, uint32_t srcHash) { onFinishFilterPreview(success, srcHash); });
  connect(preview, &VIPreview::isRunningChanged, this, &PreviewPage::onBGCalculationStatusChanged);
  connect(preview, &VIPreview::progressChanged, this, &PreviewPage::onPreviewProgressChanged);
  connect(form, &BaseFiltrationTaskEditorForm::applyFilterStarted, this, &PreviewPage::onApplyFilterStarted);
  connect(form, &BaseFiltrationTaskEditorForm::applyFilterFinished, this, &PreviewPage::onApplyFilterFinished);
  connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &PreviewPage::onOptionsChanged);
  // requestPreviewImages has two overloads; qOverload<>() selects the one without arguments, which
  // drops the old preview at once.
  connect(this, &CommonEditorPage::viewerModeChanged, this, qOverload<>(&PreviewPage::requestPreviewImages));
  connect(form, &BaseFiltrationTaskEditorForm::getTuningAssistUsed, this, &PreviewPage::onGetTuningAssistUsed);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &PreviewPage::onStylistStyleChanged);
  if (MainMenu* bar = form->menu()) {
    const std::pair<QAction*, void (PreviewPage::*)()> items[] = {
        {bar->undoChangeAction, &PreviewPage::undo},
        {bar->redoChangeAction, &PreviewPage::redo},
        {bar->resetNoiseFilterAction, &PreviewPage::resetFilterSettings},
        {bar->resetSharpeningAction, &PreviewPage::resetSharpeningSettings},
        {bar->resetAllFilterAction, &PreviewPage::resetFilter},
        {bar->loadPresetAction, qOverload<>(&PreviewPage::loadPreset)},
        {bar->savePresetAction, &PreviewPage::savePreset},
        {bar->setDefaultPresetAction, &PreviewPage::saveAsDefaultPreset},
        {bar->presetDescriptionAction, &PreviewPage::showPresetInfoEditDialog}};
    // Actions absent from the menu are skipped. The table works because its slots share one
    // signature: no arguments and no result.
    for (const auto& [action, slot] : items)
      if (action) connect(action, &QAction::triggered, this, slot);
    // The main menu has its own variant menu, wired to the same four slots as the toolbar's, so
    // both routes act alike.
    if (AddPresetVariantMenu* menu = bar->addPresetVariantMenu) {
      connect(menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected, this,
              &PreviewPage::onPresetVariantFileQuicklySelected);
      connect(menu, &AddPresetVariantMenu::addDefaultPresetVariantTriggered, this,
              &PreviewPage::onAddDefaultPresetVariantTriggered);
      connect(menu, &AddPresetVariantMenu::addPresetVariantTriggered, this, &PreviewPage::onAddPresetVariantTriggered);
      connect(menu, &AddPresetVariantMenu::addPresetVariantFromFileTriggered, this,
              &PreviewPage::onAddPresetVariantFromFileTriggered);
    }
  }
}

void PreviewPage::requestViewUpdate() {
  CommonEditorPage::requestViewUpdate();
  requestPreviewImages(false);
}

// While the preview is outdated, a source frequency image that arrives must not bring the old
// overlay back; onSrcFreqImageChanged asks here first.
bool PreviewPage::canShowFreqImage() { return !previewOutdated; }

void PreviewPage::updateViewerModeItems() {
  CommonEditorPage::updateViewerModeItems();
  setViewerModeItemTexts(tr("Normal (default)"), tr("Preview Assist"));
}

bool PreviewPage::isCalculationInProgress() {
  return CommonEditorPage::isCalculationInProgress() || (preview && preview->isRunning());
}

// Editor mode 0 stops at viewer mode 2. Other modes go up to 6, and so does a page that has no
// form yet.
int PreviewPage::maxViewerMode() { return editorForm && editorForm->editorMode() == 0 ? 2 : 6; }

// Without a settings store the page falls back to mode 0 and layout -1, the same values used for
// missing entries. The keys must match those in saveViewerState.
void PreviewPage::loadViewerState() {
  QSettings* store = userSettings;
  const int mode = store ? readIntSetting(*store, "ViewerMode_Preview", 0) : 0;
  const int layout = store ? readIntSetting(*store, "ViewerLayout_Preview", -1) : -1;
  setViewerMode(mode, layout, false);
}

void PreviewPage::saveViewerState() {
  QSettings* store = userSettings;
  if (!store) return;
  writeIntSetting(*store, "ViewerMode_Preview", currentViewerMode());
  writeIntSetting(*store, "ViewerLayout_Preview", currentViewerLayout());
}

// ---- the preview pipeline

void PreviewPage::requestPreviewImages() { requestPreviewImages(false); }

void PreviewPage::requestPreviewImages(Bool keepPreviewUntilCalculated) {
  // Nothing is queued for a page that is hidden or has no frame. The mark alone is left, and
  // onCurrentViewIndexChanged makes the request once the page is current.
  if (!currentFrame() || !isCurrent()) {
    previewOutdated = true;
    return;
  }
  if (!keepPreviewUntilCalculated && previewView)
    previewView->setPreviewImage(previewView->requestedRect(), nullptr, nullptr, variantCaption);
  // Posting defers the work until control is back in the event loop, so a request made inside a
  // signal handler does not start a preview in the middle of it. Qt takes ownership of the event.
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(previewRequestEventType)));
}

bool PreviewPage::event(QEvent* e) {
  if (e->type() == previewRequestEventType) {
    // The conditions of requestPreviewImages are tested again because the frame or the current
    // page may have changed between posting and delivery. The event counts as handled even when
    // nothing is done.
    if (!destroying && currentFrame() && isCurrent() && previewView) previewView->rerequestPreview();
    return true;
  }
  if (e->type() == kPresetDescriptionEventType) {
    if (!destroying) showLoadedPresetDescription();
    return true;
  }
  return CommonEditorPage::event(e);
}

void PreviewPage::onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice) {
  if (destroying || !isCurrent() || delayPreviewUntilFurtherNotice) return;
  // This only asks for a start. The calculation begins in onReadyToStartPreview, which reads the
  // area at that moment, so a selection moved in between is used at its latest position.
  preview->requestStart();
}

void PreviewPage::onReadyToStartPreview() {
  if (destroying || !editorForm || editorForm->currentViewIndex() != 2 || !currentFrame()) return;
  VITask* t = task();
  // t needs no null test, since currentFrame() has just returned a frame. A profile that is absent
  // or not ready ends the attempt without marking the preview outdated.
  if (!t->profile || !t->profile->ready || !previewView) return;
  const QRect area = previewView->requestedRect();
  if (!rectValid(area) || resizing) return;
  // Restarted here so that the time reported in onFinishFilterPreview covers this calculation and
  // not the wait before it.
  startStopwatch(previewStopwatch);
  preview->start(t, area, freqChannelOfViewerMode(currentViewerMode()));
}

void PreviewPage::onPreviewProgressChanged(float progress) {
  if (destroying || !previewView) return;
  // Turns a fraction into a whole percentage, rounding halves up: 0.426 gives 42.6, plus 0.5 is
  // 43.1, and the floor is 43.
  previewView->setProgress(int(std::floor(progress * 100.0f + 0.5f)));
}

bool PreviewPage::sourceFreqImageMissing() const {
  const int channel = freqChannelOfViewerMode(viewerMode);
  // Channel 0 means the viewer mode needs no frequency image, so none can be missing, even without
  // a task.
  if (channel == 0) return false;
  VITask* t = task();
  return !t || !t->freqImage ||
         !t->freqImage->image(FreqImage::Channel(channel), const_cast<PreviewPage*>(this)->freqImageMode());
}

void PreviewPage::installOverlay(const QRect& area) {
  if (!previewView) return;
  // The view gets null rather than an empty frequency image, so filteredFreqImage may be unset or
  // without pixels here.
  const ImageWithLevels* freq = holdsPixels(filteredFreqImage) ? filteredFreqImage : nullptr;
  previewView->setPreviewImage(area, filteredImage, freq, variantCaption);
  previewView->setUpdating(false);
}

void PreviewPage::onFinishFilterPreview(Bool success, uint32_t srcHash) {
  if (destroying) return;
  if (!success) {
    // Leaves the mark set so that the next time the page becomes current it tries again.
    previewOutdated = true;
    return;
  }
  const Image* frame = currentFrame();
  // A result counts only for the frame and area it was calculated from. If the frame's signature
  // differs, the selection has moved or a resize is going on, it is dropped and the overlay stays
  // as it is.
  if (!frame || frame->signature != srcHash || !previewView || preview->requestedArea != previewView->requestedRect() ||
      resizing)
    return;
  previewOutdated = false;

  if (preview->previewImage) {
    filteredImage->copyFrom(*preview->previewImage);
  } else {
    // Without a result image the old pixels are released, so that the overlay cannot show a
    // previous preview as the new one.
    filteredImage->freeBuffers();
  }
  // Has to follow the copy or release above, because the signature identifies the content of the
  // image.
  filteredImage->updateSignature();

  bool freqReplaced = false;
  const Image* freqResult = preview->channelImage.get();
  if (holdsPixels(freqResult)) {
    // The object is reused while the size stays the same. With another size the old one is
    // deleted, and freqReplaced makes the waiting branch below replace the view's frequency image
    // with null at once instead of leaving it until the source arrives.
    if (!filteredFreqImage || filteredFreqImage->width != freqResult->width ||
        filteredFreqImage->height != freqResult->height) {
      delete filteredFreqImage;
      filteredFreqImage = new ImageWithLevels;
      freqReplaced = true;
    }
    // The qualified call copies only the Image part; the members that ImageWithLevels adds are not
    // touched by it.
    filteredFreqImage->Image::copyFrom(*freqResult);
  }

  if (canShowFreqImage()) {
    const int channel = freqChannelOfViewerMode(viewerMode);
    if (channel != 0 && sourceFreqImageMissing()) {
      // The overlay follows when the source frequency image arrives.
      if (freqReplaced) previewView->setPreviewImage(previewView->requestedRect(), filteredImage, nullptr, variantCaption);
    } else {
      // The main view prefers the page's own copy when it has pixels. Otherwise it takes the
      // task's image, and t->freqImage can be used because sourceFreqImageMissing() was false for
      // this same channel.
      if (channel != 0 && mainViewPtr) {
        VITask* t = task();
        mainViewPtr->setFreqImage(holdsPixels(&freqImageCopy)
                                      ? &freqImageCopy
                                      : t->freqImage->image(FreqImage::Channel(channel), freqImageMode()));
      }
      installOverlay(preview->requestedArea);
    }
  }
  // The window title shows no status with a value, so the duration stays out of it.
  if (editorForm) editorForm->setTitleStatus(QStringLiteral("Preview"), elapsedMs(previewStopwatch));
  // Comes last because the copies above read previewImage and channelImage from the preview
  // object.
  preview->releaseResults(true, true);
}

void PreviewPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                        const ImageWithLevels* freqImg) {
  CommonEditorPage::onSrcFreqImageChanged(channel, mode, freqImg);
  // Completes the case that onFinishFilterPreview put off: the preview was ready but the source
  // frequency image was not. If it is still missing for the current viewer mode, the overlay goes
  // on waiting.
  if (destroying || !canShowFreqImage() || sourceFreqImageMissing()) return;
  installOverlay(preview->requestedArea);
}

// ---- stops and further requests

void PreviewPage::onPreviewWillNeedToBeRecalculated() { preview->stop(false); }

void PreviewPage::onApplyFilterStarted() { preview->stop(false); }

void PreviewPage::onApplyFilterFinished(VITask* t, Bool success) {
  // onApplyFilterStarted stopped the preview, so a failed run has to ask for it again. A task that
  // the form no longer shows is ignored.
  if (!success && editorForm && t == editorForm->task()) requestPreviewImages(false);
}

// Passing true keeps the old preview visible until the new one is ready, which avoids a flash of
// the unfiltered picture.
void PreviewPage::onOptionsChanged() { requestPreviewImages(true); }

void PreviewPage::onProfileChanged(VITask*, Bool dataChanged, Bool, Bool, Bool, Bool) {
  if (dataChanged) requestPreviewImages(false);
}

void PreviewPage::onSrcImageChanged(bool mainImageChanged) {
  CommonEditorPage::onSrcImageChanged(mainImageChanged);
  // Set before any request, so the old frequency overlay stays blocked until a calculation
  // succeeds. For a change of the main image only the mark is made here.
  previewOutdated = true;
  if (!mainImageChanged) requestPreviewImages(true);
}

void PreviewPage::onCurrentViewIndexChanged() {
  CommonEditorPage::onCurrentViewIndexChanged();
  if (isCurrent()) {
    MainMenu* bar = editorForm->menu();
    if (bar && bar->undoFineTuningAction && bar->undoChangeAction)
      bar->transferShortcuts(bar->undoFineTuningAction, bar->undoChangeAction);
    // A preview that is still valid is not calculated again when the user comes back to the page.
    if (previewOutdated) requestPreviewImages(false);
  } else {
    preview->stop(false);
    if (previewView) previewView->setProgress(-1);
  }
}

void PreviewPage::setAutoPreviewEnabled(bool isEnabled) {
  if (!previewView || previewView->isPreviewEnabled() == isEnabled) return;
  if (isEnabled) {
    previewView->enablePreview();
  } else {
    // The running calculation is stopped before the view is disabled, so it does not go on working
    // for a preview that is switched off.
    preview->stop(false);
    previewView->disablePreview();
  }
}

void PreviewPage::setAutoPreviewDisabled(bool isDisabled) { setAutoPreviewEnabled(!isDisabled); }
void PreviewPage::enableAutoPreview() { setAutoPreviewEnabled(true); }
void PreviewPage::disableAutoPreview() { setAutoPreviewEnabled(false); }

// ---- task and variants

void PreviewPage::onTaskChanged(VITask* oldTask, VITask* newTask) {
  if (previewView) previewView->clearSelection();
  CommonEditorPage::onTaskChanged(oldTask, newTask);
  if (oldTask) {
    // The old task's calculation is stopped and its signals are cut, so a task no longer shown
    // cannot change this page. Leaving them connected would also run the slots twice after a
    // return to that task.
    preview->stop(true);
    disconnect(oldTask, &VITask::profileChanged, this, &PreviewPage::onProfileChanged);
    disconnect(oldTask, &VITask::presetChanged, this, &PreviewPage::onPresetChanged);
    disconnect(oldTask, &VITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged);
    disconnect(oldTask, &VITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated);
    disconnect(oldTask, &VITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved);
  }
  if (newTask) {
    connect(newTask, &VITask::profileChanged, this, &PreviewPage::onProfileChanged);
    connect(newTask, &VITask::presetChanged, this, &PreviewPage::onPresetChanged);
    connect(newTask, &VITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged);
    connect(newTask, &VITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated);
    connect(newTask, &VITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved);
  }
}

QString PreviewPage::captionOfVariant(int index) const {
  VITask* t = task();
  // A single variant needs no number to tell it apart, so the caption stays empty below two
  // variants, as it does for an index out of range.
  if (!t || t->variantCount < 2 || index < 0 || index >= t->variantCount) return QString();
  return presetVariantNumberText(t->variants[index]);
}

void PreviewPage::onAfterTaskChanged() {
  VITask* t = task();
  variantCaption = t ? captionOfVariant(t->currentVariantIndex) : QString();
  if (previewView) previewView->setFilteredCaption(variantCaption);
}

void PreviewPage::onPresetVariantActivated(VITask*, int, int presetVariantIdx) {
  // Only stored here; the view receives it with the next setPreviewImage call.
  variantCaption = captionOfVariant(presetVariantIdx);
}

void PreviewPage::onPresetVariantRemoved(VITask* t, int) {
  // With one variant left the number loses its purpose, so the caption is cleared in the view
  // directly without waiting for a new preview.
  if (t && t->variantCount == 1) {
    variantCaption.clear();
    if (previewView) previewView->setFilteredCaption(variantCaption);
  }
  if (editorForm) editorForm->updateControlsState();
}

void PreviewPage::onPresetChanged(VITask* t, Bool dataChanged, Bool, Bool loadedFromFile, Bool) {
  // The description is shown through a posted event, so it appears after the handlers of
  // presetChanged have returned. An empty description, with a zero first character, posts nothing.
  if (loadedFromFile && t && t->currentVariant && globalOptions && globalOptions->ShowPresetInfoOnLoad &&
      t->currentVariant->currentSettings->description[0] != 0)
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kPresetDescriptionEventType)));
  if (dataChanged) requestPreviewImages(true);
  if (editorForm) editorForm->updateControlsState();
  // Runs even when dataChanged is false: a preset change of either kind switches a disabled
  // preview back on.
  if (previewView && !previewView->isPreviewEnabled()) previewView->enablePreview();
}

void PreviewPage::onPresetHistoryChanged(VITask* t) {
  MainMenu* bar = editorForm ? editorForm->menu() : nullptr;
  if (!bar || !t || !t->currentVariant) return;
  if (bar->undoChangeAction) bar->undoChangeAction->setEnabled(t->currentVariant->canUndo());
  if (bar->redoChangeAction) bar->redoChangeAction->setEnabled(t->currentVariant->canRedo());
}

void PreviewPage::updateMenuItemsState() {
  CommonEditorPage::updateMenuItemsState();
  MainMenu* bar = editorForm ? editorForm->menu() : nullptr;
  if (!bar) return;
  VITask* t = task();
  // ready includes t, so the variant count below is read only when there is a task: && stops at
  // the first false operand.
  const bool ready = t && t->profile && t->profile->ready && currentFrame();
  PresetVariant* variant = t ? t->currentVariant : nullptr;
  if (bar->undoChangeAction) bar->undoChangeAction->setEnabled(ready && variant && variant->canUndo());
  if (bar->redoChangeAction) bar->redoChangeAction->setEnabled(ready && variant && variant->canRedo());
  for (QAction* action : {static_cast<QAction*>(bar->resetNoiseFilterAction), static_cast<QAction*>(bar->resetSharpeningAction),
                          static_cast<QAction*>(bar->resetAllFilterAction), static_cast<QAction*>(bar->loadPresetAction),
                          static_cast<QAction*>(bar->savePresetAction), static_cast<QAction*>(bar->setDefaultPresetAction),
                          static_cast<QAction*>(bar->presetDescriptionAction)})
    if (action) action->setEnabled(ready);
  if (bar->addPresetVariantMenu)
    bar->addPresetVariantMenu->setEnabled(ready && t->variantCount < VITask::kMaxVariants);
}

// ---- tuning assists, context menu, toolbar, style

void PreviewPage::onGetTuningAssistUsed(Bool& tuningAssistUsed) {
  VITask* t = task();
  if (!t || !t->currentVariant || !t->currentVariant->currentSettings) return;
  const FilterSettings& s = *t->currentVariant->currentSettings;
  // One flag that is not zero is enough. The answer goes back through the reference and is only
  // ever set to true, so the caller must start it at false.
  if (s.filterTuningAssistOn == 0 && s.noiseLevelTuningAssistOn == 0 && s.slowShutterTuningAssistOn == 0) return;
  showInformation(QStringLiteral(
      "Tuning Assist tool is currently being used.\nThe tuning process needs to be finished before proceeding.\n\n"
      "Please press the Finish button, check preview and retry."));
  tuningAssistUsed = true;
}

void PreviewPage::zoomViewContextMenuRequested(const QPoint& pos) {
  // The slot has to be called by a signal: sender() is null in a direct call, and then no menu
  // opens.
  auto* view = qobject_cast<ZoomSelectView*>(sender());
  if (!view) return;
  QMenu menu;
  QAction* put = menu.addAction(QStringLiteral("&Select Preview Area Here\tDouble Click"));
  // The position is kept in the view's coordinates for the view's own slot; only the menu's place
  // is converted to global ones. exec returns after the menu closes, so the local menu outlives
  // the choice.
  put->setData(pos);
  connect(put, &QAction::triggered, view, &ZoomSelectView::onPutSelectionActionTriggered);
  menu.exec(view->mapToGlobal(pos));
}

void PreviewPage::onToolbarPutSelectionRequested() {
  if (!previewView) return;
  const QRectF visible = previewView->visibleImageRect(0);
  // The centre is worked out in image coordinates and then mapped to the view, where putSelection
  // expects it. A visible part starting at x 200 and 600 wide gives 200 + 300 = 500.
  const QPointF centre(visible.x() + visible.width() * 0.5, visible.y() + visible.height() * 0.5);
  previewView->putSelection(previewView->mapFromScene(centre));
}

void PreviewPage::onStylistStyleChanged() {
  for (CommonSidePanel* panel : {advancedSidePanel, beginnerSidePanel}) {
    if (!panel) continue;
    panel->hide();
    panel->setParent(nullptr);
    panel->setParent(this);
  }
  // Has to come after the loop, since Qt hides a widget when its parent changes and the panel for
  // the current mode must be put in place again.
  embedSidePanelAccordingToEditorMode();
}

void PreviewPage::endTemporaryVariantView() {
  // A held variant is ended through the toolbar, so that its own state is reset as well; a
  // negative index means none is held and the active variant is restored directly.
  if (variantToolbar && variantToolbar->heldVariant() >= 0)
    variantToolbar->endHeldVariant();
  else
    restoreActivePresetVariant();
}
