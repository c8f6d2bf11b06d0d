#pragma once
// Mix-in of widgets and dialogs that load icons for 96 or 192 logical dots
// per inch. It starts fitted for 96 x 96, its scale at the screen density / 96.
class QWidget;

class DPICapable {
 public:
  explicit DPICapable(QWidget* owner);
  virtual ~DPICapable();
  DPICapable(const DPICapable&) = delete;
  DPICapable& operator=(const DPICapable&) = delete;

  // True when the screen's density is above 120 dots per inch: a main
  // screen of scale factor exactly 2. Determined once per process.
  static bool isHighDpi();

  QWidget* dpiOwner() const { return owner_; }
  int dpiX() const { return dpiX_; }
  int dpiY() const { return dpiY_; }
  double dpiScale() const { return scale_; }

 protected:
  QWidget* owner_;
  int dpiX_ = 96;
  int dpiY_ = 96;
  double scale_ = 1.0;
};
