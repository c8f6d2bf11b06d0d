/*
 * Drives a real ApplicationStylist through its platform and dark looks and checks the colours,
 * sizes, icon names and style sheets it gives in each. The fixture makes a fresh stylist per test,
 * which starts in the platform look, and counts its styleApplied signals; the application-wide
 * sheet is cleared afterwards so that one test's look does not reach the next. The sheet tests cut
 * the generated text into rules and compare it literally, while the painting tests grab widgets
 * and read their pixels. Helpers that need no stylist are tested without the fixture.
 */
#include "ui/widgets/application_stylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <memory>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/layout_helpers.h"
#include "ui/widgets/alpha_based_disabled_style.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dpi_capable.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace {

// Packs with red in the lowest byte and the top byte zero, so pack(100, 235, 100) is 0x0064EB64.
// Components are not masked and must lie in 0 to 255, or they spill into their neighbours.
uint32_t pack(int r, int g, int b) { return static_cast<uint32_t>(r | g << 8 | b << 16); }

// One stylist on the test's application, as the shell makes it; the
// application's style sheet is cleared again afterwards.
class StylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stylist = new ApplicationStylist(qApp);
    // The connection ends when TearDown deletes the stylist, so the captured fixture outlives it.
    QObject::connect(stylist, &ApplicationStylist::styleApplied, [this] { ++emitted; });
  }
  void TearDown() override {
    delete stylist;
    // The sheet belongs to the application and not to the fixture; left in place it would break
    // the next test that expects an empty sheet at the start.
    qApp->setStyleSheet(QString());
  }

  ApplicationStylist* stylist = nullptr;
  // Number of styleApplied signals since SetUp.
  int emitted = 0;
};

// The rules of a sheet: each "selector {declarations}".
QStringList rulesOf(const QString& sheet) {
  // Splitting removes the closing brace, which the loop puts back, and skipping empty parts drops
  // the piece after the last brace. "a {x}b {y}" thus gives "a {x}" and "b {y}". This relies on
  // blocks not being nested.
  QStringList rules = sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts);
  for (QString& rule : rules) rule += QLatin1Char('}');
  return rules;
}

// Without " {" in the rule, indexOf gives -1 and left(-1) returns the whole text.
QString selectorOf(const QString& rule) { return rule.left(rule.indexOf(QStringLiteral(" {"))); }

// Takes widget coordinates and scales them to the image's device pixels: at ratio 2, (110, 12)
// reads pixel (220, 24). The tests can so use the same positions at each density.
QColor pixelAt(const QImage& image, int x, int y) {
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

TEST_F(StylistTest, SignalsOnlyRealChangesOfLook) {
  EXPECT_EQ(applicationStylist, stylist);
  EXPECT_NE(qobject_cast<AlphaBasedDisabledStyle*>(QApplication::style()), nullptr);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(stylist->isNativeStyle());

  // The stylist is already in the platform look, so asking for it again must not signal.
  stylist->setNativeStyle();
  EXPECT_EQ(emitted, 0);

  stylist->setDarkStyle(nullptr, 0.2f);
  EXPECT_FALSE(stylist->isNativeStyle());
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  // Same look with the same value: the count stays at 1.
  stylist->setDarkStyle(nullptr, 0.2f);
  EXPECT_EQ(emitted, 1);
  // The value is part of the look, so 0.3 after 0.2 signals although the theme stays dark.
  stylist->setDarkStyle(nullptr, 0.3f);
  EXPECT_EQ(emitted, 2);

  stylist->setNativeStyle();
  EXPECT_EQ(emitted, 3);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());

  // The preferences reach the stylist through their theme target.
  const OptionsDefaults defaults{1, 0};
  // ColorTheme 1 selects the dark look and 0 the platform look. Each of the two switches signals
  // once, which takes the count from 3 to 5.
  VornVideoOptions options(&defaults);
  options.ColorTheme = 1;
  options.applyColorTheme(nullptr);
  EXPECT_FALSE(stylist->isNativeStyle());
  options.ColorTheme = 0;
  options.applyColorTheme(nullptr);
  EXPECT_TRUE(stylist->isNativeStyle());
  EXPECT_EQ(emitted, 5);
}

TEST_F(StylistTest, QueriesInBothLooks) {
  // The values expected in one look; marks follows the order of the three outputs of
  // levelMarkColors.
  struct Look {
    bool dark;
    int toolbarHeight, viewerLevel;
    uint32_t marks[3];
    const char* profileIcon;
    const char* presetIcon;
  };
  // The platform entry comes first, matching the look the stylist starts in; the second pass then
  // switches to dark.
  const Look looks[] = {
      {false, 22, 255, {pack(100, 235, 100), pack(0, 255, 255), pack(85, 85, 255)}, "ProfilePopupButton.png",
       "PresetPopupButton.png"},
      {true, 23, 89, {pack(77, 180, 77), pack(0, 210, 210), pack(62, 62, 232)}, "ProfilePopupButtonLight.png",
       "PresetPopupButtonLight.png"},
  };
  QPalette palette;
  // Three unequal components, so that a colour derived from the palette shows its factor in each
  // channel. The dark look must ignore this palette and answer with its fixed greys.
  palette.setColor(QPalette::Window, QColor(200, 100, 50));
  for (const Look& look : looks) {
    SCOPED_TRACE(look.dark ? "dark" : "platform");
    if (look.dark)
      stylist->setDarkStyle(nullptr, 0.2f);
    else
      stylist->setNativeStyle();
    EXPECT_EQ(stylist->toolbarButtonHeight(), look.toolbarHeight);
    EXPECT_EQ(stylist->viewerBackgroundLevel(), look.viewerLevel);
    uint32_t marks[3] = {};
    stylist->levelMarkColors(marks[0], marks[1], marks[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(marks[i], look.marks[i]) << i;
    EXPECT_EQ(stylist->profilePopupButtonIcon(), look.profileIcon);
    EXPECT_EQ(stylist->presetPopupButtonIcon(), look.presetIcon);
    // The profile icon is looked up among the small icons and the preset icon among the large
    // ones. A wrong name would otherwise just give an empty icon without an error.
    EXPECT_TRUE(QFile::exists(":/icons/small/" + stylist->profilePopupButtonIcon()));
    EXPECT_TRUE(QFile::exists(":/icons/large/" + stylist->presetPopupButtonIcon()));

    QColor shade, mark;
    stylist->selectionColors(palette, shade, mark);
    EXPECT_EQ(mark, QColor(255, 221, 80));
    QColor dim, bright;
    stylist->previewSelectionColors(dim, bright);
    EXPECT_EQ(bright, QColor(240, 240, 0));
    if (look.dark) {
      EXPECT_EQ(stylist->backgroundColor(palette), QColor(58, 58, 58));
      // lighter(200) doubles the brightness, so 58 becomes about 116; the platform look below goes
      // the other way and darkens its background.
      EXPECT_EQ(shade, QColor(58, 58, 58).lighter(200));
      EXPECT_EQ(stylist->graphBackgroundColor(palette), QColor(Qt::black));
      EXPECT_EQ(stylist->graphTextColor(), QColor(233, 233, 233));
      EXPECT_EQ(stylist->graphGridColor(palette), QColor(150, 150, 150));
      EXPECT_EQ(stylist->lineLightColor(palette), QColor(106, 106, 106));
    } else {
      EXPECT_EQ(stylist->backgroundColor(palette), QColor(200, 100, 50));
      EXPECT_EQ(shade, QColor(200, 100, 50).darker(120));
      EXPECT_EQ(stylist->graphTextColor(), QColor(Qt::black));
      // Four fifths of the window colour (200, 100, 50); the curve colour in the next check is
      // half of it.
      EXPECT_EQ(stylist->graphGridColor(palette), QColor(160, 80, 40));
      EXPECT_EQ(stylist->graphCurveColor(palette), QColor(100, 50, 25));
      EXPECT_EQ(stylist->lineLightColor(palette), palette.light().color());
    }
  }
}

TEST(ColorToRgbStringTest, DecimalComponentsWithoutBlanksOrAlpha) {
  EXPECT_EQ(colorToRgbString(QColor(110, 110, 176)), "rgb(110,110,176)");
  // The alpha of 128 leaves no trace in the string.
  EXPECT_EQ(colorToRgbString(QColor(0, 5, 255, 128)), "rgb(0,5,255)");
}

TEST_F(StylistTest, DarkenForThemeScalesLumaOnlyInTheDarkTheme) {
  // In the platform look the packed value has to come back bit for bit.
  for (uint32_t packed : {pack(200, 200, 200), pack(1, 2, 3), pack(0, 0, 255), 0x00FFFFFFu})
    EXPECT_EQ(stylist->darkenForTheme(packed), packed);

  stylist->setDarkStyle(nullptr, 0.2f);
  for (int grey : {200, 100, 10}) {
    const uint32_t darker = stylist->darkenForTheme(pack(grey, grey, grey));
    // A grey has no colour difference to preserve, so each channel is simply scaled: 200 gives
    // 156, 100 gives 78 and 10 gives 7.8. The tolerance of 1 leaves room for rounding.
    const double expected = 0.78 * grey;
    for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<double>(darker >> shift & 0xFF), expected, 1.0) << grey;
    EXPECT_EQ(darker >> 24, 0u);
  }
  // Strong blue: red and green fall below 0 and are clamped.
  const uint32_t blue = stylist->darkenForTheme(pack(0, 0, 255));
  EXPECT_EQ(blue & 0xFFFF, 0u);
  // The luma drop is taken off each channel alike. With a blue weight of about 0.114, the luma of
  // 255 blue is 29; losing 22 percent of it removes about 6.4, which leaves 248.6 here and would
  // put red and green at -6.4.
  EXPECT_NEAR(static_cast<double>(blue >> 16), 248.0, 1.0);
}

TEST_F(StylistTest, PlatformLookDerivesColoursFromTheMeanOfATextureBackground) {
  // The four pixels sum to (201, 101, 51), so the mean is (50.25, 25.25, 12.75), rounded to (50,
  // 25, 13).
  QImage texture(2, 2, QImage::Format_RGB32);
  texture.setPixelColor(0, 0, QColor(200, 0, 0));
  texture.setPixelColor(1, 0, QColor(0, 100, 0));
  texture.setPixelColor(0, 1, QColor(0, 0, 50));
  texture.setPixelColor(1, 1, QColor(1, 1, 1));
  QPalette palette;
  // A textured brush still has a colour of its own, unrelated to the image, so the stylist has to
  // average the pixels instead of asking the palette for the colour.
  palette.setBrush(QPalette::Window, QBrush(texture));
  EXPECT_EQ(stylist->backgroundColor(palette), QColor(50, 25, 13));
  EXPECT_EQ(stylist->graphBackgroundColor(palette), QColor(50, 25, 13));
  // Derived from the rounded mean: four fifths of 13 is 10.4, giving 10.
  EXPECT_EQ(stylist->graphGridColor(palette), QColor(40, 20, 10));
  // Half of the mean with the fraction dropped: 25 gives 12 and 13 gives 6.
  EXPECT_EQ(stylist->graphCurveColor2(palette), QColor(25, 12, 6));
}

TEST(WidgetHelpersTest, AverageBrushColor) {
  EXPECT_EQ(averageBrushColor(QBrush(QColor(9, 8, 7))), QColor(9, 8, 7));
  QImage halves(2, 1, QImage::Format_ARGB32);
  // The transparent pixel counts as black and is not skipped: red is (0 + 255) / 2 = 127.5,
  // rounded to 128, and green 50.5, rounded to 51. The result is opaque all the same.
  halves.setPixelColor(0, 0, QColor(0, 0, 0, 0));
  halves.setPixelColor(1, 0, QColor(255, 101, 50));
  EXPECT_EQ(averageBrushColor(QBrush(halves)), QColor(128, 51, 25));
  // A texture with no pixels: the brush's own colour.
  QBrush empty(QColor(1, 2, 3));
  empty.setTextureImage(QImage());
  EXPECT_EQ(averageBrushColor(empty), QColor(1, 2, 3));
}

TEST(WidgetHelpersTest, RegisterCustomEventTypeOnce) {
  // Zero means not yet registered. A call replaces it by a fresh id in Qt's user range, and a
  // variable that already holds an id keeps it.
  int type = 0;
  registerCustomEventType(&type);
  EXPECT_GE(type, QEvent::User);
  EXPECT_LE(type, QEvent::MaxUser);
  const int first = type;
  registerCustomEventType(&type);
  EXPECT_EQ(type, first);
  int other = 0;
  registerCustomEventType(&other);
  EXPECT_NE(other, first);
  // A null pointer has to be tolerated; there is no result to check.
  registerCustomEventType(nullptr);
}

TEST(WidgetHelpersTest, PreferredButtonWidth) {
  QPushButton plain(QStringLiteral("Apply"));
  const int text = plain.fontMetrics().horizontalAdvance(QStringLiteral("Apply"));
  // The margins are added to the bare text width: 24 for a plain button, 12 for a SquareButton.
  // The 48 for the button with an icon is the 24 plus the icon's width of 20 and 4 more.
  EXPECT_EQ(preferredButtonWidth(&plain), text + 24);
  QToolButton withIcon;
  withIcon.setText(QStringLiteral("Apply"));
  withIcon.setIcon(DPICapable::icon(QStringLiteral("Trash.png")));
  withIcon.setIconSize(QSize(20, 16));
  EXPECT_EQ(preferredButtonWidth(&withIcon), withIcon.fontMetrics().horizontalAdvance(QStringLiteral("Apply")) + 48);
  SquareButton square(nullptr);
  square.setText(QStringLiteral("Apply"));
  EXPECT_EQ(preferredButtonWidth(&square), square.fontMetrics().horizontalAdvance(QStringLiteral("Apply")) + 12);
  EXPECT_EQ(preferredButtonWidth(nullptr), 0);
}

TEST_F(StylistTest, WidgetStyleSheetSetters) {
  QPushButton button(QStringLiteral("Save"));
  QLabel label;
  // In the platform look the button must keep its own size, so no sheet is set on it.
  stylist->applyFixedButtonWidth(&button);
  EXPECT_TRUE(button.styleSheet().isEmpty());
  stylist->applyFileNameLabelStyle(&label, true, true);
  EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(0,0,255); }");
  stylist->applyFileNameLabelStyle(&label, false, true);
  EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(255,0,0); }");

  stylist->setDarkStyle(nullptr, 0.2f);
  stylist->applyFixedButtonWidth(&button);
  // Both placeholders take the same number, which pins the width. It is computed here with the
  // button's sheet already set, so the sheet must not change what preferredButtonWidth returns.
  EXPECT_EQ(button.styleSheet(),
            QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }").arg(preferredButtonWidth(&button)));
  stylist->applyFileNameLabelStyle(&label, true, true);
  EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(128,128,255); }");
  stylist->applyFileNameLabelStyle(&label, false, false);
  EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(233,233,233); }");

  QPalette palette;
  stylist->applyModeLinkPalette(palette);
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor(0, 200, 255));
  EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(155, 155, 155));
}

TEST_F(StylistTest, DarkSheetRules) {
  stylist->setDarkStyle(nullptr, 0.2f);
  const QString sheet = qApp->styleSheet();
  const QStringList rules = rulesOf(sheet);
  // Asserted, because the checks below index into the list and would run past the end of a shorter
  // one.
  ASSERT_EQ(rules.size(), 134);
  EXPECT_EQ(rules[0], "QDialog {background: rgb(72,72,72);}");
  // Rule numbers here count from 1, while the literal indices below count from 0: number 25 is
  // rules[24]. Inserting a rule in the sheet shifts the numbers after it.
  const std::pair<int, const char*> selectors[] = {
      {4, "QGroupBox"},
      {9, "QTabWidget::pane:top"},
      {10, "QTabWidget::pane:top"},
      {17, "QLineEdit"},
      {41, "QLabel:enabled"},
      {42, "QMenu QLabel:enabled"},
      {51, "QCheckBox"},
      {65, "QRadioButton"},
      {75, "QToolButton"},
      {95, "QAbstractButton#navigateButton::!pressed"},
      {97, "QWidget#editorWidget"},
      {106, "QSlider::groove:horizontal"},
      {111, "EqualizerWidget"},
      {112, "QFrame#ProfileSampleViewFrame"},
      {113, "QProgressBar"},
      {115, "QProgressBar:chunk"},
      {116, "QScrollBar"},
      {132, "QAbstractScrollArea::corner"},
      // The file dialogs' lists and headers, after the look's own rules.
      {133, "QFileDialog QAbstractItemView"},
      {134, "QFileDialog QHeaderView::section"},
  };
  for (const auto& [number, selector] : selectors) EXPECT_EQ(selectorOf(rules[number - 1]), selector) << number;

  EXPECT_EQ(rules[24],
            "QComboBox::drop-down {subcontrol-origin: padding;subcontrol-position: top right;width: 15px;background: "
            "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(112,112,112), stop: 1 "
            "rgb(96,96,96));border-left-width: 1px;border-left-color: rgb(48,48,48);border-left-style: "
            "solid;border-radius: 0;}");
  // Compared character by character, including the double blank after "background:".
  EXPECT_EQ(rules[75],
            "QToolButton:pressed, QToolButton:checked {background:  qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: "
            "0 rgb(110,110,176), stop: 1 rgb(93,93,149));padding: 0px;border-left-color: "
            "rgb(53,53,53);border-top-color: rgb(53,53,53);border-right-color: rgb(70,70,70);border-bottom-color: "
            "rgb(70,70,70);}");
  EXPECT_EQ(rules[104], "QSizeGrip {image: url(:/icons/small/SizeGrip.png);width: 16px;height: 16px;}");
  EXPECT_EQ(rules[130],
            "QScrollBar:left-arrow:horizontal, QScrollBar::right-arrow:horizontal, QScrollBar:up-arrow:vertical, "
            "QScrollBar:down-arrow:vertical {width: 0px;height: 0px;border: none;}");
}

// The mean grey of the widget as drawn (0 black, 255 white).
double meanGreyOf(QWidget* widget) {
  // RGB32 drops the alpha channel, so the mean is taken over opaque pixels.
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  // For a null image the division by zero pixels is avoided and -1 returned, outside the range of
  // real greys.
  return image.isNull() ? -1 : sum / (double(image.width()) * image.height());
}

// The toolkit's file dialog, as the window opens it, follows the look: its
// file list, places list and column headers dark in the dark look, light in
// the platform look.
TEST_F(StylistTest, FileDialogListsFollowTheLook) {
  QTemporaryDir folder;
  // The extension must match the dialog's name filter, or the list would show no files.
  for (const char* name : {"a.vfp", "b.vfp", "c.vfp"}) {
    QFile file(QDir(folder.path()).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Dark comes first, so the second pass also shows that the platform look returns after a dark
  // one.
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark look" : "platform look");
    if (dark) {
      stylist->setDarkStyle(nullptr, 0.2f);
    } else {
      stylist->setNativeStyle();
    }
    QFileDialog dialog(nullptr, QStringLiteral("Save Filter Preset As"), folder.path(),
                       QStringLiteral("Filter Presets (*.vfp)"));
    // A native dialog has no Qt child widgets to find or grab. The option is set before show, when
    // the kind of dialog is settled.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(640, 400);
    dialog.show();
    // The dialog's file model reads the folder in the background, so events are handled in 20
    // rounds of up to 10 ms to let the lists fill.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The views are found by the object names that Qt gives them inside its own dialog.
    auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_TRUE(files && places);
    for (QWidget* part : {static_cast<QWidget*>(files), static_cast<QWidget*>(places),
                          static_cast<QWidget*>(files->header())}) {
      const double grey = meanGreyOf(part);
      if (dark) {
        // Text and icons move the mean away from the plain background, hence wide limits; a
        // middling grey between 110 and 170 fails in both looks.
        EXPECT_LT(grey, 110) << part->objectName().toStdString();
      } else {
        EXPECT_GT(grey, 170) << part->objectName().toStdString();
      }
    }
  }
}

TEST_F(StylistTest, SheetIconsFollowTheDensityNotTheSource) {
  // The sheet is built directly here, without setDarkStyle, so the theme colours are filled in
  // first.
  stylist->fillDarkThemeColors();
  DPICapableWidget source;
  const QString sheet = stylist->buildStyleSheet(nullptr);
  EXPECT_EQ(stylist->buildStyleSheet(&source), sheet);
  // Built once more after the call with a source widget, to show that this call left nothing
  // behind in the stylist.
  EXPECT_EQ(stylist->buildStyleSheet(nullptr), sheet);

  const QString folder = DPICapable::isHighDpi() ? ":/icons/large/" : ":/icons/small/";
  const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
  int count = 0;
  for (auto it = url.globalMatch(sheet); it.hasNext(); ++count) {
    const QString path = it.next().captured(1);
    SCOPED_TRACE(path.toStdString());
    // The size grip exists just as a small icon, so its path stays the same at high density.
    if (path.endsWith(QLatin1String("/SizeGrip.png")))
      EXPECT_EQ(path, ":/icons/small/SizeGrip.png");
    else
      EXPECT_TRUE(path.startsWith(folder));
    EXPECT_TRUE(QFile::exists(path));
  }
  // Repeated icons count each time. The fixed number also keeps the loop from passing when the
  // pattern matches nothing.
  EXPECT_EQ(count, 25);
}

// Messages of the toolkit while the sheet is in use.
QStringList* recordedMessages = nullptr;
// Qt takes a plain function as message handler, which cannot capture, so the list is reached
// through the global pointer. While installed it swallows the messages instead of printing them.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (recordedMessages) recordedMessages->push_back(message);
}

TEST_F(StylistTest, DarkSheetParsesAndPaints) {
  QStringList messages;
  recordedMessages = &messages;
  // Installed before the look is set, because Qt reports a sheet it cannot parse as a message when
  // it is applied, not as an error to the caller.
  const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
  stylist->setDarkStyle(nullptr, 0.2f);
  QLineEdit edit;
  edit.resize(120, 24);
  edit.ensurePolished();
  const QImage image = edit.grab().toImage();
  // Restored before the checks, so that later messages are printed normally and none reaches the
  // local list after the test.
  qInstallMessageHandler(previous);
  recordedMessages = nullptr;

  for (const QString& message : messages) EXPECT_FALSE(message.contains("Could not parse")) << message.toStdString();
  // The field is empty, so points at mid-height away from its edges show the plain background.
  EXPECT_EQ(pixelAt(image, 110, 12), QColor(58, 58, 58));
  EXPECT_EQ(pixelAt(image, 60, 12), QColor(58, 58, 58));
}

}  // namespace
