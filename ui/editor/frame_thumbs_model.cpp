/*
 * Presents a task's frames as list rows with their thumbnails, marks repeated frames, and builds
 * missing thumbnails one at a time. A new task resets the marks, is searched for repeats, gets its
 * centre frame selected and has its first missing thumbnail started; each finished thumbnail is
 * stored in the task and starts the next. The thumbnails live in the task, while the repeat marks,
 * the distinct ratio and the failure bits live here. The builder reads the task's frames from its
 * own thread, so it is stopped before the task is exchanged.
 */
#include "ui/editor/frame_thumbs_model.h"

#include <QSize>
#include <algorithm>
#include <cstdint>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "host/task/image_thumb_builder.h"
#include "host/task/vi_task.h"

namespace {

// The analysis covers 5 frames on each side of the centre, 2 * 5 + 1 = 11 in all.
constexpr int kWindowRadius = 5;
// Call site of the repeated-frame analysis' scratch block.
constexpr uint32_t kRepeatScratchCode = 0x46544D31u;

// An image whose pixels were dropped counts as having none, even if its buffers remain.
bool hasPixels(const Image* image) { return image && image->hasBuffers && !image->pixelsDropped; }

// Carries the row number through the builder inside a pointer value. It is never dereferenced;
// onThumbCalculated turns it back into a number.
const void* rowValue(int row) { return reinterpret_cast<const void*>(static_cast<intptr_t>(row)); }

// Does not check for null: callers must have a task first.
const FilterSettings& settingsOf(const VITask* task) { return *task->currentVariant->currentSettings; }

}  // namespace

// The engine is given the addresses of the profile and settings members, so both must outlive it.
// The settings are the model's own, which keeps the analysis independent of the user's preset.
// onTaskChanged comes last because it uses both the builder and the engine.
FrameThumbsModel::FrameThumbsModel(VITask* newTask, QObject* parent)
    : QAbstractListModel(parent), engine(std::make_unique<FilterEngine>()) {
  settings = factoryFilterSettings;
  settings.temporalRadius = kWindowRadius;
  settings.slowShutterOn = 1;
  settings.slowShutterMode = 1;  // automatic
  engine->setNoiseProfile(&profile);
  engine->setChannelTemplate(&builtInChannelTemplate);
  engine->setFilterSettings(&settings);
  builder = new ImageThumbBuilder(this);
  connect(builder, &ImageThumbBuilder::calculated, this, &FrameThumbsModel::onThumbCalculated);
  onTaskChanged(nullptr, newTask);
}

// The builder is deleted here although it has a parent: QObject would delete it only after this
// class's members are gone. The engine goes before the profile it points to is released.
FrameThumbsModel::~FrameThumbsModel() {
  // The builder's thread reads a frame of the task: it ends first.
  builder->stop();
  delete builder;
  builder = nullptr;
  engine.reset();
  profile.release();
}

// ---- rows and roles

int FrameThumbsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRows; }

// A frame with a stale signature counts as absent even if its pixels are there.
bool FrameThumbsModel::framePresent(int row) const {
  if (!task || row < 0 || row >= kRows) return false;
  const Image* frame = task->frame(row);
  return hasPixels(frame) && frame->signature != kSignatureStale;
}

// Pixels alone are not enough: a signature of 0 or a stale one means the thumbnail must still be
// made.
bool FrameThumbsModel::thumbnailReady(int row) const {
  if (!task) return false;
  const Image* thumb = task->frameThumbnail(row);
  return hasPixels(thumb) && thumb->signature != 0 && thumb->signature != kSignatureStale;
}

// Rows without a usable frame can be neither selected nor enabled. An invalid index has row -1 and
// so ends up the same way.
Qt::ItemFlags FrameThumbsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractListModel::flags(index) & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (framePresent(index.row())) result |= Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return result;
}

QVariant FrameThumbsModel::data(const QModelIndex& index, int role) const {
  // The distinct-frame percentage belongs to the clip, not to a row: the
  // window asks for it at an invalid index.
  if (role == ftrDistinctPercent) return static_cast<int>(distinctRatio * 100);
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= kRows) return QVariant();
  const bool present = framePresent(row);
  switch (role) {
    case Qt::DisplayRole:
      return QString();
    case Qt::ToolTipRole:
      if (!present) return tr("This frame has not been provided by the host application");
      if (repeatState[row] == rpExactCopy)
        return tr("This frame is an exact copy of the previous one.\nThis situation is automatically resolved by "
                  "Vorn Video and does not require using the \"Slow Shutter\" option.");
      if (repeatState[row] == rpAlmostExactCopy)
        return tr("This frame is an almost exact copy of the previous one.\nThis may indicate that the clip contains "
                  "repeated frames, which requires special treatment by Vorn Video.\nPlease see the description of "
                  "the \"Slow Shutter\" option in Vorn Video user guide for more details.");
      return QString();
    case ftrFramePresent:
      return present;
    case ftrThumbnail:
      return QVariant::fromValue(static_cast<void*>(task ? task->frameThumbnail(row) : nullptr));
    case ftrThumbnailState:
      // State 1 is a finished thumbnail, 0 a frame whose thumbnail is not ready, and 2 no frame. A
      // finished thumbnail wins even if its frame is no longer present.
      if (thumbnailReady(row)) return 1;
      return present ? 0 : 2;
    case ftrThumbnailSize:
      return QSize(kThumbWidth, kThumbHeight);
    case ftrCurrentFrame:
      return task && row == task->currentFrameIndex;
    case ftrInTemporalWindow: {
      if (!task) return false;
      const FilterSettings& s = settingsOf(task);
      // With current frame 5 and radius 2, rows 3 to 7 are inside the window and row 8 is outside.
      // With the temporal filter off no row is.
      return s.temporalFilterOn != 0 && std::abs(row - static_cast<int>(task->currentFrameIndex)) <= s.temporalRadius;
    }
    case ftrRepetition:
      return repeatState[row];
    default:
      return QVariant();
  }
}

// ---- the task

void FrameThumbsModel::onTaskChanged(VITask* oldTask, VITask* newTask) {
  builder->stop();
  if (oldTask) {
    disconnect(oldTask, &VITask::presetChanged, this, &FrameThumbsModel::onPresetChanged);
    disconnect(oldTask, &VITask::workingImageChanged, this, &FrameThumbsModel::onWorkingImageChanged);
    disconnect(oldTask, &VITask::scanTypeChanged, this, &FrameThumbsModel::onScanTypeChanged);
    disconnect(oldTask, &VITask::gammaChanged, this, &FrameThumbsModel::onGammaChanged);
  }
  if (!newTask) {
    task = nullptr;
    return;
  }
  connect(newTask, &VITask::presetChanged, this, &FrameThumbsModel::onPresetChanged);
  connect(newTask, &VITask::workingImageChanged, this, &FrameThumbsModel::onWorkingImageChanged);
  connect(newTask, &VITask::scanTypeChanged, this, &FrameThumbsModel::onScanTypeChanged);
  connect(newTask, &VITask::gammaChanged, this, &FrameThumbsModel::onGammaChanged);
  task = newTask;
  // The old marks must go before the search, which skips rows already marked as exact copies.
  std::fill(std::begin(repeatState), std::end(repeatState), rpNone);
  distinctRatio = 0.0f;
  failedThumbs = 0;
  findRepeatedFrames();
  task->setCurrentFrame(VITask::kCentreFrame);
  startNextThumbnail();
}

void FrameThumbsModel::findRepeatedFrames() {
  // Exact copies: equal stored signatures (pixels are never compared).
  for (int a = 0; a < kRows - 1; ++a) {
    // A marked row has been matched with an earlier one, and that row was already compared with
    // all later rows. With signatures A, A, B, A, row 0 marks rows 1 and 3, and only row 2 remains
    // to be compared.
    if (repeatState[a] == rpExactCopy) continue;
    for (int i = a + 1; i < kRows; ++i) {
      if (repeatState[i] == rpExactCopy || !framePresent(a) || !framePresent(i)) continue;
      repeatState[i] = task->frame(i)->signature == task->frame(a)->signature ? rpExactCopy : rpNone;
    }
  }

  // Almost exact copies: the engine's repeated-frame analysis over the window.
  profile.copyFrom(*task->profile);
  ImageIO* neighbours[2 * kWindowRadius + 1] = {};
  bool outside = false;
  task->neighbourFrames(kWindowRadius, neighbours, &outside);
  Image* window[2 * kWindowRadius + 1];
  for (int k = 0; k < 2 * kWindowRadius + 1; ++k) window[k] = neighbours[k];
  const Image* source = task->frame(VITask::kCentreFrame);
  // Without a usable centre frame the exact marks found so far stay and the distinct ratio keeps
  // its value.
  if (!hasPixels(source) || source->width <= 0 || source->height <= 0) return;
  // Four bytes for each pixel, used as one float: a 640 x 480 frame takes 1228800 bytes.
  void* scratch = Malloc(source->width * source->height * 4, kRepeatScratchCode);
  if (!scratch) return;
  uint8_t pairFlags[2 * kWindowRadius + 2] = {};
  float ratio = 0.0f;
  Image filtered;
  // The ratio is taken over only if the analysis succeeds.
  if (engine->temporalPreview(window, &filtered, static_cast<float*>(scratch), pairFlags, &ratio)) distinctRatio = ratio;
  freeMemory(scratch);
  // Flag i - 1 describes the pair of rows i - 1 and i and marks the later one: flag 3 marks row 4.
  // A pair that contains an exact copy is left out, so the stronger mark is not overwritten.
  for (int i = 1; i < kRows; ++i)
    if (repeatState[i] != rpExactCopy && repeatState[i - 1] != rpExactCopy && pairFlags[i - 1])
      repeatState[i] = rpAlmostExactCopy;
}

// ---- thumbnails

void FrameThumbsModel::startNextThumbnail() {
  // Starts the first row that has a frame, no ready thumbnail and no failure bit, then returns;
  // onThumbCalculated calls it again for the next. A failure value of 4 has bit 2 set and so skips
  // row 2.
  if (!task) return;
  for (int i = 0; i < kRows; ++i) {
    if (thumbnailReady(i) || !framePresent(i) || (failedThumbs & (1 << i))) continue;
    builder->start(task->frame(i), kThumbWidth, kThumbHeight, rowValue(i));
    return;
  }
}

void FrameThumbsModel::onThumbCalculated(const void* value) {
  if (!task) return;
  const int row = static_cast<int>(reinterpret_cast<intptr_t>(value));
  if (row < 0 || row >= kRows) return;
  // Stored before the check below, because thumbnailReady looks at the thumbnail in the task.
  // Without the failure bit, startNextThumbnail would pick the same row again endlessly.
  task->setFrameThumbnail(row, builder->target);
  // A frame whose thumbnail could not be made is not tried again and again.
  if (!thumbnailReady(row)) failedThumbs |= 1 << row;
  Q_EMIT dataChanged(index(row), index(row));
  startNextThumbnail();
}

void FrameThumbsModel::emitAllRowsChanged() { Q_EMIT dataChanged(index(0), index(kRows - 1)); }

// A preset can change the temporal radius or switch the filter, which may alter the window mark of
// any row.
void FrameThumbsModel::onPresetChanged() { emitAllRowsChanged(); }

// Failure bits are cleared so that frames which failed before get another try; rows whose
// thumbnails are still ready are not rebuilt.
void FrameThumbsModel::onScanTypeChanged() {
  builder->stop();
  failedThumbs = 0;
  emitAllRowsChanged();
  startNextThumbnail();
}

void FrameThumbsModel::onGammaChanged() {
  builder->stop();
  failedThumbs = 0;
  emitAllRowsChanged();
  startNextThumbnail();
}

void FrameThumbsModel::onWorkingImageChanged() {
  if (!task) return;
  const int current = static_cast<int>(task->currentFrameIndex);
  const int radius = settingsOf(task).temporalRadius;
  // Only the rows in the temporal window are refreshed. With current frame 1 and radius 3 the
  // first row would be -2 and is clamped to 0.
  const int first = std::clamp(current - radius, 0, kRows - 1);
  const int last = std::clamp(current + radius, 0, kRows - 1);
  Q_EMIT dataChanged(index(first), index(last));
}

void FrameThumbsModel::onCurrentSelectionChanged(QModelIndex current, QModelIndex) {
  // A cleared selection gives an invalid index and leaves the task's current frame as it was.
  if (task && current.isValid()) task->setCurrentFrame(current.row());
}
