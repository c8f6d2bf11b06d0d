/*
 * Holds a page's image area: a main view, up to three dependent views, the toolbar under them and
 * a side panel chosen by editor mode. setEditorForm must run before the area can be used, since it
 * creates the main view and connects the form. Changes reach setViewerMode, which settles the
 * permitted mode and rebuilds the grid, or requestFreqImage, which posts an event, or both.
 * Delivery of that event asks the task's FreqImage for a channel, and the result comes back
 * through onSrcFreqImageChanged into freqImageCopy for the main view.
 */
#include "ui/editor/common_editor_page.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QQueue>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/runtime/error_log.h"
#include "host/task/vi_task.h"
#include "platform/desktop/mouse_buttons.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_side_panel.h"
#include "ui/editor/common_toolbar.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/editor/widget_helpers.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/actions_menu.h"

// One event type shared by all pages. The constructor registers it, so it is set before a page can
// post a request.
int CommonEditorPage::freqImageRequestEventType = 0;

namespace {

// Multiplies red, green and blue of every pixel by the factors (alpha kept,
// results truncated to 8 bits); a filler of two rows or more is cut to its
// top row first.
QPixmap tinted(const QPixmap& piece, double fr, double fg, double fb, bool filler) {
  if (piece.isNull()) return piece;
  // This format keeps colours unmultiplied by alpha, so scaling them leaves the transparency
  // right, and each pixel is one QRgb, as the row cast below requires.
  QImage image = piece.toImage().convertToFormat(QImage::Format_ARGB32);
  if (filler && image.height() >= 2) image = image.copy(0, 0, image.width(), 1);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      row[x] = qRgba(std::min(255, int(qRed(p) * fr)), std::min(255, int(qGreen(p) * fg)),
                     std::min(255, int(qBlue(p) * fb)), qAlpha(p));
    }
  }
  QPixmap result = QPixmap::fromImage(image);
  // composeSideButton reads this ratio from the arrow to convert between device and logical
  // pixels.
  result.setDevicePixelRatio(piece.devicePixelRatio());
  return result;
}

}  // namespace

CommonEditorPage::CommonEditorPage(QWidget* parent) : QWidget(parent), DPICapable(this) {
  setupUi(this);
  registerCustomEventType(freqImageRequestEventType);
  resizeWatchTimer.setInterval(100);
  connect(&resizeWatchTimer, &QTimer::timeout, this, &CommonEditorPage::resizeWatchTimerTimeout);
  connect(viewerFrame, &ViewerFrame::painted, this, &CommonEditorPage::drawSideButtons);
  connect(viewerFrame, &ViewerFrame::mousePressed, this, &CommonEditorPage::onSideButtonPressed);

  const QColor tint = averageBrushColor(viewerFrame->palette().brush(QPalette::Window));
  // Dividing by the largest component keeps the hue of the background without darkening overall: a
  // tint of (100, 80, 50) gives the factors 1.0, 0.8 and 0.5. A black background has a maximum of
  // 0 and leaves the pieces untinted.
  const int m = std::max({tint.red(), tint.green(), tint.blue()});
  const double fr = m ? double(tint.red()) / m : 1.0;
  const double fg = m ? double(tint.green()) / m : 1.0;
  const double fb = m ? double(tint.blue()) / m : 1.0;
  sideButtonArrow = tinted(pixmap(QStringLiteral("ShowNavigatorL.png")), fr, fg, fb, false);
  sideButtonFiller = tinted(pixmap(QStringLiteral("ShowNavigatorFillerL.png")), fr, fg, fb, true);
  sideButtonTop = tinted(pixmap(QStringLiteral("ShowNavigatorTopL.png")), fr, fg, fb, false);
  sideButtonBottom = tinted(pixmap(QStringLiteral("ShowNavigatorBottomL.png")), fr, fg, fb, false);
}

CommonEditorPage::~CommonEditorPage() { freqImageCopy.freeBuffers(); }

// The leading :: selects the free function; without it the method would call itself without end.
int CommonEditorPage::freqChannelOfViewerMode(int mode) { return ::freqChannelOfViewerMode(mode); }

VITask* CommonEditorPage::task() const { return editorForm ? editorForm->task() : nullptr; }

// False without a form, so code that has tested isCurrent() may use editorForm directly.
bool CommonEditorPage::isCurrent() const { return editorForm && editorForm->isCurrentPage(const_cast<CommonEditorPage*>(this)); }

// The frequency requests test this centre frame, whereas the main view displays the task's
// workingImage.
const Image* CommonEditorPage::sourceFrame() const {
  VITask* t = task();
  return t ? t->frame(VITask::kCentreFrame) : nullptr;
}

ZoomView* CommonEditorPage::createZoomView(bool mainView) { return new ZoomView(this, mainView); }
void CommonEditorPage::requestViewUpdate() {}
FreqImage::Mode CommonEditorPage::freqImageMode() { return FreqImage::fmNormal; }
bool CommonEditorPage::canShowFreqImage() { return true; }
void CommonEditorPage::onAfterTaskChanged() {}
void CommonEditorPage::updateMenuItemsState() {}
void CommonEditorPage::zoomViewContextMenuRequested(const QPoint&) {}
// With a maximum of 0, setViewerMode turns every positive mode into 0; a page that offers more
// modes has to override this.
int CommonEditorPage::maxViewerMode() { return 0; }
void CommonEditorPage::loadViewerState() {}
void CommonEditorPage::saveViewerState() {}
void CommonEditorPage::copy() {}
void CommonEditorPage::paste() {}
// The value -1 stands for no panel: drawSideButtons then draws nothing, and composeSideButton
// counts the height as 0.
int CommonEditorPage::navigatorPanelHeight() {
  NavigatorSidePanel* panel = editorForm ? editorForm->navigatorPanel() : nullptr;
  return panel ? panel->height() : -1;
}
bool CommonEditorPage::navigatorPanelReady() {
  NavigatorSidePanel* panel = editorForm ? editorForm->navigatorPanel() : nullptr;
  return panel && panel->isSetUp();
}
bool CommonEditorPage::navigatorPanelUnfolded() {
  NavigatorSidePanel* panel = editorForm ? editorForm->navigatorPanel() : nullptr;
  return panel && panel->isUnfolded();
}

bool CommonEditorPage::isCalculationInProgress() {
  VITask* t = task();
  return t && t->freqImage && t->freqImage->isCalculating();
}

// The page's maximum may depend on the editor mode, so the current mode is passed through the
// checks again. If it is still permitted, setViewerMode returns without rebuilding.
void CommonEditorPage::onEditorModeChanged() {
  updateViewerModeItems();
  setViewerMode(viewerMode, viewerLayout, false);
}

// Requests made while another page was current were dropped by requestFreqImage, so a page that
// comes to the front has to ask again.
void CommonEditorPage::onCurrentViewIndexChanged() {
  updateViewerModeItems();
  requestFreqImage();
}

void CommonEditorPage::setEditorForm(BaseFiltrationTaskEditorForm* form) {
  // The first form stays for the page's lifetime. A second call would otherwise create another
  // main view and toolbar and connect every signal twice.
  if (editorForm || !form) return;
  editorForm = form;
  connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this, &CommonEditorPage::updateMenuItemsState);
  connect(form, &BaseFiltrationTaskEditorForm::currentViewIndexChanged, this,
          &CommonEditorPage::onCurrentViewIndexChanged);
  connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &CommonEditorPage::onSrcImageChanged);
  connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this, &CommonEditorPage::onEditorModeChanged);
  connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
          &CommonEditorPage::embedSidePanelAccordingToEditorMode);
  connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonEditorPage::onTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &CommonEditorPage::onAfterTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::formClosed, this, &CommonEditorPage::onEditorFormClosed);

  mainViewPtr = createZoomView(true);
  if (!mainViewPtr) repeatedAssertion("Failed to initialize GUI elements [1].", 0, 0);
  connect(mainViewPtr, &ZoomView::painted, this, &CommonEditorPage::drawSideButtons);
  connect(mainViewPtr, &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed);
  mainViewPtr->setObjectName(QStringLiteral("0"));

  viewAreaLayout = new QVBoxLayout(viewerFrame);
  viewAreaLayout->setContentsMargins(1, 1, 1, 1);
  viewAreaLayout->setSpacing(0);
  // The container is just the first parent: setViewerMode later puts this toolbar into
  // viewAreaLayout, which moves it under viewerFrame.
  viewerToolbar = new ViewerToolbar(toolbarContainerWidget);
  for (int i = 0; i < ZoomView::zoomCount(); ++i)
    viewerToolbar->addZoomItem(i, ZoomView::zoomFactor(i) == 1.0, ZoomView::zoomFactor(i));
  viewerToolbar->setZoomIndex(mainViewPtr->zoomIndex());

  connect(viewerToolbar, &ViewerToolbar::zoomIndexChanged, mainViewPtr, &ZoomView::changeZoom);
  connect(mainViewPtr, &ZoomView::zoomIndexChanged, viewerToolbar, &ViewerToolbar::setZoomIndex);
  connect(viewerToolbar, &ViewerToolbar::zoomToFitTriggered, mainViewPtr, qOverload<>(&ZoomView::zoomFit));
  connect(viewerToolbar, &ViewerToolbar::viewerModeChanged, this,
          qOverload<int, int>(&CommonEditorPage::setViewerMode));
  // The page reports the mode back after its checks, so the toolbar shows the mode in force and
  // not the one that was clicked.
  connect(this, &CommonEditorPage::viewerModeChanged, viewerToolbar, &ViewerToolbar::setViewerMode);
  connect(this, &CommonEditorPage::viewerModeChanged, this, &CommonEditorPage::onViewerModeChanged);
  connect(viewerToolbar, &ViewerToolbar::levelAdjustmentChanged, this, &CommonEditorPage::setLevelAdjustment);
  connect(this, &CommonEditorPage::levelAdjustmentChanged, viewerToolbar, &ViewerToolbar::setLevelAdjustment);
  connect(viewerToolbar, &ViewerToolbar::needToSetFocusOnViewerArea, viewerFrame,
          qOverload<>(&QWidget::setFocus));
  viewerToolbar->editorForm = form;
  viewerToolbar->connectFormSignals();

  for (CommonSidePanel* panel : {beginnerSidePanel, advancedSidePanel}) {
    if (!panel) continue;
    panel->hide();
    panel->page = this;
    panel->connectFormSignals();
    connect(panel, &CommonSidePanel::switchToAdvancedModeRequested, this,
            &CommonEditorPage::onSwitchToAdvancedModeRequested);
  }
  sidePanelLayout = new QVBoxLayout(sidePanelContainerWidget);
  sidePanelLayout->setContentsMargins(2, 0, 3, 0);
  sidePanelLayout->setSpacing(0);
  embedSidePanelAccordingToEditorMode();

  if (pageToolbar) {
    auto* toolbarLayout = new QHBoxLayout(toolbarContainerWidget);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(0);
    toolbarLayout->addWidget(pageToolbar);
    toolbarLayout->activate();
    pageToolbar->page = this;
    pageToolbar->connectFormSignals();
  }

  // Breadth-first walk over all widgets below the page, giving check boxes focus by both Tab and
  // click. Children that are not widgets, such as layouts and timers, are skipped, and check boxes
  // are not searched further.
  QQueue<QWidget*> pending;
  pending.enqueue(this);
  while (!pending.isEmpty()) {
    QWidget* widget = pending.dequeue();
    for (QObject* child : widget->children()) {
      if (!child->isWidgetType()) continue;
      if (auto* box = qobject_cast<QCheckBox*>(child))
        box->setFocusPolicy(Qt::StrongFocus);
      else
        pending.enqueue(static_cast<QWidget*>(child));
    }
  }

  // The mode passed is the current one, so without the true the call would return early and the
  // grid with the main view would not be built.
  setViewerMode(viewerMode, viewerLayout, true);
}

void CommonEditorPage::embedSidePanelAccordingToEditorMode() {
  if (!sidePanelLayout) return;
  // Any editor mode other than 0 takes the advanced panel if the page has one. Otherwise the
  // beginner panel is used, which may be null and then leaves the container empty.
  CommonSidePanel* wanted =
      advancedSidePanel && editorForm && editorForm->editorMode() != 0 ? advancedSidePanel : beginnerSidePanel;
  QLayoutItem* first = sidePanelLayout->itemAt(0);
  if (first && first->widget() == wanted && wanted) return;
  if (!first && !wanted) return;
  sidePanelContainerWidget->setUpdatesEnabled(false);
  if (first) {
    if (QWidget* shown = first->widget()) shown->hide();
    // takeAt hands over the layout item, which must be deleted here. The panel inside it is merely
    // hidden and is shown again when the mode changes back.
    delete sidePanelLayout->takeAt(0);
  }
  if (wanted) {
    sidePanelLayout->addWidget(wanted);
    wanted->show();
  }
  sidePanelContainerWidget->setUpdatesEnabled(true);
}

void CommonEditorPage::onSwitchToAdvancedModeRequested() {
  if (editorForm) editorForm->setEditorMode(1);
}

// Moves the four FreqImage connections from the old task to the new one. If they stayed, results
// of the old task would still arrive in onSrcFreqImageChanged and be shown over the new image. A
// task without a freqImage is skipped.
void CommonEditorPage::onTaskChanged(VITask* oldTask, VITask* newTask) {
  if (oldTask && oldTask->freqImage) {
    FreqImage* old = oldTask->freqImage.get();
    if (isCurrent()) old->stopCalculation(false);
    disconnect(old, &FreqImage::freqImageChanged, this, &CommonEditorPage::onSrcFreqImageChanged);
    disconnect(old, &FreqImage::inProgressChanged, this, &CommonEditorPage::onBGCalculationStatusChanged);
    disconnect(old, &FreqImage::allocateFailed, this, &CommonEditorPage::onFreqImageAllocateFailed);
    disconnect(old, &FreqImage::beforeRelease, this, &CommonEditorPage::onFreqImageBeforeRelease);
  }
  if (newTask && newTask->freqImage) {
    FreqImage* freq = newTask->freqImage.get();
    connect(freq, &FreqImage::freqImageChanged, this, &CommonEditorPage::onSrcFreqImageChanged);
    connect(freq, &FreqImage::inProgressChanged, this, &CommonEditorPage::onBGCalculationStatusChanged);
    connect(freq, &FreqImage::allocateFailed, this, &CommonEditorPage::onFreqImageAllocateFailed);
    connect(freq, &FreqImage::beforeRelease, this, &CommonEditorPage::onFreqImageBeforeRelease);
  }
}

void CommonEditorPage::onSrcImageChanged(bool mainImageChanged) {
  // The mode is settled before the image is handed over, because a grey image can force a switch
  // to mode 0 and thereby a new set of views.
  updateViewerModeItems();
  setViewerMode(viewerMode, viewerLayout, mainImageChanged);
  VITask* t = task();
  if (!mainViewPtr) return;
  if (t && holdsPixels(&t->workingImage))
    mainViewPtr->setSrcImage(&t->workingImage, nullptr, QRect(), !mainImageChanged);
  else
    mainViewPtr->setSrcImage(nullptr, nullptr, QRect(), false);
  // The copy was computed from the previous image, so it must not be shown over a new one. When
  // the main image is unchanged, it stays visible until a fresh result arrives.
  if (mainImageChanged) {
    mainViewPtr->setFreqImage(nullptr);
    freqImageCopy.freeBuffers();
  }
  requestFreqImage();
}

void CommonEditorPage::onEditorFormClosed() {
  // Set before the calculations are stopped, so that a result arriving late is dropped at the top
  // of onSrcFreqImageChanged. This also holds for pages that are not current and return on the
  // next line.
  formClosed = true;
  if (!isCurrent()) return;
  VITask* t = task();
  if (!t) return;
  t->stopBackgroundThread(false);
  if (t->freqImage) t->freqImage->stopCalculation(false);
  t->stopBackgroundThread(true);
  if (t->freqImage) t->freqImage->stopCalculation(true);
}

void CommonEditorPage::setLevelAdjustment(int newLevel) {
  // Ends the circle in which the toolbar reports a level, the page emits levelAdjustmentChanged
  // and the toolbar is set from it.
  if (newLevel == level) return;
  level = newLevel;
  if (mainViewPtr) mainViewPtr->setLevelAdjustment(newLevel);
  emit levelAdjustmentChanged(newLevel);
}

// The mask is a sum of parts: 1 the page toolbar, 2 the main view, 4 the viewer toolbar, 8 both
// side panels. A mask of 5 thus switches the two toolbars and leaves the rest alone. The dependent
// views are not covered by bit 2.
void CommonEditorPage::setPartsEnabled(int mask, bool enabled) {
  if ((mask & 1) && pageToolbar) pageToolbar->setEnabled(enabled);
  if ((mask & 2) && mainViewPtr) mainViewPtr->setEnabled(enabled);
  if ((mask & 4) && viewerToolbar) viewerToolbar->setEnabled(enabled);
  if (mask & 8) {
    if (beginnerSidePanel) beginnerSidePanel->setEnabled(enabled);
    if (advancedSidePanel) advancedSidePanel->setEnabled(enabled);
  }
}

// ---- resize watch

void CommonEditorPage::resizeEvent(QResizeEvent* event) {
  if (!resizing) {
    resizing = true;
    resizeWatchTimer.start();
  }
  QWidget::resizeEvent(event);
  if (mainViewPtr) mainViewPtr->syncDependentViews();
  // Switching updates off and on again makes Qt schedule a repaint of the whole frame. The side
  // button's place depends on the frame's height, so a partial repaint could leave its old image
  // behind.
  viewerFrame->setUpdatesEnabled(false);
  viewerFrame->setUpdatesEnabled(true);
}

void CommonEditorPage::resizeWatchTimerTimeout() {
  // While a mouse button is held, the timer keeps running and the check repeats every 100 ms. A
  // long drag of the window border thus ends in one requestViewUpdate after the release, not one
  // per resize event.
  if (currentEventButtonState() != 0 || !resizing) return;
  resizing = false;
  resizeWatchTimer.stop();
  requestViewUpdate();
}

// ---- navigator side button

void CommonEditorPage::composeSideButton(QPixmap* result, QRect* rect) {
  // Works on copies, since the ratio is set to 1 below so that all sizes and positions inside the
  // button count device pixels. The members keep their own ratio for the next call.
  QPixmap arrow = sideButtonArrow, filler = sideButtonFiller, top = sideButtonTop, bottom = sideButtonBottom;
  const double r = arrow.isNull() ? 1.0 : arrow.devicePixelRatio();
  for (QPixmap* piece : {&arrow, &filler, &top, &bottom}) piece->setDevicePixelRatio(1);
  const int panelHeight = navigatorPanelHeight();
  // The button is 50 shorter than the panel but at least 53 high: a panel of 200 gives 150, one of
  // 80 gives 53. At a pixel ratio of 2, the 150 become a length of 300 device pixels.
  const int logical = panelHeight - 50 >= 53 ? panelHeight - 50 : 53;
  const int length = int(logical * r);
  QPixmap button(std::max(1, arrow.width()), std::max(1, length));
  button.fill(Qt::transparent);
  // Top row of the arrow, centred with rounding: a length of 150 and an arrow of 40 give 55.5, cut
  // to 55.
  const int a = int(length * 0.5 - arrow.height() * 0.5 + 0.5);
  {
    QPainter painter(&button);
    // The one-row filler is repeated between the top and bottom pieces. The arrow's rows are left
    // out so that no filler shows through its transparent pixels.
    if (!filler.isNull())
      for (int row = top.height(); row <= length - bottom.height() - 1; ++row)
        if (row < a || row > a + arrow.height() - 1) painter.drawPixmap(0, row, filler);
    painter.drawPixmap(0, 0, top);
    painter.drawPixmap(0, length - bottom.height(), bottom);
    painter.drawPixmap(0, a, arrow);
  }
  button.setDevicePixelRatio(r);
  const int h = std::max(0, panelHeight);
  const int width = qRound(button.width() / r);
  const int height = qRound(button.height() / r);
  int y;
  // Centres the button on the navigator's height, at the bottom of the views for position 1 and at
  // the top otherwise. With 600 left above the toolbar, a panel of 200 and a button of 150, y is
  // 600 - 175 = 425 at the bottom and 25 at the top.
  if (globalOptions && globalOptions->NavigatorPosition == 1)
    y = int((viewerFrame->height() - (viewerToolbar ? viewerToolbar->height() : 0)) - (length / r + h) * 0.5);
  else
    y = int((h - length / r) * 0.5);
  // Either result may be null. The press handler asks for the rectangle alone, so the clickable
  // area is computed by the same code as the drawn one.
  if (result) *result = button;
  if (rect) *rect = QRect(1, y, width, height);
}

void CommonEditorPage::drawSideButtons(QWidget* widget) {
  if (!mainViewPtr || !mainViewPtr->srcImage() || navigatorPanelHeight() < 0 || !navigatorPanelReady()) return;
  QPixmap button;
  QRect rect;
  composeSideButton(&button, &rect);
  const double opacity = globalOptions && globalOptions->ColorTheme == 1 ? 0.65 : 1.0;
  if (widget == viewerFrame) {
    QPainter painter(viewerFrame);
    painter.setOpacity(opacity);
    painter.drawPixmap(rect.topLeft(), button);
    return;
  }
  auto* view = qobject_cast<ZoomView*>(widget);
  if (!view) return;
  QPainter painter(view->viewport());
  painter.setOpacity(opacity);
  // The rectangle is in viewerFrame coordinates, so the view's position is subtracted: y 425 in a
  // view that starts at 300 is drawn at 125. Views that do not reach the button clip it away.
  painter.drawPixmap(rect.topLeft() - view->pos(), button);
}

void CommonEditorPage::onSideButtonPressed(QWidget*, QMouseEvent* event, bool& handled) {
  QRect rect;
  composeSideButton(nullptr, &rect);
  // Going through global coordinates gives the same test for the frame and for whichever view
  // received the press. A press outside leaves handled as it was, so other listeners keep their
  // say.
  if (!rect.contains(viewerFrame->mapFromGlobal(event->globalPos()))) return;
  if (editorForm) editorForm->toggleNavigator();
  handled = true;
}

// ---- viewer modes and layouts

void CommonEditorPage::setViewerMode(int viewerMode_, int viewerLayout_) { setViewerMode(viewerMode_, viewerLayout_, false); }
void CommonEditorPage::setViewerMode(int viewerMode_) { setViewerMode(viewerMode_, -1, false); }

// Every mode and layout change ends here. The mode is first reduced to one that the page and image
// permit, then one of three paths follows: return if nothing changes, switch the channels of the
// existing views, or tear the grid down and build it anew. A negative layout keeps the current
// one, and skipCurrentModeCheck forces the work even for an unchanged mode. Both working paths end
// in viewerModeChanged, which also brings about a new frequency request.
void CommonEditorPage::setViewerMode(int requestedMode, int layout, Bool skipCurrentModeCheck) {
  if (layout < 0) layout = viewerLayout;
  const int max = maxViewerMode();
  // A mode above the maximum keeps the current one, which may itself have become too high. With a
  // maximum of 1, a request for 5 while 4 is current first becomes 4 and then 0.
  if (max < requestedMode) requestedMode = viewerMode;
  int mode = requestedMode;
  VITask* t = task();
  const Image* current = t ? &t->workingImage : nullptr;
  // On a grey image, modes 1 and 4 are the ones besides 0 that remain.
  if (max < mode || (holdsPixels(current) && current->grey && mode != 1 && mode != 4)) mode = 0;

  // Layouts arrange the dependent views, which mode 0 does not have, so their items are disabled
  // there. This comes before the early return so that the items are right even when the mode
  // stays.
  if (viewerToolbar) viewerToolbar->setViewerLayoutItemsEnabled(mode != 0);
  if (isCurrent() && editorForm->menu() && editorForm->menu()->viewerModeMenu) {
    editorForm->menu()->viewerModeMenu->setGroupEnabled(1, mode != 0);
    editorForm->menu()->viewerModeMenu->setGroupEnabled(2, mode != 0);
  }
  if (mode == viewerMode && layout == viewerLayout && !skipCurrentModeCheck) return;

  const int oldMode = viewerMode;
  const int oldLayout = viewerLayout;
  // The requested pair follows every change. onFreqImageAllocateFailed puts its earlier values
  // back after its own switch to mode 0.
  requestedViewerMode = viewerMode = mode;
  requestedViewerLayout = viewerLayout = layout;

  // Going from one four-view mode to another in the same layout needs no new widgets: the three
  // dependent views get other channels, and their zoom, position and links stay.
  if (oldMode != 0 && mode != 0 && mode != oldMode && layout == oldLayout && viewList.size() == 4) {
    for (int i = 1; i <= 3; ++i)
      viewList[i]->setChannelMode(ViewerModeTables::dependentChannelMode(mode, layout, i), freqImageMode());
    emit viewerModeChanged(viewerMode, viewerLayout);
    return;
  }
  if (!mainViewPtr || !viewAreaLayout) {
    emit viewerModeChanged(viewerMode, viewerLayout);
    return;
  }

  viewerFrame->setUpdatesEnabled(false);
  // The links hold plain pointers to the other views, so they are cleared, the main view's
  // included, before those views are given up for deletion.
  for (ZoomView* view : viewList) view->dependents.clear();
  for (int i = 1; i < viewList.size(); ++i) {
    ZoomView* view = viewList[i];
    if (viewsGrid) viewsGrid->removeWidget(view);
    view->hide();
    // Deletion waits for the event loop, so the view is taken out of the grid and hidden at once
    // to keep it from appearing beside its successors.
    view->deleteLater();
  }
  viewList.clear();
  if (viewsGrid) {
    viewsGrid->removeWidget(mainViewPtr);
    // Deleting a layout leaves its widgets alive, so the main view survives and goes into the next
    // grid.
    delete viewsGrid;
    viewsGrid = nullptr;
  }
  // The main view outlives the rebuild and is connected again in the loop below. Without this,
  // each rebuild would add one more delivery of the same signal.
  disconnect(mainViewPtr, &ZoomView::mouseCoordsChanged, viewerToolbar, &ViewerToolbar::updateCoordsOrSize);
  disconnect(mainViewPtr, &QWidget::customContextMenuRequested, this,
             &CommonEditorPage::zoomViewContextMenuRequested);

  viewsGrid = new QGridLayout;
  viewsGrid->setSpacing(3);
  viewAreaLayout->setContentsMargins(1, 1, 1, 1);
  viewAreaLayout->setSpacing(0);
  // The toolbar goes under the views.
  viewAreaLayout->removeWidget(viewerToolbar);
  viewAreaLayout->addLayout(viewsGrid);
  viewAreaLayout->addWidget(viewerToolbar);
  mainViewPtr->syncSuppressCount++;
  viewList.append(mainViewPtr);

  if (mode == 0) {
    // An unfolded navigator takes over scrolling in the single view; without one, the scroll bars
    // follow the view's normal policy.
    mainViewPtr->scrollBarsOff = navigatorPanelHeight() >= 0 && navigatorPanelUnfolded();
    mainViewPtr->updateScrollBarPolicies();
    viewsGrid->setColumnStretch(0, 1);
    viewsGrid->setRowStretch(0, 1);
    viewsGrid->addWidget(mainViewPtr, 0, 0);
  } else {
    for (int i = 1; i <= 3; ++i) {
      ZoomView* view = createZoomView(false);
      if (!view) continue;
      viewList.append(view);
      view->syncSuppressCount++;
      view->setObjectName(QString::number(i));
      view->setChannelMode(ViewerModeTables::dependentChannelMode(mode, layout, i), freqImageMode());
    }
    if (layout == 0) {
      viewsGrid->setColumnStretch(0, 1);
      viewsGrid->setColumnStretch(1, 1);
      viewsGrid->setRowStretch(0, 1);
      viewsGrid->setRowStretch(1, 1);
      viewsGrid->addWidget(mainViewPtr, 0, 0);
      // Each point holds row and column, in that order: view 1 goes to the top right, view 2 to
      // the bottom left and view 3 to the bottom right.
      const QPoint cells[3] = {{0, 1}, {1, 0}, {1, 1}};
      for (int i = 1; i < viewList.size(); ++i) viewsGrid->addWidget(viewList[i], cells[i - 1].x(), cells[i - 1].y());
    } else if (layout == 1) {
      for (int c = 0; c < 3; ++c) viewsGrid->setColumnStretch(c, 1);
      // The main view spans three columns and takes two thirds of the height, with the dependent
      // views in a row below it.
      viewsGrid->setRowStretch(0, 2);
      viewsGrid->setRowStretch(1, 1);
      viewsGrid->addWidget(mainViewPtr, 0, 0, 1, 3);
      for (int i = 1; i < viewList.size(); ++i) viewsGrid->addWidget(viewList[i], 1, i - 1);
    } else {
      // The main view takes two thirds of the width and spans three rows, with the dependent views
      // stacked to its right.
      viewsGrid->setColumnStretch(0, 2);
      viewsGrid->setColumnStretch(1, 1);
      for (int r = 0; r < 3; ++r) viewsGrid->setRowStretch(r, 1);
      viewsGrid->addWidget(mainViewPtr, 0, 0, 3, 1);
      for (int i = 1; i < viewList.size(); ++i) viewsGrid->addWidget(viewList[i], i - 1, 1);
    }
    for (int i = 0; i < viewList.size(); ++i) {
      viewList[i]->scrollBarsOff = true;
      viewList[i]->updateScrollBarPolicies();
      if (layout != 0) viewList[i]->setPanEnabled(i == 0);
    }
    // Picks the dependent view at the bottom left, where the side button lies when the navigator
    // is at the bottom: view 2 in the square layout, view 1 in the row layout. In the remaining
    // layout the main view fills the whole left side and already has both connections.
    const int underButton = layout == 0 ? 2 : layout == 1 ? 1 : -1;
    if (underButton > 0 && underButton < viewList.size()) {
      connect(viewList[underButton], &ZoomView::painted, this, &CommonEditorPage::drawSideButtons,
              Qt::UniqueConnection);
      connect(viewList[underButton], &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed,
              Qt::UniqueConnection);
    }
  }

  for (int i = 0; i < viewList.size(); ++i) {
    ZoomView* view = viewList[i];
    connect(view, &ZoomView::mouseCoordsChanged, viewerToolbar, &ViewerToolbar::updateCoordsOrSize);
    connect(view, &QWidget::customContextMenuRequested, this, &CommonEditorPage::zoomViewContextMenuRequested);
    // Links each view to every other one, which makes 12 links for four views and none for a
    // single view.
    for (int j = 0; j < viewList.size(); ++j) {
      if (j == i) continue;
      DependencyLink link;
      link.view = viewList[j];
      link.syncImage = i == 0;
      // Since i and j differ here, both can be non-zero but not both 0. Outside layout 0, scroll
      // values are thus copied among the small views, but not between them and the larger main
      // view, whose size differs. In layout 0 all four are equal and copy freely.
      link.copyScrollValues = ((j == 0) == (i == 0)) || layout == 0;
      link.alignAlways = false;
      link.alignWhenSteady = j != 0 || layout == 0;
      link.alignToPointer = i == 0 && layout != 0;
      link.syncProgress = false;
      view->dependents.push_back(link);
    }
  }
  viewerFrame->setUpdatesEnabled(true);
  // Posted after all links exist, so that the first synchronisation reaches the complete list.
  ZoomView::postSyncDependentViewsEvent(mainViewPtr, 0, viewList);
  emit viewerModeChanged(viewerMode, viewerLayout);
}

void CommonEditorPage::applyViewerModeItemsVisibility(const QList<QPair<int, int>>& items, bool visible) {
  if (items.isEmpty()) return;
  if (viewerToolbar) viewerToolbar->setViewerModeItemsVisible(items, visible);
  if (isCurrent() && editorForm->menu() && editorForm->menu()->viewerModeMenu)
    editorForm->menu()->viewerModeMenu->setActionsVisible(items, visible);
}

void CommonEditorPage::setViewerModeItemTexts(const QString& normal, const QString& assist) {
  if (viewerToolbar) {
    viewerToolbar->setViewerModeItemText(0, normal);
    viewerToolbar->setViewerModeItemText(1, assist);
  }
  if (isCurrent() && editorForm->menu() && editorForm->menu()->viewerModeMenu) {
    editorForm->menu()->viewerModeMenu->setActionText({0, 0}, normal);
    editorForm->menu()->viewerModeMenu->setActionText({1, 0}, assist);
  }
}

void CommonEditorPage::updateViewerModeItems() {
  const int max = maxViewerMode();
  const bool advanced = editorForm && editorForm->editorMode() == 1;
  VITask* t = task();
  const Image* current = t ? &t->workingImage : nullptr;
  const bool colour = !(holdsPixels(current) && current->grey);
  // Matches the rules of setViewerMode, so an item on show can be chosen. On a grey image with a
  // maximum of 6, the advanced editor shows modes 1 and 4; on a colour image the beginner editor
  // shows 1 and 2. Modes 5 and 6 appear together, once the maximum is above 5.
  const bool shown[ViewerModeTables::kModeCount] = {true,
                                                    max > 0,
                                                    colour && max > 1,
                                                    advanced && colour && max > 2,
                                                    advanced && max > 3,
                                                    advanced && colour && max > 5,
                                                    advanced && colour && max > 5};
  QList<QPair<int, int>> show, hide;
  // Starts at 1, so mode 0 is never hidden and there is always a mode to return to.
  for (int mode = 1; mode < ViewerModeTables::kModeCount; ++mode) (shown[mode] ? show : hide).append({mode, 0});
  applyViewerModeItemsVisibility(show, true);
  applyViewerModeItemsVisibility(hide, false);
  if (viewerToolbar) viewerToolbar->setViewerModeButtonEnabled(max > 0);
}

void CommonEditorPage::restoreRequestedViewerMode() {
  setViewerMode(requestedViewerMode, requestedViewerLayout, false);
}

// ---- frequency images

void CommonEditorPage::requestFreqImage() {
  if (!holdsPixels(sourceFrame()) || !isCurrent()) return;
  if (mainViewPtr) mainViewPtr->setUpdating(true);
  // The request is posted, not carried out here, so the caller's changes to the mode and views are
  // finished before the calculation is chosen.
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(freqImageRequestEventType)));
}

bool CommonEditorPage::event(QEvent* event) {
  if (event->type() != freqImageRequestEventType) return QWidget::event(event);
  VITask* t = task();
  const int mode = viewerMode;
  // The conditions are tested again because the task, page or mode may have changed since posting.
  // Modes 0, 2 and 3 need no frequency image from here, so their request ends without an update.
  if (t && t->freqImage && holdsPixels(sourceFrame()) && isCurrent() &&
      (mode == 1 || mode == 4 || mode == 5 || mode == 6))
    t->freqImage->update(FreqImage::Channel(freqChannelOfViewerMode(mode)), freqImageMode());
  return true;
}

void CommonEditorPage::onViewerModeChanged(int mode, int) {
  if (mode == 1 || mode == 4 || mode == 5 || mode == 6) {
    // The copy belongs to the channel of the former mode, and a stale one would be shown until the
    // new result arrives. Modes outside this group leave it in place.
    freqImageCopy.freeBuffers();
    if (mainViewPtr) mainViewPtr->setFreqImage(nullptr);
  }
  requestFreqImage();
}

// Handles two kinds of news. An image with pixels is copied and shown; one without means that
// there is no result for this channel, so a calculation is started if the page is current and a
// source frame exists. The view loses its old picture in that second case only when no copy is
// held.
void CommonEditorPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                             const ImageWithLevels* freqImg) {
  if (formClosed) return;
  // A result for another channel or mode, such as one started before the user switched, is
  // ignored.
  if (channel != freqChannelOfViewerMode(viewerMode) || mode != freqImageMode()) return;
  if (holdsPixels(freqImg)) {
    freqImageCopy.copyFrom(*freqImg);
    if (canShowFreqImage() && mainViewPtr) {
      // The view gets the page's own copy, which stays valid when the FreqImage releases its
      // buffers. If copying produced no pixels, the source image is shown directly.
      mainViewPtr->setFreqImage(holdsPixels(&freqImageCopy) ? &freqImageCopy : freqImg);
      mainViewPtr->setUpdating(false);
    }
    return;
  }
  if (!holdsPixels(&freqImageCopy) && mainViewPtr) mainViewPtr->setFreqImage(nullptr);
  VITask* t = task();
  if (t && t->freqImage && holdsPixels(sourceFrame()) && isCurrent()) t->freqImage->calculate(channel, mode);
}

// Keeps the channel on show from being released. The flag is set to true but never back to false,
// so a refusal by another listener stands. Channel 0 is not protected here.
void CommonEditorPage::onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool& deny) {
  if (channel == 0) return;
  if (channel == freqChannelOfViewerMode(viewerMode) && mode == freqImageMode()) deny = true;
}

void CommonEditorPage::onFreqImageAllocateFailed() {
  // setViewerMode(0) overwrites the requested pair, so it is saved around the call. If mode 4
  // fails for lack of memory, the page shows mode 0 but remembers 4, and
  // restoreRequestedViewerMode can try it again.
  const int keptMode = requestedViewerMode;
  const int keptLayout = requestedViewerLayout;
  setViewerMode(0, viewerLayout, false);
  requestedViewerMode = keptMode;
  requestedViewerLayout = keptLayout;
}

void CommonEditorPage::onBGCalculationStatusChanged() {
  // The mode button is locked while a calculation runs, which keeps the user from switching
  // channels in the middle of it.
  if (viewerToolbar) viewerToolbar->setViewerModeButtonEnabled(!isCalculationInProgress());
}
