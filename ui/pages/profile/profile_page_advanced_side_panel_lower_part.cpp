/*
 * Builds the controls under the advanced panel and runs the menu of frequency views. The
 * constructor only sets up the form; initViewerModeMenu is a separate, later step, because it
 * reads the owning panel's page. From then on the menu's current action and the page's viewer mode
 * follow each other through signals, while a release on a band icon merely opens the menu. The
 * owner is kept as a plain widget and cast where it is used, so a parent of another class leaves
 * the menu unbuilt.
 */
#include "ui/pages/profile/profile_page_advanced_side_panel_lower_part.h"

#include <QMouseEvent>

#include "engine/runtime/image.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/pages/profile/profile_page_advanced_side_panel.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"

namespace {

// One hook for the whole process, shared by all instances; null means the ordinary popup.
ProfilePageAdvancedSidePanelLowerPart::MenuPopupHook menuPopupHook = nullptr;

const char* const kBandIcons[5] = {"HFImage.png", "MFImage.png", "LFImage.png", "VLFImage.png", "ULFImage.png"};

}  // namespace

ProfilePageAdvancedSidePanelLowerPart::MenuPopupHook ProfilePageAdvancedSidePanelLowerPart::setMenuPopupHook(
    MenuPopupHook hook) {
  // Hands back the previous hook, so a caller can put it back when done.
  return std::exchange(menuPopupHook, hook);
}

ProfilePageAdvancedSidePanelLowerPart::ProfilePageAdvancedSidePanelLowerPart(QWidget* parent)
    : QWidget(parent), DPICapable(this) {
  setupUi(this);
  // The form bounds the equalizer only from above; below this it cannot be edited.
  equalizer->setMinimumHeight(120);
  // Kept apart from Qt's own parent, which changes when a layout moves the widget into another
  // container.
  ownerPanel = parent;
  screenDpiChanged(false);
}

void ProfilePageAdvancedSidePanelLowerPart::screenDpiChanged(bool flag) {
  DPICapable::screenDpiChanged(flag);
  if (!isHighDpi()) return;
  DoubleClickableLabel* labels[5] = {hfImageLabel, mfImageLabel, lfImageLabel, vlfImageLabel, ulfImageLabel};
  for (int i = 0; i < 5; ++i) labels[i]->setPixmap(pixmap(QString::fromLatin1(kBandIcons[i])));
}

// A second call returns at once, so the menu and its connections are made a single time.
void ProfilePageAdvancedSidePanelLowerPart::initViewerModeMenu() {
  auto* panel = qobject_cast<ProfilePageAdvancedSidePanel*>(ownerPanel);
  if (!panel || viewerModeMenu) return;
  viewerModeMenu = new ActionsMenu(this);
  viewerModeMenu->addGroup(0, true);
  viewerModeMenu->addSection(0, 0, tr("Frequency Components"));
  struct Row {
    int code;
    const char* text;
    bool separatorBefore;
  };
  // The codes are the page's viewer modes and also index modeIconNames; the rows stand in menu
  // order, not code order.
  const Row rows[] = {{4, QT_TR_NOOP("Y Channel Frequencies"), false},
                      {5, QT_TR_NOOP("Cr Channel Frequencies"), false},
                      {6, QT_TR_NOOP("Cb Channel Frequencies"), false},
                      {0, QT_TR_NOOP("Normal"), true},
                      {1, QT_TR_NOOP("Profile Assist"), false}};
  for (const Row& r : rows) {
    const QString word = ViewerModeTables::modeIconNames[r.code];
    viewerModeMenu->addAction(nullptr, r.code, tr(r.text), r.separatorBefore, false,
                              word.isEmpty() ? QString() : word + QStringLiteral(".png"), 0, 0, QKeySequence());
  }
  for (DoubleClickableLabel* label : {hfImageLabel, mfImageLabel, lfImageLabel})
    connect(label, &DoubleClickableLabel::released, this, &ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased);
  if (CommonEditorPage* page = panel->page) {
    // The one-argument slot: the two-argument one would take the layout as the group.
    connect(page, &CommonEditorPage::viewerModeChanged, viewerModeMenu, qOverload<int>(&ActionsMenu::setCurrentAction));
    connect(viewerModeMenu, &ActionsMenu::currentChanged, page, qOverload<int>(&CommonEditorPage::setViewerMode));
    // The connections carry only later changes, so the mode the page already has is copied once
    // here.
    viewerModeMenu->setCurrentAction(page->currentViewerMode(), -1);
  }
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this,
            &ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged);
  onStylistStyleChanged();
  for (DoubleClickableLabel* label : {hfImageLabel, mfImageLabel, lfImageLabel}) label->clickable = true;
}

void ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased(QMouseEvent* e) {
  auto* label = qobject_cast<QLabel*>(sender());
  auto* panel = qobject_cast<ProfilePageSimpleSidePanel*>(ownerPanel);
  if (!label || !panel || !viewerModeMenu || !e) return;
  VITask* t = panel->task();
  const Image* frame = t ? t->frame(t->currentFrameIndex) : nullptr;
  // With no frame or no buffers the picture counts as colour; only a loaded grey frame hides the
  // Cr and Cb rows, codes 5 and 6. This is worked out on each release, since the current frame may
  // have changed.
  const bool colour = !frame || !frame->hasBuffers || !frame->grey;
  viewerModeMenu->setActionsVisible({{5, 0}, {6, 0}}, colour);
  viewerModeMenu->setIconsVisibleInMenu(true);
  const QPoint at = label->mapToGlobal(e->localPos().toPoint());
  if (menuPopupHook)
    menuPopupHook(viewerModeMenu, at);
  else
    viewerModeMenu->popup(at);
}

void ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged() {
  const bool dark = globalOptions && globalOptions->ColorTheme == 1;
  resetButton->setIcon(icon(dark ? QStringLiteral("TrashDark.png") : QStringLiteral("Trash.png")));
}
