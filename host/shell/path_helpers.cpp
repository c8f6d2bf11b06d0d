/*
 * Trims and completes paths as text, without looking at the disk.
 */
#include "host/shell/path_helpers.h"

#include <QFileInfo>

QString removeTrailingSlash(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

QString withExtension(const QString& path, const QString& extension) {
  // Only the part after the last dot counts: with "gz", "a.gz.txt" becomes "a.gz.txt.gz".
  if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0) return path;
  return path + QLatin1Char('.') + extension;
}

QString completeFileName(const QString& path, const QString& extension) {
  return withExtension(QFileInfo(path).fileName(), extension);
}
