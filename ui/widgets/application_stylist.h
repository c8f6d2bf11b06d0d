#pragma once
// The interface's one theme object. It switches the whole interface between
// the platform look (the native style with no application style sheet) and
// the dark theme (one application style sheet over the native style), holds
// the dark theme's colour table, answers the themed widgets' questions about
// colours, sizes and icon names in the current look, and tells them to
// refresh through styleApplied(), which each connects to its own
// onStylistStyleChanged(). Owned by the application object; interface thread
// only. While it exists it is the preferences' theme target.
#include <QColor>
#include <QObject>
#include <QString>
#include <cstdint>

#include "ui/widgets/theme_colors.h"

class QAbstractButton;
class QApplication;
class QLabel;
class QPalette;
class QTextStream;
class QWidget;
class DPICapable;

class ApplicationStylist : public QObject {
  Q_OBJECT

 public:
  // Installs the disabled-look proxy style on the application; no style
  // sheet is set and no signal is sent.
  explicit ApplicationStylist(QApplication* application);
  ~ApplicationStylist() override;

  // Returns to the platform look; nothing happens when it is on already.
  void setNativeStyle();
  // Enters the dark theme, or re-enters it with another level; nothing
  // happens when it is on at this level. densitySource may be null: icon
  // folders follow the process-wide screen density.
  void setDarkStyle(DPICapable* densitySource, float level);
  // Sets the application style sheet of the current look (empty in the
  // platform look) and emits styleApplied().
  void apply(DPICapable* densitySource);
  // The class palettes of the menu bar and the menus for the current look.
  void applyMenuPalettes();
  bool isNativeStyle() const { return nativeStyle; }

  // The dark theme's colour table and style sheet (application_stylist_sheet.cpp).
  void fillDarkThemeColors();
  const ThemeColors& colors() const { return themeColors; }
  QString buildStyleSheet(DPICapable* densitySource) const;
  void appendDialogRules(QTextStream& out) const;
  void appendGroupBoxRules(QTextStream& out) const;
  void appendTabRules(QTextStream& out) const;
  void appendEditRules(QTextStream& out, DPICapable* densitySource) const;
  void appendLabelRules(QTextStream& out) const;
  void appendCheckBoxRules(QTextStream& out, DPICapable* densitySource) const;
  void appendRadioButtonRules(QTextStream& out, DPICapable* densitySource) const;
  void appendButtonRules(QTextStream& out, DPICapable* densitySource) const;
  void appendContainerRules(QTextStream& out) const;
  void appendSliderRules(QTextStream& out) const;
  void appendProgressBarRules(QTextStream& out) const;
  void appendScrollBarRules(QTextStream& out) const;

  // Colours of the current look. Platform-look answers derive from the
  // caller's palette (its current colour group); the mean Window colour is
  // the mean of a texture brush.
  QColor backgroundColor(const QPalette& palette) const;
  QColor lineDarkColor(const QPalette& palette) const;
  QColor lineLightColor(const QPalette& palette) const;
  void selectionColors(const QPalette& palette, QColor& shade, QColor& mark) const;
  QColor graphBackgroundColor(const QPalette& palette) const;
  QColor graphTextColor() const;
  QColor graphGridColor(const QPalette& palette) const;
  QColor graphCurveColor(const QPalette& palette) const;
  QColor graphCurveColor2(const QPalette& palette) const;
  // Packed colours: red in the lowest byte, then green and blue, top byte 0.
  uint32_t darkenForTheme(uint32_t packed) const;
  void levelMarkColors(uint32_t& first, uint32_t& second, uint32_t& third) const;
  QString profilePopupButtonIcon() const;
  QString presetPopupButtonIcon() const;
  int toolbarButtonHeight() const;
  int viewerBackgroundLevel() const;
  void profileSelectionColors(QColor& dim, QColor& bright) const;
  void previewSelectionColors(QColor& dim, QColor& bright) const;

  // Palettes and small style sheets of single widgets.
  void applyLinkPalette(QPalette& palette) const;
  void applyHighlightLinkPalette(QPalette& palette) const;
  void applyModeLinkPalette(QPalette& palette) const;
  void applyFixedButtonWidth(QAbstractButton* button) const;
  void applyFileNameLabelStyle(QLabel* label, bool highlighted, bool empty) const;
  void applyAccentButtonStyle(QWidget* widget) const;

 signals:
  void styleApplied();

 private:
  ThemeColors themeColors;
  QApplication* application;
  bool nativeStyle = true;
  float level = 0.0f;
};

// Null while the interface is down.
extern ApplicationStylist* applicationStylist;

// "rgb(R,G,B)" in decimal, without blanks; alpha is left out.
QString colorToRgbString(const QColor& color);

// The preferences' ColorTheme (0 the platform look, 1 the dark theme), read
// live; without a preferences record, the stylist's current look.
int colorThemePreference();
