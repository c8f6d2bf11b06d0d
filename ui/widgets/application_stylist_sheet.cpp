// The dark theme: its colour table and the application style sheet, rule by
// rule in the order the parser sees them. Several rules are kept exactly as
// the product has always written them, oddities included ("color: 0;",
// "::!pressed", "QProgressBar:chunk", single-colon scroll-bar arrows); the
// parser accepts them.
#include <QTextStream>
#include <initializer_list>
#include <utility>

#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable.h"

namespace {

// QString::arg() puts the one number into all three places of %1, so greyText(72) gives
// "rgb(72,72,72)", the same form that colorToRgbString() makes from a QColor.
QString greyText(int level) { return QStringLiteral("rgb(%1,%1,%1)").arg(level); }

// Writes exactly what it is given: rule(out, "QSizeGrip", "width: 16px;") becomes "QSizeGrip
// {width: 16px;}". No semicolon is added between or after declarations, so callers must put in
// every one themselves.
void rule(QTextStream& out, const char* selector, const QString& declarations) {
  out << selector << " {" << declarations << "}";
}

// The parameter is unnamed because it is not used; the answer depends only on isHighDpi(), so a
// null source is fine. Both paths end in a slash, which image() relies on since it joins folder
// and file as they are.
QString iconFolder(DPICapable*) {
  return DPICapable::isHighDpi() ? QStringLiteral(":/icons/large/") : QStringLiteral(":/icons/small/");
}

// Returns a complete declaration with its semicolon, so the result can be the whole body of a
// rule.
QString image(const QString& folder, const char* file) {
  return QStringLiteral("image: url(") + folder + QLatin1String(file) + QStringLiteral(");");
}

// Rules that each show one icon of the folder.
void imageRules(QTextStream& out, const QString& folder, std::initializer_list<std::pair<const char*, const char*>> rules) {
  // Writes the pairs in list order. That order is part of the look: where two selectors match with
  // equal specificity, the later rule wins.
  for (const auto& [selector, file] : rules) rule(out, selector, image(folder, file));
}

// Runs from top to bottom, in coordinates from 0 to 1 relative to the painted area. The value has
// no closing semicolon, so whatever is appended to it must begin with one.
QString gradient(const QString& top, const QString& bottom) {
  return QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 ") + top + QStringLiteral(", stop: 1 ") +
         bottom + QStringLiteral(")");
}

}  // namespace

// Must have run before buildStyleSheet(), which reads the table and fills in nothing that is
// absent. Strings go into the rules as they are, while QColor entries serve code that needs a real
// colour. Some entries are copied from earlier ones, so those assignments have to stay below their
// sources.
void ApplicationStylist::fillDarkThemeColors() {
  ThemeColors& t = themeColors;
  t.dialogBackground = greyText(72);
  // The same grey as panelBackground on the next line, held here as a bare number. Change the two
  // together if the viewer is to keep matching the panels.
  t.viewerBackgroundLevel = 89;
  t.panelBackground = greyText(89);
  t.textColor = QColor(233, 233, 233);
  // Derived from the colour just set, giving "rgb(233,233,233)", so the text in the style sheet
  // and the text drawn with the QColor cannot drift apart.
  t.textColorName = colorToRgbString(t.textColor);
  t.disabledTextColor = QColor(155, 155, 155);
  t.disabledTextColorName = colorToRgbString(t.disabledTextColor);
  t.comboButtonTop = greyText(112);
  t.comboButtonBottom = greyText(96);
  t.frameBorder = greyText(48);
  t.boxBorder = greyText(112);
  t.tabBorder = greyText(115);
  t.inactiveTabText = greyText(170);
  t.inactiveTabBackground = greyText(72);
  t.disabledTabText = greyText(100);
  t.editBackground = greyText(58);
  t.listSelectionBackground = greyText(155);
  t.disabledButtonText = greyText(158);
  // Light and dark edges make the relief. A raised button has 70 on the left and top and 53 on the
  // right and bottom; a pressed one uses the same two greys with the sides exchanged, so it looks
  // sunken.
  t.buttonBorderLight = greyText(70);
  t.buttonBorderDark = greyText(53);
  t.pressedBorderDark = greyText(53);
  t.pressedBorderLight = greyText(70);
  t.buttonTop = greyText(120);
  t.buttonBottom = greyText(98);
  // The blue channel is raised well above the other two (176 against 110), so pressed and checked
  // buttons stand out by hue from the raised greys 120 to 98.
  t.pressedButtonTop = colorToRgbString(QColor(110, 110, 176));
  t.pressedButtonBottom = colorToRgbString(QColor(93, 93, 149));
  // A copy, so it must come after inactiveTabBackground is set; the area behind the tabs then has
  // the same grey 72 as the unselected tabs.
  t.tabsAreaBackground = t.inactiveTabBackground;
  t.sliderBorder = greyText(57);
  t.sliderGroove = greyText(115);
  t.sliderHandle = greyText(155);
  t.disabledSliderBorder = greyText(67);
  // On a panel the groove of a disabled slider has the same fill as its surroundings, so only its
  // border still shows.
  t.disabledSliderGroove = t.panelBackground;
  t.disabledSliderHandle = greyText(115);
  t.progressBackground = greyText(66);
  t.progressBorder = greyText(44);
  t.progressChunkTop = greyText(157);
  t.progressChunkBottom = greyText(93);
  t.scrollBarBackground = greyText(58);
  t.scrollHandleBorder = greyText(72);
  // The page area goes from dark to lighter (51 to 66) while the handle goes from light to darker
  // (139 to 107). The opposite directions make the handle look raised out of a hollow track.
  t.scrollPageStart = greyText(51);
  t.scrollPageEnd = greyText(66);
  t.scrollHandleStart = greyText(139);
  t.scrollHandleEnd = greyText(107);
  t.percentLabelBackground = greyText(62);
  t.cornerBackground = t.panelBackground;
  t.flatPanelTitleBackground = greyText(110);
  // The entries from here on are QColor values that none of the rule writers below reads; changing
  // them leaves the style sheet text as it was.
  t.viewerBackground = QColor(58, 58, 58);
  t.lineDark = QColor(48, 48, 48);
  t.lineLight = QColor(106, 106, 106);
  t.fileNameHighlighted = QColor(128, 128, 255);
  t.fileNameEmpty = QColor(255, 128, 128);
  t.graphGrid = QColor(150, 150, 150);
  t.graphCurve = QColor(112, 112, 112);
  // Follows textColor, so it has to be assigned after it; a new text colour also changes this
  // curve.
  t.graphCurve2 = t.textColor;
}

// Only builds and returns the text; installing it is left to the caller. The order of the calls
// matters because a later rule overrides an earlier one of equal specificity. densitySource is
// merely handed on to the methods that show icons.
QString ApplicationStylist::buildStyleSheet(DPICapable* densitySource) const {
  const ThemeColors& t = themeColors;
  QString sheet;
  QTextStream out(&sheet, QIODevice::ReadWrite);
  appendDialogRules(out);
  appendGroupBoxRules(out);
  appendTabRules(out);
  appendEditRules(out, densitySource);
  appendLabelRules(out);
  appendCheckBoxRules(out, densitySource);
  appendRadioButtonRules(out, densitySource);
  appendButtonRules(out, densitySource);
  appendContainerRules(out);
  appendSliderRules(out);
  rule(out, "EqualizerWidget", "border: 1px inset " + t.frameBorder + ";");
  // Matches by object name as well as by class, so the frame loses this border if its objectName
  // is changed.
  rule(out, "QFrame#ProfileSampleViewFrame", "border: 1px solid " + t.boxBorder + ";");
  appendProgressBarRules(out);
  appendScrollBarRules(out);
  rule(out, "QAbstractScrollArea::corner", "background: " + t.cornerBackground + ";");
  // The file dialogs (the toolkit's own): their lists of files and places and
  // the headers of the detail view in the look of the other fields (after
  // the look's own rules, which keep their order).
  rule(out, "QFileDialog QAbstractItemView",
       "color: " + t.textColorName + ";background: " + t.editBackground + ";border: 1px inset " + t.frameBorder +
           ";selection-background-color: " + t.listSelectionBackground + ";selection-color: " + t.textColorName +
           ";");
  // Each header section draws only its right and bottom edge. With full borders, neighbouring
  // sections would show a double line where they meet.
  rule(out, "QFileDialog QHeaderView::section",
       "color: " + t.textColorName + ";background: " + t.panelBackground + ";border: none;border-right: 1px solid " +
           t.frameBorder + ";border-bottom: 1px solid " + t.frameBorder + ";padding: 1px 4px;");
  // Completes the stream's output before the string is returned, since the stream object itself is
  // destroyed only after the return value has been made.
  out.flush();
  return sheet;
}

void ApplicationStylist::appendDialogRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  rule(out, "QDialog", "background: " + t.dialogBackground + ";");
  // The attribute values are QFrame's numbers: 32 is Raised and 2 is Panel. Raised panels inside
  // dialogs are thus found without naming them. Such a match is made when the widget is polished,
  // so changing the frame properties later does not by itself restyle it.
  rule(out, "QDialog QFrame[frameShadow=\"32\"][frameShape=\"2\"]",
       "background: " + t.panelBackground + ";border: 1px outset " + t.frameBorder + ";");
  rule(out, "QFrame#navigatorFrame", "background: " + t.panelBackground + ";border: 1px outset " + t.frameBorder + ";");
}

void ApplicationStylist::appendGroupBoxRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  // The 18-pixel top margin leaves a strip above the border for the title, and the padding keeps
  // the contents clear of the upper edge.
  rule(out, "QGroupBox",
       "background: " + t.panelBackground + ";border: 1px solid " + t.boxBorder +
           ";padding-top: 10px;margin-top: 18px;border-radius: 5px;");
  rule(out, "QGroupBox:enabled", "color: " + t.textColorName + ";");
  rule(out, "QGroupBox:disabled", "color: " + t.disabledTextColorName + ";");
  // Positions the title relative to the margin area instead of the bordered box, centred and moved
  // 9 pixels down. Within the 18-pixel margin this places it about across the upper border, so
  // change both numbers together.
  rule(out, "QGroupBox::title", "subcontrol-origin: margin;subcontrol-position: top center;top: 9px;");
  rule(out, "FlatGroupBox", "color: " + t.textColorName + ";");
}

// All selectors here carry :top, so tab bars on the other three sides get no rules from this
// method.
void ApplicationStylist::appendTabRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  rule(out, "QTabWidget::pane:top",
       "background: " + t.panelBackground + ";border: 1px solid " + t.tabBorder + ";min-width: 8ex;");
  // Moves the pane up one pixel, under the lower edge of the tabs. The selected tab has no bottom
  // border and the same background as the pane, so the two appear to be one surface.
  rule(out, "QTabWidget::pane:top", "top: -1px;");
  // Has the same specificity as the two pane rules above and takes effect by coming after them; it
  // has to stay below.
  rule(out, "CheckableTabsWidget::pane:top", "border: 0;top: 0;");
  rule(out, "QTabBar::tab:top", "padding: 2px 6px;");
  rule(out, "QTabBar::tab:top:selected",
       "background: " + t.panelBackground + ";color: " + t.textColorName + ";border: 1px solid " + t.tabBorder +
           ";border-bottom-width: 0px;");
  // The one-pixel top margin makes unselected tabs a little lower than the selected one. Their
  // bottom border has the pane's border colour, so the line under the tabs breaks only at the
  // selected tab.
  rule(out, "QTabBar::tab:top:!selected",
       "background: " + t.inactiveTabBackground + ";color: " + t.inactiveTabText + "; border: 1px solid " +
           t.panelBackground + ";border-bottom-color: " + t.tabBorder + ";margin-top: 1px;");
  // Leaves out the left border where another tab precedes, so two adjacent tabs share one line.
  // The additional :!first state makes this rule stronger than the one before it.
  rule(out, "QTabBar::tab:top:!selected:!first", "border-left-width: 0px;");
  // Must follow the :!selected rule. A disabled unselected tab matches both with two states each,
  // so the later rule decides and the text becomes 100 instead of 170.
  rule(out, "QTabBar::tab:top:!enabled", "color: " + t.disabledTabText + ";");
}

void ApplicationStylist::appendEditRules(QTextStream& out, DPICapable* densitySource) const {
  const ThemeColors& t = themeColors;
  const QString icons = iconFolder(densitySource);
  rule(out, "QLineEdit",
       "color: " + t.textColorName + ";background: " + t.editBackground + ";border: 1px inset " + t.frameBorder + ";");
  // Changes only the text colour; background and border still come from the plain QLineEdit rule,
  // because matching rules are merged property by property.
  rule(out, "QLineEdit:!enabled", "color: " + t.disabledTextColorName + ";");
  rule(out, "QPlainTextEdit, QTextEdit",
       "color: " + t.textColorName + ";background: " + t.editBackground + ";border: 1px inset " + t.frameBorder + ";");
  // The attribute makes this stronger than the plain QTextEdit rule, but it replaces just the
  // background. Read-only text keeps its border and text colour and shows what lies behind it.
  rule(out, "QTextEdit[readOnly=\"true\"]", "background: transparent;");
  rule(out, "QWidget#fileNameFrame", "border: 1px inset " + t.frameBorder + ";");
  rule(out, "QComboBox",
       "border: 1px solid " + t.frameBorder + ";border-radius: 3px;padding-left: 3px;padding-right: 3px;");
  rule(out, "QComboBox:enabled", "background: " + t.editBackground + ";color: " + t.textColorName + ";");
  rule(out, "QComboBox:disabled", "background: " + t.inactiveTabBackground + ";color: " + t.disabledTextColorName + ";");
  // Once a combo box has its own border and background, its parts need rules as well. The button
  // sits inside the border, 15 pixels wide, and only its left edge is drawn, as a divider from the
  // text.
  rule(out, "QComboBox::drop-down",
       "subcontrol-origin: padding;subcontrol-position: top right;width: 15px;background: " +
           gradient(t.comboButtonTop, t.comboButtonBottom) + ";border-left-width: 1px;border-left-color: " +
           t.frameBorder + ";border-left-style: solid;border-radius: 0;");
  rule(out, "QComboBox::down-arrow", "width: 9px;height: 5px;");
  rule(out, "QComboBox::down-arrow:enabled", image(icons, "ComboBoxPopupButton.png"));
  rule(out, "QComboBox::down-arrow:!enabled", image(icons, "ComboBoxPopupButtonDisabled.png"));
  // This is the popup list. Its minimum height of 36 pixels holds two of the 18-pixel items set by
  // the next rule.
  rule(out, "QComboBox QListView",
       "color: " + t.textColorName + ";border: 1px solid " + t.boxBorder + ";background: " + t.editBackground +
           ";selection-background-color: " + t.listSelectionBackground +
           ";border-radius: 0;min-width: 60px;min-height: 36px;");
  rule(out, "QComboBox QListView::item", "min-height: 18px;");
  rule(out, "QComboBox QListView::item:selected", "background: " + t.listSelectionBackground + ";outline: none;");
  rule(out, "QSpinBox",
       "color: " + t.textColorName + ";background: " + t.editBackground + ";border: 1px inset " + t.frameBorder + ";");
  // Both buttons are 10 pixels wide and placed inside the border; the two rules that follow put
  // them in opposite corners, one above the other.
  rule(out, "QSpinBox::up-button, QSpinBox::down-button", "width: 10px;subcontrol-origin: padding;border-width: 1px;");
  rule(out, "QSpinBox::up-button", "subcontrol-position: top right;");
  rule(out, "QSpinBox::down-button", "subcontrol-position: bottom right;");
  rule(out, "QSpinBox::up-arrow, QSpinBox::down-arrow", "width: 6px;height: 8px;");
  imageRules(out, icons,
             {{"QSpinBox::up-arrow", "SpinDarkUp.png"},
              {"QSpinBox::up-arrow:hover", "SpinDarkUpPressed.png"},
              {"QSpinBox::down-arrow", "SpinDarkDown.png"},
              {"QSpinBox::down-arrow:hover", "SpinDarkDownPressed.png"}});
}

void ApplicationStylist::appendLabelRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  // Used for both the enabled and the disabled state of the title labels, so the title bar keeps
  // its background when the group is switched off and only the text colour changes.
  const QString title = "background: " + t.flatPanelTitleBackground + ";";
  rule(out, "QLabel:enabled", "color: " + t.textColorName + ";");
  rule(out, "QMenu QLabel:enabled", "color: 0;");
  // The > restricts the match to direct children of the group box, so a label of the same name
  // deeper inside is not affected.
  rule(out, "FlatPanelGroupBox > QLabel#groupBoxTitle:enabled", title);
  rule(out, "FlatPanelGroupBox > QLabel#groupBoxTitle:!enabled", title);
  rule(out, "FlatPanelGroupBox > QLabel#groupBoxEnableLabel:enabled", title);
  rule(out, "FlatPanelGroupBox > QLabel#groupBoxEnableLabel:!enabled", title);
  rule(out, "QLabel:!enabled", "color: " + t.disabledTextColorName + ";");
  rule(out, "PercentLabel:enabled", "background: " + t.percentLabelBackground + ";");
  rule(out, "PercentLabel:!enabled",
       "color: " + t.disabledTextColorName + ";background: " + t.percentLabelBackground + ";");
  // The counterpart of the raised panel in appendDialogRules(): 48 is QFrame's Sunken, hence the
  // inset border. QLabel derives from QFrame, so labels with this frame match too, and not only in
  // dialogs.
  rule(out, "QFrame[frameShadow=\"48\"][frameShape=\"2\"]", "border: 1px inset " + t.frameBorder + ";");
}

void ApplicationStylist::appendCheckBoxRules(QTextStream& out, DPICapable* densitySource) const {
  const ThemeColors& t = themeColors;
  const QString icons = iconFolder(densitySource);
  const QString title = "background: " + t.flatPanelTitleBackground + ";";
  rule(out, "QCheckBox", "background: transparent;");
  rule(out, "QCheckBox:enabled", "color: " + t.textColorName + ";");
  rule(out, "QCheckBox:!enabled", "color: " + t.disabledTextColorName + ";");
  rule(out, "FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:enabled", title);
  rule(out, "FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:!enabled", title);
  // The width is fixed, while the height in em grows with the font and so keeps the indicator in
  // proportion to the line of text.
  rule(out, "QCheckBox::indicator", "width: 14px;height: 1.25em;");
  // The order decides which picture shows. A box pressed under the pointer matches :hover and
  // :pressed, each with two states, so the later :pressed rule wins. Likewise :disabled has to
  // stay after :hover. The plain state may come first because its single state is weaker.
  imageRules(out, icons,
             {{"QCheckBox::indicator:unchecked", "CheckBoxUnchecked.png"},
              {"QCheckBox::indicator:unchecked:hover", "CheckBoxUncheckedHover.png"},
              {"QCheckBox::indicator:unchecked:disabled", "CheckBoxUncheckedDisabled.png"},
              {"QCheckBox::indicator:unchecked:pressed", "CheckBoxUncheckedPressed.png"},
              {"QCheckBox::indicator:checked", "CheckBoxChecked.png"},
              {"QCheckBox::indicator:checked:hover", "CheckBoxCheckedHover.png"},
              {"QCheckBox::indicator:checked:disabled", "CheckBoxCheckedDisabled.png"},
              {"QCheckBox::indicator:checked:pressed", "CheckBoxCheckedPressed.png"}});
}

void ApplicationStylist::appendRadioButtonRules(QTextStream& out, DPICapable* densitySource) const {
  const ThemeColors& t = themeColors;
  const QString icons = iconFolder(densitySource);
  rule(out, "QRadioButton", "color: " + t.textColorName + ";");
  rule(out, "QRadioButton::indicator", "width: 14px;height: 1.25em;");
  // Unlike the check box rules, these exclude one another through :enabled, :disabled and :!hover,
  // so their order hardly matters. Only :pressed overlaps :enabled:hover, and its extra state
  // makes it stronger. With the pointer dragged off while pressed, the normal picture returns.
  imageRules(out, icons,
             {{"QRadioButton::indicator:unchecked:disabled", "RadioButtonUncheckedDisabled.png"},
              {"QRadioButton::indicator:unchecked:enabled:!hover", "RadioButtonUnchecked.png"},
              {"QRadioButton::indicator:unchecked:enabled:hover", "RadioButtonUncheckedHover.png"},
              {"QRadioButton::indicator:unchecked:enabled:hover:pressed", "RadioButtonUncheckedPressed.png"},
              {"QRadioButton::indicator:checked:disabled", "RadioButtonCheckedDisabled.png"},
              {"QRadioButton::indicator:checked:enabled:!hover", "RadioButtonChecked.png"},
              {"QRadioButton::indicator:checked:enabled:hover", "RadioButtonCheckedHover.png"},
              {"QRadioButton::indicator:checked:enabled:hover:pressed", "RadioButtonCheckedPressed.png"}});
}

void ApplicationStylist::appendButtonRules(QTextStream& out, DPICapable* densitySource) const {
  const ThemeColors& t = themeColors;
  const QString icons = iconFolder(densitySource);
  // Begins and ends with a semicolon, so it can directly follow an unterminated value and be
  // followed by further declarations. It sets colours only; width and line style come from the
  // "border: 1px solid" of each button's base rule.
  const QString pressedBorders = ";border-left-color: " + t.pressedBorderDark + ";border-top-color: " +
                                 t.pressedBorderDark + ";border-right-color: " + t.pressedBorderLight +
                                 ";border-bottom-color: " + t.pressedBorderLight + ";";
  const QString raisedBorders = ";border-left-color: " + t.buttonBorderLight + ";border-top-color: " +
                                t.buttonBorderLight + ";border-right-color: " + t.buttonBorderDark +
                                ";border-bottom-color: " + t.buttonBorderDark + ";";
  // This and raised end with the gradient and no semicolon. Anything appended must start with one,
  // as pressedBorders and raisedBorders do.
  const QString pressed = "background:  " + gradient(t.pressedButtonTop, t.pressedButtonBottom);
  const QString raised = "background:  " + gradient(t.buttonTop, t.buttonBottom);
  // The border is given without a colour here; the state rules below supply a colour for each
  // side.
  rule(out, "QToolButton", "color: " + t.textColorName + ";border: 1px solid;border-radius: 2px;");
  rule(out, "QToolButton:pressed, QToolButton:checked",
       pressed + ";padding: 0px;border-left-color: " + t.pressedBorderDark + ";border-top-color: " +
           t.pressedBorderDark + ";border-right-color: " + t.pressedBorderLight + ";border-bottom-color: " +
           t.pressedBorderLight + ";");
  // These two reset buttons stay flat until the pointer is over them. The object name makes this
  // stronger than the general :!pressed:!checked selector in the next rule, which would otherwise
  // draw them raised.
  rule(out, "QToolButton#resetGroup:!pressed:!hover, QToolButton#resetSetting:!pressed:!hover",
       "border: 0;background: transparent;");
  // The two named selectors with :hover bring the raised look back for the reset buttons, which
  // the rule above has made flat.
  rule(out,
       "QToolButton:!pressed:!checked, QToolButton#resetGroup:!pressed:hover, "
       "QToolButton#resetSetting:!pressed:hover",
       raised + raisedBorders);
  rule(out, "QToolButton:!enabled", "color: " + t.disabledButtonText + ";");
  rule(out, "QToolButton::menu-indicator",
       "subcontrol-origin: content;subcontrol-position: bottom right;width: 7px;height: 5px;");
  rule(out, "QToolButton::menu-indicator:enabled", image(icons, "PopupDropdownArrowWhite.png"));
  rule(out, "QToolButton::menu-indicator:!enabled", image(icons, "PopupDropdownArrowWhiteDisabled.png"));
  rule(out, "SquareButton", "color: " + t.textColorName + ";border: 1px solid;border-radius: 3px;");
  rule(out, "SquareButton:!enabled", "color: " + t.disabledButtonText + ";");
  rule(out, "SquareButton:pressed, SquareButton:checked", pressed + pressedBorders);
  // The exact complement of the :pressed, :checked selector above: every state gets either the
  // sunken or the raised look, and never both.
  rule(out, "SquareButton:!pressed:!checked", raised + raisedBorders);
  // The leading dot matches QPushButton itself and not classes derived from it. The height is
  // fixed: 16 for the contents, 2 + 2 padding and 1 + 1 border make 22 pixels.
  rule(out, ".QPushButton",
       "border: 1px solid;border-radius: 3px;min-width: 64px;min-height: 16px;max-height: 16px;padding: 2px 8px;");
  rule(out, ".QPushButton:enabled", "color: " + t.textColorName + ";");
  rule(out, ".QPushButton:!enabled", "color: " + t.disabledButtonText + ";");
  // Shifts the caption while the button is down. The normal padding is equal on opposite sides;
  // here the top and left have 2 pixels and the others 0, which moves the centre one pixel down
  // and to the right.
  rule(out, ".QPushButton:pressed", pressed + pressedBorders + "padding: 2px 0px 0px 2px;");
  rule(out, ".QPushButton:!pressed", raised + raisedBorders);
  // Has no leading dot, so derived button classes get the black frame too. Its three states
  // outweigh .QPushButton:!pressed, so all four relief colours are replaced while the gradient
  // remains.
  rule(out, "QPushButton:default:enabled:!pressed", "border: 1px solid black;");
  rule(out, "FiltrationTaskEditorForm .QPushButton",
       "margin-left: 4px;margin-top: 8px;margin-bottom: 8px;margin-right: 6px;");
  rule(out, "QAbstractButton#navigateButton", "min-width: 20px; max-width: 20px;padding: 0px;");
  rule(out, "QAbstractButton#navigateButton::!pressed", "background: transparent;border: none;border-radius: 0px;");
  // The declarations fit together only in this order: pressedBorders closes the radius and ends
  // with a semicolon, then raised opens the background. The button thus gets sunken edges over the
  // grey gradient instead of the bluish one.
  rule(out, "QAbstractButton#navigateButton:pressed",
       "border: 1px solid;border-radius: 3px" + pressedBorders + raised + ";padding: 1px 0px 0px 1px;");
}

// Nearly all of these areas are found by object name alone. Renaming such a widget compiles
// without complaint but silently takes its background or border away.
void ApplicationStylist::appendContainerRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  rule(out, "QWidget#editorWidget", "background: solid " + t.panelBackground + ";");
  rule(out, "QWidget#sidePanelContainerWidget", "background: solid " + t.panelBackground + ";");
  rule(out, "QWidget#tabsWidget", "background: solid " + t.tabsAreaBackground + ";");
  rule(out, "QWidget#toolbarContainerWidget", "background: solid " + t.panelBackground + ";");
  rule(out, "QWidget#topLine", "border: none;");
  rule(out, "QWidget#viewerToolbarWidget",
       "background: solid " + t.panelBackground + ";border: 1px solid " + t.boxBorder + ";");
  rule(out, "QWidget#bodyWidget", "background: solid " + t.panelBackground + ";");
  rule(out, "QFrame#viewerFrame", "border: none; ");
  // The size grip has no large twin; the loader enlarges the small one where needed.
  rule(out, "QSizeGrip", "image: url(:/icons/small/SizeGrip.png);width: 16px;height: 16px;");
}

void ApplicationStylist::appendSliderRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  // Only horizontal sliders are covered in this method. The 8-pixel margin above and below the
  // groove leaves room for the handle, which is taller than the groove.
  rule(out, "QSlider::groove:horizontal",
       "border: 1px inset " + t.sliderBorder + ";height: 8px;background: " + t.sliderGroove + ";margin: 8px 0;");
  // Removes the space above the groove for this one named slider; the lower margin of 8 pixels
  // stays.
  rule(out, "LabeledSlider#labeledSliderWithTickmarks::groove:horizontal", "margin-top: 0;");
  rule(out, "QSlider::groove:horizontal:disabled",
       "background: " + t.disabledSliderGroove + ";border-color: " + t.disabledSliderBorder + ";");
  // The negative margin lets the handle reach 4 pixels beyond the 8-pixel groove at the top and at
  // the bottom. It must stay smaller than the groove's own margin or the handle would be cut off.
  rule(out, "QSlider::handle:horizontal",
       "background: " + t.sliderHandle + ";border: 1px outset " + t.sliderBorder +
           ";border-radius: 3px;width: 8px;margin: -4px 0;");
  rule(out, "QSlider::handle:horizontal:disabled",
       "background: " + t.disabledSliderHandle + ";border-color: " + t.disabledSliderBorder + ";");
}

void ApplicationStylist::appendProgressBarRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  rule(out, "QProgressBar",
       "color: " + t.textColorName + ";background: " + t.progressBackground + ";border: 1px solid " + t.progressBorder +
           ";");
  // Keeps 35 pixels free to the right of the bar when the text is shown, so the percentage stands
  // beside the bar and not on top of it.
  rule(out, "QProgressBar[textVisible=\"true\"]", "text-align: right;margin-right: 35px;");
  rule(out, "QProgressBar:chunk",
       "background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " + t.progressChunkTop + ",stop:1 " +
           t.progressChunkBottom + ");border: none;");
}

void ApplicationStylist::appendScrollBarRules(QTextStream& out) const {
  const ThemeColors& t = themeColors;
  // The border has the colour of the background and so cannot be seen; the two rules after it
  // remove it at the ends, leaving it along the long sides only.
  rule(out, "QScrollBar", "border: 1px solid " + t.scrollBarBackground + ";background: " + t.scrollBarBackground + ";");
  rule(out, "QScrollBar:horizontal", "border-right: none;border-left: none;margin: 0px 0px;");
  rule(out, "QScrollBar:vertical", "border-top: none;border-bottom: none;margin: 0px 0px;");
  rule(out, "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal",
       "background:  qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " + t.scrollPageStart + ",stop:1 " +
           t.scrollPageEnd + ");");
  // The gradient runs from left to right here and from top to bottom for horizontal bars, so the
  // shading always goes across the thickness of the bar.
  rule(out, "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
       "background:  qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 " + t.scrollPageStart + ",stop:1 " +
           t.scrollPageEnd + ");");
  rule(out, "QScrollBar::handle", "border: 1px solid " + t.scrollHandleBorder + ";border-radius: 3px;");
  // The minimum keeps the handle large enough to grab when the content is very long; the vertical
  // rule sets the same limit as a height.
  rule(out, "QScrollBar::handle:horizontal",
       "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " + t.scrollHandleStart + ",stop:1 " +
           t.scrollHandleEnd + ");min-width: 16px;");
  rule(out, "QScrollBar::handle:vertical",
       "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 " + t.scrollHandleStart + ",stop:1 " +
           t.scrollHandleEnd + ");min-height: 16px;");
  rule(out,
       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, QScrollBar::add-line:vertical, "
       "QScrollBar::sub-line:vertical",
       "border: none;subcontrol-origin: margin;");
  // Hides the arrow buttons by giving them no extent along the bar: width for horizontal bars,
  // height for vertical ones. As the bars also have zero margins, the track takes up the full
  // length.
  rule(out, "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", "width: 0px;");
  rule(out, "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0px;");
  rule(out, "QScrollBar::sub-line:horizontal", "subcontrol-position: left;");
  rule(out, "QScrollBar::add-line:horizontal", "subcontrol-position: right;");
  rule(out, "QScrollBar::sub-line:vertical", "subcontrol-position: top;");
  rule(out, "QScrollBar::add-line:vertical", "subcontrol-position: bottom;");
  rule(out,
       "QScrollBar:left-arrow:horizontal, QScrollBar::right-arrow:horizontal, QScrollBar:up-arrow:vertical, "
       "QScrollBar:down-arrow:vertical",
       "width: 0px;height: 0px;border: none;");
}
