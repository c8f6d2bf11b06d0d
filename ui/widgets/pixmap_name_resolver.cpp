/*
 * Hashes the pixels of each readable icon into a table once, then names a pixmap by hashing it the
 * same way and looking up the key.
 */
#include "ui/widgets/pixmap_name_resolver.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include "engine/runtime/hash.h"

VIStatic<PixmapNameResolver> pixmapNameResolver{1000, 0x5049584E414D4552ull};

PixmapNameResolver::PixmapNameResolver() {
  const QDir folder(QStringLiteral(":/icons/small"));
  for (const QFileInfo& entry : folder.entryInfoList()) {
    const QPixmap pixmap(entry.absoluteFilePath());
    if (pixmap.isNull()) continue;
    names.insert(contentKey(pixmap), entry.fileName());
  }
}

QString PixmapNameResolver::nameOf(const QPixmap& pixmap) const {
  if (pixmap.isNull()) return QString();
  return names.value(contentKey(pixmap));
}

uint32_t PixmapNameResolver::contentKey(const QPixmap& pixmap) {
  // The raw bytes are hashed, so the same picture held in another image format gets another key.
  const QImage image = pixmap.toImage();
  return hashMemory(image.constBits(), static_cast<uint64_t>(image.sizeInBytes()));
}
