#pragma once
// The icon list (resources/icons/icons.txt): one icon a line, its file name,
// small size and large size ("-" when it has no large twin); "#" starts a
// comment line.
#include <QSize>
#include <QString>
#include <QVector>

struct IconListEntry {
  QString name;
  QSize small;
  QSize large;  // empty when there is no large twin
  int line = 0;
};

// Reads the list; on a malformed line or a repeated name returns false and
// sets error (with the line number).
bool readIconList(const QString& path, QVector<IconListEntry>& entries, QString& error);
