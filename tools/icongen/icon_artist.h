#pragma once
// Draws the interface's icons by name: flat shapes in logical pixels, so the
// twice-size twin of an icon is the same drawing at scale 2, drawn at its own
// resolution rather than enlarged.
#include <QImage>
#include <QSizeF>
#include <QString>

// Whether there is a drawing for the name.
bool canDrawIcon(const QString& name);

// Paints the icon into image, a transparent ARGB32 picture of logical size
// times scale pixels. False when there is no drawing for the name.
bool drawIcon(const QString& name, QImage& image, const QSizeF& logical, double scale);
