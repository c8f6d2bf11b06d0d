// The small framing widgets: flat group box, mode note, viewer frame,
// separator lines and the scroll button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>

#include "ui/dialogs/vorn_video_options.h"
#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/custom_line.h"
#include "ui/widgets/flat_group_box.h"
#include "ui/widgets/mode_comment_label.h"
#include "ui/widgets/scroll_button.h"
#include "ui/widgets/viewer_frame.h"

namespace {

class FramesTest : public StyledWidgetTest {};

// A widget's rendering, read in logical pixels.
class Grab {
 public:
  // grab() renders the widget without showing it. The pixmap may be denser than the widget, so its
  // ratio is kept for the lookups in at().
  explicit Grab(QWidget* widget) {
    const QPixmap pixmap = widget->grab();
    ratio = pixmap.devicePixelRatio();
    image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Compared as 8-bit RGB: palette colours may carry finer channels.
  QRgb at(int x, int y) const {
    // At a ratio of 2, logical (30, 1) is read from image pixel (60, 2). The alpha byte is forced
    // to opaque because QColor::rgb() returns it that way, and the two are compared as whole
    // numbers.
    return image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio)) | 0xFF000000u;
  }
  QImage image;
  qreal ratio = 1;
};

TEST_F(FramesTest, FlatGroupBoxDrawsItsLinesAndFollowsItsFont) {
  QWidget window;
  FlatGroupBox box(&window);
  box.resize(60, 12);
  // Without a title the top margin makes room for just the two line rows, 0 and 1.
  EXPECT_EQ(box.contentsMargins(), QMargins(0, 2, 0, 0));
  const QRgb dark = stylist->lineDarkColor(box.palette()).rgb();
  const QRgb light = stylist->lineLightColor(box.palette()).rgb();
  // With equal tones the checks below could not tell the upper line from the lower.
  ASSERT_NE(dark, light);
  const Grab plain(&box);
  for (int x : {0, 30, 59}) {
    EXPECT_EQ(plain.at(x, 0), dark) << x;
    EXPECT_EQ(plain.at(x, 1), light) << x;
  }
  EXPECT_NE(plain.at(30, 2), dark);

  box.setTitle(QStringLiteral("Output"));
  EXPECT_EQ(box.contentsMargins().top(), box.fontMetrics().height());
  QFont big = box.font();
  big.setPointSize(big.pointSize() * 2);
  // The margin has to follow a later font change and not keep the height measured when the title
  // was set.
  box.setFont(big);
  box.resize(200, 40);
  EXPECT_EQ(box.contentsMargins().top(), QFontMetrics(big).height());
  const Grab titled(&box);
  // With a title the line pair runs at half the font height. It is read at x = 199, the last
  // column, well to the right of where the title begins.
  const int lineY = QFontMetrics(big).height() / 2;
  EXPECT_EQ(titled.at(199, lineY), dark);
  EXPECT_EQ(titled.at(199, lineY + 1), light);
}

TEST_F(FramesTest, ModeNoteLinkAsksForTheAdvancedModeOnce) {
  ModeCommentLabel note(nullptr);
  note.show();
  EXPECT_EQ(note.objectName(), QStringLiteral("ModeCommentWidget"));
  EXPECT_EQ(note.layout()->contentsMargins(), QMargins(4, 0, 4, 4));
  EXPECT_TRUE(note.modeCommentLabel->text().contains(QStringLiteral("Advanced Mode</a>")));
  EXPECT_TRUE(note.modeCommentLabel->text().contains(QStringLiteral("rgb(0,0,128)")));
  // The link colour is written into the label's rich text, so a theme change has to rebuild that
  // text.
  useTheme(1);
  EXPECT_TRUE(note.modeCommentLabel->text().contains(QStringLiteral("rgb(0,200,255)")));
  QSignalSpy requested(&note, &ModeCommentLabel::switchToAdvancedModeRequested);
  // The link target plays no part: an arbitrary string still raises the request.
  emit note.modeCommentLabel->linkActivated(QStringLiteral("anything"));
  EXPECT_EQ(requested.count(), 1);
}

TEST_F(FramesTest, ViewerFrameReceiverCanStopThePressHandling) {
  // A popup closes on a press outside it in the base handling: that shows
  // whether the base handling ran.
  ViewerFrame frame(nullptr);
  frame.setWindowFlags(Qt::Popup);
  frame.resize(50, 50);
  bool stop = true;
  int presses = 0;
  // handled is passed by reference. What the receiver leaves in it decides whether the base class
  // gets the press.
  QObject::connect(&frame, &ViewerFrame::mousePressed, [&](QWidget* sender, QMouseEvent*, bool& handled) {
    EXPECT_EQ(sender, &frame);
    ++presses;
    handled = stop;
  });
  QSignalSpy resized(&frame, &ViewerFrame::resized);
  frame.show();
  const QPoint outside(-5, -5);
  // Sent straight to the frame with a position outside its 50 x 50 area, so no real mouse is
  // involved. The same event object serves for both presses.
  QMouseEvent press(QEvent::MouseButtonPress, outside, frame.mapToGlobal(outside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&frame, &press);
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(press.isAccepted());
  stop = false;
  QApplication::sendEvent(&frame, &press);
  EXPECT_FALSE(frame.isVisible());
  // The signal came for the stopped press and for the one passed on.
  EXPECT_EQ(presses, 2);
  // The second press has hidden the popup, and Qt holds a hidden widget's resize event back until
  // it is shown; hence the show() after it. The count is a minimum because the first show() can
  // send a resize as well.
  frame.resize(60, 60);
  QApplication::sendPostedEvents();
  frame.show();
  EXPECT_GE(resized.count(), 1);
  // Created after the last show(), so it counts just the painting done by grab().
  QSignalSpy painted(&frame, &ViewerFrame::painted);
  frame.grab();
  EXPECT_EQ(painted.count(), 1);
}

TEST_F(FramesTest, CustomLinesDrawTwoTonesByShadow) {
  QWidget window;
  const QRgb dark = stylist->lineDarkColor(window.palette()).rgb();
  const QRgb light = stylist->lineLightColor(window.palette()).rgb();
  HorizontalLine horizontal(&window);
  horizontal.resize(40, 2);
  VerticalLine vertical(&window);
  vertical.resize(2, 40);
  // Raised puts the light tone first, on top or at the left; Sunken swaps the two.
  horizontal.setFrameShadow(QFrame::Raised);
  vertical.setFrameShadow(QFrame::Raised);
  const Grab raisedH(&horizontal), raisedV(&vertical);
  EXPECT_EQ(raisedH.at(20, 0), light);
  EXPECT_EQ(raisedH.at(20, 1), dark);
  EXPECT_EQ(raisedV.at(0, 20), light);
  EXPECT_EQ(raisedV.at(1, 20), dark);
  horizontal.setFrameShadow(QFrame::Sunken);
  const Grab sunken(&horizontal);
  // Opposite ends are read here, which shows that the line spans the full width of 40.
  EXPECT_EQ(sunken.at(0, 0), dark);
  EXPECT_EQ(sunken.at(39, 1), light);

  useTheme(1);
  // Plain puts the dark tone first, like Sunken, and under this theme the tones are the stylist's
  // own line colours.
  horizontal.setFrameShadow(QFrame::Plain);
  const Grab themed(&horizontal);
  EXPECT_EQ(themed.at(20, 0), stylist->colors().lineDark.rgb());
  EXPECT_EQ(themed.at(20, 1), stylist->colors().lineLight.rgb());
}

TEST_F(FramesTest, DisabledScrollButtonDrawsOnlyItsLine) {
  QWidget window;
  ScrollButton button(&window);
  button.resize(100, 9);
  button.setEnabled(false);
  const Grab empty(&button);
  // The corner pixel serves as reference: a disabled button must be one flat colour until its line
  // is switched on.
  const QRgb background = empty.at(0, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 100; x += 3) ASSERT_EQ(empty.at(x, y), background) << x << "," << y;

  button.setLineWhenDisabled(true);
  // In a button 100 wide these margins leave a line from x = 10 to x = 82. The checks below read
  // both ends and the pixels just beyond them.
  button.setLineMargins(10, 8);
  for (int theme : {1, 0}) {
    useTheme(theme);
    const QRgb dark = stylist->lineDarkColor(button.palette()).rgb();
    const QRgb light = stylist->lineLightColor(button.palette()).rgb();
    button.update();
    const Grab line(&button);
    for (int x : {10, 50, 82}) {
      EXPECT_EQ(line.at(x, 4), dark) << theme << " " << x;
      EXPECT_EQ(line.at(x, 5), light) << theme << " " << x;
    }
    EXPECT_NE(line.at(9, 4), dark);
    EXPECT_NE(line.at(83, 4), dark);
    EXPECT_NE(line.at(50, 3), dark);
  }
}

TEST_F(FramesTest, EnabledScrollButtonDrawsTheArrowOfItsThemeAndHover) {
  QWidget window;
  ScrollButton button(&window);
  button.resize(40, 15);
  struct Case {
    int theme;
    bool hover;
    int direction;
    const char* name;
  };
  // Direction 0 picks the up arrow, while 1 and 2 both pick a down arrow. The theme and the hover
  // state choose among its variants.
  const Case cases[] = {
      {0, false, 0, "SidePanelScrollUp.png"},       {0, true, 0, "SidePanelScrollUpBlack.png"},
      {1, false, 1, "SidePanelScrollDownLight.png"}, {1, true, 2, "SidePanelScrollDownLightWhite.png"},
  };
  for (const Case& c : cases) {
    useTheme(c.theme);
    button.setDirection(c.direction);
    // Leave is sent for the cases without hover too. The third case follows a hovered one and
    // would otherwise inherit its state.
    QEvent crossing(c.hover ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(&button, &crossing);
    EXPECT_EQ(button.arrowPixmapName(), QLatin1String(c.name));
    // The arrow's opaque pixels appear centred in the button.
    const QPixmap arrow = DPICapable::pixmap(QLatin1String(c.name));
    const QImage icon = arrow.toImage().convertToFormat(QImage::Format_ARGB32);
    const Grab shot(&button);
    // Truncated twice, first in logical and then in device pixels. An arrow 11 wide gives (40 -
    // 11) * 0.5 = 14.5, so 14, and at a ratio of 2 the device column 28. Scaling before the first
    // cut would give 29.
    const int left = static_cast<int>(static_cast<int>((40 - arrow.width() / arrow.devicePixelRatio()) * 0.5) * shot.ratio);
    const int top = static_cast<int>(static_cast<int>((15 - arrow.height() / arrow.devicePixelRatio()) * 0.5) * shot.ratio);
    int opaque = 0, matching = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) {
        // Translucent pixels blend with the background and cannot be compared with the source
        // picture.
        if (qAlpha(icon.pixel(x, y)) != 255) continue;
        ++opaque;
        if ((shot.image.pixel(left + x, top + y) & 0xFFFFFF) == (icon.pixel(x, y) & 0xFFFFFF)) ++matching;
      }
    // Guards the next line: a picture that failed to load has no opaque pixels, and 0 would equal
    // 0.
    EXPECT_GT(opaque, 0) << c.name;
    EXPECT_EQ(matching, opaque) << c.name;
  }
}

}  // namespace
