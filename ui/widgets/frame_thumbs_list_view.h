#pragma once
// The editor window's strip of the editing task's eleven source frames
// (rows 0 to 10 of the frame-thumbnails model). Keys Left and Right and the
// wheel step one row; rows of missing frames are never entered, since the
// model makes them neither selectable nor enabled. Interface thread only.
#include <QListView>

#include "ui/widgets/dpi_ready.h"

class FrameThumbsItemDelegate;

// The roles of the frame-thumbnails model that the strip reads.
enum FrameThumbsRole : int {
  ftrFramePresent = Qt::UserRole,           // bool
  ftrThumbnail = Qt::UserRole + 1,          // void*: the thumbnail Image, or none
  ftrThumbnailState = Qt::UserRole + 2,     // int: 1 ready, 2 frame missing, else not ready yet
  ftrThumbnailSize = Qt::UserRole + 3,      // QSize (52 x 30)
  ftrCurrentFrame = Qt::UserRole + 4,       // bool
  ftrInTemporalWindow = Qt::UserRole + 5,   // bool
  ftrRepetition = Qt::UserRole + 6,         // int: 1 repeated frame, 2 exact copy
};

class FrameThumbsListView : public QListView, public DPIReady {
  Q_OBJECT

 public:
  explicit FrameThumbsListView(QWidget* parent);
  ~FrameThumbsListView() override;

  // Set by the editor window while the filter settings page is current:
  // the frames of the temporal window get an orange frame.
  bool showTemporalWindow = false;

  FrameThumbsItemDelegate* delegate() const { return thumbsDelegate; }

 protected:
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void moveToRow(int row);

  FrameThumbsItemDelegate* thumbsDelegate;
};
