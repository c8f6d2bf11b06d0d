#include "ui/widgets/widget_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/window_placement.h"

PlacementScreens currentPlacementScreens() {
  PlacementScreens result;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (int i = 0; i < screens.size(); ++i) {
    result.screens.push_back({screens[i]->geometry(), screens[i]->availableGeometry()});
    if (screens[i] == primary) result.primary = i;
  }
  return result;
}

namespace {

WindowMeasures measure(const QWidget* window) { return {window->frameGeometry(), window->size()}; }

void applyPlacement(QWidget* window, const Placement& placement) {
  if (placement.move) window->move(placement.framePosition);
  if (placement.resize) window->resize(placement.clientSize);
  if (placement.maximise) window->setWindowState(Qt::WindowMaximized);
}

bool isExactlyMaximised(const QWidget* window) { return window->windowState() == Qt::WindowMaximized; }

void writeBlob(QSettings& settings, const char* key, const QByteArray& blob) {
  writeBlobSetting(settings, key, blob.constData(), static_cast<int>(blob.size()));
}

}  // namespace

void saveWidgetPosition(QSettings& settings, const char* key, QWidget* window) {
  writeBlob(settings, key, positionBlob(window->x(), window->y()));
}

void saveWidgetSize(QSettings& settings, const char* key, QWidget* window, double scaleX, double scaleY) {
  writeBlob(settings, key, sizeBlob(isExactlyMaximised(window), window->width(), window->height(), scaleX, scaleY));
}

void saveWidgetGeometry(QSettings& settings, const char* key, QWidget* window, double scaleX, double scaleY) {
  writeBlob(settings, key,
            geometryBlob(isExactlyMaximised(window), window->x(), window->y(), window->width(), window->height(),
                         scaleX, scaleY));
}

void restoreWidgetPosition(QSettings& settings, const char* key, QWidget* window, bool centre) {
  unsigned char blob[kPositionBlobSize] = {};
  const int count = centre ? 0 : readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, placePosition(blob, count, measure(window), currentPlacementScreens(), centre));
}

void restoreWidgetSize(QSettings& settings, const char* key, QWidget* window) {
  unsigned char blob[kSizeBlobSize] = {};
  const int count = readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, placeSize(blob, count, measure(window), currentPlacementScreens()));
}

void restoreWidgetGeometry(QSettings& settings, const char* key, QWidget* window, bool centreOnly) {
  unsigned char blob[kGeometryBlobSize] = {};
  const int count = readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, placeGeometry(blob, count, measure(window), currentPlacementScreens(), centreOnly));
}
