#include "host/application_shell.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTranslator>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/runtime/error_log.h"
#include "engine/runtime/file_replacement.h"
#include "engine/runtime/find_files.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_init_hooks.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/gpu_startup.h"
#include "host/shell/recent_folders.h"
#include "host/shell/settings_file_format.h"
#include "host/shell/settings_store.h"
#include "platform/desktop/bundle_lookup.h"
#include "ui/dialogs/aux_dialog_runners.h"
#include "ui/dialogs/gpu_support_switches.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/message_boxes.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/keyboard_focus_frame.h"
#include "ui/widgets/dpi_capable_widget.h"

QApplication* applicationObject = nullptr;
QWidget* hostWindow = nullptr;

// The compiled-in icon bundle (the resources library). Outside any namespace:
// the macros declare the bundle's functions in the enclosing one.
static void initIconBundle() { Q_INIT_RESOURCE(vv_icons); }
static void cleanupIconBundle() { Q_CLEANUP_RESOURCE(vv_icons); }

namespace {

// Window systems that always apply a window's opacity. Elsewhere (an X server
// without a compositing manager, for one) a window of opacity 0 is drawn in
// full.
bool windowSystemAppliesOpacity() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("cocoa") || platform == QLatin1String("windows");
}

// Moves a top-level window beyond the right edge of every screen, where
// nobody sees it.
void moveOutOfSight(QWidget* window) {
  QRect desktop;
  for (const QScreen* screen : QGuiApplication::screens()) desktop |= screen->geometry();
  window->move(desktop.right() + 100, window->y());
}

// Support contact named in the notes on a switched-off driver interface.
constexpr const char* kSupportAddress = "support@vornvideo.example";
constexpr const char* kDocumentsSubfolder = "/Vorn Video v4 for After Effects";

// Presets that earlier versions installed and this one replaces, and the
// folders that held them (removed when they are empty afterwards).
constexpr const char* kObsoletePresets[] = {
    "/General/Apply maximum noise reduction.vfp",
    "/Advanced/Repeated frames from in-camera NR/Each frame is repeated three times.vfp",
    "/Advanced/Repeated frames from in-camera NR/Each frame is repeated two times.vfp",
    "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.vfp",
    "/Advanced/Repeated frames from in-camera NR",
    "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.vfp",
    "/Advanced/Artifacts of compression and sharpening",
};

QTranslator* translator = nullptr;

// The compiled-in resource bundle: the interface's icons and the translation
// table, registered together.
void registerResourceBundles() { initIconBundle(); }
void unregisterResourceBundles() { cleanupIconBundle(); }

// The portable folder named by VV4AE_PATH (an empty value is the current
// folder), or an empty text when the variable is unset or names no folder.
QString portableFolder() {
  if (!qEnvironmentVariableIsSet(kPortablePathVariable)) return QString();
  const QString value = qEnvironmentVariable(kPortablePathVariable);
  const QDir folder(value.isEmpty() ? QStringLiteral(".") : value);
  return folder.exists() ? folder.absolutePath() : QString();
}

void openSettingsStores(const QString& portable) {
  if (!portable.isEmpty()) {
    userSettings = new QSettings(portable + QStringLiteral("/Settings.ini"), settingsFileFormat());
    systemSettings = nullptr;
    return;
  }
  // The files where the toolkit keeps the native stores, written through our format.
  const auto storeFile = [](QSettings::Scope scope) {
    return QSettings(QSettings::NativeFormat, scope, QString::fromLatin1(kOrganizationName),
                     QString::fromLatin1(kApplicationName))
        .fileName();
  };
  userSettings = new QSettings(storeFile(QSettings::UserScope), settingsFileFormat());
  userSettings->setFallbacksEnabled(false);
  systemSettings = new QSettings(storeFile(QSettings::SystemScope), settingsFileFormat());
  systemSettings->setFallbacksEnabled(false);
}

// Starts the graphics-processor layer: the crash-guard hooks around each
// interface's driver initialisation first, then the kernel sets and the
// manager with its detection report headed by the product banner. The
// preferences hand their settings to the manager through applyGPUSettings
// while the layer runs.
void startGraphicsLayer() {
  gpuInitHooks[gakOpenCL] = GPUInitHooks{allowOpenCLInit, beforeOpenCLInit, afterOpenCLInit};
  gpuInitHooks[gakCuda] = GPUInitHooks{allowCudaInit, beforeCudaInit, afterCudaInit};
  startupGPU(kProductBanner);
  applyGPUSettings = applySettingsToGPUManager;
}

void stopGraphicsLayer() {
  applyGPUSettings = nullptr;
  shutdownGPU();
}

void fillFolders(const QString& portable) {
  ApplicationFolders& folders = *applicationFolders;
  if (folders.portable) {
    folders.installFolder = portable;
  } else {
    folders.installFolder = systemSettings ? readStringSetting(*systemSettings, "InitDir", QString()) : QString();
    if (folders.installFolder.isEmpty()) folders.installFolder = readStringSetting(*userSettings, "InitDir", QString());
  }
  folders.documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folders.portable) {
    folders.defaultProfileFolder = folders.installFolder + QStringLiteral("/Profiles");
    folders.defaultPresetFolder = folders.installFolder + QStringLiteral("/Presets");
  } else {
    const QString base = folders.documentsFolder + QLatin1String(kDocumentsSubfolder);
    folders.defaultProfileFolder = base + QStringLiteral("/Profiles");
    folders.defaultPresetFolder = base + QStringLiteral("/Presets");
  }
}

void createUserFolders() {
  if (!globalOptions) return;
  QDir().mkpath(globalOptions->ProfileDir);
  QDir().mkpath(globalOptions->PresetDir);
}

// Copies source over destination, replacing it whole: a copy that fails
// leaves an existing destination as it was.
bool replaceFile(const QString& source, const QString& destination) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = in.readAll();
  if (in.error() != QFileDevice::NoError) return false;
  int error = 0;
  if (::replaceFile(toPathStdString(destination), bytes.constData(), static_cast<size_t>(bytes.size()), &error)) {
    return true;
  }
  const QByteArray text = "Cannot install \"" + destination.toLocal8Bit() + "\": " + QByteArray(std::strerror(error));
  logError(text.constData(), nullptr, -1);
  return false;
}

// Copies every file matching pattern under sourceRoot into the same
// relative folder under destinationRoot.
void installFiles(const QString& sourceRoot, const char* pattern, const QString& destinationRoot) {
  std::vector<std::string> files;
  findFiles(files, toPathStdString(sourceRoot), pattern, true);
  const QString root = removeTrailingSlash(destinationRoot);
  const int sourceLength = static_cast<int>(sourceRoot.size());
  for (const std::string& file : files) {
    const QString path = qStringFromStdString(file);
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString relative = folder.size() > sourceLength ? folder.mid(sourceLength) : QString();
    const QString destinationFolder = root + QStringLiteral("/") + relative;
    if (!QDir().mkpath(destinationFolder)) continue;
    replaceFile(path, QDir(destinationFolder).filePath(info.fileName()));
  }
}

void appendDisabledNote(std::string* log, const char* text) {
  if (!log) return;
  *log += text;
  *log += kSupportAddress;
  *log += " for instructions.\n";
}

// Writes a support switch through to the store at once: the crash guard
// works only if the "off" reaches the disk before the driver starts.
void writeSwitch(void (*write)(QSettings&)) {
  if (!userSettings) return;
  write(*userSettings);
  saveSettingsStore(*userSettings);
}

}  // namespace

void startUp() {
  registerResourceBundles();
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

  char executable[kModulePathSize] = {};
  modulePath(executable, kPluginBundleIdentifier);

  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));

  const QString portable = portableFolder();
  openSettingsStores(portable);
  applicationFolders = new ApplicationFolders;
  applicationFolders->portable = !portable.isEmpty();

  applicationFolders->startCount = readIntSetting(*userSettings, "StartCount", 0) + 1;
  writeIntSetting(*userSettings, "StartCount", applicationFolders->startCount);
  writeStringSetting(*userSettings, "LastBundlePath", QString::fromLocal8Bit(executable));

  detectProcessorInfo();

  startGraphicsLayer();
  currentGPUSettings.trimMemoryOnRelease = 0;

  fillFolders(portable);

  if (globalOptions) globalOptions->load(*userSettings);

  if (applicationFolders->portable) {
    createUserFolders();
  } else {
    const int systemId = readIntSetting(*systemSettings, "InstallID", -1);
    const int userId = readIntSetting(*userSettings, "InstallID", -1);
    if (systemId != userId) {
      createUserFolders();
      installDefaultPresets();
      installDefaultProfiles();
      if (globalOptions) globalOptions->LastUpdateCheckTime = 0;
      writeIntSetting(*userSettings, "InstallID", systemId);
    }
  }

  recentFolders = new RecentFolders;
  recentFolders->load(*userSettings);

  setUpHelpFile();

  if (globalOptions) globalOptions->apply();
}

void shutDown(bool stopGpu) {
  if (userSettings) {
    if (globalOptions) globalOptions->save(*userSettings);
    if (recentFolders) recentFolders->save(*userSettings);
    saveSettingsStore(*userSettings);
  }
  if (stopGpu) stopGraphicsLayer();
  helpFilePresent = false;
  delete recentFolders;
  recentFolders = nullptr;
  delete applicationFolders;
  applicationFolders = nullptr;
  delete userSettings;
  userSettings = nullptr;
  delete systemSettings;
  systemSettings = nullptr;
  unregisterResourceBundles();
}

void enterUi(bool createHostWindow) {
  if (applicationObject) return;

  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  // The application object keeps references to both for its whole life.
  static int argc = 0;
  static char programName[] = "VornVideo";
  static char* argv[] = {programName, nullptr};
  applicationObject = new QApplication(argc, argv);

  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  if (isMainScreenRetina()) QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus);

  retainBundle(kPluginBundleIdentifier, kPluginBundleIdentifier);

  new ApplicationStylist(applicationObject);
  returnFocusAfterDialogs(applicationObject);
  showKeyboardFocus(applicationObject);

  translator = new QTranslator(applicationObject);
  translator->load(QStringLiteral(":/translations/vv_en"));
  QCoreApplication::installTranslator(translator);

  // What the editor's shell opens: the About box, the link fallback, the
  // processing-skipped dialog, the preset description and the preferences.
  installAuxDialogRunners();
  // Alerts from now on show a box (where somebody can answer it).
  installInterfaceAlertSink();

  if (createHostWindow) {
    // Where its opacity may not be applied, the window is kept out of sight,
    // and the window manager is asked to leave it where it is put.
    const bool outOfSight = !windowSystemAppliesOpacity();
    auto* window = new DPICapableWidget(nullptr);
    if (outOfSight) window->setWindowFlag(Qt::X11BypassWindowManagerHint);
    window->setObjectName(QStringLiteral("HostWidget"));
    window->setWindowModality(Qt::ApplicationModal);
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    window->resize(1, screen ? screen->availableGeometry().height() : 1);
    window->setWindowOpacity(0.0);
    centerOnParentScreen(window);
    if (outOfSight) moveOutOfSight(window);
    window->show();
    hostWindow = window;
  }

  if (globalOptions) {
    if (auto* source = dynamic_cast<DPICapableWidget*>(hostWindow)) {
      globalOptions->applyColorTheme(source);
    } else {
      DPICapableWidget temporary;
      globalOptions->applyColorTheme(&temporary);
    }
  }
}

void leaveUi() {
  if (!applicationObject) return;
  removeInterfaceAlertSink();
  delete hostWindow;
  hostWindow = nullptr;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->flush();
  QCoreApplication::sendPostedEvents();
  if (applicationStylist) applicationStylist->setNativeStyle();
  delete applicationObject;
  applicationObject = nullptr;
  translator = nullptr;
}

void installDefaultPresets() {
  if (!applicationFolders || !globalOptions) return;
  const QString root = removeTrailingSlash(globalOptions->PresetDir);
  // An empty folder setting would name the file system's root.
  if (root.isEmpty()) return;
  installFiles(applicationFolders->installFolder + QStringLiteral("/Presets/"), "*.vfp", root);
  for (const char* obsolete : kObsoletePresets) {
    const QString path = root + QString::fromUtf8(obsolete);
    if (path.endsWith(QStringLiteral(".vfp")))
      QFile::remove(path);
    else
      QDir().rmdir(path);
  }
}

void installDefaultProfiles() {
  if (!applicationFolders || !globalOptions) return;
  if (removeTrailingSlash(globalOptions->ProfileDir).isEmpty()) return;
  installFiles(applicationFolders->installFolder + QStringLiteral("/Profiles/"), "*.dnp", globalOptions->ProfileDir);
}

void setUpHelpFile() {
  helpFilePath = (applicationFolders ? applicationFolders->installFolder : QString()) + QStringLiteral("/VornVideo.pdf");
  helpFilePresent = QFileInfo(helpFilePath).isFile();
}

bool openWithDesktop(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool allowOpenCLInit(std::string* log) {
  if (!userSettings || isOpenCLSupportEnabled(*userSettings)) return true;
  appendDisabledNote(log,
                     "Vorn Video OpenCL support was disabled either manually or after a previous failed attempt to "
                     "initialize AMD/ATI OpenCL.\nIf you are using an AMD/ATI GPU and want Vorn Video to utilize it "
                     "please try to enable AMD/ATI support below in this window or contact us at ");
  return false;
}

void beforeOpenCLInit() { writeSwitch(disableOpenCLSupport); }
void afterOpenCLInit() { writeSwitch(enableOpenCLSupport); }

bool allowCudaInit(std::string* log) {
  if (!userSettings || isCUDASupportEnabled(*userSettings)) return true;
  appendDisabledNote(log,
                     "Vorn Video CUDA support was disabled either manually or after a previous failed attempt to "
                     "initialize CUDA.\nIf you are using an NVIDIA GPU and want Vorn Video to utilize it please try "
                     "to enable NVIDIA GPU support below in this window or contact us at ");
  return false;
}

void beforeCudaInit() { writeSwitch(disableCUDASupport); }
void afterCudaInit() { writeSwitch(enableCUDASupport); }

std::string toLocal8BitStdString(const QString& text) { return text.toLocal8Bit().toStdString(); }

std::string toPathStdString(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString qStringFromStdString(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size()));
}

QString qStringFromStdStringRef(const char* text) { return text ? QString::fromLocal8Bit(text) : QString(); }

size_t boundedCStringLength(const char* buffer, size_t maximum) {
  const void* zero = std::memchr(buffer, 0, maximum);
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : maximum;
}

void modulePath(char* buffer, const char* bundleIdentifier) {
  BundleLocation location;
  if (!findBundle(bundleIdentifier, kPluginBundleIdentifier, location)) return;
  std::string path = location.executablePath;
  const bool inBundle = QString::fromStdString(path).contains(QStringLiteral("Contents/MacOS"), Qt::CaseInsensitive);
  if (!inBundle && !path.empty() && path[0] != '/') path = location.bundleFolder + "/Contents/MacOS/" + path;
  const size_t length = std::min(path.size(), kModulePathSize - 1);
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
}
