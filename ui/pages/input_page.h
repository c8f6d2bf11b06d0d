#pragma once
// The editor page of the input image (view index 0). The editing window
// builds it with its form and removes it at once: the source frame comes
// from the host, not from a page.
#include "ui/editor/common_editor_page.h"

class InputPage : public CommonEditorPage {
  Q_OBJECT

 public:
  explicit InputPage(QWidget* parent);
  ~InputPage() override;
};
