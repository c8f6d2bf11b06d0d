#include "ui/widgets/widget_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <array>
#include <utility>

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

// The margins of the last window seen framed (interface thread only): the
// window system frames this program's windows alike.
QMargins lastSeenMargins;

// The window's frame margins once the window system has framed it; none
// before (while it maps the window the toolkit may report sizes that are no
// margins at all).
QMargins ownFrameMargins(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  const QMargins m = handle ? handle->frameMargins() : QMargins();
  const bool valid = m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
  return valid ? m : QMargins();
}

constexpr Qt::WindowStates kNotPlaceable = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;

// Runs a window's placement rule and runs it again as the window system
// frames the window or (following the layout) the program resizes it.
class FramePlacement : public QObject {
 public:
  explicit FramePlacement(QWidget* window) : QObject(window), window(window) {
    setObjectName(QStringLiteral("framePlacement"));
    window->installEventFilter(this);
  }

  void start(FramePlacementRule placementRule, bool follow) {
    rule = std::move(placementRule);
    followLayout = follow;
    rerun = false;
    apply(expectedFrameMargins(window), true);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (placing) return false;
    watchHandle();
    const QEvent::Type type = e->type();
    if (watched == window && type == QEvent::Hide) {
      finish();
      return false;
    }
    if (watched == window && type == QEvent::Show && applyAtShow) {
      // Placed before the window existed: placed again now that it does.
      apply(expectedFrameMargins(window), !rerun);
      return false;
    }
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose) return false;
    if (window->windowState() & kNotPlaceable) {
      finish();
      return false;
    }
    // Moved elsewhere by the program (also before the window existed): the
    // placement has done its work.
    const QRect now = window->geometry();
    if (type == QEvent::Move && !e->spontaneous() && now.topLeft() != applied.topLeft()) {
      finish();
      return false;
    }
    const QMargins own = ownFrameMargins(window);
    if (!own.isNull() && !settled) {
      // Framed: until the window is first shown framed, its frame goes
      // where the rule wants it, whatever margins were expected and however
      // the window system took the requests made before it framed it (a few
      // tries: its reports may echo earlier requests).
      framed = true;
      lastSeenMargins = own;
      const QPoint frameNow = now.topLeft() - QPoint(own.left(), own.top());
      if ((own != usedMargins || frameNow != targetFrame) && corrections < 3) {
        ++corrections;
        apply(own, !rerun);
      }
      if (type == QEvent::Expose) settled = true;  // from now on the window is the user's
      if (settled && !followLayout) finish();
      return false;
    }
    // The window system's moves while it maps the window echo earlier
    // requests and are not the user's: they end nothing.
    if (type == QEvent::Resize && now.size() != applied.size()) {
      if (e->spontaneous()) {
        finish();  // resized by the user
      } else if (followLayout) {
        rerun = true;
        apply(own.isNull() ? usedMargins : own, false);
      }
    }
    return false;
  }

 private:
  void apply(const QMargins& margins, bool first) {
    placing = true;
    const FrameTarget target = rule(margins, first);
    const QRect wanted(target.frameTopLeft + QPoint(margins.left(), margins.top()), target.clientSize);
    const bool created = window->testAttribute(Qt::WA_WState_Created);
    // Until the window system frames the window it must be told the client
    // area's position, also where the toolkit finds the geometry unchanged
    // (it would keep a request it made for the frame's position).
    if (created && !framed && window->geometry() == wanted) window->setGeometry(wanted.translated(1, 0));
    window->setGeometry(wanted);
    applyAtShow = !created;
    applied = window->geometry();
    targetFrame = target.frameTopLeft;
    usedMargins = margins;

    placing = false;
  }

  // The window system's events (its showing of the window) reach the
  // window's handle, which exists once the window is created.
  void watchHandle() {
    if (handle || !window->windowHandle()) return;
    handle = window->windowHandle();
    handle->installEventFilter(this);
  }

  void finish() {
    window->removeEventFilter(this);
    if (handle) handle->removeEventFilter(this);
    setObjectName(QString());
    deleteLater();
    rule = nullptr;
    placing = true;  // no more events for a placement that has ended
  }

  QWidget* window;
  QPointer<QWindow> handle;
  FramePlacementRule rule;
  bool followLayout = false;
  bool rerun = false;        // the rule ran again since its first run
  bool framed = false;       // the window system has framed the window
  bool settled = false;      // shown framed where the rule wants it
  int corrections = 0;
  bool applyAtShow = false;  // placed before the window was created
  bool placing = false;
  QRect applied;
  QPoint targetFrame;
  QMargins usedMargins;
};

WindowMeasures measure(const QWidget* window) { return {expectedFrameGeometry(window), window->size()}; }

// The stored placement, computed for the window with the margins expected,
// and again once the window system has framed it.
void applyPlacement(QWidget* window, std::function<Placement(const WindowMeasures&)> compute) {
  const Placement first = compute(measure(window));
  if (first.move || first.resize) {
    placeFrame(window, [window, compute = std::move(compute)](const QMargins& margins, bool) {
      const QRect client = window->geometry();
      const Placement placement = compute({client.marginsAdded(margins), client.size()});
      FrameTarget target{client.topLeft() - QPoint(margins.left(), margins.top()), client.size()};
      if (placement.move) target.frameTopLeft = placement.framePosition;
      if (placement.resize) target.clientSize = placement.clientSize;
      return target;
    });
  }
  if (first.maximise) window->setWindowState(Qt::WindowMaximized);
}

bool isExactlyMaximised(const QWidget* window) { return window->windowState() == Qt::WindowMaximized; }

void writeBlob(QSettings& settings, const char* key, const QByteArray& blob) {
  writeBlobSetting(settings, key, blob.constData(), static_cast<int>(blob.size()));
}

}  // namespace

QMargins expectedFrameMargins(const QWidget* window) {
  if (!window) return QMargins();
  const QMargins own = ownFrameMargins(window);
  if (!own.isNull()) {
    lastSeenMargins = own;
    return own;
  }
  if (!lastSeenMargins.isNull()) return lastSeenMargins;
  const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  return parent ? ownFrameMargins(parent) : QMargins();
}

QRect expectedFrameGeometry(const QWidget* window) {
  return window ? window->geometry().marginsAdded(expectedFrameMargins(window)) : QRect();
}

void placeFrame(QWidget* window, FramePlacementRule rule, bool followLayout) {
  if (!window || !rule) return;
  // A placement that has ended has given up its name while it waits for its deletion.
  auto* placement = window->findChild<FramePlacement*>(QStringLiteral("framePlacement"), Qt::FindDirectChildrenOnly);
  if (!placement) placement = new FramePlacement(window);
  placement->start(std::move(rule), followLayout);
}

namespace {

// The frame's top left as the window system draws it (the toolkit's own
// account of the frame can lag behind while the window maps).
QPoint framePosition(const QWidget* window) { return expectedFrameGeometry(window).topLeft(); }

}  // namespace

void saveWidgetPosition(QSettings& settings, const char* key, QWidget* window) {
  const QPoint at = framePosition(window);
  writeBlob(settings, key, positionBlob(at.x(), at.y()));
}

void saveWidgetSize(QSettings& settings, const char* key, QWidget* window, double scaleX, double scaleY) {
  writeBlob(settings, key, sizeBlob(isExactlyMaximised(window), window->width(), window->height(), scaleX, scaleY));
}

void saveWidgetGeometry(QSettings& settings, const char* key, QWidget* window, double scaleX, double scaleY) {
  const QPoint at = framePosition(window);
  writeBlob(settings, key,
            geometryBlob(isExactlyMaximised(window), at.x(), at.y(), window->width(), window->height(), scaleX,
                         scaleY));
}

void restoreWidgetPosition(QSettings& settings, const char* key, QWidget* window, bool centre) {
  unsigned char blob[kPositionBlobSize] = {};
  const int count = centre ? 0 : readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, [blob = std::to_array(blob), count, centre](const WindowMeasures& measures) {
    return placePosition(blob.data(), count, measures, currentPlacementScreens(), centre);
  });
}

void restoreWidgetSize(QSettings& settings, const char* key, QWidget* window) {
  unsigned char blob[kSizeBlobSize] = {};
  const int count = readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, [blob = std::to_array(blob), count](const WindowMeasures& measures) {
    return placeSize(blob.data(), count, measures, currentPlacementScreens());
  });
}

void restoreWidgetGeometry(QSettings& settings, const char* key, QWidget* window, bool centreOnly) {
  unsigned char blob[kGeometryBlobSize] = {};
  const int count = readBlobSetting(settings, key, blob, sizeof blob);
  applyPlacement(window, [blob = std::to_array(blob), count, centreOnly](const WindowMeasures& measures) {
    return placeGeometry(blob.data(), count, measures, currentPlacementScreens(), centreOnly);
  });
}
