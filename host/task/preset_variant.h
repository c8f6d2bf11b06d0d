#pragma once
// One set of filter settings that the user tunes: the current record, the
// record it was last set from, loaded from or saved to (the reference), its
// name, its number and its undo/redo history. Every change is reported
// through presetChanged and presetHistoryChanged; the variant never touches
// the user interface. Interface thread only.
//
// The history is a doubly linked list, newest entry at historyHead, oldest
// at historyTail. historyCurrent is the entry the next undo applies (null:
// nothing to undo). Entries from the head down to, not including,
// historyCurrent form the redo part and hold the state from after their
// change; historyCurrent and older ones form the undo part and hold the
// state from before it. A step swaps the variant's settings and name with
// an entry's.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "engine/profiles/filter_settings.h"
#include "host/task/bool.h"

struct PresetHistoryEntry {
  int64_t id = 0;  // the variant's historyCounter after it was incremented for this entry
  QString undoText;
  QString redoText;
  QString name;  // the variant name that belongs to the snapshot
  FilterSettings settings{};
  PresetHistoryEntry* older = nullptr;
  PresetHistoryEntry* newer = nullptr;
};

// The built-in name of the factory or default settings: "default".
extern const QString builtInDefaultPresetName;

class PresetVariant : public QObject {
  Q_OBJECT

 public:
  // Both records from defaultFilterSettings (quality mode at most 1), the
  // default name, number 1, no history.
  PresetVariant();
  ~PresetVariant() override;

  // The current settings filter differently from the reference, or their
  // descriptions differ.
  bool isModified() const;
  // "default", or the preferences' default preset path while a default
  // preset is configured.
  static bool isDefaultName(const QString& candidate);
  // The file's complete base name; "default (" base ")" for the configured
  // default preset.
  QString displayName() const;

  void setName(const QString& newName);
  void setDefaultName();
  // Both records become copies; the history is cleared.
  void setPreset(const FilterSettings& record, const QString& newName);
  void setSettings(const FilterSettings& record, bool quiet);
  // Keeps the variant's group states and clip word.
  void applySettings(const FilterSettings& record, bool quiet);
  void resetFilterSettings();
  void resetSharpeningSettings();
  void resetToDefault(bool alsoReference);
  // Preset file result codes (FilterSettings::saveToFile / loadFromFile); a
  // failure changes nothing.
  int saveToFile(const QString& path);
  int loadFromFile(const QString& path);

  // Records an edit: before is the record from before it.
  void pushHistory(const FilterSettings& before, const QString& undoText, const QString& redoText);
  void clearHistory(bool notify);
  bool canUndo() const { return historyCurrent != nullptr; }
  bool canRedo() const { return historyHead != historyCurrent; }
  void undo();
  void redo();
  void goToHistoryEntry(int64_t id);

  void copyFrom(const PresetVariant& other, bool notify);
  // The group states and per-clip words of the other variant's current record.
  void copyClipValuesFrom(const PresetVariant& other);

  int64_t number = 1;
  std::unique_ptr<FilterSettings> currentSettings;
  std::unique_ptr<FilterSettings> referenceSettings;
  QString name;
  int64_t historyCounter = 0;
  PresetHistoryEntry* historyHead = nullptr;
  PresetHistoryEntry* historyTail = nullptr;
  PresetHistoryEntry* historyCurrent = nullptr;

 Q_SIGNALS:
  void presetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void presetHistoryChanged();

 private:
  void storeDefaultName();
  // Runs change, then notifyChanged against the name and modified state from before it.
  template <class Change>
  void changeAndNotify(bool dataChanged, bool loadedFromFile, Change&& change);
  void notifyChanged(bool dataChanged, const QString& oldName, bool loadedFromFile, bool wasModified);
  // One history move: walk swaps entries with the running state (the
  // variant's settings and name to start with) and moves historyCurrent;
  // the state it ends with becomes the variant's, then both signals.
  template <class Walk>
  void walkHistory(Walk&& walk);
  // The entry's settings and name swapped with the running state.
  static void swapState(PresetHistoryEntry* entry, FilterSettings& runningSettings, QString& runningName);
  // The state a history step arrived at becomes the variant's; the reference
  // follows a changed name.
  void applyHistoryState(const FilterSettings& record, const QString& newName, const QString& oldName);
  void reloadReferenceFor(const QString& newName);
  void deleteNewerThan(PresetHistoryEntry* keep);
};

QString presetVariantNumberText(const PresetVariant& variant);
// "Variant #3" or "variant #3".
QString presetVariantName(const PresetVariant& variant, bool capital);
// "Variant #" (translatable), shortened by up to shortenBy characters and
// "..." when shortenBy is positive, then the number.
QString presetVariantButtonText(const PresetVariant& variant, int shortenBy);
