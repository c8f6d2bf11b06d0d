#pragma once
// VerticalScrollPanel: one side-panel scroll area between two flat arrow
// buttons. The area shows no scroll bars; a held button steps it by 20
// pixels every 70 ms. Which button is enabled is the owner's business (it
// follows the area's scrollAvailabilityMayBeChanged()); the strip keeps only
// its side margins in step with the colour theme. Interface thread only.
#include <QWidget>

#include "ui_vertical_scroll_panel.h"

class VerticalScrollPanel : public QWidget, public Ui::verticalScrollPanel {
  Q_OBJECT

 public:
  explicit VerticalScrollPanel(QWidget* parent);

 public Q_SLOTS:
  void onStylistStyleChanged();
};
