#pragma once
// The editor page of the noise profile (view index 1, the "Device Noise
// Profile" tab). For now a plain page: its views are profile views whose
// double-click places a 192 x 192 selection; the profile operations, side
// panels and toolbar come with the page's own work. Interface thread only.
#include "ui/editor/common_editor_page.h"

class ProfilePage : public CommonEditorPage {
  Q_OBJECT

 public:
  // The size of the selection a double-click places.
  static constexpr int kPutSelectionSide = 192;

  explicit ProfilePage(QWidget* parent);
  ~ProfilePage() override;

  ZoomView* createZoomView(bool mainView) override;
};
