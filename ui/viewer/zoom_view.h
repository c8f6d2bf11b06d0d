#pragma once
// The image view of every editor page: a graphics view whose scene holds one
// own-drawn image item that renders the source image through a
// BresenhamDrawer at one of 13 fixed zoom factors. Pans with the mouse, the
// Space key, the middle button, scroll bars and gestures; zooms with the
// wheel, pinches, commands and a fit; shows one of 19 channel display modes
// with a brightness level; reports the pixel under the pointer; draws a
// caption and a progress bar over the image; keeps dependent views (the
// other views of a split layout) in step. Interface thread only.
#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <vector>

#include "host/task/bool.h"
#include "ui/widgets/dpi_capable.h"

class BresenhamDrawer;
class QGesture;
class Image;
class ImageWithLevels;
class SrcImageGraphicsItem;
class ZoomView;
class ZoomViewLabelGraphicsItem;
class ZoomViewProgressBar;

// One dependent view and what it takes from the view that pushes.
struct DependencyLink {
  ZoomView* view = nullptr;
  bool syncImage = false;         // image, mask, frequency image, preview, overlay switch, updating flag
  bool copyScrollValues = false;  // align by copying scroll values (mode 0) instead of centring (1)
  bool alignAlways = false;       // align even while the source is inside a resize
  bool alignWhenSteady = false;   // align when the source is not inside a resize
  bool alignToPointer = false;    // without a selection, centre on the source's pointer (mode 2)
  bool syncProgress = false;      // take the progress percent
};

class ZoomView : public QGraphicsView, public DPICapable {
  Q_OBJECT

 public:
  enum ChannelMode {
    Normal = 0, R, G, B, Y, Cr, Cb, YHigh, YMid, YLow, CrHigh, CrMid, CrLow,
    CbHigh, CbMid, CbLow, YAssist, CrAssist, CbAssist
  };

  // Deferred push to the dependent views; value 0 also lowers the listed views' suppression.
  class SyncDependentViewsStateEvent : public QEvent {
   public:
    SyncDependentViewsStateEvent(int value, const QList<ZoomView*>& views);
    int value;
    QList<ZoomView*> views;
  };
  static int syncEventType();

  ZoomView(QWidget* parent, bool mainView);
  ~ZoomView() override;

  static double zoomFactor(int index);
  static int zoomCount() { return 13; }
  static QString channelName(int mode);
  // The pinch's choice: the index whose factor is nearest to total scale x
  // the factor of startIndex (an earlier index wins ties).
  static int pinchZoomIndex(double totalScaleFactor, int startIndex);

  double currentZoomFactor() const { return zoomFactor(zoomIndexValue); }
  int zoomIndex() const { return zoomIndexValue; }
  const Image* srcImage() const { return sourceImage; }
  bool isMainView() const { return mainView; }
  int channelMode() const { return channelModeValue; }

  void copyZoomFrom(ZoomView* other);
  void setFreqImage(const ImageWithLevels* image);
  void setChannelMode(int mode, int freqImageMode);
  void setLevelAdjustment(int level);
  void setUpdating(bool on);
  void setUseAlt(bool on);
  void setProgress(int percent);
  void setPanEnabled(bool on);
  void setPanning(bool on);
  void setVisibleAreaOrigin(const QPoint& imagePoint);
  QRectF visibleImageRect(int margin) const;
  void updateScrollBarPolicies();
  void alignScrollWith(ZoomView* source, int mode);
  void syncDependentViews();
  static void postSyncDependentViewsEvent(QObject* target, int value, const QList<ZoomView*>& views);
  // Recomputes the drawer's gains and offsets; true when they changed.
  bool updateLevels();
  // The pinch handling of a gesture state (what viewportEvent hands on).
  void handlePinch(Qt::GestureState state, bool scaleChanged, double totalScaleFactor);

  // Virtual operations, in order.
  virtual int hitTest(const QPointF& scenePos);
  virtual void cursorForZone(int* shape, QString* pixmapName, int* hotX, int* hotY);
  virtual void updateSceneItems(bool);
  virtual void applyZoomTransform();
  virtual void updateCaption();
  virtual bool isIdle() const;
  virtual bool isSelectionEditing() const;
  virtual QSize selectionSize() const;
  virtual bool hasSelection() const;
  virtual bool followsPointer() const;
  virtual void pixelValueAt(const QPoint& imagePos, float* r, float* g, float* b, float* a, int* sampleType);
  virtual void syncStateFrom(ZoomView* source, const DependencyLink& link);
  virtual QPoint alignmentAnchor(ZoomView* source, int mode);
  virtual void handleMousePress(QMouseEvent* event, bool* handled);
 protected Q_SLOTS:
  virtual void onVisibleAreaChanged(Bool inMotion);

 public:
  virtual void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems);
  virtual bool isQuiescent() const;
  virtual QRect selectionRect() const;
  virtual QColor selectionColor() const;

  // Members the page and the navigator write directly.
  std::vector<DependencyLink> dependents;
  int syncSuppressCount = 0;
  bool scrollBarsOff = false;
  QRect navigatorRect;

  // State, in the order of the data model; derived views use it directly.
  int pointerInsideCount = 0;
  bool panKeyHeld = false;
  bool panning = false;
  bool updating = false;
  QPointF lastMouseScenePos{0, 0};
  QPoint lastPanPoint{0, 0};
  int panSource = 0;
  bool fitPending = false;
  bool fitAllowZoomIn = false;
  int applyZoomDepth = 0;
  bool lastInMotion = false;
  int pinchStartZoomIndex = 8;
  QRectF lastVisibleRect{0, 0, 0, 0};
  int scrollBarPressCount = 0;
  int channelModeValue = 0;
  int freqImageMode = 0;
  ZoomViewLabelGraphicsItem* caption = nullptr;
  bool zoomAtPointer = false;
  int levelAdjustment = 50;
  bool inResize = false;
  int wheelRemainder = 0;
  const Image* sourceImage = nullptr;
  const ImageWithLevels* freqImage = nullptr;
  bool mainView;
  int hitZone = 0;
  int zoomIndexValue = 8;
  QGraphicsScene* scene;
  BresenhamDrawer* drawer = nullptr;
  SrcImageGraphicsItem* imageItem = nullptr;
  bool destroying = false;
  bool panEnabled = true;
  int progress = -1;
  ZoomViewProgressBar* progressBar = nullptr;

 public Q_SLOTS:
  void zoomIn();
  void zoomOut();
  void changeZoom(int index);
  void zoomFit(bool allowZoomIn);
  void zoomFit();

 Q_SIGNALS:
  void zoomIndexChanged(int index);
  void mouseCoordsChanged(Bool editing, QPoint pos, QSize selection, float r, float g, float b, float a,
                          QSize imageSize, int sampleType);
  void visibleAreaChanged(Bool inMotion);
  void painted(QWidget* view);
  void mousePressed(QWidget* view, QMouseEvent* event, bool& handled);
  void srcImageChanged(const Image* image);
  void selectionChanged(Bool inProgress);
  void useAltToggled(bool on);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

  void updateProgressBar(bool show, const QRectF& area);
  void applyZoom();
  void checkVisibleArea();
  void updateCursor(bool recomputeZone, const QPointF& scenePos);
  void emitMouseCoords(const QPointF& scenePos);
 public:
  void refreshMouseReadout();
  // Stores an index change, announces it and applies it; nothing when equal.
  void setZoomIndex(int index);

 protected:
  // Viewport position of an event point, to the nearest whole pixel (a half up).
  static QPoint roundedViewportPos(const QPointF& pos);
  QPointF cursorScenePos() const;
  bool inSourceResize() const { return inResize; }

 private Q_SLOTS:
  void onScrollBarPressed();
  void onScrollBarReleased();
  void onStylistStyleChanged();

 private:
  void handlePanGesture(QGesture* gesture);
  void applyScrollBarPolicies();
  bool policyUpdating = false;
};
