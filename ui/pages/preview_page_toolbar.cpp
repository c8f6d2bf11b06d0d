/*
 * Keeps one switch and remove button pair per preset variant in step with the task, and turns
 * clicks, held presses and digit keys into variant changes on the page. The list variantButtons
 * mirrors the task's variants index by index: the added and removed signals edit it, and a task
 * change rebuilds it. Switching is asked of the page, and the checked marks follow from the task's
 * activated signal. A held view is tracked in heldIndex alone, so endHeldVariant can go back to
 * whatever variant the task calls current.
 */
#include "ui/pages/preview_page_toolbar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHideEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QToolButton>

#include "host/task/preset_variant.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/add_preset_variant_menu.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/pages/preview_page.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/menu_button.h"

namespace {

const char* const kSwitchTip = "Click to load this variant into filter settings";

}  // namespace

PreviewPageToolbar::PreviewPageToolbar(QWidget* parent) : CommonToolbar(parent) {
  setupUi(this);
  newVariantMenu = new AddPresetVariantMenu(true, this);
  snapshotButton->setMenu(newVariantMenu);
  snapshotButton->setMinimumWidth(33);
  // One shortcut per digit, all on the same slot, which finds the digit from its sender. The
  // window context lets the keys work wherever the focus is in the window, unless the focused
  // widget claims the digit for itself.
  for (int key = Qt::Key_1; key <= Qt::Key_9; ++key) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &PreviewPageToolbar::onPresetVariantShortcutActivated);
  }
  connect(qApp, &QApplication::focusChanged, this, &PreviewPageToolbar::onFocusChanged);
}

PreviewPageToolbar::~PreviewPageToolbar() {
  // Frees the records only. The widgets they point to are children of comparisonButtons and are
  // destroyed with it.
  qDeleteAll(variantButtons);
  variantButtons.clear();
}

PreviewPage* PreviewPageToolbar::previewPage() const { return qobject_cast<PreviewPage*>(page); }

void PreviewPageToolbar::connectFormSignals() {
  CommonToolbar::connectFormSignals();
  BaseFiltrationTaskEditorForm* window = form();
  PreviewPage* p = previewPage();
  if (window) {
    connect(window, &BaseFiltrationTaskEditorForm::taskChanged, this, &PreviewPageToolbar::onTaskChanged);
    connect(window, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &PreviewPageToolbar::onAfterTaskChanged);
    // A held view ends when the window loses the activation.
    watchedWindow = window;
    window->installEventFilter(this);
  }
  if (p) {
    // A checked Original button means preview off. The page reports its own state back through
    // useAltToggled, so the two connections form a loop that onUseAltToggled has to break.
    connect(originalButton, &QAbstractButton::toggled, p, &PreviewPage::setAutoPreviewDisabled);
    connect(p, &PreviewPage::useAltToggled, this, &PreviewPageToolbar::onUseAltToggled);
  }
  connect(originalButton, &SquareButton::mousePressed, this, &PreviewPageToolbar::onPresetVariantOriginalButtonPressed);
  connect(originalButton, &SquareButton::mouseReleased, this,
          &PreviewPageToolbar::onPresetVariantOriginalButtonReleased);
  connect(snapshotButton, &QAbstractButton::clicked, this, &PreviewPageToolbar::onAddPresetVariantClicked);
  connect(putSelectionButton, &QAbstractButton::clicked, this, &PreviewPageToolbar::putSelectionRequested);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &PreviewPageToolbar::onStylistStyleChanged);
  // The signal only tells of later style changes, so the first icon is set by hand.
  onStylistStyleChanged();
}

void PreviewPageToolbar::onTaskChanged(VITask* oldTask, VITask* newTask) {
  // A held view belongs to the old task's variants, so it ends before the signals move to the new
  // task. The buttons themselves are replaced later, in onAfterTaskChanged.
  endHeldVariant();
  if (oldTask) {
    disconnect(oldTask, &VITask::presetVariantActivated, this, &PreviewPageToolbar::onPresetVariantActivated);
    disconnect(oldTask, &VITask::presetVariantAdded, this, &PreviewPageToolbar::onPresetVariantAdded);
    disconnect(oldTask, &VITask::presetVariantRemoved, this, &PreviewPageToolbar::onPresetVariantRemoved);
  }
  if (newTask) {
    connect(newTask, &VITask::presetVariantActivated, this, &PreviewPageToolbar::onPresetVariantActivated);
    connect(newTask, &VITask::presetVariantAdded, this, &PreviewPageToolbar::onPresetVariantAdded);
    connect(newTask, &VITask::presetVariantRemoved, this, &PreviewPageToolbar::onPresetVariantRemoved);
  }
}

void PreviewPageToolbar::onAfterTaskChanged() {
  // The order matters: the rebuild creates the buttons without placing them, and the layout then
  // measures and positions them.
  rebuildVariantButtons();
  relayoutVariantButtons();
  updateControlsState();
}

void PreviewPageToolbar::onPresetVariantActivated(VITask*, int prev, int index) {
  // A real activation replaces a held view. Forgetting the index here, without a restore, keeps a
  // later release from bringing back the earlier settings.
  heldIndex = -1;
  updateVariantButtonsChecked(prev, index);
}

void PreviewPageToolbar::onPresetVariantAdded(VITask*, int index) {
  addVariantButton(index);
  relayoutVariantButtons();
  updateControlsState();
}

void PreviewPageToolbar::onPresetVariantRemoved(VITask*, int index) {
  if (index < 0 || index >= variantButtons.size()) return;
  if (heldIndex == index) heldIndex = -1;
  VariantButtons* entry = variantButtons.takeAt(index);
  // The call can come from a click on the remove button inside this very container, so the widgets
  // are hidden now and destroyed once control is back in the event loop. The record is not a
  // widget and can go at once.
  entry->container->hide();
  entry->container->deleteLater();
  delete entry;
  relayoutVariantButtons();
  updateControlsState();
}

void PreviewPageToolbar::onPresetVariantShortcutActivated() {
  auto* shortcut = qobject_cast<QShortcut*>(sender());
  VITask* t = task();
  PreviewPage* p = previewPage();
  if (!shortcut || !t || !p) return;
  int digit = 0;
  for (int d = 1; d <= 9; ++d)
    if (shortcut->key() == QKeySequence(Qt::Key_0 + d)) digit = d;
  if (digit == 0) return;
  // The digit is matched with the variant's own number, not its position. With variants numbered 1
  // and 3, key 3 picks index 1 and key 2 does nothing.
  for (int i = 0; i < t->variantCount; ++i) {
    if (t->variants[i].number != digit) continue;
    if (i == t->currentVariantIndex) {
      // The key of the active variant flips to the previous one, so pressing it repeatedly
      // compares two variants. With no previous variant (-1) nothing happens.
      if (t->previousVariantIndex >= 0) p->activatePresetVariant(t->previousVariantIndex);
    } else {
      p->activatePresetVariant(i);
    }
    return;
  }
}

void PreviewPageToolbar::onAddPresetVariantClicked() {
  // The page must show the active variant's settings again before that variant is copied.
  endHeldVariant();
  if (PreviewPage* p = previewPage()) p->addActiveVariantCopy();
}

int PreviewPageToolbar::senderEntry() const {
  // sender() is only set while a slot runs from a signal, so this must be called directly from the
  // press and release slots.
  auto* button = qobject_cast<SquareButton*>(sender());
  if (!button) return -1;
  for (int i = 0; i < variantButtons.size(); ++i)
    if (variantButtons[i]->switchButton == button) return i;
  return -1;
}

void PreviewPageToolbar::onPresetVariantSwitchButtonPressed(QMouseEvent* e) {
  const int i = senderEntry();
  VITask* t = task();
  PreviewPage* p = previewPage();
  // The left button is left to the release handler; only other mouse buttons start a held view.
  if (i < 0 || !e || !t || !p || e->button() == Qt::LeftButton) return;
  const int a = t->currentVariantIndex;
  // One held view at a time: a second press while one is held is ignored.
  if (i == a || heldIndex >= 0) return;
  p->showPresetVariantTemporarily(i);
  heldIndex = i;
  // The checked marks move by hand, since a held view is no activation. endHeldVariant moves them
  // back.
  if (a >= 0 && a < variantButtons.size()) variantButtons[a]->switchButton->setChecked(false);
  variantButtons[i]->switchButton->setChecked(true);
}

void PreviewPageToolbar::onPresetVariantSwitchButtonReleased(QMouseEvent* e) {
  const int i = senderEntry();
  VITask* t = task();
  PreviewPage* p = previewPage();
  if (i < 0 || !e || !t || !p) return;
  const int a = t->currentVariantIndex;
  if (e->button() == Qt::LeftButton) {
    // A left click on another variant's button activates that variant. On the active one it goes
    // to the previous variant while the preview is on, or stays when there is none. With index 2
    // active and 0 before it, a click on button 2 activates 0; with the preview off it keeps 2.
    int target = i;
    if (i == a && p->view() && p->view()->isPreviewEnabled())
      target = t->previousVariantIndex >= 0 ? t->previousVariantIndex : a;
    p->activatePresetVariant(target);
    // A click on the active button while the preview is off brings it back.
    if (target == a) {
      originalButton->setChecked(false);
      updateVariantButtonsChecked(-1, a);
    }
    return;
  }
  // Only the button whose press started the held view can end it here, so releases of ignored
  // presses have no effect.
  if (i != a && heldIndex == i) endHeldVariant();
}

void PreviewPageToolbar::endHeldVariant() {
  if (heldIndex < 0) return;
  const int held = heldIndex;
  // Cleared before the page restores the settings, so that a focus or hide event arriving
  // meanwhile finds nothing held and returns at once.
  heldIndex = -1;
  if (PreviewPage* p = previewPage()) p->restoreActivePresetVariant();
  VITask* t = task();
  if (held < variantButtons.size()) variantButtons[held]->switchButton->setChecked(false);
  if (t && t->currentVariantIndex >= 0 && t->currentVariantIndex < variantButtons.size())
    variantButtons[t->currentVariantIndex]->switchButton->setChecked(true);
}

void PreviewPageToolbar::onPresetVariantOriginalButtonPressed(QMouseEvent* e) {
  // Other mouse buttons toggle on press and again on release, so the view changes only while the
  // button is down. If Original was already on, holding shows the filtered image instead. Left
  // clicks are handled by the button's own checkable behaviour.
  if (e && e->button() != Qt::LeftButton) originalButton->toggle();
}

void PreviewPageToolbar::onPresetVariantOriginalButtonReleased(QMouseEvent* e) {
  if (e && e->button() != Qt::LeftButton) originalButton->toggle();
}

void PreviewPageToolbar::onPresetVariantRemoveButtonClicked() {
  auto* button = qobject_cast<QToolButton*>(sender());
  PreviewPage* p = previewPage();
  if (!button || !p) return;
  for (int i = 0; i < variantButtons.size(); ++i) {
    if (variantButtons[i]->removeButton != button) continue;
    // The held view ends while its index still matches the list. The removal then changes
    // variantButtons through onPresetVariantRemoved, which is why the loop is left right after it.
    endHeldVariant();
    p->removePresetVariant(i);
    return;
  }
}

void PreviewPageToolbar::onUseAltToggled(bool isEnabled) {
  {
    // The page has already changed its state. Without the blocker the toggled signal would send
    // the same change back to setAutoPreviewDisabled.
    const QSignalBlocker quiet(originalButton);
    originalButton->setChecked(!isEnabled);
  }
  VITask* t = task();
  if (t && t->currentVariantIndex >= 0 && t->currentVariantIndex < variantButtons.size())
    variantButtons[t->currentVariantIndex]->switchButton->setChecked(isEnabled);
}

void PreviewPageToolbar::onStylistStyleChanged() {
  const bool reduced = globalOptions && globalOptions->ColorTheme == 1;
  putSelectionButton->setIcon(icon(reduced ? QStringLiteral("PutSelectionDark.png") : QStringLiteral("PutSelection.png")));
}

void PreviewPageToolbar::onFocusChanged(QWidget*, QWidget* now) {
  if (heldIndex < 0) return;
  // A null widget means that nothing in the application has the focus. isAncestorOf is false for
  // the window itself, hence the separate comparison, and also for widgets in another window, so
  // focus moving to a dialog ends the held view too.
  if (!now || !watchedWindow || (now != watchedWindow && !watchedWindow->isAncestorOf(now))) endHeldVariant();
}

bool PreviewPageToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow && heldIndex >= 0 &&
      (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Close || event->type() == QEvent::Hide))
    endHeldVariant();
  return CommonToolbar::eventFilter(watched, event);
}

void PreviewPageToolbar::updateControlsState() {
  VITask* t = task();
  const bool room = t && t->variantCount < VITask::kMaxVariants;
  // Also disabled while there is no task.
  snapshotButton->setEnabled(room);
  snapshotButton->setToolTip(room ? QStringLiteral("Make a new variant of filtration (press and hold for options)")
                                  : QStringLiteral(
                                        "Maximum number of variants exceeded - remove one or more to make a new variant"));
}

void PreviewPageToolbar::resizeEvent(QResizeEvent* event) {
  CommonToolbar::resizeEvent(event);
  relayoutVariantButtons();
}

void PreviewPageToolbar::hideEvent(QHideEvent* event) {
  // The release may never reach a hidden button, so the held view ends here.
  endHeldVariant();
  CommonToolbar::hideEvent(event);
}

void PreviewPageToolbar::screenDpiChanged(bool flag) {
  DPICapable::screenDpiChanged(flag);
  if (!isHighDpi()) return;
  snapshotButton->setIconSize(QSize(12, 12));
  snapshotButton->setFixedWidth(snapshotButton->width());
  putSelectionButton->setIconSize(QSize(17, 15));
}

// ---- variant buttons

void PreviewPageToolbar::addVariantButton(int index) {
  VITask* t = task();
  // The task must already hold the variant, since the button text is read from it.
  if (!t || index < 0 || index >= t->variantCount) return;
  const int h = originalButton->minimumHeight();
  auto* entry = new VariantButtons;
  entry->container = new QWidget(comparisonButtons);
  entry->container->setFixedHeight(h);
  entry->container->show();
  entry->switchButton = new SquareButton(entry->container);
  entry->switchButton->setText(presetVariantButtonText(t->variants[index], 0));
  entry->switchButton->setFixedHeight(h);
  entry->switchButton->setToolTip(QString::fromLatin1(kSwitchTip));
  entry->switchButton->setCheckable(true);
  entry->switchButton->show();
  connect(entry->switchButton, &SquareButton::mousePressed, this,
          &PreviewPageToolbar::onPresetVariantSwitchButtonPressed);
  connect(entry->switchButton, &SquareButton::mouseReleased, this,
          &PreviewPageToolbar::onPresetVariantSwitchButtonReleased);
  entry->removeButton = new QToolButton(entry->container);
  entry->removeButton->setIcon(icon(QStringLiteral("SnapshotRemoveButton.png")));
  entry->removeButton->setIconSize(QSize(7, 6));
  entry->removeButton->setFixedHeight(h);
  entry->removeButton->setToolTip(QStringLiteral("Click to remove this variant from comparison"));
  entry->removeButton->show();
  connect(entry->removeButton, &QAbstractButton::clicked, this, &PreviewPageToolbar::onPresetVariantRemoveButtonClicked);
  // Inserting at the task's index keeps the two lists aligned; an index past the end is cut to an
  // append.
  variantButtons.insert(std::min<int>(index, variantButtons.size()), entry);
}

void PreviewPageToolbar::rebuildVariantButtons() {
  heldIndex = -1;
  for (int i = variantButtons.size() - 1; i >= 0; --i) {
    // Deleting the container takes both of its buttons along; the record needs its own delete.
    delete variantButtons[i]->container;
    delete variantButtons[i];
  }
  variantButtons.clear();
  VITask* t = task();
  if (!t) return;
  for (int i = 0; i < t->variantCount; ++i) addVariantButton(i);
  updateVariantButtonsChecked(t->previousVariantIndex, t->currentVariantIndex);
}

void PreviewPageToolbar::updateVariantButtonsChecked(int prev, int current) {
  // A negative prev means there is no button to uncheck. The active button loses its tip, because
  // a click on it does not load its variant.
  if (prev >= 0 && prev != current && prev < variantButtons.size()) {
    variantButtons[prev]->switchButton->setToolTip(QString::fromLatin1(kSwitchTip));
    variantButtons[prev]->switchButton->setChecked(false);
  }
  if (current >= 0 && current < variantButtons.size()) {
    variantButtons[current]->switchButton->setToolTip(QString());
    variantButtons[current]->switchButton->setChecked(true);
  }
}

void PreviewPageToolbar::relayoutVariantButtons() {
  VITask* t = task();
  const QFontMetrics metrics(comparisonButtons->font());
  for (int i = 0; i < variantButtons.size(); ++i) {
    // Texts are read again from the task on each layout; a button without a matching variant keeps
    // the text it has.
    const QString text = t && i < t->variantCount ? presetVariantButtonText(t->variants[i], 0)
                                                  : variantButtons[i]->switchButton->text();
    variantButtons[i]->switchButton->setText(text);
    variantButtons[i]->textLength = text.size();
    variantButtons[i]->textWidth = metrics.boundingRect(text).width();
  }
  const int h = comparisonButtons->minimumHeight();
  int x = 0;
  for (int i = 0; i < variantButtons.size(); ++i) {
    VariantButtons* e = variantButtons[i];
    if (i > 0) x += 8;
    e->container->move(x, 0);
    e->switchButton->move(0, 0);
    // The icon counts only when one is set. With no icon and a text 20 pixels wide, the switch
    // button is 36 wide, the remove button starts at 35, so the two overlap by one pixel, and the
    // container is 51 wide. The next container starts 8 pixels further, at 59.
    const int w = e->switchButton->iconSize().width() * (e->switchButton->icon().isNull() ? 0 : 1) + e->textWidth;
    e->switchButton->setFixedWidth(w + 16);
    e->removeButton->setFixedWidth(16);
    e->removeButton->move(w + 15, 0);
    e->container->setFixedSize(w + 31, h);
    e->removeButton->setEnabled(true);
    x += w + 31;
  }
  comparisonButtons->setFixedWidth(x);
  snapshotButton->move(comparisonButtons->x() + x + 8, snapshotButton->y());
  // The last remaining variant cannot be removed. The loop above enables every remove button
  // first, so this one comes back when a second variant is added.
  if (variantButtons.size() == 1) variantButtons[0]->removeButton->setEnabled(false);
}
