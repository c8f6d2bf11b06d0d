#pragma once
// Shared pieces of the auxiliary dialog tests: the desktop's URL handlers
// (registered for http, https, mailto and file for the whole run, so no
// browser starts), a driver that acts on the modal dialog an exec() shows, a
// temporary settings store, and a small editor window with a main menu.
#include <QDialog>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "host/task/vi_task.h"
#include "ui/editor/base_filtration_task_editor_form.h"

// Records what the desktop is asked to open.
class UrlSink : public QObject {
  Q_OBJECT

 public:
  QStringList opened;

 public Q_SLOTS:
  void open(const QUrl& url);
};

// The run's sink; cleared by each test that reads it.
UrlSink& urlSink();

// While it lives, the four schemes go to a handler that cannot be called,
// so QDesktopServices::openUrl fails as a desktop without a browser would.
class RefusingDesktop {
 public:
  RefusingDesktop();
  ~RefusingDesktop();
};

// Calls act with every modal dialog that comes up (checked every 5 ms)
// until act returns true for one, or the driver goes.
class ModalDriver : public QObject {
 public:
  explicit ModalDriver(std::function<bool(QDialog*)> act);
  int handled = 0;

 private:
  std::function<bool(QDialog*)> act;
  QTimer timer;
};

// userSettings on a fresh INI file for the test; restores the previous one.
struct SettingsScope {
  SettingsScope();
  ~SettingsScope();
  QTemporaryDir folder;
  std::unique_ptr<QSettings> settings;
  QSettings* previous;
};

// An editor window with the real main menu; its title ends with
// " (processing skipped)" while processing is skipped, and its side panel
// starts at a settable screen x. It is the open editor window while it lives.
class TestEditorWindow : public BaseFiltrationTaskEditorForm {
 public:
  TestEditorWindow();
  ~TestEditorWindow() override;
  QString composeWindowTitle() override;
  void setTitleStatus(const QString& status, int64_t value) override;
  int currentViewIndex() override { return 0; }
  void setCurrentViewIndex(int) override {}
  bool isCurrentPage(CommonEditorPage*) override { return false; }
  ZoomView* currentZoomView() override { return nullptr; }
  void setScanTypeQuestionForced(bool) override {}
  int distinctFrameRatioPercent() override { return 100; }
  int distinctFrameDistance(const FilterSettings&) override { return 1; }
  int distinctFrameDistanceProgressive(const FilterSettings&) override { return 1; }
  int sidePanelScreenX() override { return sidePanelX; }
  void toggleNavigator() override {}
  void onNavigatorPositionChangedFromMenu() override {}
  void onNavigatorPositionChangedFromNavigator() override {}

  int sidePanelX = 100000;

 private:
  std::unique_ptr<VITask> ownTask;
};
