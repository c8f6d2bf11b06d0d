#pragma once
// The strip above the filter settings page's views: the put-selection
// button, the "Original" button (the unfiltered image), one switch button
// with a small remove button per preset variant, and the new-variant button
// with its menu. A click activates a variant, a press with another mouse
// button shows it only while held, the keys 1 to 9 pick variants by number.
// A held view never outlives the press: it ends when focus leaves the
// window, when the toolbar hides, and before Apply or a preset save (the
// page ends it there). Interface thread only.
#include <QList>

#include "host/task/vi_task.h"
#include "ui/editor/common_toolbar.h"
#include "ui_preview_page_toolbar.h"

class AddPresetVariantMenu;
class PreviewPage;
class QMouseEvent;
class QToolButton;
class SquareButton;

struct VariantButtons {
  QWidget* container = nullptr;
  SquareButton* switchButton = nullptr;
  QToolButton* removeButton = nullptr;
  int textLength = 0;
  int textWidth = 0;
};

class PreviewPageToolbar : public CommonToolbar, public Ui::previewPageToolbar {
  Q_OBJECT

 public:
  explicit PreviewPageToolbar(QWidget* parent);
  ~PreviewPageToolbar() override;

  void connectFormSignals() override;
  void screenDpiChanged(bool flag) override;

  const QList<VariantButtons*>& buttons() const { return variantButtons; }
  AddPresetVariantMenu* variantMenu() const { return newVariantMenu; }
  // The variant shown by a held press, -1 when none.
  int heldVariant() const { return heldIndex; }
  // Ends a held press: the active variant's settings and checked state return.
  void endHeldVariant();

 Q_SIGNALS:
  void putSelectionRequested();

 private Q_SLOTS:
  void onTaskChanged(VITask* oldTask, VITask* newTask);
  void onAfterTaskChanged();
  void onPresetVariantActivated(VITask* task, int prevPresetVariantIdx, int presetVariantIdx);
  void onPresetVariantAdded(VITask* task, int presetVariantIdx);
  void onPresetVariantRemoved(VITask* task, int presetVariantIdx);
  void onPresetVariantShortcutActivated();
  void onAddPresetVariantClicked();
  void onPresetVariantSwitchButtonPressed(QMouseEvent* e);
  void onPresetVariantSwitchButtonReleased(QMouseEvent* e);
  void onPresetVariantOriginalButtonPressed(QMouseEvent* e);
  void onPresetVariantOriginalButtonReleased(QMouseEvent* e);
  void onPresetVariantRemoveButtonClicked();
  void onUseAltToggled(bool isEnabled);
  void onStylistStyleChanged();
  void onFocusChanged(QWidget* old, QWidget* now);

 protected Q_SLOTS:
  void updateControlsState() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PreviewPage* previewPage() const;
  void addVariantButton(int index);
  void rebuildVariantButtons();
  void updateVariantButtonsChecked(int prev, int current);
  void relayoutVariantButtons();
  // The entry whose switch button sent the event, -1 for other senders.
  int senderEntry() const;

  QList<VariantButtons*> variantButtons;
  AddPresetVariantMenu* newVariantMenu = nullptr;
  int heldIndex = -1;
  QWidget* watchedWindow = nullptr;
};
