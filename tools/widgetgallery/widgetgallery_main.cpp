// widgetgallery: shows gallery pages in the platform look and in the dark
// theme and saves each as <page>-<look>-<density>.png, for example
// theme-dark-2x.png, in the output folder.
//
//   widgetgallery --output FOLDER [--look light|dark] PAGE...
//   widgetgallery --list
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "platform/desktop/main_screen.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace {

// Reads the arguments, checks the page names against the registered pages, then builds, shows,
// grabs and saves each requested page once per look. Names are resolved before the output folder
// is made, so a misspelt page leaves nothing behind. The options object and the stylist must exist
// before a page is built, and the theme is applied at the start of each look. The exit code is 2
// for bad arguments, 1 for a folder or picture that could not be written, otherwise 0.
int usage() {
  std::fprintf(stderr, "usage: widgetgallery --output FOLDER [--look light|dark] PAGE...\n       widgetgallery --list\n");
  return 2;
}

const GalleryPage* findPage(const QString& name) {
  for (const GalleryPage& page : galleryPages())
    if (name == QLatin1String(page.name)) return &page;
  return nullptr;
}

bool savePage(const GalleryPage& page, const QString& path) {
  // Takes ownership of the built page, so it is destroyed on return, before the next one is made.
  std::unique_ptr<QWidget> widget(page.build());
  // Pages without DPI support give a null cast and skip this; for the others it comes before
  // adjustSize(), so sizing follows the density change.
  if (auto* dpi = dynamic_cast<DPICapable*>(widget.get())) dpi->screenDpiChanged(false);
  widget->adjustSize();
  widget->move(0, 0);
  widget->show();
  settle(300);
  const QImage image = widget->grab().toImage();
  return !image.isNull() && image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(vv_icons);
  if (isMainScreenRetina()) QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

  QStringList arguments = QCoreApplication::arguments().mid(1);
  QString output;
  QStringList looks = {QStringLiteral("light"), QStringLiteral("dark")};
  QStringList names;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--list")) {
      for (const GalleryPage& page : galleryPages()) std::printf("%s\n", page.name);
      return 0;
    }
    // An option given last without its value fails this test and ends in the "--" branch below,
    // which prints the usage.
    if (argument == QLatin1String("--output") && i + 1 < arguments.size()) {
      output = arguments[++i];
    } else if (argument == QLatin1String("--look") && i + 1 < arguments.size()) {
      // Replaces the default pair, so a repeated --look leaves the last one in force.
      looks = QStringList{arguments[++i]};
      if (looks[0] != QLatin1String("light") && looks[0] != QLatin1String("dark")) return usage();
    } else if (argument.startsWith(QLatin1String("--"))) {
      return usage();
    } else {
      names.push_back(argument);
    }
  }
  if (output.isEmpty() || names.isEmpty()) return usage();
  for (const QString& name : names)
    if (!findPage(name)) {
      std::fprintf(stderr, "widgetgallery: no page %s\n", qPrintable(name));
      return 2;
    }
  if (!QDir().mkpath(output)) {
    std::fprintf(stderr, "widgetgallery: cannot create %s\n", qPrintable(output));
    return 1;
  }

  // The interface as the shell brings it up: one stylist, the preferences'
  // theme applied to it with a window of the system as density source.
  const OptionsDefaults defaults{1, 0};
  // Keeps the address of defaults, which is declared first and therefore destroyed later.
  VornVideoOptions options(&defaults);
  globalOptions = &options;
  new ApplicationStylist(&application);
  DPICapableWidget densitySource;
  // A ratio of 2 gives "2x" and 1.5 gives "1.5x".
  const QString density = QStringLiteral("%1x").arg(QGuiApplication::primaryScreen()->devicePixelRatio());

  int failures = 0;
  for (const QString& look : looks) {
    options.ColorTheme = look == QLatin1String("dark") ? 1 : 0;
    options.applyColorTheme(&densitySource);
    for (const QString& name : names) {
      // The three-argument form fills the places in one pass, so a percent sign in a page name is
      // not expanded again.
      const QString path = QDir(output).filePath(QStringLiteral("%1-%2-%3.png").arg(name, look, density));
      // The lookup cannot be null here, because the names were checked above. A failed save is
      // counted and the remaining pages still run.
      if (savePage(*findPage(name), path)) {
        std::printf("%s\n", qPrintable(path));
      } else {
        std::fprintf(stderr, "widgetgallery: cannot save %s\n", qPrintable(path));
        ++failures;
      }
    }
  }
  applicationStylist->setNativeStyle();
  // options is a local object, so the global pointer is cleared before it goes out of scope.
  globalOptions = nullptr;
  return failures ? 1 : 0;
}
