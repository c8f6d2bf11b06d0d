/*
 * Drives small label, slider and check box widgets with synthetic events and checks their signals,
 * texts, colours and positions. Signal spies record what a widget reports. The hover colour test
 * changes the look by setting the theme option, then the style, and then calling apply() on the
 * stylist. The slider tests pair a slider with a value label and check that a change on either
 * side reaches the other.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"

namespace {

// Delivers one mouse event at once, without the event queue. In Qt a move names no button of its
// own but lists the held one, and a release names its button but no longer lists it as held, so
// both fields depend on the event type.
void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(LinkLabel, ClickEmitsTheToolTipUnlessMovedMoreThanThreePixels) {
  struct Case {
    QPoint move;
    bool emits;
  };
  // The limit holds for each axis by itself: (3, 3) is about 4.2 pixels away in a straight line
  // and still counts as a click, while 4 pixels along one axis do not.
  const Case cases[] = {{{3, 3}, true}, {{-3, -3}, true}, {{4, 0}, false}, {{0, -4}, false}};
  for (const Case& c : cases) {
    LinkLabel label(nullptr);
    label.setText(QStringLiteral("Enable"));
    label.setToolTip(QStringLiteral("enable"));
    label.resize(80, 20);
    QSignalSpy links(&label, &QLabel::linkActivated);
    const QPoint start(20, 10);
    mouse(&label, QEvent::MouseButtonPress, Qt::LeftButton, start);
    mouse(&label, QEvent::MouseMove, Qt::LeftButton, start + c.move);
    mouse(&label, QEvent::MouseButtonRelease, Qt::LeftButton, start + c.move);
    ASSERT_EQ(links.count(), c.emits ? 1 : 0) << c.move.x() << "," << c.move.y();
    if (c.emits) {
      EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("enable"));
    }
  }
}

TEST(LinkLabel, RightClicksNeverEmit) {
  LinkLabel label(nullptr);
  label.resize(80, 20);
  QSignalSpy links(&label, &QLabel::linkActivated);
  QTest::mouseClick(&label, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(links.count(), 0);
  QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_EQ(links.count(), 1);
  EXPECT_TRUE(links.at(0).at(0).toString().isEmpty());
}

TEST(LinkLabel, ColoursWaitForTheFirstShow) {
  LinkLabel label(nullptr);
  label.setText(QStringLiteral("Enable"));
  label.setDimmed(true);
  // Dimming a label that was never shown leaves its style sheet empty; show() below is what puts
  // the grey into both the palette and the style sheet.
  EXPECT_TRUE(label.styleSheet().isEmpty());
  label.show();
  EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(150, 150, 150));
  EXPECT_TRUE(label.styleSheet().contains(QStringLiteral("rgb(150,150,150)")));
  label.setDimmed(false);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 128));
}

TEST(LinkLabel, HoverColourFollowsTheLook) {
  OptionsDefaults defaults;
  VornVideoOptions options(&defaults);
  options.ColorTheme = 0;
  globalOptions = &options;
  {
    // The inner block destroys the label and the stylist while options is still alive and
    // globalOptions still points at it.
    ApplicationStylist stylist(qApp);
    LinkLabel label(nullptr);
    label.setText(QStringLiteral("Enable"));
    label.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 128));
    options.ColorTheme = 1;
    stylist.setDarkStyle(nullptr, 0.0f);
    // No second Enter is sent: the label still counts as hovered from the first one, and apply()
    // makes it take the new look's hover colour.
    stylist.apply(nullptr);
    EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_TRUE(label.styleSheet().contains(QStringLiteral("rgb(255,255,255)")));
    options.ColorTheme = 0;
    stylist.setNativeStyle();
    stylist.apply(nullptr);
    EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 128));
    // A custom palette's own Active colour is the hover colour.
    QPalette custom = label.palette();
    custom.setColor(QPalette::Active, QPalette::WindowText, QColor(10, 200, 10));
    label.setCustomPalette(custom);
    EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(10, 200, 10));
  }
  // options dies at the end of this test. A failed ASSERT above would return before this reset and
  // leave the pointer dangling, so keep those checks as EXPECT.
  globalOptions = nullptr;
  qApp->setStyleSheet(QString());
}

TEST(DoubleClickableLabel, NotClickableReportsOnlyDoubleClicks) {
  DoubleClickableLabel label(nullptr);
  label.resize(20, 20);
  QSignalSpy pressed(&label, &DoubleClickableLabel::pressed);
  QSignalSpy released(&label, &DoubleClickableLabel::released);
  QSignalSpy doubled(&label, &DoubleClickableLabel::doubleClicked);
  QSignalSpy menus(&label, &DoubleClickableLabel::contextMenuRequested);
  QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5));
  QApplication::sendEvent(&label, &menu);
  EXPECT_EQ(pressed.count(), 0);
  EXPECT_EQ(released.count(), 0);
  EXPECT_EQ(menus.count(), 0);
  EXPECT_EQ(doubled.count(), 1);

  // What was clicked or requested before this is not kept for later, so the counts below are
  // exactly 1.
  label.clickable = true;
  QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QApplication::sendEvent(&label, &menu);
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_EQ(released.count(), 1);
  EXPECT_EQ(menus.count(), 1);
}

TEST(DoubleClickableLabel, ReEnablingRestoresTheSavedCursor) {
  DoubleClickableLabel label(nullptr);
  label.setEnabled(false);
  label.setEnabled(true);
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  label.setCursor(Qt::PointingHandCursor);
  // Disabling shows the arrow in place of the hand but remembers the hand for the next enabling.
  label.setEnabled(false);
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  label.setEnabled(true);
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

TEST(PercentLabel, BarIsProportionalToTheValue) {
  QWidget window;
  // Grabbing the window rather than the label brings this dark background into the image, so the
  // part beyond the bar is not white.
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(40, 40, 40));
  window.setPalette(palette);
  PercentLabel label(&window);
  label.setFrameShape(QFrame::NoFrame);
  label.setGeometry(0, 0, 101, 17);
  label.setValue(50);
  EXPECT_EQ(label.text(), QStringLiteral("50%"));
  const QImage image = window.grab(QRect(0, 0, 101, 17)).toImage();
  const qreal ratio = image.devicePixelRatio();
  const auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
  const QColor white(255, 255, 255);
  for (int x : {0, 25, 50}) EXPECT_EQ(at(x, 0), white) << x;
  // 50% of 101 columns is 50.5, so column 51 is left out of both lists and rounding either way
  // passes.
  for (int x : {52, 70, 100}) EXPECT_NE(at(x, 0), white) << x;
  EXPECT_EQ(at(50, 8), white);
  EXPECT_NE(at(52, 8), white);
}

TEST(LabeledSlider, TextsToolTipsAndChangesFollowTheValue) {
  const QString texts[] = {QStringLiteral("low"), QStringLiteral("mid"), QStringLiteral("high")};
  const QString tips[] = {QStringLiteral("tip 1"), QStringLiteral("tip 2"), QStringLiteral("tip 3")};
  QLabel valueLabel;
  // The arrays start at the minimum: value 2 reads entry 2 - 1 = 1, which is "mid". Values outside
  // 1..3 give an empty text instead of reading outside the array.
  LabeledSlider slider(nullptr, 1, 3, 1, texts, tips, nullptr, &valueLabel, false, QStringLiteral("common"));
  slider.setOrientation(Qt::Horizontal);
  EXPECT_TRUE(slider.objectName().isEmpty());
  EXPECT_EQ(slider.text(0), QString());
  EXPECT_EQ(slider.text(4), QString());
  EXPECT_EQ(slider.text(2), QStringLiteral("mid"));
  EXPECT_EQ(valueLabel.text(), QStringLiteral("low"));
  // The common tool tip goes to the value label, while the slider shows the tip of its current
  // value.
  EXPECT_EQ(valueLabel.toolTip(), QStringLiteral("common"));
  EXPECT_EQ(slider.toolTip(), QStringLiteral("tip 1"));

  // QSlider has a valueChanged(int) as well, so the overload with the new and the old value must
  // be picked explicitly.
  QSignalSpy changes(&slider, qOverload<int, int>(&LabeledSlider::valueChanged));
  QTest::keyClick(&slider, Qt::Key_End);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 3);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 1);
  EXPECT_EQ(valueLabel.text(), QStringLiteral("high"));
  EXPECT_EQ(slider.toolTip(), QStringLiteral("tip 3"));

  slider.setValue(3);
  EXPECT_EQ(changes.count(), 1);
  slider.setValue(1);
  changes.clear();
  QTest::keyClick(&slider, Qt::Key_Right);
  QTest::keyClick(&slider, Qt::Key_Right);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 2);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 1);
  EXPECT_EQ(changes.at(1).at(0).toInt(), 3);
  EXPECT_EQ(changes.at(1).at(1).toInt(), 2);
}

TEST(LabeledSlider, EditsInAnEditableLabelMoveIt) {
  const QString texts[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  EditableLabel valueLabel(nullptr);
  valueLabel.setRange(1, 3, 1, QLatin1Char(' '));
  valueLabel.resize(40, 18);
  valueLabel.show();
  LabeledSlider slider(nullptr, 1, 3, 3, texts, nullptr, nullptr, &valueLabel, true, QString());
  EXPECT_EQ(slider.objectName(), QStringLiteral("labeledSliderWithTickmarks"));
  // An editable label gets the number itself: value 3 shows as "3", not as the entry "c".
  EXPECT_EQ(valueLabel.text(), QStringLiteral("3"));
  QSignalSpy changes(&slider, qOverload<int, int>(&LabeledSlider::valueChanged));
  // The click opens the editor that the next two lines type into. Return hands 2 to the slider,
  // which moves and reports once, with 3 as the old value.
  QTest::mouseClick(&valueLabel, Qt::LeftButton, Qt::NoModifier, QPoint(10, 9));
  QTest::keyClicks(valueLabel.editorWidget(), QStringLiteral("2"));
  QTest::keyClick(valueLabel.editorWidget(), Qt::Key_Return);
  EXPECT_EQ(slider.value(), 2);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 2);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 3);
  EXPECT_EQ(valueLabel.text(), QStringLiteral("2"));
}

TEST(LabeledSlider, NegativeRangesKeepArraysFromZero) {
  const QString texts[] = {QStringLiteral("m2"), QStringLiteral("m1"), QStringLiteral("z"), QStringLiteral("p1")};
  // The array covers the whole range from -2, so value 0 reads entry 0 + 2 = 2, "z", and value 1
  // reads entry 3, "p1". Values below 0 take up places in the array, yet their texts are not kept:
  // -1 gives an empty text, not "m1".
  LabeledSlider slider(nullptr, -2, 1, 0, texts, nullptr, nullptr, nullptr, false, QStringLiteral("t"));
  EXPECT_EQ(slider.text(0), QStringLiteral("z"));
  EXPECT_EQ(slider.text(1), QStringLiteral("p1"));
  EXPECT_EQ(slider.text(-1), QString());
  slider.setValue(-1);
  EXPECT_EQ(slider.toolTip(), QString());

  // A maximum below 0: no entries at all, nothing read.
  const QString few[] = {QStringLiteral("x"), QStringLiteral("y")};
  LabeledSlider below(nullptr, -3, -2, -2, few, nullptr, nullptr, nullptr, false, QString());
  EXPECT_EQ(below.value(), -2);
  EXPECT_EQ(below.text(-2), QString());
}

// A label whose size hint is 16 pixels high whatever the font.
class HintLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override { return QSize(60, 16); }
};

TEST(LabeledCheckBox, CentresOnItsLabel) {
  QWidget panel;
  HintLabel label(&panel);
  label.move(10, 100);
  LabeledCheckBox box(&panel, &label);
  box.setGeometry(200, 0, 20, 20);
  panel.show();
  // Showing the panel moved the box from the y of 0 set above to the height of its label, and left
  // x alone.
  EXPECT_EQ(box.y(), 96);
  EXPECT_EQ(box.x(), 200);
  box.move(200, 0);
  ApplicationStylist stylist(qApp);
  stylist.apply(nullptr);
  EXPECT_EQ(box.y(), 0);  // connected to no stylist at construction
  // Built while a stylist exists, so apply() places it. It is never shown itself, so the move
  // cannot come from a show event.
  LabeledCheckBox followed(&panel, &label);
  followed.setGeometry(230, 0, 20, 20);
  stylist.apply(nullptr);
  EXPECT_EQ(followed.y(), 96);
}

}  // namespace
