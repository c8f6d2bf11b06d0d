/*
 * Packs a window's position, size and maximised flag into byte blobs and turns such blobs back
 * into a Placement for the current screens. The decoders read fixed offsets and take no length, so
 * the place functions compare the blob size before they decode. Stored coordinates are used when a
 * centre point lies on some screen; otherwise the window is centred on the primary one. No state
 * is kept between calls.
 */
#include "ui/dialogs/window_placement.h"

#include <cstdint>

namespace {

// Going through an unsigned type makes the shift fill with zeros: -2 becomes 0xFFFE and is stored
// as the bytes FE FF.
void appendInt16(QByteArray& blob, int value) {
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  blob.append(static_cast<char>(bits & 0xFF));
  blob.append(static_cast<char>(bits >> 8));
}

// The index counts 16-bit values, not bytes. The final signed cast restores negative coordinates,
// such as those of a screen left of the primary one: FE FF gives -2.
int int16At(const unsigned char* blob, int index) {
  const uint16_t bits = static_cast<uint16_t>(blob[2 * index] | (blob[2 * index + 1] << 8));
  return static_cast<int16_t>(bits);
}

// Size as stored: truncated to 16 bits, then divided, the quotient truncated toward zero.
int scaledExtent(int extent, double scale) {
  // The scale is a divisor and must not be zero. An extent of 1001 at scale 2.0 gives 500.5 and is
  // stored as 500.
  return static_cast<int>(static_cast<int16_t>(extent) / scale);
}

// Null means that the list is empty. A primary index outside the list falls back to the first
// screen, so callers need to test for null but not for range.
const PlacementScreen* primaryScreen(const PlacementScreens& screens) {
  if (screens.screens.empty()) return nullptr;
  const int index = screens.primary >= 0 && screens.primary < static_cast<int>(screens.screens.size())
                        ? screens.primary
                        : 0;
  return &screens.screens[static_cast<size_t>(index)];
}

// Centres the window with its current frame size on the area and keeps the client size.
Placement centredOn(const PlacementScreen* screen, const WindowMeasures& window) {
  Placement placement;
  if (screen) {
    placement.move = true;
    placement.framePosition = centredFramePosition(screen->available, window.frame.size());
  }
  placement.resize = true;
  placement.clientSize = window.client;
  return placement;
}

}  // namespace

QByteArray positionBlob(int x, int y) {
  QByteArray blob;
  appendInt16(blob, x);
  appendInt16(blob, y);
  return blob;
}

QByteArray sizeBlob(bool maximised, int width, int height, double scaleX, double scaleY) {
  QByteArray blob;
  appendInt16(blob, maximised ? 1 : 0);
  appendInt16(blob, scaledExtent(width, scaleX));
  appendInt16(blob, scaledExtent(height, scaleY));
  return blob;
}

QByteArray geometryBlob(bool maximised, int x, int y, int width, int height, double scaleX, double scaleY) {
  QByteArray blob;
  appendInt16(blob, maximised ? 1 : 0);
  appendInt16(blob, x);
  appendInt16(blob, y);
  appendInt16(blob, scaledExtent(width, scaleX));
  appendInt16(blob, scaledExtent(height, scaleY));
  return blob;
}

StoredPlacement decodePositionBlob(const unsigned char* blob) {
  StoredPlacement stored;
  stored.x = int16At(blob, 0);
  stored.y = int16At(blob, 1);
  return stored;
}

StoredPlacement decodeSizeBlob(const unsigned char* blob) {
  StoredPlacement stored;
  stored.maximised = (int16At(blob, 0) & 1) != 0;
  stored.width = int16At(blob, 1);
  stored.height = int16At(blob, 2);
  return stored;
}

StoredPlacement decodeGeometryBlob(const unsigned char* blob) {
  StoredPlacement stored;
  stored.maximised = (int16At(blob, 0) & 1) != 0;
  stored.x = int16At(blob, 1);
  stored.y = int16At(blob, 2);
  stored.width = int16At(blob, 3);
  stored.height = int16At(blob, 4);
  return stored;
}

QPoint centredFramePosition(const QRect& area, const QSize& frameSize) {
  // An area 1920 wide starting at 0 and a frame 800 wide give left 560. A frame wider than the
  // area gets a position left of it: 1200 on 1000 gives -100, which is left uncorrected here.
  return QPoint(area.left() + (area.width() - frameSize.width()) / 2,
                area.top() + (area.height() - frameSize.height()) / 2);
}

bool frameCentreOnScreen(const QRect& frame, const PlacementScreens& screens) {
  const QPoint centre((frame.left() + frame.right()) / 2, (frame.top() + frame.bottom()) / 2);
  for (const PlacementScreen& screen : screens.screens)
    if (screen.geometry.contains(centre)) return true;
  return false;
}

QRect centredFrameWithin(const QRect& reference, const QSize& frameSize, const QRect& area) {
  return frameWithin(QRect(centredFramePosition(reference, frameSize), frameSize), area);
}

QRect frameWithin(QRect frame, const QRect& area) {
  // Left and top are corrected last so that they win for an oversized frame. With an area from 0
  // to 999 and a frame 1200 wide at 50, the first step moves left to -200 and the third brings it
  // back to 0.
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  return frame;
}

Placement placeGeometry(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                        const PlacementScreens& screens, bool centreOnly) {
  if (blobSize != kGeometryBlobSize) return centredOn(primaryScreen(screens), window);
  const StoredPlacement stored = decodeGeometryBlob(blob);
  // The saved centre, not the corner, picks the screen: x 1800 with width 400 gives 2000, which
  // lies on a second screen starting at 1920.
  const QPoint savedCentre(stored.x + stored.width / 2, stored.y + stored.height / 2);
  const PlacementScreen* target = nullptr;
  for (const PlacementScreen& screen : screens.screens) {
    if (screen.geometry.contains(savedCentre)) {
      target = &screen;
      break;
    }
  }
  // The target can still be null when there are no screens; centredOn then leaves the window where
  // it is.
  if (!target) {
    target = primaryScreen(screens);
    centreOnly = true;
  }
  if (centreOnly) return centredOn(target, window);
  if (stored.maximised) {
    // For a maximised window the stored numbers merely choose the screen. It is centred there with
    // its current client size before being maximised.
    Placement placement = centredOn(target, window);
    placement.maximise = true;
    return placement;
  }
  Placement placement;
  placement.move = true;
  placement.framePosition = QPoint(stored.x, stored.y);
  placement.resize = true;
  placement.clientSize = QSize(stored.width, stored.height);
  return placement;
}

Placement placePosition(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                        const PlacementScreens& screens, bool centre) {
  const PlacementScreen* primary = primaryScreen(screens);
  if (!centre && blobSize == kPositionBlobSize) {
    const StoredPlacement stored = decodePositionBlob(blob);
    const QRect moved(QPoint(stored.x, stored.y), window.frame.size());
    // With no screens there is nothing to test or centre on, so the stored position is taken as it
    // is.
    if (frameCentreOnScreen(moved, screens) || !primary) {
      Placement placement;
      placement.move = true;
      placement.framePosition = moved.topLeft();
      return placement;
    }
  }
  Placement placement;
  if (primary) {
    placement.move = true;
    placement.framePosition = centredFramePosition(primary->available, window.frame.size());
  }
  return placement;
}

Placement placeSize(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                    const PlacementScreens& screens) {
  Placement placement;
  if (blobSize != kSizeBlobSize) return placement;
  const StoredPlacement stored = decodeSizeBlob(blob);
  if (stored.maximised) {
    placement.maximise = true;
    return placement;
  }
  const QSize frameSize = window.frame.size();
  // The blob holds the client size, but the test needs the frame. A frame of 656x519 around a
  // client of 640x480 has margins of 16x39, so a stored 800x600 is tested as 816x639 at the
  // current top left.
  const QSize margins = frameSize - window.client;
  const QRect resized(window.frame.topLeft(), QSize(stored.width, stored.height) + margins);
  const PlacementScreen* primary = primaryScreen(screens);
  if (frameCentreOnScreen(resized, screens) || !primary) {
    placement.resize = true;
    placement.clientSize = QSize(stored.width, stored.height);
    return placement;
  }
  // The stored size would put the centre off every screen, so it is dropped: the window keeps its
  // client size and is centred.
  placement.move = true;
  placement.framePosition = centredFramePosition(primary->available, frameSize);
  placement.resize = true;
  placement.clientSize = window.client;
  return placement;
}
