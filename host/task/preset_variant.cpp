/*
 * Holds a current and a reference settings record, a preset name and an undo list. A notifying
 * change notes the old name and modified state, alters the fields, then lets notifyChanged limit
 * the quality mode and emit presetChanged. The list runs from historyTail, the oldest entry, to
 * historyHead, the newest; historyCurrent is the entry undo reverses next, or null when none is
 * left to undo. An entry stores the state on the other side of its step, so undo and redo both
 * work by swapping.
 */
#include "host/task/preset_variant.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ui/dialogs/vorn_video_options.h"

const QString builtInDefaultPresetName = QStringLiteral("default");

namespace {

// Only the Normal and High spatial modes are offered to the user.
void limitQualityMode(FilterSettings& record) {
  if (record.spatialQualityMode > 1) record.spatialQualityMode = 1;
}

std::string localPath(const QString& path) { return path.toLocal8Bit().toStdString(); }

template <class T>
void copyField(T& target, const T& source) {
  std::memcpy(&target, &source, sizeof(T));
}

}  // namespace

PresetVariant::PresetVariant()
    : currentSettings(std::make_unique<FilterSettings>(defaultFilterSettings)),
      referenceSettings(std::make_unique<FilterSettings>(defaultFilterSettings)) {
  registerBoolMetaType();
  limitQualityMode(*currentSettings);
  limitQualityMode(*referenceSettings);
  storeDefaultName();
}

PresetVariant::~PresetVariant() { deleteNewerThan(nullptr); }

// ---- queries

bool PresetVariant::isModified() const {
  if (FilterSettings::effectiveHash(*currentSettings) != FilterSettings::effectiveHash(*referenceSettings)) {
    return true;
  }
  // Compared apart from the hash, so that editing the description alone also makes the preset
  // modified.
  return std::memcmp(currentSettings->description, referenceSettings->description, 2047) != 0;
}

bool PresetVariant::isDefaultName(const QString& candidate) {
  if (candidate == builtInDefaultPresetName) return true;
  return globalOptions && globalOptions->DefPresetMethod == 1 && candidate == globalOptions->DefaultPreset;
}

QString PresetVariant::displayName() const {
  // completeBaseName drops the folder and the last suffix: a path ending in night.v2.x shows as
  // night.v2, or as default (night.v2) when it is the configured default.
  const QString base = QFileInfo(name).completeBaseName();
  if (name != builtInDefaultPresetName && isDefaultName(name)) return QStringLiteral("default (") + base + ")";
  return base;
}

// ---- change notification

template <class Change>
void PresetVariant::changeAndNotify(bool dataChanged, bool loadedFromFile, Change&& change) {
  // Taken before change runs, because afterwards the old name and modified state can no longer be
  // found.
  const QString oldName = name;
  const bool wasModified = isModified();
  change();
  notifyChanged(dataChanged, oldName, loadedFromFile, wasModified);
}

void PresetVariant::notifyChanged(bool dataChanged, const QString& oldName, bool loadedFromFile, bool wasModified) {
  // A default name counts as changed even when it is equal, since displayName depends on the
  // preferences and may give new text for the same name.
  const bool nameChanged = oldName != name || isDefaultName(name);
  // The limit comes first so that the reported modified state is the one
  // the records are left in.
  if (dataChanged) {
    limitQualityMode(*currentSettings);
    limitQualityMode(*referenceSettings);
  }
  const bool changedFlagChanged = isModified() != wasModified;
  if (dataChanged || nameChanged || loadedFromFile || changedFlagChanged) {
    Q_EMIT presetChanged(dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
  }
}

// ---- names and settings

void PresetVariant::setName(const QString& newName) {
  if (newName == name && !isDefaultName(newName)) return;
  changeAndNotify(false, false, [&] { name = newName; });
}

// Sets the name without a signal, for the constructor and for resetToDefault, which already runs
// inside changeAndNotify. setDefaultName makes the same choice but notifies.
void PresetVariant::storeDefaultName() {
  if (globalOptions && globalOptions->DefPresetMethod == 1 && !globalOptions->DefaultPreset.isEmpty()) {
    name = globalOptions->DefaultPreset;
  } else {
    name = builtInDefaultPresetName;
  }
}

void PresetVariant::setDefaultName() {
  const bool presetConfigured =
      globalOptions && globalOptions->DefPresetMethod == 1 && !globalOptions->DefaultPreset.isEmpty();
  setName(presetConfigured ? globalOptions->DefaultPreset : builtInDefaultPresetName);
}

void PresetVariant::setPreset(const FilterSettings& record, const QString& newName) {
  changeAndNotify(true, false, [&] {
    *currentSettings = record;
    *referenceSettings = record;
    name = newName;
    clearHistory(true);
  });
}

void PresetVariant::setSettings(const FilterSettings& record, bool quiet) {
  // The quiet form skips the quality limit as well as the signal, because both happen in
  // notifyChanged.
  if (quiet) {
    *currentSettings = record;
    return;
  }
  changeAndNotify(true, false, [&] { *currentSettings = record; });
}

void PresetVariant::applySettings(const FilterSettings& record, bool quiet) {
  auto apply = [&] {
    const int32_t clip = currentSettings->clipWord;
    FilterSettings::assignKeepClipValues(*currentSettings, record);
    currentSettings->clipWord = clip;
  };
  if (quiet) {
    apply();
    return;
  }
  changeAndNotify(true, false, apply);
}

void PresetVariant::resetFilterSettings() {
  changeAndNotify(true, false, [&] {
    FilterSettings& s = *currentSettings;
    const FilterSettings& d = defaultFilterSettings;
    s.spatialQualityMode = d.spatialQualityMode;
    s.temporalQualityMode = d.temporalQualityMode;
    s.overallNoiseLevel = d.overallNoiseLevel;
    FilterSettings::copyReductionValues(s, d);
  });
}

void PresetVariant::resetSharpeningSettings() {
  changeAndNotify(true, false, [&] { FilterSettings::copySharpeningValues(*currentSettings, defaultFilterSettings); });
}

void PresetVariant::resetToDefault(bool alsoReference) {
  changeAndNotify(true, false, [&] {
    // The whole record is replaced, so clipWord has to be carried across. The reference is then
    // copied from the current record, not from the defaults, so that it gets the same clipWord.
    const int32_t clip = currentSettings->clipWord;
    *currentSettings = defaultFilterSettings;
    currentSettings->clipWord = clip;
    if (alsoReference) *referenceSettings = *currentSettings;
    storeDefaultName();
  });
}

// ---- preset files

int PresetVariant::saveToFile(const QString& path) {
  // A failed write returns before the name or the reference changes. After a successful one the
  // two records are equal, so isModified turns false.
  const int code = FilterSettings::saveToFile(*currentSettings, localPath(path));
  if (code != 0) return code;
  changeAndNotify(false, false, [&] {
    *referenceSettings = *currentSettings;
    name = path;
  });
  return 0;
}

int PresetVariant::loadFromFile(const QString& path) {
  // Done by hand instead of through changeAndNotify, because a failed load returns its code
  // without a signal. The old record is copied first, since the file is read straight into
  // currentSettings.
  const FilterSettings before = *currentSettings;
  const QString oldName = name;
  const bool wasModified = isModified();
  const int code = FilterSettings::loadFromFile(*currentSettings, localPath(path));
  if (code != 0) return code;
  if (!FilterSettings::equals(*currentSettings, before)) {
    const QString base = QFileInfo(path).completeBaseName();
    // Pushed before name is set, because pushHistory stores the present name as the one to return
    // to. A file equal to the current settings adds no entry.
    pushHistory(before, QStringLiteral("Undo Load Preset: ") + base, QStringLiteral("Redo Load Preset: ") + base);
  }
  name = path;
  *referenceSettings = *currentSettings;
  notifyChanged(true, oldName, true, wasModified);
  return 0;
}

// ---- history

void PresetVariant::deleteNewerThan(PresetHistoryEntry* keep) {
  // keep must be null or in the list; with an unlisted entry the walk would delete the whole list.
  // historyCurrent is not adjusted here, so clearHistory resets it itself.
  PresetHistoryEntry* entry = historyHead;
  while (entry && entry != keep) {
    PresetHistoryEntry* older = entry->older;
    delete entry;
    entry = older;
  }
  historyHead = keep;
  if (keep) {
    keep->newer = nullptr;
  } else {
    historyTail = nullptr;
  }
}

void PresetVariant::pushHistory(const FilterSettings& before, const QString& undoText, const QString& redoText) {
  // Drops the undone entries, so a new load ends the chance to redo them. When everything was
  // undone, historyCurrent is null, the list is emptied and the new entry becomes its tail as
  // well.
  deleteNewerThan(historyCurrent);
  auto* entry = new PresetHistoryEntry;
  entry->id = ++historyCounter;
  entry->settings = before;
  entry->undoText = undoText;
  entry->redoText = redoText;
  entry->name = name;
  entry->older = historyCurrent;
  if (historyCurrent) historyCurrent->newer = entry;
  if (!historyTail) historyTail = entry;
  historyHead = entry;
  historyCurrent = entry;
  Q_EMIT presetHistoryChanged();
}

void PresetVariant::clearHistory(bool notify) {
  deleteNewerThan(nullptr);
  historyCurrent = nullptr;
  if (notify) Q_EMIT presetHistoryChanged();
}

void PresetVariant::swapState(PresetHistoryEntry* entry, FilterSettings& runningSettings, QString& runningName) {
  // After B is loaded over A the entry holds A. Undo makes A the running record and leaves B in
  // the entry; redo swaps again and brings B back. The name travels with the record.
  std::swap(entry->settings, runningSettings);
  std::swap(entry->name, runningName);
}

void PresetVariant::reloadReferenceFor(const QString& newName) {
  if (newName != builtInDefaultPresetName) {
    // Read into a separate record so that a failed load cannot leave the reference partly filled.
    FilterSettings loaded = defaultFilterSettings;
    if (FilterSettings::loadFromFile(loaded, localPath(newName)) == 0) {
      *referenceSettings = loaded;
      return;
    }
  }
  // "default", or a preset file that can no longer be read.
  *referenceSettings = defaultFilterSettings;
}

void PresetVariant::applyHistoryState(const FilterSettings& record, const QString& newName, const QString& oldName) {
  FilterSettings::assignKeepClipValues(*currentSettings, record);
  name = newName;
  // The reference goes with the name, so it is loaded again just when the name differs.
  if (newName != oldName) reloadReferenceFor(newName);
}

template <class Walk>
void PresetVariant::walkHistory(Walk&& walk) {
  changeAndNotify(true, false, [&] {
    const QString oldName = name;
    // A walk over several entries works on these copies, so the whole jump gives one presetChanged
    // and loads the reference at most once.
    FilterSettings running = *currentSettings;
    QString runningName = name;
    walk(running, runningName);
    applyHistoryState(running, runningName, oldName);
  });
  Q_EMIT presetHistoryChanged();
}

void PresetVariant::undo() {
  if (!historyCurrent) return;
  walkHistory([&](FilterSettings& running, QString& runningName) {
    swapState(historyCurrent, running, runningName);
    historyCurrent = historyCurrent->older;
  });
}

void PresetVariant::redo() {
  // Equal when nothing is undone, and also when the list is empty, as both are then null.
  if (historyHead == historyCurrent) return;
  walkHistory([&](FilterSettings& running, QString& runningName) {
    // A null historyCurrent means that every entry is undone, so redo begins with the oldest.
    historyCurrent = historyCurrent ? historyCurrent->newer : historyTail;
    swapState(historyCurrent, running, runningName);
  });
}

void PresetVariant::goToHistoryEntry(int64_t id) {
  PresetHistoryEntry* target = historyHead;
  bool metCurrent = false;
  for (; target; target = target->older) {
    // The search starts at the newest entry, so meeting historyCurrent no later than the target
    // means the target is applied and must be undone. With entries 1 to 3 applied, going to 2
    // undoes 3 and 2 and leaves 1 current; going to 3 then redoes 2 and 3.
    if (target == historyCurrent) metCurrent = true;
    if (target->id == id) break;
  }
  if (!target) return;
  walkHistory([&](FilterSettings& running, QString& runningName) {
    if (metCurrent) {
      // Undo every entry from historyCurrent down to the target.
      for (;;) {
        PresetHistoryEntry* entry = historyCurrent;
        swapState(entry, running, runningName);
        historyCurrent = entry->older;
        if (entry == target) break;
      }
    } else {
      // Redo every entry up to and including the target.
      for (;;) {
        historyCurrent = historyCurrent ? historyCurrent->newer : historyTail;
        swapState(historyCurrent, running, runningName);
        if (historyCurrent == target) break;
      }
    }
  });
}

// ---- copies

void PresetVariant::copyFrom(const PresetVariant& other, bool notify) {
  if (&other == this) return;
  const QString oldName = name;
  const bool wasModified = isModified();
  const uint32_t oldHash = FilterSettings::hash(*currentSettings);
  *currentSettings = *other.currentSettings;
  *referenceSettings = *other.referenceSettings;
  number = other.number;
  name = other.name;
  historyCounter = other.historyCounter;
  clearHistory(false);
  for (const PresetHistoryEntry* source = other.historyHead; source; source = source->older) {
    auto* copy = new PresetHistoryEntry(*source);
    // The source is walked from newest to oldest, so each copy goes behind the tail and its newer
    // neighbour is the copy made before it. Until overwritten here, the copied links point into
    // the other variant's list.
    copy->newer = historyTail;
    copy->older = nullptr;
    if (historyTail) {
      historyTail->older = copy;
    } else {
      historyHead = copy;
    }
    historyTail = copy;
    if (source == other.historyCurrent) historyCurrent = copy;
  }
  if (notify) {
    notifyChanged(FilterSettings::hash(*currentSettings) != oldHash, oldName, false, wasModified);
    Q_EMIT presetHistoryChanged();
  }
}

// Changes the current record without any notification. copyField copies the bytes of a whole
// member, which also works for arrays.
void PresetVariant::copyClipValuesFrom(const PresetVariant& other) {
  FilterSettings& s = *currentSettings;
  const FilterSettings& o = *other.currentSettings;
  copyField(s.groupStates, o.groupStates);
  copyField(s.groupStates2, o.groupStates2);
  s.clipWord = o.clipWord;
  // Bytes 288 to 295: the mix group state and the second clip word.
  std::memcpy(&s.mixGroupState, &o.mixGroupState,
              offsetof(FilterSettings, temporalAmount) - offsetof(FilterSettings, mixGroupState));
}

// ---- texts

QString presetVariantNumberText(const PresetVariant& variant) {
  return QStringLiteral("#") + QString::number(variant.number);
}

QString presetVariantName(const PresetVariant& variant, bool capital) {
  return (capital ? QStringLiteral("Variant ") : QStringLiteral("variant ")) + presetVariantNumberText(variant);
}

QString presetVariantButtonText(const PresetVariant& variant, int shortenBy) {
  QString text = QCoreApplication::translate("PresetVariant", "Variant #");
  if (shortenBy > 0) {
    // At least one character is kept: the English text has 9, so shortenBy 3 leaves "Varian"
    // before the dots and shortenBy 20 leaves "V".
    text.chop(std::min<int>(shortenBy, text.size() - 1));
    text += QStringLiteral("...");
  }
  return text + QString::number(variant.number);
}
