#pragma once
// Finds the resource file name of an icon already set on a widget, by its
// pixels: a table from a content key to the name, built once from every
// file of ":/icons/small" (sorted by name ignoring case; of two files with
// the same pixels the later name wins). Interface thread only.
#include <QHash>
#include <QString>
#include <cstdint>

#include "engine/runtime/vi_static.h"

class QPixmap;

class PixmapNameResolver {
 public:
  PixmapNameResolver();

  // The name of the small resource whose pixels the pixmap has, or an empty
  // text when there is none.
  QString nameOf(const QPixmap& pixmap) const;
  // hashMemory over the pixel buffer of the pixmap's image.
  static uint32_t contentKey(const QPixmap& pixmap);

 private:
  QHash<uint32_t, QString> names;
};

// Built on first use (the first icon swap), destroyed at process exit.
extern VIStatic<PixmapNameResolver> pixmapNameResolver;
