#pragma once
// The interface's one theme object: the platform look or the
// reduced-brightness look at a level. Every change is followed by
// styleApplied(), which themed widgets connect to their
// onStylistStyleChanged(). Owned by the application object; while it exists
// it is the preferences' theme target.
#include <QObject>
#include <QPalette>

class QApplication;
class DPICapable;

class ApplicationStylist : public QObject {
  Q_OBJECT

 public:
  explicit ApplicationStylist(QApplication* application);
  ~ApplicationStylist() override;

  // Switches to the reduced-brightness look; re-applies when look or level
  // changed. The colours do not depend on the level; the palette stand-in
  // needs no density source.
  void setDarkStyle(DPICapable* scaleSource, float level);
  // Switches to the platform look; re-applies when it changed.
  void setNativeStyle();

  bool isDarkStyle() const { return dark_; }
  float darkLevel() const { return level_; }

 signals:
  void styleApplied();

 private:
  void applyStyle();

  QPalette nativePalette_;
  bool dark_ = false;
  float level_ = 0.0f;
};

// Null while the interface is down.
extern ApplicationStylist* applicationStylist;
