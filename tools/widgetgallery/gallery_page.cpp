#include "tools/widgetgallery/gallery_page.h"

namespace {

std::vector<GalleryPage>& pages() {
  static std::vector<GalleryPage> list;
  return list;
}

}  // namespace

bool registerGalleryPage(const GalleryPage& page) {
  pages().push_back(page);
  return true;
}

const std::vector<GalleryPage>& galleryPages() { return pages(); }
