/*
 * Reads and writes settings as INI text and registers this as a QSettings format, so that
 * QSettings calls readFile and writeFile. Writing walks the map once and turns each value into
 * text in two layers: variantToText makes a typed form such as @Rect(...), then appendEscapedText
 * adds backslashes and quotes. Reading undoes them in reverse, unescapedItems first and
 * textToVariant after. A change to one direction needs its match in the other, or stored files no
 * longer read back.
 */
#include "host/shell/settings_file_format.h"

#include <cctype>

#include <QDataStream>
#include <QFileDevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include "engine/runtime/error_log.h"

namespace {

// ---- keys: '/' is written as '\', characters other than letters, digits
// and "_-." as %XX (up to 0xFF) or %UXXXX.

void appendEscapedKey(const QString& key, QByteArray& out) {
  for (const QChar c : key) {
    const ushort ch = c.unicode();
    if (ch == '/') {
      out += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-' || ch == '.') {
      out += static_cast<char>(ch);
    } else if (ch <= 0xFF) {
      out += '%';
      // Padded to two digits because unescapedKey reads a fixed number: a tab becomes %09. A '%'
      // in the key becomes %25 and a backslash %5C, so neither is mistaken for an escape or a
      // written '/'.
      out += QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
    } else {
      // 'U' is no hex digit, which lets the reader tell this form from the two-digit one: U+0416
      // becomes %U0416.
      out += "%U";
      out += QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
    }
  }
}

QString unescapedKey(const QByteArray& text) {
  QString key;
  for (int i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\\') {
      key += QLatin1Char('/');
    } else if (ch == '%' && i + 1 < text.size()) {
      const bool wide = text[i + 1] == 'U';
      const int digits = wide ? 4 : 2;
      const int from = i + (wide ? 2 : 1);
      bool ok = false;
      const uint value = text.mid(from, digits).toUInt(&ok, 16);
      // mid returns fewer digits at the end of the text without failing, so the length is checked
      // too. In "%4" the '%' is kept as itself and the 4 is read as a plain character.
      if (ok && from + digits <= text.size()) {
        key += QChar(static_cast<ushort>(value));
        // Stops on the last digit, as the loop's ++i steps past it: for "%20" at 0, from is 1 and
        // i becomes 2.
        i = from + digits - 1;
      } else {
        key += QLatin1Char('%');
      }
    } else {
      key += QLatin1Char(ch);
    }
  }
  return key;
}

// ---- values

QString variantToText(const QVariant& v) {
  switch (v.userType()) {
    case QMetaType::UnknownType:
      return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
      // Latin-1 gives each byte the character of the same value, so binary data passes through
      // text and toLatin1 restores it.
      const QByteArray bytes = v.toByteArray();
      return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) +
             QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
      const QString text = v.toString();
      // A text that starts with '@' gets a second one: "@home" is stored as "@@home" and is not
      // taken for a typed value.
      return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QRect: {
      const QRect r = v.toRect();
      return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
      const QSize s = v.toSize();
      return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
      const QPoint p = v.toPoint();
      return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
      QByteArray bytes;
      {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The byte layout depends on the stream version, so this has to match the one set in
        // textToVariant.
        stream.setVersion(QDataStream::Qt_4_0);
        stream << v;
      }
      return QStringLiteral("@Variant(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
  }
}

QVariant textToVariant(const QString& s) {
  if (s.startsWith(QLatin1Char('@'))) {
    if (s.endsWith(QLatin1Char(')'))) {
      // 11 is the length of "@ByteArray("; 12 takes off the closing bracket as well.
      if (s.startsWith(QLatin1String("@ByteArray("))) return QVariant(s.mid(11, s.size() - 12).toLatin1());
      if (s.startsWith(QLatin1String("@Variant("))) {
        QByteArray bytes = s.mid(9, s.size() - 10).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        QVariant result;
        stream >> result;
        return result;
      }
      // from is the length of the prefix: "@Size(640 480)" with 6 gives 640 and 480. A part that
      // is no number counts as 0. With a wrong number of parts the callers fall through, and the
      // text is kept as a plain string.
      const auto numbers = [&](int from) {
        const QStringList parts = s.mid(from, s.size() - from - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QList<int> values;
        for (const QString& part : parts) values.append(part.toInt());
        return values;
      };
      if (s.startsWith(QLatin1String("@Rect("))) {
        const QList<int> n = numbers(6);
        if (n.size() == 4) return QVariant(QRect(n[0], n[1], n[2], n[3]));
      } else if (s.startsWith(QLatin1String("@Size("))) {
        const QList<int> n = numbers(6);
        if (n.size() == 2) return QVariant(QSize(n[0], n[1]));
      } else if (s.startsWith(QLatin1String("@Point("))) {
        const QList<int> n = numbers(7);
        if (n.size() == 2) return QVariant(QPoint(n[0], n[1]));
      } else if (s == QLatin1String("@Invalid()")) {
        return QVariant();
      }
    }
    if (s.startsWith(QLatin1String("@@"))) return QVariant(s.mid(1));
  }
  return QVariant(s);
}

// Quoted when it holds ';', ',' or '=' or starts or ends with a space;
// backslash escapes for quotes, backslashes, control and non-ASCII characters.
void appendEscapedText(const QString& text, QByteArray& out) {
  const int start = out.size();
  bool quotes = false;
  // The reader takes every hex digit that follows \x, so a hex digit right after such an escape
  // must be escaped too: U+00E9 followed by "a" becomes \xe9\x61. The flag stays set through a run
  // of hex digits.
  bool escapeNextIfHex = false;
  for (const QChar c : text) {
    const ushort ch = c.unicode();
    if (ch == ';' || ch == ',' || ch == '=') quotes = true;
    const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (escapeNextIfHex && hex) {
      out += "\\x" + QByteArray::number(ch, 16);
      continue;
    }
    escapeNextIfHex = false;
    switch (ch) {
      // The reader goes on through octal digits after \0, so a digit that follows must not stand
      // plain.
      case '\0': out += "\\0"; escapeNextIfHex = true; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"':
      case '\\':
        out += '\\';
        out += static_cast<char>(ch);
        break;
      default:
        if (ch <= 0x1F || ch >= 0x7F) {
          out += "\\x" + QByteArray::number(ch, 16);
          escapeNextIfHex = true;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  // out already holds the key and any earlier items, hence the look from start. Spaces at the ends
  // need quotes because reading trims them; a tab there does not, having been written as \t.
  if (quotes || (out.size() > start && (out[start] == ' ' || out[out.size() - 1] == ' '))) {
    out.insert(start, '"');
    out += '"';
  }
}

// One value's text: its items (several when commas outside quotes split
// it), escapes undone, unquoted spaces around items dropped, a ';' outside
// quotes starting a comment.
QStringList unescapedItems(const QByteArray& text) {
  QStringList items;
  QString item;
  int kept = 0;  // characters of item that trailing-space trimming keeps
  bool quoted = false;
  int i = 0;
  const int n = text.size();
  auto skipSpaces = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skipSpaces();
  while (i < n) {
    const char ch = text[i++];
    if (ch == '"') {
      quoted = !quoted;
      // What was read up to a quote mark is protected from trimming. For "a " in quotes with two
      // spaces behind it, kept is 2, so the outer spaces go and the inner one stays.
      kept = item.size();
    } else if (ch == '\\' && i < n) {
      const char e = text[i++];
      switch (e) {
        case 'a': item += QLatin1Char('\a'); break;
        case 'b': item += QLatin1Char('\b'); break;
        case 'f': item += QLatin1Char('\f'); break;
        case 'n': item += QLatin1Char('\n'); break;
        case 'r': item += QLatin1Char('\r'); break;
        case 't': item += QLatin1Char('\t'); break;
        case 'v': item += QLatin1Char('\v'); break;
        case 'x': {
          uint value = 0;
          while (i < n && std::isxdigit(static_cast<unsigned char>(text[i]))) {
            value = value * 16 + static_cast<uint>(QByteArray(1, text[i]).toUInt(nullptr, 16));
            ++i;
          }
          item += QChar(static_cast<ushort>(value));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint value = static_cast<uint>(e - '0');
            while (i < n && text[i] >= '0' && text[i] <= '7') value = value * 8 + static_cast<uint>(text[i++] - '0');
            item += QChar(static_cast<ushort>(value));
          } else {
            item += QLatin1Char(e);  // \" \\ \' \? and anything else as itself
          }
      }
      // An escaped character is kept even if it is a blank, so a \t at the end of an item
      // survives.
      kept = item.size();
    } else if (!quoted && ch == ';') {
      break;
    } else if (!quoted && ch == ',') {
      while (item.size() > kept && (item.endsWith(QLatin1Char(' ')) || item.endsWith(QLatin1Char('\t')))) item.chop(1);
      // Empty items count: "a,,b" gives three, and a comma at the end adds an empty last one.
      items.append(item);
      item.clear();
      kept = 0;
      skipSpaces();
    } else {
      item += QLatin1Char(ch);
      // An unquoted blank is added but leaves kept behind, so it stays only when something else
      // follows: "a b  " ends as "a b".
      if (quoted || (ch != ' ' && ch != '\t')) kept = item.size();
    }
  }
  while (item.size() > kept && (item.endsWith(QLatin1Char(' ')) || item.endsWith(QLatin1Char('\t')))) item.chop(1);
  // Added even when empty, so the result has at least one item.
  items.append(item);
  return items;
}

bool readFile(QIODevice& device, QSettings::SettingsMap& map) {
  return readSettingsText(device.readAll(), &map);
}

// Every byte written and flushed, or false: only then may the toolkit
// rename the new file over the old one.
bool writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
  const QByteArray text = settingsText(map);
  if (device.write(text) != text.size()) return false;
  // write can succeed while bytes still sit in the file's buffer, so a file is flushed and its
  // error checked. For another kind of device the byte count decides alone.
  auto* file = qobject_cast<QFileDevice*>(&device);
  return !file || (file->flush() && file->error() == QFileDevice::NoError);
}

}  // namespace

QByteArray settingsText(const QSettings::SettingsMap& map) {
  // Sections in the order of their first key; top-level keys in "General"
  // (a group of that name is written "%General").
  QByteArray out;
  QString section;
  bool first = true;
  // Keys come sorted, so top-level keys can stand on both sides of a group: "a", "b/x", "c" give
  // [General], [b] and [General] again, which readSettingsText accepts.
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
    const QString& key = it.key();
    // Only the first slash splits: "a/b/c" goes into section a under the name b\c.
    const int slash = key.indexOf(QLatin1Char('/'));
    const QString keySection = slash < 0 ? QStringLiteral("General") : key.left(slash);
    const QString name = slash < 0 ? key : key.mid(slash + 1);
    if (first || keySection != section) {
      if (!first) out += '\n';
      first = false;
      section = keySection;
      out += '[';
      if (slash >= 0 && keySection == QLatin1String("General")) {
        out += "%General";
      } else {
        appendEscapedKey(keySection, out);
      }
      out += "]\n";
    }
    appendEscapedKey(name, out);
    out += '=';
    const QVariant& value = it.value();
    // A QVariantList of one value is left to variantToText, which packs it whole as @Variant(...);
    // written as one item without a comma it would come back as a bare value.
    const bool list = value.userType() == QMetaType::QStringList ||
                      (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (list) {
      const QVariantList items = value.toList();
      // Without this mark an empty list would read back as an empty text; with it, it reads back
      // as an invalid value.
      if (items.isEmpty()) out += "@Invalid()";
      for (int k = 0; k < items.size(); ++k) {
        if (k != 0) out += ", ";
        // Each item is quoted separately, so a comma inside it stays within quotes and only the
        // separators split the line.
        appendEscapedText(variantToText(items[k]), out);
      }
    } else {
      appendEscapedText(variantToText(value), out);
    }
    out += '\n';
  }
  return out;
}

bool readSettingsText(const QByteArray& text, QSettings::SettingsMap* map) {
  QString section;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')) continue;
    if (trimmed.startsWith('[')) {
      const int end = trimmed.indexOf(']');
      // For "[ui]" end is 3 and mid(1, 2) gives "ui". Without a ']' the length -1 takes the rest
      // of the line.
      const QByteArray name = trimmed.mid(1, end < 0 ? -1 : end - 1).trimmed();
      if (name.toLower() == "general") {
        section.clear();
      } else if (name.toLower() == "%general") {
        section = QStringLiteral("General");
      } else {
        section = unescapedKey(name);
      }
      continue;
    }
    // The first '=' divides the line, which works for written keys because appendEscapedKey turns
    // an '=' in them into %3D. A line without one is skipped.
    const int equals = line.indexOf('=');
    if (equals < 0) continue;
    const QString key = unescapedKey(line.left(equals).trimmed());
    if (key.isEmpty()) continue;
    const QStringList items = unescapedItems(line.mid(equals + 1));
    QVariant value;
    if (items.size() > 1) {
      // A list of texts, as the toolkit reads it; items of other kinds make it a list of values.
      QStringList texts;
      bool typed = false;
      // One typed item is enough to make the whole line a list of values: "@Size(1 2), y" gives a
      // size and a text, while "@@x, y" stays a list of the texts "@x" and "y".
      for (const QString& item : items) {
        typed = typed || (item.startsWith(QLatin1Char('@')) && !item.startsWith(QLatin1String("@@")));
        texts.append(item.startsWith(QLatin1String("@@")) ? item.mid(1) : item);
      }
      if (typed) {
        QVariantList list;
        for (const QString& item : items) list.append(textToVariant(item));
        value = list;
      } else {
        value = texts;
      }
    } else {
      value = textToVariant(items.value(0));
    }
    // A key that occurs twice keeps its last value, since insert replaces the earlier one.
    map->insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, value);
  }
  // Lines that do not fit were skipped, so reading reports no failure.
  return true;
}

QSettings::Format settingsFileFormat() {
  // Each registerFormat call takes up another of the toolkit's custom formats, so the static runs
  // it once and later calls return the same one.
  static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("ini"), readFile, writeFile);
  return format;
}

bool saveSettingsStore(QSettings& settings) {
  // QSettings delays its writing, so status can tell of a failed write only after sync has tried
  // it.
  settings.sync();
  if (settings.status() == QSettings::NoError) return true;
  const QByteArray text = "The preferences could not be saved to \"" + settings.fileName().toLocal8Bit() +
                          "\" (the file is kept as it was); the changes made since they were last saved are lost.";
  logError(text.constData(), nullptr, -1);
  return false;
}
