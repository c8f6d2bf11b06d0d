#pragma once
// The pages of the widget gallery. Each page is a function that builds a
// fresh top-level widget in the current look; a page file registers itself
// with VV_GALLERY_PAGE, and scripts/screenshots names the pages it saves.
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
