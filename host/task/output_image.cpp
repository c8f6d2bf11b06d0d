/*
 * Holds one filtered frame with its flags and save settings, and drops it when its inputs change.
 * filter fills the frame, and dropResult is the shared way back to the empty state. reset and the
 * two slots bring the fields up to date first, noting in local flags what changed, and emit the
 * change signals afterwards; beforeImageChanged goes out earlier, while the old image is still
 * held.
 */
#include "host/task/output_image.h"

#include <exception>

#include "engine/filter/engine/filter_engine.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

int32_t preferredSaveValue(int index) { return globalOptions ? globalOptions->outputSaveParams[index] : 0; }

}  // namespace

OutputImage::OutputImage(QObject* parent) : QObject(parent) {
  registerBoolMetaType();
  reset();
}

OutputImage::~OutputImage() = default;

bool OutputImage::dropImage() {
  if (!holdsImage()) return false;
  Q_EMIT beforeImageChanged();
  outputFrame.freeBuffers();
  return true;
}

// Reports a flip instead of emitting, so that the caller can signal once its other fields are
// updated too.
void OutputImage::setNotSaved(bool value, bool* changed) {
  *changed = notSaved != value;
  notSaved = value;
}

bool OutputImage::dropResult(bool* notSavedFlip) {
  const bool dropped = dropImage();
  filtered = false;
  setNotSaved(false, notSavedFlip);
  return dropped;
}

bool OutputImage::reset() {
  bool notSavedFlip = false;
  const bool dropped = dropResult(&notSavedFlip);
  const int32_t v1 = preferredSaveValue(0), v2 = preferredSaveValue(1);
  // Compared before the fields are overwritten, so a reset that alters no save parameter does not
  // emit saveParamsChanged.
  const bool paramsChanged = !savePath.isEmpty() || saveValue1 != v1 || saveValue2 != v2;
  savePath.clear();
  saveValue1 = v1;
  saveValue2 = v2;
  if (dropped) Q_EMIT imageChanged();
  if (paramsChanged) Q_EMIT saveParamsChanged();
  if (notSavedFlip) Q_EMIT notSavedChanged();
  return true;
}

bool OutputImage::filter(FilterEngine* engine, const ImageIO& source, int32_t sampleType) {
  Q_EMIT beforeImageChanged();
  outputFrame.copyInfoFrom(source);
  bool ok = false;
  try {
    // A null engine counts as a failed filter, which leaves filtered and notSaved false.
    ok = engine && engine->filterImageSpatial(source, outputFrame, sampleType);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) outputFrame.freeBuffers();
  filtered = ok;
  bool notSavedFlip = false;
  setNotSaved(ok, &notSavedFlip);
  Q_EMIT imageChanged();
  if (notSavedFlip) Q_EMIT notSavedChanged();
  return ok;
}

bool OutputImage::setSaveParams(const OutputImageSaveParams& params) {
  bool changed = false;
  if (params.pathPresent && params.path != savePath) {
    savePath = params.path;
    changed = true;
  }
  if (params.value1Present && params.value1 != saveValue1) {
    saveValue1 = params.value1;
    changed = true;
  }
  if (params.value2Present && params.value2 != saveValue2) {
    saveValue2 = params.value2;
    changed = true;
  }
  bool notSavedFlip = false;
  if (changed) {
    Q_EMIT saveParamsChanged();
    // With a filtered image and saveValue1 at 1, passing 2 marks it as not saved, while passing 1
    // again does nothing.
    if (filtered) setNotSaved(true, &notSavedFlip);
  }
  if (notSavedFlip) Q_EMIT notSavedChanged();
  return true;
}

void OutputImage::onFilterParamsChanged(Bool bgProfileChange) {
  if (bgProfileChange) return;
  bool notSavedFlip = false;
  const bool dropped = dropResult(&notSavedFlip);
  if (dropped) Q_EMIT imageChanged();
  if (notSavedFlip) Q_EMIT notSavedChanged();
}

void OutputImage::onSrcImageChanged() {
  bool notSavedFlip = false;
  const bool dropped = dropResult(&notSavedFlip);
  const bool pathChanged = !savePath.isEmpty();
  // The path goes with the old source; the two save values are kept, unlike in reset, which
  // reloads them.
  savePath.clear();
  if (dropped) Q_EMIT imageChanged();
  if (pathChanged) Q_EMIT saveParamsChanged();
  if (notSavedFlip) Q_EMIT notSavedChanged();
}
