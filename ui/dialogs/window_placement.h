#pragma once
// Window placements stored as blobs of little-endian 16-bit integers, and the
// computation that puts a stored placement onto the current screens. The
// computation is a pure function over a window's measures and a list of
// screens; ui/widgets/widget_placement.h applies it to real windows.
//
// Blobs (each value truncated to 16 bits): position x, y (4 bytes); size
// maximised, width, height (6 bytes); geometry maximised, x, y, width,
// height (10 bytes). x and y are the frame's top left; width and height the
// client size.
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

inline constexpr int kPositionBlobSize = 4;
inline constexpr int kSizeBlobSize = 6;
inline constexpr int kGeometryBlobSize = 10;

struct PlacementScreen {
  QRect geometry;   // the whole screen
  QRect available;  // without menu bar and dock
};

// The screens in the toolkit's order and the index of the primary one.
struct PlacementScreens {
  std::vector<PlacementScreen> screens;
  int primary = 0;
};

// A window as it is now: its frame geometry (client area plus title bar and
// border) and its client size.
struct WindowMeasures {
  QRect frame;
  QSize client;
};

// What to do with the window, in this order: move its frame, resize its
// client area, maximise it.
struct Placement {
  bool move = false;
  QPoint framePosition;
  bool resize = false;
  QSize clientSize;
  bool maximise = false;
};

struct StoredPlacement {
  bool maximised = false;
  int x = 0, y = 0, width = 0, height = 0;
};

QByteArray positionBlob(int x, int y);
// width and height divided by the scale factors, as the blob stores them.
QByteArray sizeBlob(bool maximised, int width, int height, double scaleX, double scaleY);
QByteArray geometryBlob(bool maximised, int x, int y, int width, int height, double scaleX, double scaleY);
// Decodes a blob of at least kPositionBlobSize, kSizeBlobSize or kGeometryBlobSize bytes.
StoredPlacement decodePositionBlob(const unsigned char* blob);
StoredPlacement decodeSizeBlob(const unsigned char* blob);
StoredPlacement decodeGeometryBlob(const unsigned char* blob);

// The frame position that centres a frame of that size on the area.
QPoint centredFramePosition(const QRect& area, const QSize& frameSize);
// Whether the centre of the frame lies in the geometry of some screen.
bool frameCentreOnScreen(const QRect& frame, const PlacementScreens& screens);

// The frame moved the least needed to lie wholly inside the area; a frame
// larger than the area keeps its top left inside (so its title bar stays
// reachable).
QRect frameWithin(QRect frame, const QRect& area);
// The frame of that size centred on the reference frame, then kept within the area.
QRect centredFrameWithin(const QRect& reference, const QSize& frameSize, const QRect& area);

// blob and blobSize: what the store returned (blobSize the read count, which
// may be 0 or -1). A blob of the wrong size counts as absent.
Placement placeGeometry(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                        const PlacementScreens& screens, bool centreOnly);
Placement placePosition(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                        const PlacementScreens& screens, bool centre);
Placement placeSize(const unsigned char* blob, int blobSize, const WindowMeasures& window,
                    const PlacementScreens& screens);
