/*
 * Switches the application between the platform look and a dark look, and hands out the colours,
 * icon names and style sheets that go with them. setNativeStyle() and setDarkStyle() record the
 * choice and meet in apply(), which fills themeColors for the dark look, sets the style sheet and
 * the menu palettes, then emits styleApplied(). The getters read the state at the moment of the
 * call. The constructor installs the proxy style and publishes the object through
 * applicationStylist and the themeTarget hooks; the destructor withdraws these unless a later
 * stylist has replaced it.
 */
#include "ui/widgets/application_stylist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPalette>

#include "engine/filter/engine/color_space.h"
#include "ui/dialogs/base_options.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/alpha_based_disabled_style.h"
#include "ui/widgets/dpi_capable.h"

// Null before a stylist is constructed and after the current one is destroyed, so users have to
// test it.
ApplicationStylist* applicationStylist = nullptr;

namespace {

// Theme 1 is the dark look; any other number gives the platform look, which needs no density
// source because its style sheet is empty.
void applyThemeToStylist(int32_t colorTheme, DPICapable* densitySource) {
  if (!applicationStylist) return;
  if (colorTheme == 1)
    applicationStylist->setDarkStyle(densitySource, 0.2f);
  else
    applicationStylist->setNativeStyle();
}

// The open editing window, so that a theme applied while it is open (the
// preferences' OK) takes the window's density.
DPICapable* openEditorScaleSource() { return dynamic_cast<DPICapable*>(openEditorFormWidget); }

// Red sits in the lowest byte, the order darkenForTheme() unpacks: pack(85, 85, 255) is 0xFF5555.
uint32_t pack(int red, int green, int blue) {
  return static_cast<uint32_t>(red) | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue) << 16;
}

// Solid WindowText brushes: normal for the Active and Inactive groups, dimmed for Disabled.
void setLinkColors(QPalette& palette, const QColor& normal, const QColor& disabled) {
  palette.setBrush(QPalette::Active, QPalette::WindowText, QBrush(normal));
  palette.setBrush(QPalette::Inactive, QPalette::WindowText, QBrush(normal));
  palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled));
}

QColor scaledComponents(const QColor& color, int numerator, int denominator) {
  // Multiplying before dividing matters in whole numbers, as 4 / 5 alone would be 0; a component
  // of 240 becomes 240 * 4 / 5 = 192. The source's alpha is dropped.
  return QColor(color.red() * numerator / denominator, color.green() * numerator / denominator,
                color.blue() * numerator / denominator);
}

}  // namespace

ApplicationStylist::ApplicationStylist(QApplication* application) : QObject(application), application(application) {
  // The application takes ownership of the style. Constructing the stylist applies no look yet;
  // that takes a call of setNativeStyle() or setDarkStyle().
  QApplication::setStyle(new AlphaBasedDisabledStyle);
  applicationStylist = this;
  themeTarget.applyTheme = applyThemeToStylist;
  themeTarget.editorScaleSource = openEditorScaleSource;
}

ApplicationStylist::~ApplicationStylist() {
  // If a later stylist has taken over the global, the hooks serve that one and must stay.
  if (applicationStylist == this) {
    applicationStylist = nullptr;
    themeTarget.applyTheme = nullptr;
    themeTarget.editorScaleSource = nullptr;
  }
}

void ApplicationStylist::setNativeStyle() {
  if (nativeStyle) return;
  nativeStyle = true;
  apply(nullptr);
}

void ApplicationStylist::setDarkStyle(DPICapable* densitySource, float newLevel) {
  // Only the look and the level are compared, so a call that differs just in densitySource
  // rebuilds nothing and emits no signal.
  if (!nativeStyle && level == newLevel) return;
  nativeStyle = false;
  level = newLevel;
  apply(densitySource);
}

void ApplicationStylist::apply(DPICapable* densitySource) {
  // The colours have to be filled first, since applyMenuPalettes() reads them; the signal comes
  // last, so its receivers already find the new look.
  if (!nativeStyle) fillDarkThemeColors();
  if (application) {
    application->setStyleSheet(nativeStyle ? QString() : buildStyleSheet(densitySource));
    applyMenuPalettes();
  }
  emit styleApplied();
}

// The menu bar, its menus and the context menus: the toolkit draws them
// itself here (there is no system menu bar), so in the dark look they take
// a dark palette of their own (the bar on the panels' grey, the menus on the
// dialogs', the entry under the pointer in the pressed buttons' blue); a
// palette leaves the style's own metrics as they are. The platform look
// gives them the application's palette back.
void ApplicationStylist::applyMenuPalettes() {
  if (nativeStyle) {
    QApplication::setPalette(QApplication::palette(), "QMenuBar");
    QApplication::setPalette(QApplication::palette(), "QMenu");
    return;
  }
  const auto menuPalette = [this](const QColor& background) {
    // Starting from the application's palette keeps its values for the roles not set below.
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
      palette.setColor(role, background);
    // The text roles are set group by group because disabled entries take the dimmed colour;
    // setColor() without a group, as used for the other roles, covers all groups.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(QPalette::Active, role, themeColors.textColor);
      palette.setColor(QPalette::Inactive, role, themeColors.textColor);
      palette.setColor(QPalette::Disabled, role, themeColors.disabledTextColor);
    }
    palette.setColor(QPalette::Highlight, QColor(93, 93, 149));
    palette.setColor(QPalette::HighlightedText, themeColors.textColor);
    palette.setColor(QPalette::Light, QColor(112, 112, 112));
    palette.setColor(QPalette::Mid, QColor(112, 112, 112));
    palette.setColor(QPalette::Dark, QColor(48, 48, 48));
    return palette;
  };
  QApplication::setPalette(menuPalette(QColor(89, 89, 89)), "QMenuBar");
  QApplication::setPalette(menuPalette(QColor(72, 72, 72)), "QMenu");
}

// Like most getters below, this derives the platform colour from the caller's palette and takes
// the dark one from themeColors. A caller that stores the result has to ask again after
// styleApplied().
QColor ApplicationStylist::backgroundColor(const QPalette& palette) const {
  return nativeStyle ? averageBrushColor(palette.window()) : themeColors.viewerBackground;
}

QColor ApplicationStylist::lineDarkColor(const QPalette& palette) const {
  return nativeStyle ? palette.dark().color() : themeColors.lineDark;
}

QColor ApplicationStylist::lineLightColor(const QPalette& palette) const {
  return nativeStyle ? palette.light().color() : themeColors.lineLight;
}

void ApplicationStylist::selectionColors(const QPalette& palette, QColor& shade, QColor& mark) const {
  // darker(120) divides the HSV value by 1.2, so 240 becomes 200; lighter(200) doubles it. The
  // mark colour is the same in both looks.
  shade = nativeStyle ? palette.window().color().darker(120) : themeColors.viewerBackground.lighter(200);
  mark = QColor(255, 221, 80);
}

QColor ApplicationStylist::graphBackgroundColor(const QPalette& palette) const {
  return nativeStyle ? averageBrushColor(palette.window()) : QColor(Qt::black);
}

QColor ApplicationStylist::graphTextColor() const { return nativeStyle ? QColor(Qt::black) : themeColors.textColor; }

QColor ApplicationStylist::graphGridColor(const QPalette& palette) const {
  return nativeStyle ? scaledComponents(averageBrushColor(palette.window()), 4, 5) : themeColors.graphGrid;
}

QColor ApplicationStylist::graphCurveColor(const QPalette& palette) const {
  return nativeStyle ? scaledComponents(averageBrushColor(palette.window()), 1, 2) : themeColors.graphCurve;
}

QColor ApplicationStylist::graphCurveColor2(const QPalette& palette) const {
  // In the platform look this equals graphCurveColor(); the two curves differ only in the dark
  // look.
  return nativeStyle ? scaledComponents(averageBrushColor(palette.window()), 1, 2) : themeColors.graphCurve2;
}

// Darkens the luma by 0.78 in the noise analysis's luma/chroma space.
uint32_t ApplicationStylist::darkenForTheme(uint32_t packed) const {
  // The platform look returns the number untouched, including its top byte; the dark path returns
  // that byte as zero.
  if (nativeStyle) return packed;
  float red = static_cast<float>(packed & 0xFF);
  float green = static_cast<float>(packed >> 8 & 0xFF);
  float blue = static_cast<float>(packed >> 16 & 0xFF);
  float y, cr, cb;
  convertRgbToLumaChroma(&red, &green, &blue, &y, &cr, &cb, 1);
  y *= 0.78f;
  convertLumaChromaToRgb(&y, &cr, &cb, &red, &green, &blue, 1);
  // Less luma with the same chroma can take a component below zero. It is clamped because a
  // negative number cast in pack() would set the bits of the bytes above it. Fractions are cut
  // off.
  auto component = [](float v) { return v < 0.0f ? 0 : static_cast<int>(v); };
  return pack(component(red), component(green), component(blue));
}

// The marks are packed numbers with red lowest, not QColor values.
void ApplicationStylist::levelMarkColors(uint32_t& first, uint32_t& second, uint32_t& third) const {
  if (nativeStyle) {
    first = pack(100, 235, 100);
    second = pack(0, 255, 255);
    third = pack(85, 85, 255);
  } else {
    first = pack(77, 180, 77);
    second = pack(0, 210, 210);
    third = pack(62, 62, 232);
  }
}

QString ApplicationStylist::profilePopupButtonIcon() const {
  // The file ending in Light belongs to the dark look.
  return nativeStyle ? QStringLiteral("ProfilePopupButton.png") : QStringLiteral("ProfilePopupButtonLight.png");
}

QString ApplicationStylist::presetPopupButtonIcon() const {
  return nativeStyle ? QStringLiteral("PresetPopupButton.png") : QStringLiteral("PresetPopupButtonLight.png");
}

int ApplicationStylist::toolbarButtonHeight() const { return nativeStyle ? 22 : 23; }

int ApplicationStylist::viewerBackgroundLevel() const {
  return nativeStyle ? 255 : themeColors.viewerBackgroundLevel;
}

void ApplicationStylist::profileSelectionColors(QColor& dim, QColor& bright) const {
  // The same pair serves both looks, so nativeStyle is not asked.
  dim = QColor(0, 110, 110);
  bright = QColor(0, 240, 240);
}

void ApplicationStylist::previewSelectionColors(QColor& dim, QColor& bright) const {
  dim = QColor(110, 110, 0);
  bright = QColor(240, 240, 0);
}

// Changes only the WindowText brushes of the palette passed in; the caller still has to set that
// palette on its widget.
void ApplicationStylist::applyLinkPalette(QPalette& palette) const {
  if (nativeStyle)
    setLinkColors(palette, QColor(0, 0, 128), QColor(118, 116, 108));
  else
    setLinkColors(palette, themeColors.textColor, themeColors.disabledTextColor);
}

void ApplicationStylist::applyHighlightLinkPalette(QPalette& palette) const {
  if (nativeStyle)
    setLinkColors(palette, QColor(64, 0, 200), QColor(112, 128, 160));
  else
    setLinkColors(palette, QColor(255, 255, 112), QColor(150, 150, 80));
}

// Matches applyLinkPalette() in the platform look; in the dark look only the normal colour
// differs, the disabled one is shared.
void ApplicationStylist::applyModeLinkPalette(QPalette& palette) const {
  if (nativeStyle)
    setLinkColors(palette, QColor(0, 0, 128), QColor(118, 116, 108));
  else
    setLinkColors(palette, QColor(0, 200, 255), themeColors.disabledTextColor);
}

void ApplicationStylist::applyFixedButtonWidth(QAbstractButton* button) const {
  if (!button) return;
  if (nativeStyle) {
    // Clears the button's whole style sheet, not just a width set here earlier.
    button->setStyleSheet(QString());
    return;
  }
  // Equal minimum and maximum fix the width, and arg() fills both %1 places. The number is worked
  // out once, so a button whose preferred width changes needs another call.
  button->setStyleSheet(
      QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }").arg(preferredButtonWidth(button)));
}

void ApplicationStylist::applyFileNameLabelStyle(QLabel* label, bool highlighted, bool empty) const {
  if (!label) return;
  QColor color;
  // Highlighted wins over empty when both are set. The chosen colour is written into the label as
  // a fixed value, so the label needs another call after the look changes.
  if (highlighted)
    color = nativeStyle ? QColor(0, 0, 255) : themeColors.fileNameHighlighted;
  else if (empty)
    color = nativeStyle ? QColor(255, 0, 0) : themeColors.fileNameEmpty;
  else
    color = nativeStyle ? QApplication::palette().color(QPalette::WindowText) : themeColors.textColor;
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colorToRgbString(color)));
}

void ApplicationStylist::applyAccentButtonStyle(QWidget* widget) const {
  if (!widget) return;
  // Replaces the widget's own style sheet, alike in both looks. Pressing swaps the light and dark
  // edges and moves the text one pixel right and down; the padding sums stay 4 and 16 pixels, so
  // the button keeps its size.
  widget->setStyleSheet(QStringLiteral(
      "QPushButton {color: white;background-color: rgb(43, 161, 45);border-radius: 0px;border-width: "
      "1px;border-style: solid;border-top-color: rgb(49, 185, 51);border-left-color: rgb(49, 185, "
      "51);border-right-color: rgb(14, 53, 15);border-bottom-color: rgb(14, 53, 15);min-width: 64px;min-height: "
      "16px;max-height: 16px;padding: 2px 8px;}QPushButton:pressed {border-bottom-color: rgb(49, 185, "
      "51);border-right-color: rgb(49, 185, 51);border-left-color: rgb(14, 53, 15);border-top-color: rgb(14, 53, "
      "15);padding: 3px 7px 1px 9px;}"));
}

QString colorToRgbString(const QColor& color) {
  // Alpha is left out, so a translucent colour comes out solid: pure blue gives rgb(0,0,255).
  return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

int colorThemePreference() {
  // The stored option wins even when the stylist currently shows the other look; without options
  // the current look answers, and a missing stylist counts as the platform look, 0.
  if (globalOptions) return globalOptions->ColorTheme;
  return applicationStylist && !applicationStylist->isNativeStyle() ? 1 : 0;
}
