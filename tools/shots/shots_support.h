#pragma once
// What the editing window's screenshot programs share: their --output and
// --look options, waiting on the event loop, a generated noisy frame, saving
// a PNG, and a session with the compiled-in translation, a settings store of
// the run's own and the preferences of a fresh installation (each program
// then sets what its pictures need).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "tools/shots/event_wait.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace shots {

// The options every screenshot program takes: "--output FOLDER" and
// "--look light|dark" (both looks unless one is given).
struct Arguments {
  QString output;
  QStringList looks{QStringLiteral("light"), QStringLiteral("dark")};
};

// What a program does with an option of its own: takes a flag (returns 1),
// takes the option and the value after it (returns 2; value is null when no
// argument follows), or does not know it (returns 0).
using OwnOption = std::function<int(const QString& option, const QString* value)>;

// Reads the program's arguments into into, handing options other than
// --output and --look to own. False when they do not fit: an unknown option,
// a missing value, a look other than light or dark, or no output folder.
inline bool readArguments(Arguments& into, const OwnOption& own = nullptr) {
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    const QString* value = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    if (a == QLatin1String("--output") && value) {
      into.output = *value;
      ++i;
    } else if (a == QLatin1String("--look") && value) {
      if (*value != QLatin1String("light") && *value != QLatin1String("dark")) return false;
      into.looks = QStringList{*value};
      ++i;
    } else if (const int taken = own ? own(a, value) : 0) {
      i += taken - 1;
    } else {
      return false;
    }
  }
  return !into.output.isEmpty();
}

// Creates the output folder; program names the complaint when it cannot.
inline bool makeOutputFolder(const QString& folder, const char* program) {
  if (QDir().mkpath(folder)) return true;
  std::fprintf(stderr, "%s: cannot create %s\n", program, qPrintable(folder));
  return false;
}

// An area of a generated frame at one level per plane.
struct FlatArea {
  QRect rect;
  float level[3];
};

// An 8-bit frame of broad colour waves with noise of sigma 3, the first of
// areas that holds a pixel giving its level there (levels above 255 burn
// out); grey frames hold one plane.
inline void makeFrame(ImageIO& frame, int width, int height, uint32_t seed, const std::vector<FlatArea>& areas,
                      bool grey = false) {
  frame.allocate(width, height, stUInt8, grey, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  for (int c = 0; c < (grey ? 1 : 3); ++c) {
    auto* plane = static_cast<uint8_t*>(frame.planes[c]);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float clean = 125.0f + 55.0f * std::sin(x * 0.031f + c) * std::cos(y * 0.023f) +
                      35.0f * std::sin((x + 2.0f * y) * 0.007f);
        for (const FlatArea& area : areas)
          if (area.rect.contains(x, y)) {
            clean = area.level[c];
            break;
          }
        plane[int64_t(y) * width + x] = uint8_t(std::clamp(std::lrint(clean + noise(rng)), 0L, 255L));
      }
  }
  frame.updateSignature();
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
