#pragma once
// The pages of the widget gallery. Each page is a function that builds a
// fresh top-level widget in the current look; a page file registers itself
// with VV_GALLERY_PAGE, and scripts/screenshots names the pages it saves.
#include <QList>
#include <QPixmap>
#include <vector>

class QWidget;

struct GalleryPage {
  const char* name;
  QWidget* (*build)();
};

bool registerGalleryPage(const GalleryPage& page);
// In registration order.
const std::vector<GalleryPage>& galleryPages();

#define VV_GALLERY_PAGE(name, build) \
  static const bool galleryPageRegistered_##build = registerGalleryPage(GalleryPage{name, build})

// Runs the event loop for the given time, so that shown widgets settle.
void settle(int milliseconds);
// Shows the pixmap in a label sized to it (the gallery grabs the label).
QWidget* pictureWidget(const QPixmap& picture);
// The pictures in rows of at most perRow, 8 pixels apart, on grey.
QWidget* tiled(const QList<QPixmap>& shots, int perRow);
