#include "host/task/source_file_stamp.h"

#include <QFileInfo>

SourceFileStamp SourceFileStamp::fromFile(const QString& path) {
  const QFileInfo info(path);
  SourceFileStamp stamp;
  // Not every file system records a birth time; the metadata change time
  // stands in, so that two stamps of one unchanged file stay equal.
  stamp.created = info.birthTime();
  if (!stamp.created.isValid()) stamp.created = info.metadataChangeTime();
  stamp.modified = info.lastModified();
  stamp.size = info.size();
  stamp.kind = 1;
  return stamp;
}

void SourceFileStamp::clear() {
  created = QDateTime();
  modified = QDateTime();
  size = 0;
  kind = 1;
}
