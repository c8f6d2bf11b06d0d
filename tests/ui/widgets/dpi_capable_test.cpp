// Runs at both densities: ctest starts it once plainly and once with
// QT_SCALE_FACTOR=2, and the expectations follow DPICapable::isHighDpi.
#include "ui/widgets/dpi_capable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>

#include "ui/widgets/dpi_capable_widget.h"
#include "ui/widgets/dpi_ready.h"
#include "ui/widgets/pixmap_name_resolver.h"

namespace {

// Taken from the environment and not from DPICapable, so that the expectations do not depend on
// the code under test. It compares the text, so just the exact value "2" counts as high.
const bool high = qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2");

QList<QSize> sizesOf(const QIcon& icon) {
  QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
  // Sorted by width, so that the comparisons do not depend on the order in which the icon lists
  // its sizes.
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  return sizes;
}

// An icon loaded straight from the small file, with a single size, as a button holds it before the
// swap for high density.
QIcon fileIcon(const char* name) { return QIcon(QStringLiteral(":/icons/small/") + QLatin1String(name)); }

// Image equality includes the pixel format, so both sides are converted first. The device pixel
// ratio is not compared and needs a check of its own.
bool samePixels(const QPixmap& a, const QPixmap& b) {
  return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(DpiCapableTest, DensityComesFromTheMainScreenOnce) {
  EXPECT_EQ(DPICapable::isHighDpi(), high);
  EXPECT_EQ(screenDensity(), high ? 192 : 96);
  EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio() == 2.0, high);
  const DPICapableWidget widget;
  EXPECT_EQ(widget.scaleX, high ? 2.0 : 1.0);
  EXPECT_EQ(widget.scaleY, widget.scaleX);
  // Stays 96 at high density although the scale is already 2: the widget has not been rescaled
  // yet, which is what screenDpiChanged does.
  EXPECT_EQ(widget.dpiX, 96);
  EXPECT_EQ(widget.owner, &widget);
}

TEST(DpiCapableTest, PixmapsAndIconsByName) {
  const QPixmap small(":/icons/small/CheckBoxChecked.png");
  const QPixmap large(":/icons/large/CheckBoxChecked.png");
  ASSERT_EQ(small.size(), QSize(14, 14));
  ASSERT_EQ(large.size(), QSize(28, 28));
  const QPixmap pixmap = DPICapable::pixmap("CheckBoxChecked.png");
  EXPECT_TRUE(samePixels(pixmap, high ? large : small));
  // With ratio 2 the 28 x 28 pixels still cover 14 x 14 in layout units, so the icon gets sharper
  // and not larger.
  EXPECT_EQ(pixmap.devicePixelRatio(), high ? 2.0 : 1.0);
  if (high)
    EXPECT_EQ(sizesOf(DPICapable::icon("CheckBoxChecked.png")), (QList<QSize>{{14, 14}, {28, 28}}));
  else
    EXPECT_EQ(sizesOf(DPICapable::icon("CheckBoxChecked.png")), QList<QSize>{QSize(14, 14)});

  // An empty or unknown name gives a null pixmap and an icon without sizes.
  for (const char* name : {"", "NoSuchIcon.png"}) {
    EXPECT_TRUE(DPICapable::pixmap(name).isNull()) << name;
    EXPECT_TRUE(DPICapable::icon(name).availableSizes().isEmpty()) << name;
  }
  EXPECT_EQ(DPICapable::cursor(Qt::OpenHandCursor).shape(), Qt::OpenHandCursor);
}

TEST(DpiCapableTest, TwinsOfOtherProportionsAndMissingTwins) {
  // AutoMatch2: small 17 x 15, large 32 x 32.
  const QPixmap match = DPICapable::pixmap("AutoMatch2.png");
  // The pixmap takes twice the small size, 34 x 30, and not the 32 x 32 of the large file, so the
  // layout size stays 17 x 15.
  EXPECT_EQ(match.size(), high ? QSize(34, 30) : QSize(17, 15));
  if (high)
    EXPECT_EQ(sizesOf(DPICapable::icon("AutoMatch2.png")), (QList<QSize>{{17, 15}, {32, 32}, {64, 64}}));
  else
    EXPECT_EQ(sizesOf(DPICapable::icon("AutoMatch2.png")), QList<QSize>{QSize(17, 15)});

  // SizeGrip has no large twin: the small one, smoothly enlarged at ratio 2.
  ASSERT_FALSE(QFile::exists(":/icons/large/SizeGrip.png"));
  const QPixmap small(":/icons/small/SizeGrip.png");
  const QPixmap grip = DPICapable::pixmap("SizeGrip.png");
  if (high) {
    EXPECT_EQ(grip.size(), QSize(32, 32));
    EXPECT_EQ(grip.devicePixelRatio(), 2.0);
    EXPECT_TRUE(samePixels(grip, small.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    EXPECT_EQ(sizesOf(DPICapable::icon("SizeGrip.png")), (QList<QSize>{{16, 16}, {32, 32}}));
  } else {
    EXPECT_TRUE(samePixels(grip, small));
    EXPECT_EQ(sizesOf(DPICapable::icon("SizeGrip.png")), QList<QSize>{QSize(16, 16)});
  }
}

TEST(DpiCapableTest, SwapsResourceIconsAndKeepsForeignOnes) {
  QToolButton resourceButton, foreignButton, emptyButton;
  resourceButton.setIcon(fileIcon("Trash.png"));
  QPixmap red(16, 16);
  red.fill(Qt::red);
  // Drawn in code and not loaded from the resources, so there is no name under which a large twin
  // could be found.
  const QIcon foreign(red);
  foreignButton.setIcon(foreign);
  for (QToolButton* button : {&resourceButton, &foreignButton, &emptyButton}) DPICapable::swapIconsForDpi(button);
  EXPECT_EQ(sizesOf(resourceButton.icon()), sizesOf(DPICapable::icon("Trash.png")));
  // An equal cache key shows that the icon was left alone, not replaced by one that looks the
  // same.
  EXPECT_EQ(foreignButton.icon().cacheKey(), foreign.cacheKey());
  EXPECT_TRUE(emptyButton.icon().isNull());

  QTabWidget tabs;
  tabs.addTab(new QWidget, fileIcon("InputPage.png"), QString());
  // The foreign icon sits between two resource icons, so the swap has to go on past a tab it
  // cannot replace and keep each icon on its own tab.
  tabs.addTab(new QWidget, foreign, QString());
  tabs.addTab(new QWidget, fileIcon("OutputPage.png"), QString());
  DPICapable::swapIconsForDpi(&tabs);
  EXPECT_EQ(sizesOf(tabs.tabIcon(0)), sizesOf(DPICapable::icon("InputPage.png")));
  EXPECT_EQ(tabs.tabIcon(1).cacheKey(), foreign.cacheKey());
  EXPECT_EQ(sizesOf(tabs.tabIcon(2)), sizesOf(DPICapable::icon("OutputPage.png")));

  QIcon out;
  // False tells the caller that there is no replacement, here for a null icon and for a foreign
  // one.
  EXPECT_FALSE(DPICapable::replaceIconForDpi(QIcon(), out));
  EXPECT_FALSE(DPICapable::replaceIconForDpi(foreign, out));
}

TEST(PixmapNameResolverTest, EverySmallIconResolvesToItsOwnName) {
  // The test's own resources add two small files with the same pixels.
  const QStringList names = QDir(":/icons/small").entryList();
  ASSERT_TRUE(names.contains("ZzTwinFirst.png"));
  // Guards against a missing or nearly empty resource folder, with which the loop would pass
  // without checking much.
  ASSERT_GE(names.size(), 100);
  for (const QString& name : names) {
    const QPixmap pixmap(":/icons/small/" + name);
    // Names are looked up by pixel content, so equal pictures cannot be told apart; both twins
    // resolve to the name that comes later in the listing.
    if (name.startsWith("ZzTwin"))
      EXPECT_EQ(pixmapNameResolver->nameOf(pixmap), "ZzTwinSecond.png");
    else
      EXPECT_EQ(pixmapNameResolver->nameOf(pixmap), name);
  }
  QPixmap unknown(5, 5);
  unknown.fill(QColor(1, 2, 3));
  EXPECT_TRUE(pixmapNameResolver->nameOf(unknown).isEmpty());
  EXPECT_TRUE(pixmapNameResolver->nameOf(QPixmap()).isEmpty());
  EXPECT_EQ(PixmapNameResolver::contentKey(QPixmap(":/icons/small/Undo.png")),
            PixmapNameResolver::contentKey(QPixmap(":/icons/small/Undo.png")));
}

// A widget with a mix-in that counts the calls handed on to it.
template <class Mixin>
class Counting : public QWidget, public Mixin {
 public:
  // QWidget is the first base and is constructed before the mix-in, which therefore receives a
  // finished widget as its owner.
  explicit Counting(QWidget* parent) : QWidget(parent), Mixin(this) {}
  void screenDpiChanged(bool flag) override {
    // Counts direct calls from a test as well as those handed on by an outer widget, then lets the
    // mix-in do its work.
    ++calls;
    Mixin::screenDpiChanged(flag);
  }
  int calls = 0;
};
using CountingCapable = Counting<DPICapable>;
using CountingReady = Counting<DPIReady>;

TEST(DpiCapableTest, RescalesItsTreeOnceOnAHighDensityScreen) {
  DPICapableWidget window;
  auto* button = new QToolButton(&window);
  button->setIcon(fileIcon("Undo.png"));
  auto* nested = new CountingCapable(&window);
  auto* inner = new QToolButton(nested);
  inner->setIcon(fileIcon("Redo.png"));

  window.screenDpiChanged(false);
  // The second call finds the tree already at the right density and must not pass the change on
  // again, so the nested count stays at 1, or at 0 on a plain screen.
  window.screenDpiChanged(false);
  EXPECT_EQ(nested->calls, high ? 1 : 0);
  EXPECT_EQ(window.dpiX, high ? 192 : 96);
  EXPECT_EQ(window.dpiY, window.dpiX);
  EXPECT_EQ(nested->dpiX, high ? 192 : 96);
  EXPECT_EQ(button->icon().availableSizes().size(), high ? 2 : 1);
  // The inner button belongs to the nested widget, so the change has to reach through that level
  // too.
  EXPECT_EQ(inner->icon().availableSizes().size(), high ? 2 : 1);
}

TEST(DpiReadyTest, RebuildsOnceAt192AndNeverAt96) {
  CountingReady window(nullptr);
  auto* button = new QToolButton(&window);
  button->setIcon(fileIcon("Undo.png"));
  auto* nested = new CountingReady(&window);
  auto* inner = new QToolButton(nested);
  inner->setIcon(fileIcon("Redo.png"));
  // A DPICapable inside is walked through like any other widget.
  auto* capable = new CountingCapable(&window);

  window.screenDpiChanged(false);
  window.screenDpiChanged(false);
  // These are the test's own two calls; the nested widget below is reached by the first one at
  // most.
  EXPECT_EQ(window.calls, 2);
  EXPECT_EQ(nested->calls, high ? 1 : 0);
  // A DPIReady window does not hand the change on to a DPICapable child, even at high density.
  EXPECT_EQ(capable->calls, 0);
  EXPECT_EQ(window.dpiX, high ? 192 : 96);
  EXPECT_EQ(window.scaleX, high ? 2.0 : 1.0);
  EXPECT_EQ(button->icon().availableSizes().size(), high ? 2 : 1);
  EXPECT_EQ(inner->icon().availableSizes().size(), high ? 2 : 1);
}

}  // namespace
