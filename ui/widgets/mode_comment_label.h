#pragma once
// ModeCommentLabel: the note of the beginner side panels saying that the page
// works in beginner mode, with a link that asks for the advanced mode. Its
// form is mode_comment_widget.ui. Interface thread only.
#include <QWidget>

#include "ui_mode_comment_widget.h"

class ModeCommentLabel : public QWidget, public Ui::ModeCommentWidget {
  Q_OBJECT

 public:
  explicit ModeCommentLabel(QWidget* parent);

 signals:
  void switchToAdvancedModeRequested();

 public slots:
  void onStylistStyleChanged();

 protected:
  void showEvent(QShowEvent* e) override;
};
