// icongen: draws every icon of resources/icons/icons.txt into <output>/small
// and <output>/large, the product pictures of the About box into
// <output>/product, and writes <output>/icons.qrc for rcc. Fails when the
// list names an icon it cannot draw, or when two icons of a folder come out
// with the same pixels (the interface finds icons by their content).
//
//   icongen <icons.txt> <output folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QTextStream>
#include <cstdio>

#include "tools/icongen/icon_artist.h"
#include "tools/icongen/icon_list.h"
#include "tools/icongen/product_artist.h"

namespace {

int fail(const QString& message) {
  std::fprintf(stderr, "icongen: %s\n", qPrintable(message));
  return 1;
}

QImage render(const QString& name, const QSize& size, const QSizeF& logical, double scale) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  drawIcon(name, image, logical, scale);
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Removes the PNG files of an earlier run, so a name taken off the list goes.
bool prepareFolder(const QString& path) {
  QDir folder(path);
  if (!folder.exists() && !QDir().mkpath(path)) return false;
  for (const QString& file : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) folder.remove(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Icons are drawn off screen; the letters need the font database of a GUI application.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_SCALE_FACTOR");
  QGuiApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 3) return fail(QStringLiteral("usage: icongen <icons.txt> <output folder>"));

  QVector<IconListEntry> entries;
  QString error;
  if (!readIconList(arguments[1], entries, error)) return fail(error);
  for (const IconListEntry& entry : entries)
    if (!canDrawIcon(entry.name))
      return fail(QStringLiteral("%1:%2: no drawing for %3").arg(arguments[1]).arg(entry.line).arg(entry.name));

  const QString output = arguments[2];
  if (!prepareFolder(output + QStringLiteral("/small")) || !prepareFolder(output + QStringLiteral("/large")) ||
      !prepareFolder(output + QStringLiteral("/product")))
    return fail(QStringLiteral("cannot prepare %1").arg(output));

  QHash<QByteArray, QString> seenSmall, seenLarge;
  auto checkUnique = [&](QHash<QByteArray, QString>& seen, const QImage& image, const QString& name) {
    QByteArray key(reinterpret_cast<const char*>(image.constBits()), static_cast<int>(image.sizeInBytes()));
    key.append(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
    const auto it = seen.constFind(key);
    if (it != seen.constEnd()) {
      error = QStringLiteral("%1 and %2 have the same pixels").arg(it.value(), name);
      return false;
    }
    seen.insert(key, name);
    return true;
  };

  QString qrc;
  QTextStream xml(&qrc);
  xml << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/icons\">\n";
  for (const IconListEntry& entry : entries) {
    const QImage small = render(entry.name, entry.small, QSizeF(entry.small), 1.0);
    if (!checkUnique(seenSmall, small, entry.name)) return fail(error);
    const QString smallPath = QStringLiteral("small/") + entry.name;
    if (!small.save(output + QLatin1Char('/') + smallPath, "PNG"))
      return fail(QStringLiteral("cannot write %1").arg(smallPath));
    xml << "  <file>" << smallPath << "</file>\n";
    if (entry.large.isEmpty()) continue;
    const QImage large = render(entry.name, entry.large, QSizeF(entry.large) / 2.0, 2.0);
    if (!checkUnique(seenLarge, large, entry.name)) return fail(error);
    const QString largePath = QStringLiteral("large/") + entry.name;
    if (!large.save(output + QLatin1Char('/') + largePath, "PNG"))
      return fail(QStringLiteral("cannot write %1").arg(largePath));
    xml << "  <file>" << largePath << "</file>\n";
  }
  xml << "</qresource>\n";

  // The product pictures under their own prefix, each with its twice-size twin.
  xml << "<qresource prefix=\"/ProductImages\">\n";
  for (const ProductImage& picture : productImages()) {
    const QString name = QString::fromLatin1(picture.name);
    for (const double scale : {1.0, 2.0}) {
      const QString file = scale == 1.0 ? name : highDensityProductName(name);
      const QImage image = drawProductImage(name, scale);
      const QString path = QStringLiteral("product/") + file;
      if (image.isNull() || !image.save(output + QLatin1Char('/') + path, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(path));
      xml << "  <file alias=\"" << file << "\">" << path << "</file>\n";
    }
  }
  xml << "</qresource>\n</RCC>\n";
  xml.flush();

  const QString qrcPath = output + QStringLiteral("/icons.qrc");
  QFile file(qrcPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qrc.toUtf8()) < 0)
    return fail(QStringLiteral("cannot write %1").arg(qrcPath));
  return 0;
}
