#pragma once
// What the user sees of the editing window, for the programs that drive it
// (the workflow tests and the workflow screenshots): whether the filter
// settings page shows its finished preview, and the selection size caption.
#include <QLabel>
#include <QString>

#include "host/task/vi_preview.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/pages/preview_page.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/viewer_toolbar.h"

namespace shots {

// Whether the filter settings page shows a finished preview of what its view asks.
inline bool previewShown(FiltrationTaskEditorForm& form) {
  auto* page = static_cast<PreviewPage*>(form.page(2));
  PreviewPageView* view = page->view();
  return !page->isPreviewOutdated() && !page->previewObject()->isRunning() && view->drawer &&
         view->drawer->preview && view->drawer->previewRect == view->requestedRect();
}

// The selection size caption of a page's viewer toolbar, "W:.. H:..".
inline QString sizeCaption(CommonEditorPage* page) {
  ViewerToolbar* bar = page ? page->toolbar() : nullptr;
  if (!bar) return QString();
  auto* w = bar->findChild<QLabel*>(QStringLiteral("wLabel"));
  auto* h = bar->findChild<QLabel*>(QStringLiteral("hLabel"));
  if (!w || !h) return QString();
  return w->text() + QLatin1Char(' ') + h->text();
}

}  // namespace shots
