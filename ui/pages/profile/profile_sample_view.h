#pragma once
// The image view of the profile viewer's noise sample: a stand-alone view
// (no dependent views) that the viewer's form can create with its parent.
#include "ui/viewer/zoom_view.h"

class ProfileSampleView : public ZoomView {
 public:
  explicit ProfileSampleView(QWidget* parent) : ZoomView(parent, true) {}
};
