#pragma once
// A reduced copy of the task's working image that fits the editor's
// 190 x 140 thumbnail box. It is remade only when the source file's stamp
// changes or when it holds no pixels, and freed when the source has none.
#include <QMutex>
#include <QObject>
#include <cstdint>

#include "engine/runtime/image.h"
#include "host/task/source_file_stamp.h"

// The size of a width x height frame fitted into a box. A source with a side
// of 0 (or an empty box) fits to 0 x 0; a fitted side is never below 1.
struct ThumbnailSize {
  int64_t width = 0;
  int64_t height = 0;
};

class Thumbnail : public QObject {
  Q_OBJECT

 public:
  static constexpr int64_t kBoxWidth = 190;
  static constexpr int64_t kBoxHeight = 140;

  explicit Thumbnail(QObject* parent = nullptr);
  ~Thumbnail() override;

  // The stamp of the source being offered; its pixels, when it has any,
  // become the thumbnail unless the thumbnail was made from this very stamp.
  void update(const SourceFileStamp& stamp, const Image& source);

  // The thumbnail fit: the box height when the box is relatively wider than
  // the frame, else the box width.
  static ThumbnailSize fit(int64_t sourceWidth, int64_t sourceHeight);

  Image image;
  SourceFileStamp sourceStamp;
  SourceFileStamp imageStamp;
  QMutex lock;
};
