#pragma once
// What the editing window's screenshot programs share: waiting on the event
// loop, saving a PNG, and a session with the compiled-in translation, a
// settings store of the run's own and the preferences of a fresh
// installation (each program then sets what its pictures need).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdio>
#include <functional>

#include "engine/runtime/processor_info.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace shots {

// Runs events until done() holds or ms milliseconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

inline void settle(int ms) {
  waitUntil([] { return false; }, ms);
}

// Saves the picture and prints its path; program names the complaint.
inline bool save(const QImage& image, const QString& path, const char* program) {
  if (image.isNull() || !image.save(path, "PNG")) {
    std::fprintf(stderr, "%s: cannot save %s\n", program, qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

class Session {
 public:
  explicit Session(QApplication& application)
      : store(settingsFolder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat), options(&defaults) {
    detectProcessorInfo();
    if (translator.load(QStringLiteral(":/translations/vv_en"))) QCoreApplication::installTranslator(&translator);
    userSettings = &store;
    options.engineVariant = 1;
    options.NumThreads = processorInfo.cpuWorkerCount;
    // No update check from the windows shot, and a loopback host should one be asked.
    options.CheckForUpdates = false;
    qputenv("VV_UPDATE_HOST", "http://127.0.0.1:9");
    globalOptions = &options;
    new ApplicationStylist(&application);
  }
  ~Session() {
    applicationStylist->setNativeStyle();
    userSettings = nullptr;
    globalOptions = nullptr;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The look by name ("light" or "dark").
  void useLook(const QString& look) {
    options.ColorTheme = look == QLatin1String("dark") ? 1 : 0;
    options.applyColorTheme(&densitySource);
  }

  QTranslator translator;
  QTemporaryDir settingsFolder;
  QSettings store;
  const OptionsDefaults defaults{1, 0};
  VornVideoOptions options;
  DPICapableWidget densitySource;
};

}  // namespace shots
