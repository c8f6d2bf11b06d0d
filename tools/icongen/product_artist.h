#pragma once
// Draws the product pictures of the About box: the logo and the background
// of the information panel under it. Unlike the icons they are opaque RGB
// pictures, compiled in under ":/ProductImages/" at their own size and, for
// high-density screens, at twice the size with "@2x" before the extension.
#include <QImage>
#include <QString>
#include <vector>

struct ProductImage {
  const char* name;  // file name, e.g. "Logo.png"
  int width;         // logical size in pixels
  int height;
};

// Every product picture, in the order icongen writes them.
const std::vector<ProductImage>& productImages();

// The picture of that name drawn at scale 1 or 2 (logical size times scale
// pixels), opaque RGB; a null image for an unknown name.
QImage drawProductImage(const QString& name, double scale);

// "Logo.png" -> "Logo@2x.png".
QString highDensityProductName(const QString& name);
