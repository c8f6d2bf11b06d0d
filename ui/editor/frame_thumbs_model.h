#pragma once
// The list model behind the editor window's strip of frame thumbnails: one
// row for each of the task's eleven frames with its thumbnail, whether it is
// present, the current frame or inside the temporal window, and whether it
// repeats an earlier frame: an exact copy (equal content signatures) or an
// almost exact one (the engine's repeated-frame analysis, run on the model's
// own engine when it gets a task). Thumbnails are built lazily, one at a
// time in frame order, on the builder's thread and kept in the task's cache
// per scan type and gamma. Interface thread only (but for the builder).
#include <QAbstractListModel>
#include <QModelIndex>
#include <memory>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "host/task/bool.h"
#include "ui/widgets/frame_thumbs_list_view.h"

class FilterEngine;
class ImageThumbBuilder;
class VITask;

// The distinct-frame percentage (int): the engine's ratio of distinct frames x 100;
// a property of the clip, answered at any index, the invalid one included.
inline constexpr int ftrDistinctPercent = Qt::UserRole + 7;

class FrameThumbsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kRows = 11;
  static constexpr int kThumbWidth = 52;
  static constexpr int kThumbHeight = 30;
  // Repeat states.
  enum Repeat : int { rpNone = 0, rpAlmostExactCopy = 1, rpExactCopy = 2 };

  FrameThumbsModel(VITask* task, QObject* parent);
  ~FrameThumbsModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  VITask* task = nullptr;
  std::unique_ptr<FilterEngine> engine;
  NoiseProfile profile;
  FilterSettings settings{};
  ImageThumbBuilder* builder = nullptr;
  int repeatState[kRows] = {};
  float distinctRatio = 0.0f;

 private Q_SLOTS:
  void onThumbCalculated(const void* data);
  void onPresetChanged();

 public Q_SLOTS:
  void onCurrentSelectionChanged(QModelIndex current, QModelIndex previous);
  void onScanTypeChanged();
  void onGammaChanged();
  void onTaskChanged(VITask* oldTask, VITask* newTask);
  void onWorkingImageChanged();

 private:
  bool framePresent(int row) const;
  bool thumbnailReady(int row) const;
  void findRepeatedFrames();
  void startNextThumbnail();
  void emitAllRowsChanged();

  int failedThumbs = 0;  // bit per row: its thumbnail came out empty
};
