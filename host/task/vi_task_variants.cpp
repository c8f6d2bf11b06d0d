// The processing task's preset variants: activation, adding, removing and
// numbering. The variant objects themselves are PresetVariant's.
#include <algorithm>

#include "engine/filter/engine/filter_engine.h"
#include "host/task/vi_task.h"

// Activating the current index again is allowed: settings and signals are sent once more, but no
// clip values are copied.
void VITask::activatePresetVariant(int index, bool loadedFromFile) {
  if (index < 0 || index >= variantCount) return;
  const int previous = currentVariantIndex;
  previousVariantIndex = previous;
  currentVariantIndex = index;
  currentVariant = &variants[index];
  engine->setFilterSettings(currentVariant->currentSettings.get());
  if (previous >= 0 && previous != index) currentVariant->copyClipValuesFrom(variants[previous]);
  output.onFilterParamsChanged(false);
  Q_EMIT presetChanged(this, true, true, loadedFromFile, true);
  Q_EMIT presetHistoryChanged(this);
  Q_EMIT presetVariantActivated(this, previous, index);
}

void VITask::addPresetVariant(const PresetVariant& source, bool loadedFromFile) {
  if (variantCount >= kMaxVariants) return;
  const int n = variantCount;
  variants[n].copyFrom(source, false);
  // The count must rise before activation, which rejects any index not below it.
  ++variantCount;
  Q_EMIT presetVariantAdded(this, n);
  activatePresetVariant(n, loadedFromFile);
}

void VITask::removePresetVariant(int index) {
  if (variantCount <= 1 || index < 0 || index >= variantCount) return;
  if (index == currentVariantIndex) {
    // The current variant is left before its slot is overwritten. Removing current 1 of 4
    // activates 3; the shift moves that variant to slot 2, and the index follows below.
    activatePresetVariant(index == variantCount - 1 ? index - 1 : variantCount - 1, false);
  }
  for (int i = index; i + 1 < variantCount; ++i) variants[i].copyFrom(variants[i + 1], false);
  --variantCount;
  if (currentVariantIndex > index) {
    --currentVariantIndex;
    currentVariant = &variants[currentVariantIndex];
    // The variant now lives one slot lower, so the engine needs the settings of the new slot.
    engine->setFilterSettings(currentVariant->currentSettings.get());
  }
  if (previousVariantIndex == index) {
    previousVariantIndex = -1;
  } else if (previousVariantIndex > index) {
    --previousVariantIndex;
  }
  Q_EMIT presetVariantRemoved(this, index);
}

int64_t VITask::nextVariantNumber() const {
  if (variantCount <= 0) return 1;
  int64_t largest = variants[0].number;
  for (int i = 1; i < variantCount; ++i) largest = std::max(largest, variants[i].number);
  // Normally one above the largest number: 1, 2, 5 give 6. Only when the largest is exactly 9 are
  // gaps filled: 1, 2, 9 give 3, and a full 1 to 9 gives 10.
  if (largest != 9) return largest + 1;
  for (int64_t candidate = 1; candidate <= 9; ++candidate) {
    bool taken = false;
    for (int i = 0; i < variantCount; ++i) taken = taken || variants[i].number == candidate;
    if (!taken) return candidate;
  }
  return 10;
}
