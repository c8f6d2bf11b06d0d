/*
 * Looks up the editor window and its task through the page on each call instead of storing them,
 * and gives derived panels empty handlers to override.
 */
#include "ui/editor/common_side_panel.h"

#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_editor_page.h"

CommonSidePanel::CommonSidePanel(QWidget* parent) : QWidget(parent), DPICapable(this) {}
CommonSidePanel::~CommonSidePanel() = default;

BaseFiltrationTaskEditorForm* CommonSidePanel::form() const { return page ? page->form() : nullptr; }
VITask* CommonSidePanel::task() const { return form() ? form()->task() : nullptr; }

void CommonSidePanel::onTaskChanged(VITask*, VITask*) {}
void CommonSidePanel::onAfterTaskChanged() {}
void CommonSidePanel::updateControlsState() {}

// Call it once, after page is set and has its window: without a window nothing gets connected, and
// a second call would make each handler run twice per signal.
void CommonSidePanel::connectFormSignals() {
  BaseFiltrationTaskEditorForm* window = form();
  if (!window) return;
  connect(window, &BaseFiltrationTaskEditorForm::controlsStateChanged, this, &CommonSidePanel::updateControlsState);
  connect(window, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonSidePanel::onTaskChanged);
  connect(window, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &CommonSidePanel::onAfterTaskChanged);
}
