#pragma once
// The small floating panel over the left corner of the current page's
// viewer frame that holds the navigator of the page's main view. It keeps
// the frame's aspect ratio, is resized by dragging its free edges within
// limits derived from the image and the frame, folds away and unfolds, and
// moves between the top left and the bottom left corner. Its size
// ("NavigatorSidePanel") and unfolded state ("NavigatorVisible") are kept in
// the preferences store. Interface thread only.
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "host/task/bool.h"
#include "ui/widgets/dpi_ready.h"
#include "ui_navigator_side_panel.h"

class Image;
class ZoomView;

class NavigatorSidePanel : public QWidget, public Ui::navigatorSidePanel, public DPIReady {
  Q_OBJECT

 public:
  // Hover zone bits.
  enum Zone : int {
    zTopEdge = 1,
    zLeftEdge = 2,
    zRightEdge = 4,
    zBottomEdge = 8,
    zMoveToTopButton = 16,     // shown in the bottom corner position
    zMoveToBottomButton = 32,  // shown in the top corner position
  };
  static constexpr int kCornerMargin = 25;  // clear of the viewer toolbar

  explicit NavigatorSidePanel(QWidget* parent);
  ~NavigatorSidePanel() override;

  void setZoomView(ZoomView* view);
  void setUnfolded(bool on);
  void placeInCorner(int width, int height);
  // Posts the set-up event to the panel (the editor window at its first show).
  static void postSetUp(QObject* panel);
  static int setUpEventType();

  // The size of a panel whose inner area (the size less edgeW x edgeH) has
  // the aspect and the diagonal, within the limits. A frame so thin that its
  // inner width or height comes out as 0 keeps the size it has there.
  static QSize fitSize(int minW, int minH, int edgeW, int edgeH, int maxW, int maxH, double aspect,
                       double diagonal);
  // The stored size to use: byteCount bytes were read (only 4 count) giving
  // width and height; the default 160 x 120 unless the Command key is up,
  // both are not negative and the diagonal is 200 to 600 (above: 480 x 360).
  static QSize storedSizeChoice(int byteCount, int width, int height, bool commandKeyHeld);

  bool isUnfolded() const { return unfolded; }
  bool isSetUp() const { return setUpDone; }
  ZoomView* zoomView() const { return view; }
  int hoverZone() const { return zone; }
  bool isBottomPosition() const;

 Q_SIGNALS:
  void unfoldStateChanged();
  void positionChanged();

 private Q_SLOTS:
  void onUnfoldButtonClicked();
  void onZoomViewSrcImageChanged(const Image* image);
  void onZoomViewVisibleAreaChanged(Bool inMotion);
  void onParentWidgetResized();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void edgeAllowances(int* edgeW, int* edgeH) const;
  void sizeFromImage(const Image* image, int width, int height);
  void setUp();
  void computeZone(const QPointF& pos);
  void updateCursor();
  void paintFrame();
  QRect moveButtonRect() const;

  bool unfolded = false;
  QSize minimumSizeValue{-1, -1};
  QSize maximumSizeValue{-1, -1};
  ZoomView* view = nullptr;
  int zone = 0;
  bool dragging = false;
  QPoint dragStart;
  QSize dragStartSize;
  double aspect = 1.0;
  QPixmap hideTab;
  QPixmap moveToTopButton;
  QPixmap moveToBottomButton;
  bool setUpDone = false;
};
