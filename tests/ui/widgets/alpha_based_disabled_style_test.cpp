/*
 * Checks how disabled icons and label text are drawn, and when text etching is switched off. The
 * plain tests feed single pixels to the icon functions and compare exact colours. The fixture
 * creates the stylist, points globalOptions at its own record and then takes the style from the
 * application; tests change ColorTheme in that record or switch the stylist's look, and the style
 * has to follow. Text colours are judged from a grabbed label, by searching its pixels.
 */
#include "ui/widgets/alpha_based_disabled_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"

namespace {

// Format_ARGB32 is not premultiplied, so the colour stays exact even at a low alpha, which the
// cases with alpha 0 and 1 depend on.
QImage onePixel(const QColor& color) {
  QImage image(1, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, color.rgba());
  return image;
}

// What a pixmap keeps of a colour: pixmaps store premultiplied pixels.
QRgb throughPixmap(const QColor& color) {
  // Premultiplying and dividing again rounds the channels, so expected colours take the same route
  // as the results they are compared with.
  return QPixmap::fromImage(onePixel(color)).toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
}

TEST(DisabledIconPixmapTest, GreyWithHalfTheAlpha) {
  struct Case {
    QColor in, out;
  };
  // The greys match the weights 0.299, 0.587 and 0.114 with the fraction cut off: full green gives
  // 255 x 0.587 = 149.7, stored as 149. Alpha is halved the same way, so 255 becomes 127 and 1
  // becomes 0. A fully transparent pixel still gets its grey: (10, 20, 30) gives 18.
  const Case cases[] = {
      {QColor(255, 0, 0, 255), QColor(76, 76, 76, 127)},
      {QColor(255, 255, 255, 255), QColor(255, 255, 255, 127)},
      {QColor(0, 0, 255, 255), QColor(29, 29, 29, 127)},
      {QColor(0, 255, 0, 200), QColor(149, 149, 149, 100)},
      {QColor(255, 255, 255, 1), QColor(255, 255, 255, 0)},
      {QColor(10, 20, 30, 0), QColor(18, 18, 18, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(disabledIconImage(onePixel(c.in)).pixel(0, 0), c.out.rgba()) << c.in.name(QColor::HexArgb).toStdString();
  const QImage fromPixmap = disabledIconPixmap(QPixmap::fromImage(onePixel(QColor(255, 0, 0)))).toImage();
  EXPECT_EQ(fromPixmap.convertToFormat(QImage::Format_ARGB32).pixel(0, 0), throughPixmap(QColor(76, 76, 76, 127)));
}

// The stylist (which installs the style) and the preferences record whose
// ColorTheme the style reads.
class DisabledStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stylist has to come first, since it installs the style that is looked up below. If the
    // cast fails, the ASSERT ends SetUp and the test body is not run, so tests may use style
    // without checking it.
    stylist = new ApplicationStylist(qApp);
    globalOptions = &options;
    style = qobject_cast<AlphaBasedDisabledStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
  }
  void TearDown() override {
    // The global pointer is cleared while the options member still exists, so it does not dangle
    // between tests. Clearing the style sheet keeps one test's look from reaching the next.
    globalOptions = nullptr;
    delete stylist;
    qApp->setStyleSheet(QString());
  }

  // A disabled label's text, its Disabled WindowText and ButtonText pure red.
  QImage grabDisabledText(QPalette::ColorRole role) {
    QLabel label(QStringLiteral("MMMM"));
    QFont font = label.font();
    // Large, bold letters have strokes wide enough to contain pixels of the full text colour, not
    // just blended edges.
    font.setPixelSize(28);
    font.setBold(true);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::red);
    label.setPalette(palette);
    label.setForegroundRole(role);
    label.setEnabled(false);
    label.resize(label.sizeHint());
    // The expected grey is the mean of the disabled background's and the active text's lightness,
    // so 240 and 0 would give 120. It is stored as a side effect, so halfway is valid only after a
    // grab.
    halfway = (palette.color(QPalette::Disabled, QPalette::Window).lightness() +
               palette.color(QPalette::Active, QPalette::WindowText).lightness()) /
              2;
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Must stay ahead of options, which is constructed with its address.
  const OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  ApplicationStylist* stylist = nullptr;
  AlphaBasedDisabledStyle* style = nullptr;
  int halfway = 0;
};

bool hasRed(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The narrow limits accept nearly pure red; edge pixels blended with a light background have
      // too much green and blue to count.
      if (c.red() > 200 && c.green() < 40 && c.blue() < 40) return true;
    }
  return false;
}

// On a light background, smoothing only lightens the edges of dark text, so the darkest pixel
// carries the full text colour. An image with nothing darker than white returns white.
QColor darkestPixel(const QImage& image) {
  QColor darkest(Qt::white);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).lightness() < darkest.lightness()) darkest = image.pixelColor(x, y);
  return darkest;
}

TEST_F(DisabledStyleTest, PlatformLookDrawsDisabledLabelTextHalfwayGrey) {
  options.ColorTheme = 0;
  // The palette asks for red, so the absence of red shows that the style replaced the colour.
  const QImage halfwayText = grabDisabledText(QPalette::WindowText);
  EXPECT_FALSE(hasRed(halfwayText));
  EXPECT_EQ(darkestPixel(halfwayText), QColor(halfway, halfway, halfway));

  // Other roles, and the dark theme's preference, keep the palette's colour.
  EXPECT_TRUE(hasRed(grabDisabledText(QPalette::ButtonText)));
  // Just the preference changes here, not the installed look, and that alone is enough to bring
  // the palette's red back.
  options.ColorTheme = 1;
  EXPECT_TRUE(hasRed(grabDisabledText(QPalette::WindowText)));
}

TEST_F(DisabledStyleTest, EtchingIsOffOnlyInTheDarkTheme) {
  // The base style's answer depends on the platform, so it is read here and not written as a
  // constant.
  const int base = style->baseStyle()->styleHint(QStyle::SH_EtchDisabledText);
  options.ColorTheme = 1;
  // Unlike the text colour, etching does not follow the preference: with ColorTheme at 1 the hint
  // is unchanged until setDarkStyle is called, and setNativeStyle restores it.
  EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), base);
  stylist->setDarkStyle(nullptr, 0.2f);
  EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), 0);
  EXPECT_EQ(style->styleHint(QStyle::SH_DitherDisabledText), style->baseStyle()->styleHint(QStyle::SH_DitherDisabledText));
  stylist->setNativeStyle();
  EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), base);
}

TEST_F(DisabledStyleTest, OnlyDisabledIconsAreGreyed) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixelColor(0, 0, QColor(255, 0, 0));
  image.setPixelColor(1, 0, QColor(0, 0, 255, 128));
  const QPixmap pixmap = QPixmap::fromImage(image);
  const QImage disabled =
      style->generatedIconPixmap(QIcon::Disabled, pixmap, nullptr).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(disabled.pixel(0, 0), throughPixmap(QColor(76, 76, 76, 127)));
  // Only alpha is compared for the half-transparent blue pixel: 128 / 2 = 64.
  EXPECT_EQ(qAlpha(disabled.pixel(1, 0)), 64);
  // Normal and active icons must come back with their colour untouched.
  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active}) {
    const QImage same = style->generatedIconPixmap(mode, pixmap, nullptr).toImage();
    EXPECT_EQ(same.pixelColor(0, 0), QColor(255, 0, 0)) << mode;
  }
}

}  // namespace
