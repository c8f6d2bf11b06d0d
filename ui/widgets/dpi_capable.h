#pragma once
// Screen density and icons. The interface runs at one logical density per
// process: 192 dots per inch on a main screen of scale factor 2, else 96.
// Icons are compiled-in resources named by file name, at normal size under
// ":/icons/small/" and mostly at twice the size under ":/icons/large/".
//
// DPICapable is the mix-in of widgets and dialogs that load icons by name;
// on a high-density screen it re-fits its owner's widget tree once, swapping
// the icons of buttons and tabs for their high-density versions.
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QObject;

class DPICapable {
 public:
  // owner: the widget whose tree this base looks after (normally the object itself).
  explicit DPICapable(QWidget* owner);
  virtual ~DPICapable();
  DPICapable(const DPICapable&) = delete;
  DPICapable& operator=(const DPICapable&) = delete;

  // True when the density is above 120 dots per inch; fixed at the first
  // call made while a GUI application exists.
  static bool isHighDpi();
  // ":/icons/small/" + name; on a high-density screen the large twin (or the
  // small file) scaled to exactly twice the small size, device pixel ratio 2.
  // An empty or unknown name gives a null pixmap.
  static QPixmap pixmap(const QString& name);
  // The small file; on a high-density screen also the large twin and, while
  // that is smaller than twice the small size, its successive doublings, all
  // at device pixel ratio 2. An unknown name gives an icon without pixmaps.
  static QIcon icon(const QString& name);
  static QCursor cursor(Qt::CursorShape shape);

  // Re-fits the owner's tree for the current density: nothing at 96 or when
  // fitted already. The flag is passed on to the objects of the tree.
  virtual void screenDpiChanged(bool flag);

  // The tree walk of screenDpiChanged: swaps icons and passes the call on to
  // every other DPICapable in the tree, which looks after its own subtree.
  void rescaleWidgetTree(QWidget* widget);
  // A button's icon, or each tab's icon of a tab widget, by its
  // high-density version; other objects and foreign icons stay.
  static void swapIconsForDpi(QObject* object);
  // The density-aware icon of the small resource that the icon shows;
  // false when it shows none.
  static bool replaceIconForDpi(const QIcon& icon, QIcon& result);

  double scaleX;  // density / 96
  double scaleY;
  QWidget* owner;  // not owned
  int dpiX = 96;   // density the owner's tree is fitted for
  int dpiY = 96;

 protected:
  // The walk of both mix-ins: with updates off, swaps the widget's icons;
  // hands the call on to a nested Mixin other than the owner, else walks the
  // child widgets; with geometry set, asks the widget to recompute it.
  template <class Mixin>
  void fitTree(QWidget* widget, bool geometry);
};

template <class Mixin>
void DPICapable::fitTree(QWidget* widget, bool geometry) {
  widget->setUpdatesEnabled(false);
  swapIconsForDpi(widget);
  Mixin* nested = widget != owner ? dynamic_cast<Mixin*>(widget) : nullptr;
  if (nested) {
    nested->screenDpiChanged(false);
  } else {
    for (QObject* child : widget->children())
      if (child->isWidgetType()) fitTree<Mixin>(static_cast<QWidget*>(child), geometry);
  }
  widget->setUpdatesEnabled(true);
  if (geometry) widget->updateGeometry();
}

// The process-wide density (96 or 192).
int screenDensity();
