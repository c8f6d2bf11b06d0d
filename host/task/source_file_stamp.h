#pragma once
// The identity of a source file: creation and modification time and size.
// The task's thumbnail is remade only when the stamp of its source changes.
#include <QDateTime>
#include <QString>
#include <cstdint>

struct SourceFileStamp {
  QDateTime created;
  QDateTime modified;
  int64_t size = 0;
  int32_t kind = 1;

  // The file's times and size (null times and size 0 for a missing file).
  static SourceFileStamp fromFile(const QString& path);
  // Null times, size 0, kind 1.
  void clear();

  bool operator==(const SourceFileStamp& other) const {
    return created == other.created && modified == other.modified && size == other.size && kind == other.kind;
  }
  bool operator!=(const SourceFileStamp& other) const { return !(*this == other); }
};
