#include "ui/widgets/application_stylist.h"

#include <QApplication>
#include <QColor>

#include "ui/dialogs/base_options.h"

ApplicationStylist* applicationStylist = nullptr;

namespace {

void applyThemeToStylist(int32_t colorTheme, DPICapable* scaleSource) {
  if (!applicationStylist) return;
  if (colorTheme == 1)
    applicationStylist->setDarkStyle(scaleSource, 0.2f);
  else
    applicationStylist->setNativeStyle();
}

// Greys of the reduced-brightness look; the same at every level.
QPalette darkPalette() {
  const QColor window(60, 60, 60);
  const QColor field(48, 48, 48);
  const QColor text(220, 220, 220);
  const QColor dimmed(130, 130, 130);
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::Base, field);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ToolTipBase, field);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, QColor(255, 221, 80));
  palette.setColor(QPalette::HighlightedText, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
  palette.setColor(QPalette::Disabled, QPalette::Text, dimmed);
  return palette;
}

}  // namespace

ApplicationStylist::ApplicationStylist(QApplication* application)
    : QObject(application), nativePalette_(QApplication::palette()) {
  applicationStylist = this;
  themeTarget.applyTheme = applyThemeToStylist;
}

ApplicationStylist::~ApplicationStylist() {
  if (applicationStylist == this) {
    applicationStylist = nullptr;
    themeTarget.applyTheme = nullptr;
  }
}

void ApplicationStylist::setDarkStyle(DPICapable*, float level) {
  if (dark_ && level_ == level) return;
  dark_ = true;
  level_ = level;
  applyStyle();
}

void ApplicationStylist::setNativeStyle() {
  if (!dark_) return;
  dark_ = false;
  applyStyle();
}

void ApplicationStylist::applyStyle() {
  QApplication::setPalette(dark_ ? darkPalette() : nativePalette_);
  emit styleApplied();
}
