#pragma once
// The editor page of the output image (view index 3). The editing window
// builds it with its form and removes it at once: the filtered frame goes
// back to the host, not to a page.
#include "ui/editor/common_editor_page.h"

class OutputPage : public CommonEditorPage {
  Q_OBJECT

 public:
  explicit OutputPage(QWidget* parent);
  ~OutputPage() override;
};
