/*
 * Runs the editing window of one task: it builds tabs, menu, thumbnails and navigator, keeps them
 * in step with the task's signals, and ends in an apply or a cancel, which both close the window.
 * Pages are stored by view index 0 to 3 while the tab bar counts only the two that remain, so
 * pageToTab and tabToPage translate between them. Work that must wait for the event loop is posted
 * to the window as custom events and done in event(). A window built on unsuitable frames has
 * usable false and lacks its parts, so code that touches them must test that flag.
 */
#include "ui/editor/filtration_task_editor_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QTabBar>
#include <QTimer>
#include <algorithm>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/runtime/growing_memory_stack.h"
#include "host/shell/global_flags.h"
#include "host/task/freq_image.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/common_editor_page.h"
#include "ui/editor/common_toolbar.h"
#include "host/shell/settings_store.h"
#include "ui/editor/frame_thumbs_model.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"
#include "platform/desktop/command_key.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/widget_placement.h"

int FiltrationTaskEditorForm::menuSetupEventType = 0;
int FiltrationTaskEditorForm::pageUpdatesEventType = 0;
int FiltrationTaskEditorForm::zoomFitEnlargeEventType = 0;
int FiltrationTaskEditorForm::zoomFitEventType = 0;
int FiltrationTaskEditorForm::startupPromptsEventType = 0;
int FiltrationTaskEditorForm::scanTypeEventType = 0;
int FiltrationTaskEditorForm::gammaEventType = 0;

FiltrationTaskEditorForm::FiltrationTaskEditorForm(QWidget* parent, VITask* task, int openMode)
    : BaseFiltrationTaskEditorForm(parent, task, openMode) {
  // Frames the editor cannot work with: the window stays empty and closes
  // itself when shown.
  ImageIO* window[VITask::kFrameCount] = {};
  bool outside = false;
  if (task) task->neighbourFrames(5, window, &outside);
  // An array of ImageIO pointers does not convert to an array of const Image pointers, so the
  // frames are copied over one by one. Without a task the entries stay null, and the test below
  // stops before it looks at them.
  const Image* checked[VITask::kFrameCount];
  for (int64_t i = 0; i < VITask::kFrameCount; ++i) checked[i] = window[i];
  if (!task || !checkInputFrames(checked, 5, "ZEZ Open")) {
    usable = false;
  } else if (task->workingImage.width < kMinFrameSide || task->workingImage.height < kMinFrameSide) {
    showFrameTooSmall(kMinFrameSide, kMinFrameSide);
    usable = false;
  }
  // Returning here leaves setupUi undone: there are no child widgets, pages or menu. The
  // destructor, showEvent and event() therefore test usable before they reach for any of them.
  if (!usable) {
    setFixedSize(0, 0);
    return;
  }

  setupUi(this);
  statusValue = -1;
  setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowFullscreenButtonHint));

  // The types are static and so shared by the windows of this class. They must be registered
  // before the first postEvent below: event() compares only types from QEvent::User upwards, so
  // one left at 0 would never match.
  registerCustomEventType(menuSetupEventType);
  registerCustomEventType(pageUpdatesEventType);
  registerCustomEventType(zoomFitEnlargeEventType);
  registerCustomEventType(zoomFitEventType);
  registerCustomEventType(startupPromptsEventType);
  registerCustomEventType(scanTypeEventType);
  registerCustomEventType(gammaEventType);

  // For the length of the construction this window is the open editor form, so code run from here
  // that asks for the open form finds it. The former one is put back on the last line.
  BaseFiltrationTaskEditorForm* const previousForm = openEditorForm;
  setOpenEditorForm(this);

  auto* gripLayout = new QGridLayout(gripWidget);
  gripLayout->setContentsMargins(0, 0, 0, 0);
  sizeGrip = new QSizeGrip(gripWidget);
  gripLayout->addWidget(sizeGrip, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  sizeGrip->show();

  editorWidget->setMinimumWidth(0);
  setSmallFontOnChildren(bottomWidget, sfComboBox);

  bottomWidget->setFixedHeight(thumbsListView->minimumHeight() + 2);
  thumbsListView->setSpacing(0);
  thumbsListView->setFixedWidth(thumbsListView->minimumWidth() - 24);
  thumbsListView->setAttribute(Qt::WA_MacShowFocusRect, false);

  thumbsModel = new FrameThumbsModel(task, this);
  thumbsListView->viewport()->setAutoFillBackground(false);
  thumbsListView->setModel(thumbsModel);
  // The task's current frame selected and the list's current row from the
  // start: a list without a current row makes its first row current as it
  // takes the focus, which would change the frame shown.
  thumbsListView->selectionModel()->setCurrentIndex(thumbsModel->index(VITask::kCentreFrame),
                                                    QItemSelectionModel::ClearAndSelect);
  // Connected only after the centre frame has been made current, so that this first selection does
  // not reach the model as a change of frame.
  connect(thumbsListView->selectionModel(), &QItemSelectionModel::currentChanged, thumbsModel,
          &FrameThumbsModel::onCurrentSelectionChanged);

  setUpChoices();

  // The base class and the generated Ui class each have a member called mainMenu. Both must point
  // at the same bar, or code that knows only the base would not find the menu built here.
  BaseFiltrationTaskEditorForm::mainMenu = Ui::filtrationTaskEditorForm::mainMenu;
  MainMenu* bar = menu();
  bar->createActions();
  bar->createMenus();

  {
    const QMargins m = tabsWidget->layout()->contentsMargins();
    tabsWidget->layout()->setContentsMargins(m.left(), 4, m.right(), m.bottom());
    const QSize icons = modeTabs->iconSize();
    modeTabs->setIconSize(QSize(icons.width(), icons.height() + 2));
  }

  setUpPages();
  // Read after setUpPages, because removing tabs shifts the indices. The tab signal is connected
  // further down for a like reason: the removals must not run the switching handler while the
  // pages are still being sorted out.
  attachedTabIndex = currentTabIndex = modeTabs->currentIndex();

  connect(bar->navigatorTopLeftAction, &QAction::triggered, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
  connect(bar->navigatorBottomLeftAction, &QAction::triggered, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
  connect(bar->showNavigatorAction, &QAction::triggered, this, &FiltrationTaskEditorForm::toggleNavigator);
  connect(bar->applyAction, &QAction::triggered, this, &FiltrationTaskEditorForm::applyPluginDelayed);
  connect(bar, &MainMenu::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu);
  connect(bar, &MainMenu::viewerModeChanged, this, &FiltrationTaskEditorForm::onViewerModeChangedInMainMenu);
  connect(bar->nextSplitModeAction, &QAction::triggered, this, &FiltrationTaskEditorForm::onNextLayout);
  connect(bar->previousSplitModeAction, &QAction::triggered, this, &FiltrationTaskEditorForm::onPrevLayout);
  connect(applyButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
  connect(cancelButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
  connect(modeTabs, &QTabWidget::currentChanged, this, &FiltrationTaskEditorForm::onModeTabsCurrentChanged);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this,
            &FiltrationTaskEditorForm::onStylistStyleChanged);

  {
    const QMargins m = centralHorizontalLayout->contentsMargins();
    centralWidget()->setMinimumHeight(m.top() + m.bottom() + editorWidget->minimumHeight());
  }

  navigator = new NavigatorSidePanel(this);
  // pages[0] is null after setUpPages, so the first page met is the noise profile page at index 1.
  // Its view gets the focus and becomes the one the navigator follows.
  bool first = true;
  for (CommonEditorPage* p : pages) {
    if (!p) continue;
    p->setEditorForm(this);
    if (first) {
      first = false;
      if (p->mainView()) p->mainView()->setFocus(Qt::OtherFocusReason);
      navigator->setZoomView(p->mainView());
    }
  }
  connect(navigator, &NavigatorSidePanel::unfoldStateChanged, this,
          &FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged);
  connect(navigator, &NavigatorSidePanel::positionChanged, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator);
  bar->showNavigatorAction->setChecked(navigatorUnfolded());
  onNavigatorPositionChangedFromNavigator();

  attachPageToMenu(pageOfTab(attachedTabIndex));

  // Posted rather than called, so the menu is trimmed from the event loop once the construction is
  // over.
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(menuSetupEventType)));
  // A filter on the application object sees the events of every object in this thread. The
  // destructor takes it off before it starts to delete the window's parts.
  qApp->installEventFilter(this);

  // With currentTask null, setTask skips its branch for an old task. Otherwise it could stop the
  // thread of the very task that is being installed and disconnect it.
  currentTask = nullptr;
  setTask(task);
  setAcceptDrops(true);

  for (CommonEditorPage* p : pages)
    if (p) p->loadViewerState();
  QSettings* store = userSettings;
  // Without a store the mode is 0, the beginner mode. The call comes after setTask because it also
  // refreshes the controls, which depend on the task.
  setEditorMode(store ? readIntSetting(*store, "AdvancedControlsMode", 0) : 0);
  connect(modeTabs, &LockableTabWidget::currentChanging, this,
          &BaseFiltrationTaskEditorForm::currentViewIndexChanging);
  // The next preferences dialog takes its test frame from this window's task.
  testFrameDefaults.isSet = false;
  // The checker the start-up's automatic check and the preferences' "Check Now" use; this window deletes
  // the one it makes, never one it found.
  if (!updateChecker) {
    updateChecker = new UpdateChecker;
    ownedUpdateChecker = updateChecker;
  }

  setOpenEditorForm(previousForm);
}

FiltrationTaskEditorForm::~FiltrationTaskEditorForm() {
  // An unusable window never connected, installed or allocated any of what follows, and saving its
  // state would overwrite the stored geometry with that of an empty window.
  if (!usable) return;
  // The base's destructor returns the stylist to the platform look, whose
  // signal must not reach this part of the window any more.
  if (applicationStylist) disconnect(applicationStylist, nullptr, this, nullptr);
  qApp->removeEventFilter(this);
  if (currentTask) disconnectTask(currentTask);
  QSettings* store = userSettings;
  if (store) writeIntSetting(*store, "AdvancedControlsMode", editorMode());
  for (CommonEditorPage* p : pages)
    if (p) p->saveViewerState();
  // Deleted by hand while the pages and their views still exist. The null pointer makes
  // navigatorUnfolded() answer false and the other navigator tests fail from here on.
  delete navigator;
  navigator = nullptr;
  delete thumbsModel;
  thumbsModel = nullptr;
  delete scanTypeScratch;
  scanTypeScratch = nullptr;
  // Aborts an outstanding check and waits for the checker's thread (its
  // destructor also clears updateChecker).
  delete ownedUpdateChecker.data();
  if (store) saveWidgetGeometry(*store, "JobWin", this, 1.0, 1.0);
  // Once this is null, pageOfTab() and currentPage() return null and currentViewIndex() returns 0.
  delete[] tabToPage;
  tabToPage = nullptr;
}

// ---- pages

void FiltrationTaskEditorForm::setUpPages() {
  // Leaves two tabs, the profile page as tab 0 and the preview page as tab 1, so pageToTab becomes
  // -1, 0, 1, -1 and tabToPage 1, 2. Removing tab 0 shifts the rest down by one, which is why the
  // former tab 3 is removed as tab 2. removeTab only takes a page out of the tab widget, so each
  // dropped page is also deleted.
  tabToPage = new int[2];
  modeTabs->removeTab(0);
  delete inputPage;
  inputPage = nullptr;
  pages[0] = nullptr;
  pageToTab[0] = -1;
  pages[1] = profilePage;
  pageToTab[1] = 0;
  tabToPage[0] = 1;
  pages[2] = previewPage;
  pageToTab[2] = 1;
  tabToPage[1] = 2;
  modeTabs->removeTab(2);
  delete outputPage;
  outputPage = nullptr;
  pages[3] = nullptr;
  pageToTab[3] = -1;
}

// Translates a tab to its page: tab 1 gives tabToPage[1] = 2 and so pages[2]. Other numbers give
// null, among them the -1 that a tab widget reports when it has no current tab.
CommonEditorPage* FiltrationTaskEditorForm::pageOfTab(int tab) const {
  if (!tabToPage || tab < 0 || tab > 1) return nullptr;
  return pages[tabToPage[tab]];
}

// Follows currentTabIndex, not the tab widget, so in the middle of a tab switch it still answers
// the old page until onModeTabsCurrentChanged moves the index on.
CommonEditorPage* FiltrationTaskEditorForm::currentPage() const {
  return tabToPage && currentTabIndex >= 0 && currentTabIndex <= 1 ? pages[tabToPage[currentTabIndex]] : nullptr;
}

bool FiltrationTaskEditorForm::framePresent() const { return currentTask && holdsPixels(&currentTask->workingImage); }

// The zoom actions are shared by the pages, so just one page is wired to them at a time. Each
// connection made here needs its counterpart in detachPageFromMenu; one left behind would go on
// zooming a hidden view and would act twice once its page is attached again.
void FiltrationTaskEditorForm::attachPageToMenu(CommonEditorPage* page) {
  if (!page || !page->mainView()) return;
  MainMenu* bar = menu();
  ZoomView* view = page->mainView();
  connect(view, &ZoomView::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
  // The overload without an argument is named on purpose: one that takes a flag would be handed
  // the checked state that triggered carries. The disconnect must name the same overload to match.
  connect(bar->zoomToFitAction, &QAction::triggered, view, qOverload<>(&ZoomView::zoomFit));
  connect(bar->zoomInAction, &QAction::triggered, view, &ZoomView::zoomIn);
  connect(bar->zoomOutAction, &QAction::triggered, view, &ZoomView::zoomOut);
  connect(page, &CommonEditorPage::viewerModeChanged, this, &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
  // The menu shows the view's level from the start, not only after its
  // first change; quietly, as the view has that level already.
  {
    const QSignalBlocker quiet(bar->zoomMenu);
    onZoomIndexChangedOnPage(view->zoomIndex());
  }
}

void FiltrationTaskEditorForm::detachPageFromMenu(CommonEditorPage* page) {
  if (!page || !page->mainView()) return;
  MainMenu* bar = menu();
  ZoomView* view = page->mainView();
  disconnect(view, &ZoomView::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
  disconnect(bar->zoomToFitAction, &QAction::triggered, view, qOverload<>(&ZoomView::zoomFit));
  disconnect(bar->zoomInAction, &QAction::triggered, view, &ZoomView::zoomIn);
  disconnect(bar->zoomOutAction, &QAction::triggered, view, &ZoomView::zoomOut);
  disconnect(page, &CommonEditorPage::viewerModeChanged, this,
             &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
}

// Hands the menu, the navigator and the focus from the page being left to the one now shown. On
// entry attachedTabIndex still names the old tab, which is how the page to detach is found. The
// order of the steps matters, as the two tab indices move on at different points.
void FiltrationTaskEditorForm::onModeTabsCurrentChanged(int) {
  CommonEditorPage* oldPage = pageOfTab(attachedTabIndex);
  const int newTab = modeTabs->currentIndex();
  CommonEditorPage* newPage = pageOfTab(newTab);
  if (!newPage) return;
  previousMainView = oldPage ? oldPage->mainView() : nullptr;
  // Painting of the new page is held back while its zoom, scroll position and levels are brought
  // in line with the old one. The event posted below turns it on again, so a path that skipped the
  // post would leave the page frozen.
  newPage->setUpdatesEnabled(false);
  detachPageFromMenu(oldPage);
  attachPageToMenu(newPage);
  if (oldPage) newPage->setLevelAdjustment(oldPage->levelAdjustment());
  ZoomView* view = newPage->mainView();
  if (framePresent() && view && previousMainView) {
    view->alignScrollWith(previousMainView, 0);
    ZoomView::postSyncDependentViewsEvent(view, 1, {});
  }
  if (navigator) navigator->setZoomView(view);
  // While hidden, this page may have missed a folding or unfolding of the navigator, since
  // onNavigatorUnfoldStateChanged updates just the current page. The scroll bar setting is
  // therefore made good here.
  if (newPage->currentViewerMode() == 0 && view) {
    view->scrollBarsOff = navigatorUnfolded();
    view->updateScrollBarPolicies();
  }
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(pageUpdatesEventType)));
  attachedTabIndex = newTab;
  if (view) view->setFocus(Qt::OtherFocusReason);
  // From here on currentViewIndex() answers the new page. The calls below rely on that:
  // onViewerModeChangedInMainMenu, for one, would otherwise set the new page's mode on the page
  // just left.
  currentTabIndex = modeTabs->currentIndex();

  enableChoices();
  thumbsListView->showTemporalWindow = currentViewIndex() == 2;
  thumbsListView->viewport()->update();

  MainMenu* bar = menu();
  bar->setMenuAvailable(bar->viewerModeMenu, framePresent() && newPage->maxViewerMode() > 0);
  // This call only moves the check marks, with the menu's signals blocked, so the mode and layout
  // have to be applied by the direct call that follows.
  setViewerModeMenuItems(newPage->currentViewerMode(), newPage->currentViewerLayout());
  onViewerModeChangedInMainMenu(newPage->currentViewerMode(), newPage->currentViewerLayout());
  emit currentViewIndexChanged();
}

void FiltrationTaskEditorForm::setViewerModeMenuItems(int viewerMode, int viewerLayout) {
  ActionsMenu* modes = menu()->viewerModeMenu;
  if (!modes) return;
  // Without the blocker, moving the marks would come back as a choice made in the menu. The second
  // argument below tells the two groups apart: 0 for the mode, 1 for the layout.
  const QSignalBlocker quiet(modes);
  modes->setCurrentAction(viewerMode, 0);
  modes->setCurrentAction(viewerLayout, 1);
}

// ---- base operations

int FiltrationTaskEditorForm::currentViewIndex() {
  // The result is a page index, 1 or 2 here, not a tab number. With no valid tab it is 0, and as
  // setUpPages leaves pages[0] null, callers that index pages with it get a null page, which they
  // must test for.
  return tabToPage && currentTabIndex >= 0 && currentTabIndex <= 1 ? tabToPage[currentTabIndex] : 0;
}

void FiltrationTaskEditorForm::setCurrentViewIndex(int index) {
  // Views 0 and 3 have no tab (pageToTab is -1), so asking for them changes nothing. View 2
  // selects tab 1.
  if (index < 0 || index > 3 || pageToTab[index] < 0) return;
  modeTabs->setCurrentIndex(pageToTab[index]);
}

bool FiltrationTaskEditorForm::isCurrentPage(CommonEditorPage* page) {
  return page && page == pages[currentViewIndex()];
}

ZoomView* FiltrationTaskEditorForm::currentZoomView() {
  CommonEditorPage* p = pages[currentViewIndex()];
  return p ? p->mainView() : nullptr;
}

void FiltrationTaskEditorForm::setScanTypeQuestionForced(bool forced) { scanTypeQuestionForced = forced; }

int FiltrationTaskEditorForm::distinctFrameRatioPercent() {
  // The invalid index asks the model about the frames as a whole rather than about one row.
  // Without a model the ratio is 100 percent.
  return thumbsModel ? thumbsModel->data(QModelIndex(), ftrDistinctPercent).toInt() : 100;
}

int FiltrationTaskEditorForm::distinctFrameDistance(const FilterSettings& settings) {
  if (!currentTask) return 1;
  // The leading :: selects the free function; without it the name would find this class's own
  // method. The percentage is passed as a fraction, so 40 becomes 0.4.
  return ::distinctFrameDistance(settings, float(distinctFrameRatioPercent()) / 100.0f);
}

int FiltrationTaskEditorForm::distinctFrameDistanceProgressive(const FilterSettings& settings) {
  if (!currentTask) return 1;
  return ::distinctFrameDistanceProgressive(settings, float(distinctFrameRatioPercent()) / 100.0f);
}

int FiltrationTaskEditorForm::sidePanelScreenX() {
  CommonEditorPage* p = pages[currentViewIndex()];
  if (!p || !p->sidePanelContainerWidget) return 0;
  return p->sidePanelContainerWidget->mapToGlobal(QPoint(0, 0)).x();
}

// ---- task

void FiltrationTaskEditorForm::setTask(VITask* newTask) {
  // A running thread is stopped while the old task is still connected, so state changes it reports
  // in the meantime still reach the controls. Only then are its signals cut and the new task
  // taken. A null newTask therefore just lets go of the old one.
  if (VITask* old = currentTask) {
    if (old->thread && !old->thread->isFinished()) old->stopBackgroundThread(true);
    disconnectTask(old);
  }
  BaseFiltrationTaskEditorForm::setTask(newTask);
  if (newTask) {
    connectTask(newTask);
    if (usable) initialiseChoices();
  }
}

void FiltrationTaskEditorForm::connectTask(VITask* t) {
  connect(t, &VITask::threadCreated, this, &FiltrationTaskEditorForm::updateControlsState);
  connect(t, &VITask::threadDestroyed, this, &FiltrationTaskEditorForm::updateControlsState);
  // Queued because the handler asks a question and may start the viewer mode switch again; called
  // directly, it would do both from inside the allocation that has just failed.
  if (t->freqImage)
    connect(t->freqImage.get(), &FreqImage::allocateFailed, this, &FiltrationTaskEditorForm::onFreqImageAllocateFailed,
            Qt::QueuedConnection);
  connect(t, &VITask::workingImageChanged, this, &FiltrationTaskEditorForm::onTaskWorkingImageChanged);
  connect(t, &VITask::scanTypeChanged, this, &FiltrationTaskEditorForm::onTaskScanTypeChanged);
  connect(t, &VITask::gammaChanged, this, &FiltrationTaskEditorForm::onTaskGammaChanged);
  connect(t, &VITask::profileChanged, this, &FiltrationTaskEditorForm::onProfileChanged);
  connect(t, &VITask::presetVariantActivated, this, &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
  connect(t, &VITask::presetVariantRemoved, this, &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
  // Called once by hand, so the Apply button names the task's present variant before any variant
  // signal arrives.
  onPresetVariantIndexChanged(t);
}

void FiltrationTaskEditorForm::disconnectTask(VITask* t) {
  // Cuts every connection from the task to this window at once, so a signal added in connectTask
  // needs no line here. The frequency image is a sender of its own and has to be cut separately.
  disconnect(t, nullptr, this, nullptr);
  if (t->freqImage) disconnect(t->freqImage.get(), nullptr, this, nullptr);
}

// A new working image passes false and leaves the zoom alone; a change of scan type or gamma
// passes true, which lets emitSrcImageChanged fit the view again.
void FiltrationTaskEditorForm::onTaskWorkingImageChanged() { emitSrcImageChanged(false); }
void FiltrationTaskEditorForm::onTaskScanTypeChanged() { emitSrcImageChanged(true); }
void FiltrationTaskEditorForm::onTaskGammaChanged() { emitSrcImageChanged(true); }

void FiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) {
  BaseFiltrationTaskEditorForm::emitSrcImageChanged(mainImageChanged);
  setTitleStatus(QString(), -1);
  if (!mainImageChanged || !currentTask || !holdsPixels(currentTask->frame(currentTask->currentFrameIndex)) ||
      !globalOptions || !(globalOptions->FitWindowToFrame || globalOptions->AutoZoomToFit))
    return;
  // While the view index is still to be restored, the page shown may yet change, so the fit is
  // posted and applies to the page that is current when it arrives. Both paths agree on the flag:
  // with FitWindowToFrame set, the posted type leads to zoomFit(false), just as the direct call
  // does.
  if (viewIndexRestorePending) {
    const int type = globalOptions->FitWindowToFrame ? zoomFitEventType : zoomFitEnlargeEventType;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(type)));
  } else if (ZoomView* view = currentZoomView()) {
    view->zoomFit(!globalOptions->FitWindowToFrame);
  }
}

void FiltrationTaskEditorForm::onPresetVariantIndexChanged(VITask* t) {
  if (!t) return;
  QString button, tip = QStringLiteral(" ");
  // Only a task with at least two variants names one. For a number text of 2 the button reads
  // "Apply (2)"; otherwise it reads "Apply", and the single space in tip keeps the words of the
  // tool tip apart.
  if (t->variantCount >= 2 && t->currentVariant) {
    button = QStringLiteral(" (") + presetVariantNumberText(*t->currentVariant) + QStringLiteral(")");
    tip = QStringLiteral(" (") + presetVariantName(*t->currentVariant, false) + QStringLiteral(") ");
  }
  applyButton->setText(QStringLiteral("Apply%1").arg(button));
  applyButton->setToolTip(QStringLiteral("Apply changed filter settings%1and return").arg(tip));
}

// ---- title

QString FiltrationTaskEditorForm::composeWindowTitle() {
  QString title;
  if (framePresent()) {
    const QString name = currentTask->sourceName(false);
    if (!name.isEmpty()) title += name + QStringLiteral(" - ");
  }
  title += QStringLiteral("Vorn Video 4.8.5  Pro plug-in");
  title += QStringLiteral(" (") + QString::number(64) + tr("-bit") + QStringLiteral("; ");
  const int threads = globalOptions ? int(globalOptions->NumThreads) : 0;
  const GPUSettings* gpu = globalOptions ? &globalOptions->gpuSettings : nullptr;
  const int gpus = gpu && gpu->enabled ? int(gpu->enabledDeviceCount) : 0;
  QString used;
  // useOnlyGPU counts only when at least one device is enabled; otherwise the title falls back to
  // the CPU cores. With 8 threads and one enabled device the untranslated text is "8 CPU core(s)
  // and 1 GPU(s)".
  if (gpus > 0 && gpu->useOnlyGPU)
    used = tr("%n GPU(s)", nullptr, gpus);
  else if (gpus > 0)
    used = tr("%n CPU core(s)", nullptr, threads) + QStringLiteral(" and ") + tr("%n GPU(s)", nullptr, gpus);
  else
    used = tr("%n CPU core(s)", nullptr, threads);
  title += QStringLiteral("using ") + used + QStringLiteral(")");
  // Only a status with a negative value is shown here; one that comes with a value of 0 or more
  // leaves the title without it.
  if (!statusText.isEmpty() && statusValue < 0) title += QStringLiteral(" - ") + statusText;
  if (pluginGlobalDisable.load()) title += QStringLiteral(" (processing skipped)");
  return title;
}

void FiltrationTaskEditorForm::setTitleStatus(const QString& status, int64_t value) {
  statusText = status;
  statusValue = value;
  // The title is composed afresh each time, so even a call with an empty status picks up a changed
  // source name, thread count or device setting.
  const QString title = composeWindowTitle();
  if (title != windowTitle()) setWindowTitle(title);
}

// ---- controls

bool FiltrationTaskEditorForm::isIdle() const {
  if (!currentTask || !currentTask->thread || currentTask->threadIdle) return true;
  VEThread* thread = currentTask->thread;
  // A thread that is computing the spatial preview counts as idle, so tabs, menu and buttons stay
  // usable while the preview is being worked out.
  return thread->isFinished() || thread->func == VEThread::funcSpatialPreview;
}

void FiltrationTaskEditorForm::updateControlsState() {
  if (!usable) return;
  const bool frame = framePresent();
  const bool profileReady = currentTask && currentTask->profile && currentTask->profile->ready;
  const bool idle = isIdle();
  for (CommonEditorPage* p : pages)
    if (p) p->setPartsEnabled(4, frame);
  if (idle) {
    // Done only on the step from disabled to enabled; otherwise each refresh of the controls would
    // pull the focus back to the view.
    if (!modeTabs->isEnabled()) {
      modeTabs->setEnabled(true);
      modeTabs->tabBar()->hide();
      modeTabs->tabBar()->show();
      if (ZoomView* view = currentZoomView()) view->setFocus(Qt::OtherFocusReason);
    }
    // Page order: the noise profile page, then the filter settings page.
    const bool wanted[4] = {true, frame, frame && profileReady, frame && profileReady};
    // The index counts pages, not tabs, so the entries for pages 0 and 3 are passed over. Going
    // upwards means that the tabs to the left already have their new state when a shown tab has to
    // be left.
    for (int index = 0; index < 4; ++index) {
      const int tab = pageToTab[index];
      if (tab < 0) continue;
      // Leaves a tab before it is disabled, for the nearest enabled one to its left. If the
      // profile stops being ready while the preview (tab 1) is shown, tab 0 is chosen. With no
      // frame either, tab 0 has just been disabled and no other tab is selected.
      if (!wanted[index] && modeTabs->currentIndex() == tab) {
        for (int before = tab - 1; before >= 0; --before)
          if (modeTabs->isTabEnabled(before)) {
            modeTabs->setCurrentIndex(before);
            break;
          }
      }
      modeTabs->setTabEnabled(tab, wanted[index]);
    }
  } else {
    modeTabs->setEnabled(false);
  }
  MainMenu* bar = menu();
  bar->setEnabled(idle);
  // The enabled state of the two buttons is also the rule for the keyboard: keyPressEvent asks it
  // before Enter applies or Escape cancels.
  const bool canApply = idle && frame && profileReady && !currentTask->output.filtered;
  applyButton->setEnabled(canApply);
  bar->applyAction->setEnabled(canApply);
  cancelButton->setEnabled(idle);
  BaseFiltrationTaskEditorForm::updateControlsState();
}

void FiltrationTaskEditorForm::setEditorMode(int mode) {
  BaseFiltrationTaskEditorForm::setEditorMode(mode);
  if (!usable) return;
  MainMenu* bar = menu();
  bar->hide();
  // The mode is read back from the base, so the menu shows what the base holds rather than what
  // was asked for.
  if (editorMode() != 0) {
    bar->advancedModeAction->setChecked(true);
    bar->editorModeMenu->setTitle(MainMenu::tr("&Advanced Mode"));
  } else {
    bar->beginnerModeAction->setChecked(true);
    bar->editorModeMenu->setTitle(MainMenu::tr("&Beginner Mode"));
  }
  bar->show();
  if (currentTask) updateControlsState();
}

// ---- zoom and viewer modes

void FiltrationTaskEditorForm::onZoomIndexChangedOnPage(int index) {
  MainMenu* bar = menu();
  if (bar->zoomMenu) bar->zoomMenu->setCurrentAction(index, 0);
  // The levels run from 0 to zoomCount() - 1, so each action is switched off at its own end of the
  // range.
  bar->zoomInAction->setEnabled(index < ZoomView::zoomCount() - 1);
  bar->zoomOutAction->setEnabled(index > 0);
}

void FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu(int index) {
  CommonEditorPage* current = pages[currentViewIndex()];
  if (!current || !current->mainView()) return;
  // A level chosen in the menu is copied to the other pages as well. A change made in the view
  // itself goes through onZoomIndexChangedOnPage, which only updates the menu.
  current->mainView()->changeZoom(index);
  for (CommonEditorPage* p : pages)
    if (p && p != current && p->mainView()) p->mainView()->copyZoomFrom(current->mainView());
}

void FiltrationTaskEditorForm::onViewerModeChangedOnPage(int viewerMode, int viewerLayout) {
  setViewerModeMenuItems(viewerMode, viewerLayout);
  onViewerModeChangedInMainMenu(viewerMode, viewerLayout);
}

void FiltrationTaskEditorForm::onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout) {
  CommonEditorPage* current = pages[currentViewIndex()];
  if (!current) return;
  // The mode goes to the current page alone, while the layout is shared: the other pages take the
  // new layout and keep the mode they have.
  current->setViewerMode(viewerMode, viewerLayout, false);
  for (CommonEditorPage* p : pages)
    if (p && p != current) p->setViewerMode(p->currentViewerMode(), viewerLayout, false);
  if (navigator) navigator->setZoomView(current->mainView());
}

void FiltrationTaskEditorForm::onNextLayout() {
  CommonEditorPage* current = pages[currentViewIndex()];
  // Steps through three layouts in a circle, so 2 is followed by 0. The menu's signals are not
  // blocked here, as its change signal is what takes the layout to the pages.
  if (current && menu()->viewerModeMenu) menu()->viewerModeMenu->setCurrentAction((current->currentViewerLayout() + 1) % 3, 1);
}

void FiltrationTaskEditorForm::onPrevLayout() {
  CommonEditorPage* current = pages[currentViewIndex()];
  // Adding 2 modulo 3 steps back by one without going negative: 0 becomes 2, and 2 becomes 1.
  if (current && menu()->viewerModeMenu) menu()->viewerModeMenu->setCurrentAction((current->currentViewerLayout() + 2) % 3, 1);
}

// ---- apply and cancel

void FiltrationTaskEditorForm::applyPlugin() {
  if (isTuningAssistUsed()) return;
  // A variant shown by a held press is not what Apply writes to the clip.
  if (auto* filterPage = qobject_cast<PreviewPage*>(pages[2])) filterPage->endTemporaryVariantView();
  // Must be set before close(): this flag is all that sets an apply apart from a cancel here.
  if (currentTask) currentTask->applied = true;
  close();
}

// Serves the menu action, while the button applies at once. The window stays open during the
// delay, and applyPlugin makes its test for the tuning assistant when the timer fires, not when
// the action is chosen.
void FiltrationTaskEditorForm::applyPluginDelayed() {
  // The window is the timer's context: a window deleted meanwhile is never called.
  QTimer::singleShot(kDelayedApplyMs, this, &FiltrationTaskEditorForm::applyPlugin);
}

// Leaves the task's applied flag untouched.
void FiltrationTaskEditorForm::cancelPlugin() { close(); }

void FiltrationTaskEditorForm::keyPressEvent(QKeyEvent* event) {
  // A key the view leaves comes back up to the window: it goes no further.
  if (forwardingKey) {
    event->ignore();
    return;
  }
  // The keypad modifier is left out of the mask, so Enter on the numeric keypad still counts as a
  // key without modifiers.
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (held == Qt::NoModifier) {
    if (event->key() == Qt::Key_Escape && cancelButton->isEnabled()) {
      cancelPlugin();
      return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && applyButton->isEnabled()) {
      applyPlugin();
      return;
    }
  }
  forwardKey(event);
}

void FiltrationTaskEditorForm::keyReleaseEvent(QKeyEvent* event) {
  if (forwardingKey) {
    event->ignore();
    return;
  }
  forwardKey(event);
}

void FiltrationTaskEditorForm::forwardKey(QKeyEvent* event) {
  ZoomView* view = currentZoomView();
  if (!view) {
    event->ignore();
    return;
  }
  // sendEvent returns only after the view, and for a key it ignores also its parents, have had the
  // key, so the flag covers the whole trip. Without it the window would send the returning key to
  // the view again, without end.
  forwardingKey = true;
  QCoreApplication::sendEvent(view, event);
  forwardingKey = false;
}

// ---- frequency images, style, button widths

void FiltrationTaskEditorForm::onFreqImageAllocateFailed() {
  // Where nobody can answer, the question answers Retry by itself: after
  // three such retries the switch fails as if cancelled, instead of
  // repeating for as long as the memory stays short.
  constexpr int kMaxAutomaticRetries = 3;
  const bool automatic = boxesAnswerThemselves();
  if (!automatic) automaticFreqImageRetries = 0;
  // Failures 1 to 3 find the counter at 0, 1 and 2 and are retried. The fourth finds it at 3, is
  // taken as Cancel without a box and sets the counter back, so a later switch has its three
  // retries again.
  const int answer = automatic && automaticFreqImageRetries >= kMaxAutomaticRetries
                         ? int(QMessageBox::Cancel)
                         : askConfirmationWithButtons(
                               "Vorn Video failed to allocate memory required to switch to a frequency viewer "
                               "mode.\n\nShould Vorn Video retry the attempt?",
                               QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
  if (answer != QMessageBox::Retry) {
    automaticFreqImageRetries = 0;
    return;
  }
  if (automatic) ++automaticFreqImageRetries;
  if (CommonEditorPage* p = pages[currentViewIndex()]) p->restoreRequestedViewerMode();
}

void FiltrationTaskEditorForm::onStylistStyleChanged() {
  if (!usable) return;
  // Replaces a button by a new one that takes over only the properties copied here. Connections,
  // the place in the layout and the default mark go with the old button, so all three are set
  // again below; a property added to these buttons elsewhere must be added here too.
  auto renew = [](QPushButton* old) {
    auto* button = new QPushButton(old->parentWidget());
    button->setObjectName(old->objectName());
    button->setText(old->text());
    button->setToolTip(old->toolTip());
    button->setMinimumWidth(90);
    button->setEnabled(old->isEnabled());
    delete old;
    return button;
  };
  cancelButton = renew(cancelButton);
  applyButton = renew(applyButton);
  connect(applyButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
  connect(cancelButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
  buttonsWidget->layout()->addWidget(cancelButton);
  buttonsWidget->layout()->addWidget(applyButton);
  applyButton->setDefault(true);
  QFont font = modeTabs->font();
  // The weight passes through 50 so that setting 75 is a real change even when the tabs had it
  // already. The second value is the one that stays.
  font.setWeight(50);
  modeTabs->setFont(font);
  font.setWeight(75);
  modeTabs->setFont(font);
  if (openMode() & 2) updateGammaIcon();
}

void FiltrationTaskEditorForm::screenDpiChanged(bool flag) {
  DPICapable::screenDpiChanged(flag);
  if (!usable) return;
  // Two passes are needed: the first gathers the widest button over all page toolbars, and only
  // then can each toolbar be given that width. With widest buttons of 80 and 110, both toolbars
  // get 110.
  int width = 0;
  for (CommonEditorPage* p : pages)
    if (p && p->pageToolbar && p->pageToolbar->buttonsWidget()) maxChildButtonWidth(p->pageToolbar->buttonsWidget(), width);
  for (CommonEditorPage* p : pages)
    if (p && p->pageToolbar && p->pageToolbar->buttonsWidget())
      equalizeChildButtonWidths(p->pageToolbar->buttonsWidget(), width);
}

// ---- navigator

bool FiltrationTaskEditorForm::navigatorUnfolded() const { return navigator && navigator->isUnfolded(); }

void FiltrationTaskEditorForm::toggleNavigator() {
  // Only asks the navigator to change. The check mark and the scroll bars follow from its
  // unfoldStateChanged signal, so a change made on the panel itself has the same effect.
  if (navigator) navigator->setUnfolded(!navigator->isUnfolded());
}

void FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged() {
  menu()->showNavigatorAction->setChecked(navigatorUnfolded());
  CommonEditorPage* current = pages[currentViewIndex()];
  if (current && current->currentViewerMode() == 0 && current->mainView()) {
    current->mainView()->scrollBarsOff = navigatorUnfolded();
    current->mainView()->updateScrollBarPolicies();
  }
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu() {
  // 0 stands for the top left corner and 1 for the bottom left. The option is written before the
  // navigator is placed.
  if (globalOptions) globalOptions->NavigatorPosition = menu()->navigatorTopLeftAction->isChecked() ? 0 : 1;
  if (!navigator) return;
  navigator->placeInCorner(navigator->width(), navigator->height());
  if (!navigator->isUnfolded()) {
    if (CommonEditorPage* current = pages[currentViewIndex()]) {
      current->hide();
      current->show();
    }
  }
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator() {
  // Any value but 1, and missing options too, mean the top left corner. setChecked does not emit
  // triggered, so setting the mark does not run the menu's handler and write the option back.
  const bool bottom = globalOptions && globalOptions->NavigatorPosition == 1;
  (bottom ? menu()->navigatorBottomLeftAction : menu()->navigatorTopLeftAction)->setChecked(true);
}

// ---- events

void FiltrationTaskEditorForm::showEvent(QShowEvent* event) {
  if (firstShow && !usable) {
    // The window is the timer's context: a window deleted meanwhile is never called.
    QTimer::singleShot(0, this, &QWidget::close);
    firstShow = false;
    return;
  }
  if (firstShow) {
    // Cleared first, so the set-up runs once: hiding and showing the window later neither restores
    // the stored geometry nor repeats the prompts.
    firstShow = false;
    setUpdatesEnabled(false);
    if (QSettings* store = userSettings) restoreWidgetGeometry(*store, "JobWin", this, isCommandKeyDown());
    setMinimumWidth(minimumWidth() + 2);
    // Comes after the stored geometry has been restored, which would otherwise undo the fitted
    // size.
    if (globalOptions && globalOptions->FitWindowToFrame) fitToFrame();
    screenDpiChanged(false);
    NavigatorSidePanel::postSetUp(navigator);
    setUpdatesEnabled(true);
    // Posted so that the prompts open from the event loop and not in the middle of the show event.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(startupPromptsEventType)));
  }
  QMainWindow::showEvent(event);
}

// The toolkit hands a key first to the focus widget and then up its parents
// as a shortcut override: taking it on its way up would cancel the menu's
// shortcut for every key pressed inside the window. Only a key addressed to
// the window itself (no child holds the focus) is taken, and of those only
// the keys the window's key handler acts on, so that every other menu key
// still works while nothing else has the focus.
bool FiltrationTaskEditorForm::takesKeyFromShortcuts(const QKeyEvent* key) const {
  // focusWidget() is null when no child has been given the focus, and that counts the same as the
  // window itself.
  const QWidget* focus = focusWidget();
  if (focus && focus != this) return false;
  const Qt::KeyboardModifiers held =
      key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (held != Qt::NoModifier) return false;
  return key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

bool FiltrationTaskEditorForm::event(QEvent* e) {
  const int type = e->type();
  // Types below QEvent::User are the toolkit's own. An unusable window sends its custom events
  // this way too, as the branches further down would use a menu and pages it does not have.
  if (!usable || type < QEvent::User) {
    switch (type) {
      case QEvent::ShortcutOverride:
        if (!takesKeyFromShortcuts(static_cast<QKeyEvent*>(e))) return BaseFiltrationTaskEditorForm::event(e);
        // Accepting the override makes the toolkit deliver the key as an ordinary key press, which
        // keyPressEvent then handles, instead of trying it as a menu shortcut.
        e->accept();
        return true;
      case QEvent::MouseMove:
      case QEvent::HoverEnter:
      case QEvent::HoverLeave:
      case QEvent::HoverMove:
        e->accept();
        return true;
      default:
        return BaseFiltrationTaskEditorForm::event(e);
    }
  }
  if (type == menuSetupEventType) {
    menu()->hideUnusedItems();
    return true;
  }
  if (type == pageUpdatesEventType) {
    // Ends the pause in painting that onModeTabsCurrentChanged began, for the page that is current
    // now.
    if (CommonEditorPage* p = pages[currentViewIndex()]) p->setUpdatesEnabled(true);
    return true;
  }
  if (type == zoomFitEnlargeEventType || type == zoomFitEventType) {
    // The frame and the options are tested again, because either may have changed between the
    // posting of the event and its arrival.
    if (framePresent() && globalOptions && (globalOptions->AutoZoomToFit || globalOptions->FitWindowToFrame))
      if (ZoomView* view = currentZoomView()) view->zoomFit(type == zoomFitEnlargeEventType);
    return true;
  }
  if (type == startupPromptsEventType) {
    runStartupPrompts();
    return true;
  }
  if (type == scanTypeEventType || type == gammaEventType) {
    applyChoice(type);
    return true;
  }
  return BaseFiltrationTaskEditorForm::event(e);
}
