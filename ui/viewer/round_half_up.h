#pragma once

#include <QPoint>
#include <QPointF>
#include <cmath>

// The nearest integer, halves rounded upwards (also below zero), as the
// views place scene coordinates on pixels.
inline int roundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

inline QPoint roundedPos(const QPointF& pos) { return QPoint(roundHalfUp(pos.x()), roundHalfUp(pos.y())); }
