/*
 * Turns the icon list into entries one line at a time and stops at the first line it cannot
 * accept. readIconList checks the field count, the sizes, the name and repeats before it appends,
 * with parseSize doing the sizes. Entries go straight into the caller's vector, so those read
 * before a failure stay in it.
 */
#include "tools/icongen/icon_list.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace {

// Accepts 1 to 512 on both sides: "16x16" passes, "0x16" and "513x16" do not. A number too long
// for an int converts to 0 and fails the same way. The size is written before the range test, so
// it may change even when the result is false.
bool parseSize(const QString& text, QSize& size) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return false;
  size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
  return size.width() > 0 && size.height() > 0 && size.width() <= 512 && size.height() <= 512;
}

}  // namespace

bool readIconList(const QString& path, QVector<IconListEntry>& entries, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    error = QStringLiteral("cannot open %1").arg(path);
    return false;
  }
  QTextStream stream(&file);
  QSet<QString> seen;
  int number = 0;
  while (!stream.atEnd()) {
    const QString line = stream.readLine().trimmed();
    // Counted before blank and comment lines are skipped, so error messages give the line as an
    // editor shows it.
    ++number;
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
    IconListEntry entry;
    entry.line = number;
    entry.name = fields.value(0);
    // The field count is tested first, which keeps the indexing in range. For "-" the large size
    // keeps QSize's default of -1 x -1, which isEmpty reports as empty.
    const bool sizesRead = fields.size() == 3 && parseSize(fields[1], entry.small) &&
                           (fields[2] == QLatin1String("-") || parseSize(fields[2], entry.large));
    if (!sizesRead || !entry.name.endsWith(QLatin1String(".png")) || entry.name.contains(QLatin1Char('/'))) {
      error = QStringLiteral("%1:%2: expected \"Name.png WxH WxH\" or \"Name.png WxH -\"").arg(path).arg(number);
      return false;
    }
    if (seen.contains(entry.name)) {
      error = QStringLiteral("%1:%2: %3 is listed twice").arg(path).arg(number).arg(entry.name);
      return false;
    }
    seen.insert(entry.name);
    entries.push_back(entry);
  }
  return true;
}
