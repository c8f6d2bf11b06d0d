// The editing window's first show and start-up prompts, its scan-type and
// gamma choices, and the drop of a noise profile and a filter preset.
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <ctime>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/profile_messages.h"
#include "engine/runtime/growing_memory_stack.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/dialogs/update/update_offer.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/editor/window_fit.h"
#include "ui/widgets/widget_placement.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/menu_button.h"

namespace {

// A choice event that finds the page calculating comes back after this long.
constexpr int kChoiceRetryMs = 25;

// The function-local static is built on first use. Returning a reference lets
// setUpdateCheckRequester move the stored requester out and put another in its place.
FiltrationTaskEditorForm::UpdateCheckRequester& updateCheckRequester() {
  static FiltrationTaskEditorForm::UpdateCheckRequester requester;
  return requester;
}

// An installed requester takes precedence over the process-wide checker. With neither present the
// request is dropped silently.
void requestUpdateCheck(bool isManual) {
  if (updateCheckRequester())
    updateCheckRequester()(isManual);
  else if (updateChecker)
    updateChecker->checkForUpdates(isManual);
}

// A frame holding one field leaves the user nothing to choose: the callers show it as interlaced,
// keep the scan-type button disabled and skip the start-up question.
bool singleField(const Image& image) { return image.fieldLayout == flFirstField || image.fieldLayout == flSecondField; }

// The first item gets number 0 and the second number 1. The handlers compare currentAction(0) with
// these numbers and applyChoice passes them to the task, so the order of the two texts must match:
// 1 means Interlaced on one button and Linear on the other.
void addChoiceItems(MenuButton* button, const QString& section, const QString& first, const QString& second) {
  ActionsMenu* menu = button->actionsMenu();
  menu->addGroup(0, true);
  menu->addSection(0, 0, section);
  button->addAction(nullptr, 0, first, first, false, false, QString(), 0, 0, first, QKeySequence());
  button->addAction(nullptr, 1, second, second, false, false, QString(), 0, 0, second, QKeySequence());
  button->setCurrentAction(0, 0);
}

}  // namespace

FiltrationTaskEditorForm::UpdateCheckRequester FiltrationTaskEditorForm::setUpdateCheckRequester(
    UpdateCheckRequester requester) {
  // A moved-from std::function holds an unspecified value, so the slot is assigned right after the
  // move and before anything can read it.
  UpdateCheckRequester previous = std::move(updateCheckRequester());
  updateCheckRequester() = std::move(requester);
  return previous;
}

// ---- choices

void FiltrationTaskEditorForm::setUpChoices() {
  addChoiceItems(scanTypeButton, tr("Video Scan Type"), tr("Progressive"), tr("Interlaced"));
  // Connected after addChoiceItems has selected item 0, so that first selection does not reach the
  // handler and cannot clear a profile or overwrite the stored default. The gamma button below
  // keeps the same order.
  connect(scanTypeButton, &MenuButton::currentChanged, this, &FiltrationTaskEditorForm::onScanTypeSelected);
  gammaButton->showCurrentAction = false;
  addChoiceItems(gammaButton, tr("Input Data Type"), tr("Gamma corrected"), tr("Linear"));
  connect(gammaButton, &MenuButton::currentChanged, this, &FiltrationTaskEditorForm::onGammaSelected);
  // Bit 0 of the mode shows the scan-type button and bit 1 the gamma button; the surrounding
  // widget and lines appear when either does. Mode 2, for example, gives 2 & 3 = 2, so the panel
  // is shown with a left margin of 4 and the gamma button alone.
  const int mode = openMode();
  const bool any = (mode & 3) != 0;
  scanTypeButton->setVisible(mode & 1);
  gammaButton->setVisible(mode & 2);
  inputDataFormatWidget->setVisible(any);
  lineMiddle->setVisible(any);
  lineRight->setVisible(any);
  bottomWidget->layout()->setContentsMargins(any ? 4 : 0, 0, 0, 0);
  if (mode & 2) updateGammaIcon();
}

// Colour theme 1 takes the white picture; other themes, or no options at all, take the ordinary
// one.
void FiltrationTaskEditorForm::updateGammaIcon() {
  const bool reduced = globalOptions && globalOptions->ColorTheme == 1;
  gammaButton->setIcon(DPICapable::icon(reduced ? QStringLiteral("GammaWhite.png") : QStringLiteral("Gamma.png")));
}

// Brings both buttons in line with the task and then runs their handlers as if the user had
// chosen. The handlers store the selection as the new default, which is wanted for a user's choice
// but not for this set-up, so both defaults are saved first and put back afterwards.
void FiltrationTaskEditorForm::initialiseChoices() {
  VITask* t = currentTask;
  if (!t || !globalOptions) return;
  const Image& frame = t->workingImage;
  const NoiseProfile* profile = t->profile.get();
  const bool ready = profile && profile->ready;
  const bool interlacedBefore = globalOptions->DefInterlaced;
  if (singleField(frame)) {
    scanTypeButton->setCurrentAction(1, 0);
    scanTypeButton->setEnabled(false);
  } else if (openMode() & 1) {
    // With no profile the scan type starts as progressive.
    const bool interlaced = profile && VornVideoOptions::isInterlaced(*profile, false);
    scanTypeButton->setCurrentAction(interlaced ? 1 : 0, 0);
    scanTypeButton->setEnabled(true);
  } else {
    scanTypeButton->setCurrentAction(frame.fieldLayout != flProgressive ? 1 : 0, 0);
  }
  // Called directly, so that the choice is posted to the task without relying on the button to
  // signal a change. A ready profile that contradicts the selection is cleared here too.
  onScanTypeSelected();
  globalOptions->DefInterlaced = interlacedBefore;

  const int32_t gammaBefore = globalOptions->DefGamma;
  // For samples that are not floating point the gamma selection stays as it was, and
  // onGammaSelected below returns without doing anything.
  if (frame.sampleType != stFloat) {
    gammaButton->setEnabled(false);
  } else if (openMode() & 2) {
    // A ready profile decides the input type; the stored default counts only while there is none.
    const bool linear = ready ? profile->gammaMode != 0 : gammaBefore != 0;
    gammaButton->setCurrentAction(linear ? 1 : 0, 0);
    gammaButton->setEnabled(true);
  } else {
    gammaButton->setCurrentAction(frame.gammaMode != gmAsDelivered ? 1 : 0, 0);
  }
  onGammaSelected();
  globalOptions->DefGamma = gammaBefore;
  // Runs last because it settles the enabled state by the current page as well, overriding what
  // the branches above set.
  enableChoices();
}

// The choices can be changed on the noise profile page (index 1) only. Even there a single-field
// frame locks the scan type, and gamma needs floating-point samples.
void FiltrationTaskEditorForm::enableChoices() {
  const bool profilePage = currentViewIndex() == 1;
  const Image* frame = currentTask ? &currentTask->workingImage : nullptr;
  scanTypeButton->setEnabled(profilePage && frame && !singleField(*frame));
  gammaButton->setEnabled(profilePage && frame && frame->sampleType == stFloat);
}

// Drops a ready profile that no longer fits, remembers the choice as the default, and posts an
// event instead of changing the task here. applyChoice reads the button when it runs, so after two
// quick changes both events apply the last selection.
void FiltrationTaskEditorForm::onScanTypeSelected() {
  VITask* t = currentTask;
  if (!t) return;
  const int s = scanTypeButton->currentAction(0);
  const NoiseProfile* profile = t->profile.get();
  // A profile of field layout 0 is progressive, any other is interlaced. Choosing item 1 with
  // layout 0 clears the profile, while choosing item 1 with layout 2 keeps it.
  if (profile && profile->ready &&
      ((s == 1 && profile->fieldLayout == 0) || (s == 0 && profile->fieldLayout != 0)))
    t->clearProfile();
  if (globalOptions) globalOptions->DefInterlaced = s == 1;
  updateControlsState();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(scanTypeEventType)));
}

// Works like onScanTypeSelected, but frames without floating-point samples leave at once, so
// neither their profile nor the stored default is touched.
void FiltrationTaskEditorForm::onGammaSelected() {
  VITask* t = currentTask;
  if (!t || t->workingImage.sampleType != stFloat) return;
  const int g = gammaButton->currentAction(0);
  const NoiseProfile* profile = t->profile.get();
  if (profile && profile->ready &&
      ((g == 1 && profile->gammaMode != gmSquareRootCoded) || (g == 0 && profile->gammaMode != gmAsDelivered)))
    t->clearProfile();
  if (globalOptions) globalOptions->DefGamma = g;
  updateControlsState();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(gammaEventType)));
}

// The reverse direction: the buttons follow a profile that has become ready. An absent or unready
// profile leaves the selections alone.
void FiltrationTaskEditorForm::onProfileChanged() {
  VITask* t = currentTask;
  const NoiseProfile* profile = t ? t->profile.get() : nullptr;
  if (!profile || !profile->ready) return;
  // isHidden tells what setVisible asked for, not whether the window is on screen, so a button in
  // use is updated even before the window is shown.
  if (!scanTypeButton->isHidden())
    scanTypeButton->setCurrentAction(singleField(t->workingImage) || profile->fieldLayout != 0 ? 1 : 0, 0);
  if (!gammaButton->isHidden()) gammaButton->setCurrentAction(profile->gammaMode != 0 ? 1 : 0, 0);
}

// Each choice is applied from the button's state at this moment, not from a value carried by the
// event. While the page calculates, nothing is changed and the same event type is posted again
// later.
void FiltrationTaskEditorForm::applyChoice(int eventType) {
  CommonEditorPage* page = currentPage();
  if (page && page->isCalculationInProgress()) {
    // Retried from a timer rather than re-posted at once: no busy loop while the page calculates.
    QTimer::singleShot(kChoiceRetryMs, this,
                       [this, eventType] { QCoreApplication::postEvent(this, new QEvent(QEvent::Type(eventType))); });
    return;
  }
  if (!currentTask) return;
  if (eventType == scanTypeEventType) {
    // The scratch stack is made at the first scan-type change and kept for later ones.
    if (!scanTypeScratch) scanTypeScratch = new GrowingMemoryStack;
    currentTask->setScanType(scanTypeButton->currentAction(0) == 1, *scanTypeScratch);
  } else {
    // processEvents can run code that deletes this window; the QPointer then becomes null, which a
    // plain pointer would not show.
    QPointer<FiltrationTaskEditorForm> self(this);
    QCoreApplication::processEvents();
    // The pending events may have closed the window or replaced the task.
    if (!self || !currentTask) return;
    currentTask->setGammaMode(gammaButton->currentAction(0));
  }
}

// ---- first show

void FiltrationTaskEditorForm::fitToFrame() {
  // Sizes and places the window for the current frame and the page's view area. It needs a task, a
  // page with a view grid and a screen; without any of them the restored placement stays.
  if (!currentTask) return;
  CommonEditorPage* page = currentPage();
  if (!page || !page->grid()) return;
  QList<QScreen*> screens = QGuiApplication::screens();
  // An index outside the list falls back to the primary screen.
  const int index = screenIndexOfWidget(this);
  QScreen* screen = index >= 0 && index < screens.size() ? screens[index] : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Where the restored placement put the frame, for the margins expected now.
  const QMargins expected = expectedFrameMargins(this);
  const QRect client = geometry();
  // geometry() leaves out the title bar and border, so their margins are subtracted. A client area
  // at (108, 131) with margins of 8 left and 31 top has its frame at (100, 100).
  const QPoint frameTopLeft = client.topLeft() - QPoint(expected.left(), expected.top());
  WindowFitInput in;
  in.available = screen->availableGeometry();
  in.viewsSize = page->grid()->geometry().size();
  in.imageSize = QSize(int(currentTask->workingImage.width), int(currentTask->workingImage.height));
  in.minimumSize = minimumSize();
  // Fitted with the frame the window system draws: before it has framed the
  // window its margins may be unknown, and a fit by the client area alone
  // leaves the title bar and border reaching beyond the available area. The
  // rule runs again with the real margins once the window is framed.
  auto fitFor = [in, frameTopLeft, clientSize = client.size()](const QMargins& margins, WindowFit& fit) mutable {
    // With margins of 8 left, 8 right, 31 top and 8 bottom the decoration is 16 x 39, so a 1000 x
    // 700 client area gives a frame of 1016 x 739.
    in.decoration = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    in.frameRect = QRect(frameTopLeft, clientSize + in.decoration);
    return fitWindowToFrame(in, &ZoomView::zoomFactor, ZoomView::zoomCount(), fit);
  };
  WindowFit fit;
  // If the rule finds no fit with the expected margins, the window is not moved or resized at all.
  if (!fitFor(expected, fit)) return;
  // The closure holds copies of everything it needs, because it may run after this function has
  // returned. If the real margins allow no fit, it returns the position and client size the window
  // had before.
  placeFrame(this, [fitFor, client, frameTopLeft](const QMargins& margins, bool) mutable {
    WindowFit framed;
    if (fitFor(margins, framed)) return FrameTarget{framed.position, framed.clientSize};
    return FrameTarget{frameTopLeft, client.size()};
  });
}

// ---- start-up prompts

void FiltrationTaskEditorForm::runStartupPrompts() {
  // The prompts come in a fixed order: the scan type, a default preset that cannot be loaded,
  // updates, and the globally disabled plugin. Both the options and a task are needed.
  MainMenu* bar = menu();
  VITask* t = currentTask;
  BaseOptions* options = globalOptions;
  if (!options || !t) return;

  // A ready profile already tells the scan type, so the question is left out unless it is forced.
  // Forcing does not override the mode bit, the user's "Do not ask again" or a single-field frame.
  const bool profileReady = t->profile && t->profile->ready;
  if ((openMode() & 1) && globalOptions->ShowScanTypeDialog && !singleField(t->workingImage) &&
      (scanTypeQuestionForced || !profileReady)) {
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Vorn Video"));
    box.setText(tr("Please specify the scan type of the current video clip."));
    box.setInformativeText(
        tr("Before building a noise profile please always check the scan type of the current clip. Make sure the "
           "scan type selected in the left bottom corner of Vorn Video window correctly reflects the scan type of "
           "the clip."));
    QPushButton* progressive = box.addButton(tr("Progressive"), QMessageBox::ActionRole);
    box.addButton(tr("Interlaced"), QMessageBox::ActionRole);
    auto* never = new QCheckBox(tr("Do not ask again"), &box);
    box.setCheckBox(never);
    runMessageBox(box);
    // Any result but the Progressive button counts as Interlaced.
    scanTypeButton->setCurrentAction(box.clickedButton() == progressive ? 0 : 1, 0);
    globalOptions->ShowScanTypeDialog = !never->isChecked();
  }

  if (options->DefPresetMethod == 1) {
    // The preset is loaded into a scratch object just to learn whether it can be read; its
    // settings are not used here.
    FilterSettings scratch{};
    const std::string path = QFile::encodeName(options->DefaultPreset).toStdString();
    const int code = FilterSettings::loadFromFile(scratch, path);
    // The fall-back to the factory settings is complete before the question is asked, so answering
    // No also leaves a working default. The path was copied earlier because the option is cleared
    // here while the message still needs it.
    if (code != 0) {
      options->DefaultPreset.clear();
      options->DefPresetMethod = 0;
      defaultFilterSettings = factoryFilterSettings;
      const QString text = QStringLiteral("Selected default preset cannot be loaded.\n\n") +
                           QString::fromStdString(presetLoadErrorText(path, code)) +
                           QStringLiteral("\n\nWould you like to open Preferences window and select a different preset?");
      if (askConfirmation(text) == QMessageBox::Yes) bar->optionsAction->trigger();
    }
  }

  // Hidden first and shown again only if update checks are on and a newer version is known.
  if (bar->updatesMenu) bar->updatesMenu->menuAction()->setVisible(false);
  if (options->CheckForUpdates) {
    // The automatic check is due once more than 604800 seconds, or 7 days, have passed; at exactly
    // 604800 it is not. The unsigned cast below keeps a stored time with its top bit set from
    // counting as negative.
    const int64_t now = int64_t(std::time(nullptr));
    if (newerVersionKnown(*options)) {
      bar->updateToAction->setText(MainMenu::tr("Update to version") + QStringLiteral(" ") +
                                   options->NextAvailableUpdateVer + QStringLiteral("..."));
      bar->updateToAction->setData(options->NextAvailableUpdateUrl);
      if (bar->updatesMenu) bar->updatesMenu->menuAction()->setVisible(true);
      if (releaseNotesOfferDue(*options, now)) offerReleaseNotes(*options, this, now);
    } else if (now - int64_t(uint32_t(options->LastUpdateCheckTime)) > 604800) {
      requestUpdateCheck(false);
    }
  }

  // The dialog opens only while the global flag is set. An answer of 1 goes through the menu
  // action, as if the user had picked it there.
  if (pluginGlobalDisable.load() && runPluginDisabledDialog(this, 0) == 1) bar->pluginGlobalDisableAction->trigger();
}

// ---- drop

void FiltrationTaskEditorForm::dragEnterEvent(QDragEnterEvent* event) {
  // Any list of files is accepted here without looking at the names; dropEvent sorts them and
  // explains what it cannot use.
  if (event->mimeData() && event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
    event->acceptProposedAction();
    return;
  }
  BaseFiltrationTaskEditorForm::dragEnterEvent(event);
}

void FiltrationTaskEditorForm::dropEvent(QDropEvent* event) {
  // Sorts the dropped files into profiles, presets and others, loads at most one of each of the
  // first two, and gathers all refusals into a single message shown at the end.
  const QMimeData* data = event->mimeData();
  if (!data || !data->hasFormat(QStringLiteral("text/uri-list"))) {
    BaseFiltrationTaskEditorForm::dropEvent(event);
    return;
  }
  QStringList profiles, presets;
  bool otherFiles = false;
  for (const QUrl& url : data->urls()) {
    const QString path = url.toLocalFile();
    // A URL that is not a local file has an empty path and is skipped without counting as an
    // unsupported file.
    if (path.isEmpty()) continue;
    // The suffix is the part after the last dot and its case is ignored, so "clip.v2.DNP" is a
    // profile.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("dnp"), Qt::CaseInsensitive) == 0)
      profiles.append(path);
    else if (suffix.compare(QLatin1String("vfp"), Qt::CaseInsensitive) == 0)
      presets.append(path);
    else
      otherFiles = true;
  }
  QString message;
  const bool pixels = currentTask && currentTask->workingImage.hasBuffers && currentTask->workingImage.width > 0;
  // Two or more profiles load none of them, as there is no telling which was meant. The profile
  // comes before the preset because the preset needs a ready one.
  if (profiles.size() >= 2) {
    message += QStringLiteral("Vorn Video can accept one noise profile at most via drag and drop.\n");
  } else if (profiles.size() == 1) {
    if (pixels) {
      if (auto* profilePage = qobject_cast<ProfilePage*>(page(1))) profilePage->loadProfile(profiles.front());
    } else {
      message += QStringLiteral("Vorn Video cannot accept the profile dropped as the input image is not loaded yet.\n");
    }
  }
  if (presets.size() >= 2) {
    message += QStringLiteral("Vorn Video can accept one filter preset file at most via drag and drop.\n");
  } else if (presets.size() == 1) {
    // Readiness is read after the profile was handed over, so a profile and a preset dropped
    // together can both be taken if loading has made the profile ready by now.
    const bool ready = currentTask && currentTask->profile && currentTask->profile->ready;
    if (pixels && ready) {
      if (auto* previewPage = qobject_cast<PreviewPage*>(page(2))) previewPage->loadPreset(presets.front());
    } else {
      message += QStringLiteral(
          "Vorn Video cannot accept the filter preset file dropped as the input image is not loaded or the noise "
          "profile is not built yet.\n");
    }
  }
  if (otherFiles)
    message += QStringLiteral(
        "You can only set filter noise profile and filter preset via drag and drop.\nFiles of other formats are not "
        "supported.\n");
  // Each part ends with a line break and the last one is cut off. Any message makes the whole drop
  // ignored, even if a file was loaded: a good profile dropped with a text file is loaded and the
  // message still appears.
  if (!message.isEmpty()) {
    message.chop(1);
    showInformation(message);
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}
