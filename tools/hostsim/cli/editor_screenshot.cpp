#include "editor_screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

// The preview counts as shown once a pass succeeded and nothing has moved
// for this long (no pass, progress or restart).
constexpr int kQuietMs = 800;
constexpr int kPollMs = 100;
// No preview is coming when no pass started this long after the window
// showed, or when the last pass failed and nothing moved since.
constexpr int kNoPassMs = 15000;
constexpr int kAfterFailureMs = 3000;

std::string gPath;
int gTimeoutMs = 0;
int gOutcome = 0;
std::string gMessage;

}  // namespace

// Watches one application object's life for the editing window. The
// window's classes live inside the plug-in: it is found and followed
// through Qt's meta-objects only (class names, signal signatures, slots).
class EditorScreenshotWatcher : public QObject {
  Q_OBJECT

 public:
  explicit EditorScreenshotWatcher(QObject* parent) : QObject(parent) {
    clock.start();
    quiet.start();
    connect(&timer, &QTimer::timeout, this, &EditorScreenshotWatcher::poll);
    timer.start(kPollMs);
  }

 public Q_SLOTS:
  void onPreviewFinished(bool success) {
    passEnded = true;
    passSucceeded = success;
    onPreviewActivity();
  }
  void onPreviewActivity() {
    active = true;
    quiet.restart();
  }

 private:
  void closeDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      QString text = dialog->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) text = box->text() + QStringLiteral(": ") + box->informativeText();
      std::printf("hostsim: closing a dialog of the plug-in: %s\n", qPrintable(text));
      std::fflush(stdout);
      dialog->reject();
    }
  }

  QWidget* findWindow() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->inherits("FiltrationTaskEditorForm")) return widget;
    return nullptr;
  }

  void follow(QWidget* form) {
    window = form;
    for (QObject* child : form->findChildren<QObject*>()) {
      if (!child->inherits("VIPreview")) continue;
      preview = child;
      connect(child, SIGNAL(finishedFilterPreview(bool, uint32_t)), this, SLOT(onPreviewFinished(bool)));
      connect(child, SIGNAL(isRunningChanged()), this, SLOT(onPreviewActivity()));
      connect(child, SIGNAL(progressChanged(float)), this, SLOT(onPreviewActivity()));
      connect(child, SIGNAL(readyToStartPreview()), this, SLOT(onPreviewActivity()));
      break;
    }
    quiet.restart();
  }

  void finish(int outcome, const std::string& message) {
    done = true;
    timer.stop();
    gOutcome = outcome;
    gMessage = message;
    // Cancel, as the window's own button does.
    if (window) QMetaObject::invokeMethod(window, "cancelPlugin", Qt::QueuedConnection);
  }

  // Saves the window as it is now; false (with the outcome set) when it cannot.
  bool save() {
    const QString path = QString::fromLocal8Bit(gPath.c_str());
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
      finish(-1, "cannot create the folder " + info.absolutePath().toStdString());
      return false;
    }
    const QImage image = window->grab().toImage();
    if (image.isNull() || !image.save(path, "PNG")) {
      finish(-1, "cannot save " + gPath);
      return false;
    }
    return true;
  }

  void poll() {
    if (done) return;
    closeDialogs();
    if (!window) {
      if (QWidget* form = findWindow()) follow(form);
    }
    if (!window) return;
    if (clock.elapsed() > gTimeoutMs) {
      finish(-1, "no filtered preview arrived within " + std::to_string(gTimeoutMs / 1000) + " s");
      return;
    }
    if (!preview) {
      finish(-1, "the editing window has no filtered preview");
      return;
    }
    const bool noPass = !active && quiet.elapsed() > kNoPassMs;
    const bool failed = passEnded && !passSucceeded && quiet.elapsed() > kAfterFailureMs;
    if (noPass || failed) {
      if (save())
        finish(-1, "no filtered preview arrived (has the clip a ready noise profile?); the window as it was: " +
                       gPath);
      return;
    }
    if (!passSucceeded || quiet.elapsed() < kQuietMs) return;
    if (save()) finish(1, gPath);
  }

  QTimer timer;
  QElapsedTimer clock;
  QElapsedTimer quiet;
  QPointer<QWidget> window;
  QPointer<QObject> preview;
  bool active = false;      // the preview did anything since the window showed
  bool passEnded = false;
  bool passSucceeded = false;
  bool done = false;
};

namespace {

void onApplicationStarted() {
  if (gPath.empty() || gOutcome != 0) return;
  new EditorScreenshotWatcher(QCoreApplication::instance());
}

}  // namespace

void armEditorScreenshot(const std::string& path, int timeoutMs) {
  gPath = path;
  gTimeoutMs = timeoutMs;
  gOutcome = 0;
  gMessage.clear();
  static bool registered = false;
  if (!registered) qAddPreRoutine(onApplicationStarted);
  registered = true;
}

int editorScreenshotOutcome(std::string* message) {
  if (message) *message = gMessage;
  return gOutcome;
}

#include "editor_screenshot.moc"
