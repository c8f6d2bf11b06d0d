#pragma once
// The bottom of the advanced profile panel's group: the profile's
// statistics (quality, main-sample and selection levels, five frequency
// gauges whose high, medium and low icons open a menu of the page's
// frequency views) and the fine-tuning row (equalizer, tune, channel, undo
// and reset buttons). It builds its controls, the menu and the icons; the
// advanced panel fills and connects them. Interface thread only.
#include <QWidget>

#include "ui/widgets/dpi_capable.h"
#include "ui_profile_page_advanced_side_panel_lower_part.h"

class ActionsMenu;
class QMouseEvent;

class ProfilePageAdvancedSidePanelLowerPart : public QWidget,
                                              public Ui::profilePageAdvancedSidePanelLowerPart,
                                              public DPICapable {
  Q_OBJECT

 public:
  explicit ProfilePageAdvancedSidePanelLowerPart(QWidget* parent);

  void initViewerModeMenu();
  void screenDpiChanged(bool flag) override;

  // Replaces the menu's non-blocking popup (tests, screenshots).
  using MenuPopupHook = void (*)(ActionsMenu* menu, const QPoint& globalPos);
  static MenuPopupHook setMenuPopupHook(MenuPopupHook hook);

  ActionsMenu* viewerModeMenu = nullptr;
  QWidget* ownerPanel = nullptr;

 private Q_SLOTS:
  void onIconLabelReleased(QMouseEvent* e);
  void onStylistStyleChanged();
};
