// Before any Qt header: its `slots` keyword would clash with the manager's field.
#include "gpu/device/gpu_manager.h"
#include "host/application_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "gpu/device/gpu_init_hooks.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_settings.h"
#include "host/shell/recent_folders.h"
#include "tests/support/test_child.h"
#include "tests/support/write_limit.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"

// The manager's header has a member the toolkit's keywords clash with.
class GPUManager;
// Runs the shell's start-up, shut-down and user interface entry against temporary folders, then
// checks the files, the settings stores and the global pointers left behind. A test first seeds
// files and ids, then start() creates globalOptions and starts the system, and stop() shuts it
// down and deletes the options. enterUi and leaveUi are used between those two. Cases that need
// failing writes or a killed process run in a child process, which shares folders with its parent
// through environment variables.
extern GPUManager* gpuManager;

// The offscreen platform plug-in never frees the screens it creates, once
// per application object.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

namespace {

// Initialised before main runs, so the platform is chosen before a QApplication exists. The comma
// expression is there to call qputenv; the value is true whatever that call returns.
const bool offscreen = (qputenv("QT_QPA_PLATFORM", "offscreen"), true);

// Points the home folder, the user and system scopes of the store and the
// installation folder into root; the portable variable is unset.
void useFolders(const QString& root) {
  setenv("HOME", (root + "/home").toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/home/.config").toLocal8Bit().constData(), 1);
  unsetenv("VV4AE_PATH");
  // setPath affects only QSettings objects created afterwards, so this has to run before a store
  // is opened.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/user");
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root + "/system");
}

// Each call opens the store anew, and the object writes its changes out when it is destroyed. A
// value set on a temporary is therefore stored by the end of the statement.
QSettings systemStore() { return QSettings(QSettings::NativeFormat, QSettings::SystemScope, "Zarbex", "VornVideo4-AE"); }
QSettings userStore() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Zarbex", "VornVideo4-AE"); }

// Creates missing parent folders first. A failed ASSERT leaves this helper only; the calling test
// runs on.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
}

// A file that cannot be opened gives "<missing>", which keeps it apart from an empty file and
// reads well in a failure message.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Stands in for the desktop's handler of an address scheme.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // The desktop service calls its handler by name through the meta-object system, hence
  // Q_INVOKABLE.
  Q_INVOKABLE void open(const QUrl& url) { urls.push_back(url); }
  QList<QUrl> urls;
};

// Starts the system with a fresh preferences record and stops it at the end.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path();
    install = root + "/install";
    useFolders(root);
  }
  // The environment outlives the fixture, so a portable path left set would reach later tests.
  void TearDown() override {
    stop();
    unsetenv("VV4AE_PATH");
  }
  // A negative id leaves that key unwritten, while the installation folder is stored in either
  // case. Ids 7 and 6 make start-up treat the installation as new.
  void setInstallIds(int systemId, int userId) {
    QSettings system = systemStore();
    system.setValue("InitDir", install);
    if (systemId >= 0) system.setValue("InstallID", systemId);
    QSettings user = userStore();
    if (userId >= 0) user.setValue("InstallID", userId);
  }
  void start() {
    const OptionsDefaults defaults{1, 0};
    // The options must exist before startUp, which works on this global record.
    globalOptions = new VornVideoOptions(&defaults);
    startUp();
  }
  // Does nothing when the system is already stopped, so TearDown may call it after a test's own
  // stop. The options are deleted last because shutDown still saves from them.
  void stop() {
    if (!globalOptions) return;
    shutDown(true);
    delete globalOptions;
    globalOptions = nullptr;
  }
  QString presets() const { return root + "/home/Documents/Vorn Video v4 for After Effects/Presets"; }
  QString profiles() const { return root + "/home/Documents/Vorn Video v4 for After Effects/Profiles"; }

  QTemporaryDir dir;
  QString root, install;
};

TEST_F(ShellTest, NewInstallationCopiesPresetsAndProfilesOnce) {
  writeFile(install + "/Presets/General/Sub/x.vfp", "preset x");
  writeFile(install + "/Presets/top.vfp", "preset top");
  writeFile(install + "/Presets/General/ignored.txt", "not a preset");
  // The upper-case extension checks that profiles are matched whatever their case.
  writeFile(install + "/Profiles/Cams/a.DNP", "profile a");
  // What an earlier installation left: one file to replace, the obsolete
  // presets, and a folder that keeps a user's file.
  writeFile(presets() + "/General/Sub/x.vfp", "old x");
  writeFile(presets() + "/General/Apply maximum noise reduction.vfp", "obsolete");
  writeFile(presets() + "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.vfp", "obsolete");
  writeFile(presets() + "/Advanced/Repeated frames from in-camera NR/Each frame is repeated two times.vfp", "obsolete");
  writeFile(presets() + "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.vfp",
            "obsolete");
  writeFile(presets() + "/Advanced/Artifacts of compression and sharpening/mine.vfp", "user's own");
  setInstallIds(7, 6);
  // A non-zero time, so that the 0 seen after start-up proves that a new installation resets it.
  userStore().setValue("LastUpdateCheckTime", 1700000000);

  start();
  EXPECT_EQ(globalOptions->PresetDir, presets());
  EXPECT_EQ(globalOptions->LastUpdateCheckTime, 0);
  EXPECT_EQ(readFile(presets() + "/General/Sub/x.vfp"), "preset x");
  EXPECT_EQ(readFile(presets() + "/top.vfp"), "preset top");
  EXPECT_FALSE(QFile::exists(presets() + "/General/ignored.txt"));
  EXPECT_EQ(readFile(profiles() + "/Cams/a.DNP"), "profile a");
  EXPECT_FALSE(QFile::exists(presets() + "/General/Apply maximum noise reduction.vfp"));
  // Both files in this folder were obsolete, so the emptied folder goes too. The neighbouring
  // folder stays because mine.vfp is still in it.
  EXPECT_FALSE(QDir(presets() + "/Advanced/Repeated frames from in-camera NR").exists());
  EXPECT_TRUE(QFile::exists(presets() + "/Advanced/Artifacts of compression and sharpening/mine.vfp"));
  EXPECT_FALSE(QFile::exists(presets() +
                             "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.vfp"));
  EXPECT_TRUE(QFile::exists(presets() + "/General/Sub"));
  EXPECT_TRUE(QDir(root + "/home/Documents").entryList({"*.installing"}, QDir::Files).isEmpty());
  stop();
  // The user's id has moved from 6 to the system's 7, which is how the next start recognises the
  // installation.
  EXPECT_EQ(userStore().value("InstallID").toInt(), 7);
  EXPECT_EQ(userStore().value("LastUpdateCheckTime").toInt(), 0);

  // The next start finds the installation known and copies nothing.
  writeFile(presets() + "/General/Sub/x.vfp", "edited by the user");
  // One file edited and one deleted: a second copy would undo both, so both must survive the next
  // start.
  QFile::remove(profiles() + "/Cams/a.DNP");
  start();
  EXPECT_EQ(readFile(presets() + "/General/Sub/x.vfp"), "edited by the user");
  EXPECT_FALSE(QFile::exists(profiles() + "/Cams/a.DNP"));
}

TEST_F(ShellTest, NoInstallIdMeansNoInstallation) {
  writeFile(install + "/Presets/x.vfp", "preset x");
  setInstallIds(-1, -1);
  start();
  EXPECT_FALSE(QFile::exists(presets() + "/x.vfp"));
  EXPECT_FALSE(QDir(presets()).exists());
  EXPECT_EQ(applicationFolders->installFolder, install);
  EXPECT_FALSE(applicationFolders->portable);
}

// An empty stored folder must not turn into the file system's root.
TEST_F(ShellTest, EmptyFolderSettingsInstallNothing) {
  // The process id makes a clash with a real file in the root folder unlikely.
  const QString name = QStringLiteral("vv-shell-test-%1").arg(getpid());
  writeFile(install + "/Presets/" + name + ".vfp", "preset");
  writeFile(install + "/Profiles/" + name + ".dnp", "profile");
  setInstallIds(7, 6);
  userStore().setValue("PresetDir", QString());
  userStore().setValue("ProfileDir", QString());
  start();
  EXPECT_FALSE(QFile::exists("/" + name + ".vfp"));
  EXPECT_FALSE(QFile::exists("/" + name + ".dnp"));
  // The checks above do not end the test, so anything that did land in the root is removed even
  // when they fail.
  QFile::remove("/" + name + ".vfp");
  QFile::remove("/" + name + ".dnp");
}

// Runs in its own process because the write limit applies to the whole process. It has no fixture,
// so the root comes in through the environment.
VV_TEST_CHILD(install_with_full_disk) {
  const QString root = qEnvironmentVariable("VV_SHELL_TEST_ROOT");
  useFolders(root);
  // Small settings files still fit into 8192 bytes, but the preset of 65536 bytes does not, so its
  // copy fails partway. Exit code 2 tells a limit that could not be set from a failed start.
  if (!vvtest::limitFileWrites(8192)) return 2;
  const OptionsDefaults defaults{1, 0};
  globalOptions = new VornVideoOptions(&defaults);
  startUp();
  shutDown(true);
  delete globalOptions;
  return 0;
}

TEST_F(ShellTest, FailedCopyKeepsTheInstalledFile) {
  writeFile(install + "/Presets/General/big.vfp", QByteArray(65536, 'n'));
  writeFile(presets() + "/General/big.vfp", "previous");
  setInstallIds(7, 6);
  setenv("VV_SHELL_TEST_ROOT", root.toLocal8Bit().constData(), 1);
  int exitCode = -1;
  vvtest::runChild("install_with_full_disk", &exitCode);
  // Exit code 0 shows that a failed copy does not stop start-up or shut-down.
  ASSERT_EQ(exitCode, 0);
  // The old content must survive whole, so a copy may replace the target only once it is complete,
  // and its partial *.installing file has to be removed.
  EXPECT_EQ(readFile(presets() + "/General/big.vfp"), "previous");
  EXPECT_TRUE(QDir(presets() + "/General").entryList({"*.installing"}, QDir::Files).isEmpty());
}

TEST_F(ShellTest, PortableFolderHoldsEverything) {
  const QString portable = root + "/portable";
  // The folder must exist, because a portable path that leads nowhere is ignored in favour of the
  // normal stores.
  QDir().mkpath(portable);
  writeFile(install + "/Presets/x.vfp", "preset x");
  writeFile(portable + "/Presets/Keep/y.vfp", "y");
  setInstallIds(7, 6);
  setenv("VV4AE_PATH", portable.toLocal8Bit().constData(), 1);
  start();
  EXPECT_TRUE(applicationFolders->portable);
  EXPECT_EQ(systemSettings, nullptr);
  EXPECT_EQ(userSettings->fileName(), portable + "/Settings.ini");
  EXPECT_EQ(applicationFolders->installFolder, portable);
  EXPECT_EQ(globalOptions->PresetDir, portable + "/Presets");
  EXPECT_EQ(globalOptions->ProfileDir, portable + "/Profiles");
  EXPECT_TRUE(QDir(portable + "/Profiles").exists());
  // Ids 7 and 6 would start a copy in a normal installation; in portable mode they do not.
  EXPECT_FALSE(QFile::exists(portable + "/Presets/x.vfp"));
  stop();
  // Opened after stop(), when the preferences have been written.
  QSettings file(portable + "/Settings.ini", QSettings::IniFormat);
  EXPECT_EQ(file.value("StartCount").toInt(), 1);
  EXPECT_FALSE(file.contains("InstallID"));
  EXPECT_EQ(file.value("PresetDir").toString(), portable + "/Presets");
  EXPECT_FALSE(userStore().contains("StartCount"));
}

TEST_F(ShellTest, MissingPortableFolderUsesTheNormalStores) {
  setenv("VV4AE_PATH", (root + "/nowhere").toLocal8Bit().constData(), 1);
  start();
  EXPECT_FALSE(applicationFolders->portable);
  ASSERT_NE(systemSettings, nullptr);
  stop();
  EXPECT_EQ(userStore().value("StartCount").toInt(), 1);
  start();
  // The first run stored a count of 1, and this start reads it and goes on to 2.
  EXPECT_EQ(applicationFolders->startCount, 2);
  EXPECT_FALSE(userStore().value("LastBundlePath").toString().isEmpty());
}

TEST_F(ShellTest, ShutDownSavesPreferencesAndRecentFolders) {
  start();
  globalOptions->NavigatorPosition = 0;
  recentFolders->onProfileOpened(root + "/a");
  // This folder lasts for the session only: its key is not written, and it is empty after the next
  // start.
  recentFolders->imageSaveFolder = root + "/never stored";
  stop();
  QSettings user = userStore();
  EXPECT_EQ(user.value("NavigatorPosition").toInt(), 0);
  EXPECT_EQ(user.value("CurProfileOpenDir").toString(), root + "/a");
  EXPECT_FALSE(user.contains("CurImageSaveDir"));
  start();
  EXPECT_EQ(recentFolders->profileOpenFolder, root + "/a");
  EXPECT_TRUE(recentFolders->imageSaveFolder.isEmpty());
}

TEST_F(ShellTest, RecentFolderUpdates) {
  start();
  using Op = void (RecentFolders::*)(const QString&);
  struct Case {
    const char* name;
    bool independentOpenSave;
    bool independentKinds;
    Op op;
    // Expected image, profile and preset open folders, then the save folders;
    // 'a' for the new folder, '-' for the old one.
    const char* expected;
  };
  // "aaa ---" means that the three open folders moved and the save folders stayed. With the kinds
  // apart, "-a- -a-" moves the profile folder in both groups; with both settings on, "-a- ---"
  // moves a single folder.
  const Case cases[] = {
      {"profile opened, shared", false, false, &RecentFolders::onProfileOpened, "aaa aaa"},
      {"profile opened, open/save apart", true, false, &RecentFolders::onProfileOpened, "aaa ---"},
      {"profile opened, kinds apart", false, true, &RecentFolders::onProfileOpened, "-a- -a-"},
      {"profile opened, both apart", true, true, &RecentFolders::onProfileOpened, "-a- ---"},
      {"preset saved, shared", false, false, &RecentFolders::onPresetSaved, "aaa aaa"},
      {"preset saved, open/save apart", true, false, &RecentFolders::onPresetSaved, "--- aaa"},
      {"preset saved, kinds apart", false, true, &RecentFolders::onPresetSaved, "--a --a"},
      {"profile saved, both apart", true, true, &RecentFolders::onProfileSaved, "--- -a-"},
      {"preset opened, both apart", true, true, &RecentFolders::onPresetOpened, "--a ---"},
  };
  for (const Case& c : cases) {
    RecentFolders folders;
    // The order must match the expected strings: image, profile and preset for opening, then the
    // same for saving.
    QString* fields[] = {&folders.imageOpenFolder,  &folders.profileOpenFolder, &folders.presetOpenFolder,
                         &folders.imageSaveFolder,  &folders.profileSaveFolder, &folders.presetSaveFolder};
    for (QString* field : fields) *field = "/old";
    // Both switches are read from the global options when the operation runs, so they are set
    // before the call.
    globalOptions->IndependentOpenSaveDir = c.independentOpenSave;
    globalOptions->IndependentImProfPresDir = c.independentKinds;
    (folders.*c.op)("/a");
    QString got;
    for (int i = 0; i < 6; ++i) {
      // Puts the gap after the third letter, where the expected strings have it.
      if (i == 3) got += ' ';
      got += *fields[i] == "/a" ? 'a' : '-';
    }
    EXPECT_EQ(got.toStdString(), c.expected) << c.name;
  }
}

TEST_F(ShellTest, RecentFoldersLoadWithFolderDefaults) {
  // One folder is stored and the rest are not, so a stored value and the defaults are checked side
  // by side.
  userStore().setValue("CurPresetSaveDir", root + "/saved presets");
  start();
  EXPECT_EQ(recentFolders->imageOpenFolder, root + "/home/Documents");
  EXPECT_EQ(recentFolders->profileOpenFolder, profiles());
  EXPECT_EQ(recentFolders->profileSaveFolder, profiles());
  EXPECT_EQ(recentFolders->presetOpenFolder, presets());
  EXPECT_EQ(recentFolders->presetSaveFolder, root + "/saved presets");
  // With true a missing folder gives an empty string; with false the path comes back without that
  // check.
  EXPECT_EQ(RecentFolders::dirIfExists(root + "/none", true), QString());
  EXPECT_EQ(RecentFolders::dirIfExists(root + "/none", false), root + "/none");
  EXPECT_EQ(RecentFolders::dirIfExists(root, true), root);
}

TEST(ShellPathTest, Helpers) {
  // An extension that matches in another case is kept as typed.
  EXPECT_EQ(withExtension("clip.VFP", "vfp"), "clip.VFP");
  EXPECT_EQ(withExtension("clip", "vfp"), "clip.vfp");
  // A different extension is kept and the wanted one added after it; the dot in the folder name
  // plays no part.
  EXPECT_EQ(withExtension("/a.b/clip.dnp", "vfp"), "/a.b/clip.dnp.vfp");
  EXPECT_EQ(completeFileName("/a/b/cam", "dnp"), "cam.dnp");
  EXPECT_EQ(completeFileName("/a/b/cam.DNP", "dnp"), "cam.DNP");
  EXPECT_EQ(removeTrailingSlash("/a/b/"), "/a/b");
  EXPECT_EQ(removeTrailingSlash("/a/b"), "/a/b");
  const char buffer[4] = {'a', 'b', 0, 'c'};
  // The zero at index 2 ends the text. With a bound of 2 it is never reached and the bound itself
  // is the result, as it is for the buffer without a terminator below.
  EXPECT_EQ(boundedCStringLength(buffer, 4), 2u);
  EXPECT_EQ(boundedCStringLength(buffer, 2), 2u);
  const char full[3] = {'x', 'y', 'z'};
  EXPECT_EQ(boundedCStringLength(full, 3), 3u);
  EXPECT_TRUE(qStringFromStdStringRef(nullptr).isNull());
  // The length comes from the string object, so the embedded zero counts and all 3 characters
  // survive.
  EXPECT_EQ(qStringFromStdString(std::string("a\0b", 3)).size(), 3);
  char path[kModulePathSize];
  // The filler shows whether the buffer was written: an unknown bundle leaves the 'q' in place,
  // while a null name yields an absolute path.
  std::memset(path, 'q', sizeof path);
  modulePath(path, "no.such.bundle");
  EXPECT_EQ(path[0], 'q');
  modulePath(path, nullptr);
  EXPECT_EQ(path[0], '/');
  EXPECT_LT(std::strlen(path), kModulePathSize);
}

TEST_F(ShellTest, StartUpRegistersTheIconBundle) {
  start();
  EXPECT_TRUE(QFile::exists(":/icons/small/Trash.png"));
  EXPECT_TRUE(QFile::exists(":/icons/large/Trash.png"));
  stop();
  // Shut-down has to unregister the icons, and the start after it must be able to register them
  // again.
  EXPECT_FALSE(QFile::exists(":/icons/small/Trash.png"));
  start();
  EXPECT_TRUE(QFile::exists(":/icons/small/Trash.png"));
}

TEST_F(ShellTest, EnterUiTwiceMakesOneApplication) {
  start();
  // Set before enterUi, which picks the look from it: 1 gives the styled look here, 0 the native
  // one further down.
  globalOptions->ColorTheme = 1;
  enterUi(true);
  QApplication* first = applicationObject;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(hostWindow, nullptr);
  EXPECT_EQ(hostWindow->objectName(), "HostWidget");
  EXPECT_EQ(hostWindow->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(hostWindow->width(), 1);
  EXPECT_EQ(hostWindow->height(), hostWindow->screen()->availableGeometry().height());
  EXPECT_EQ(hostWindow->windowOpacity(), 0.0);
  EXPECT_TRUE(hostWindow->isVisible());
  ASSERT_NE(applicationStylist, nullptr);
  EXPECT_FALSE(applicationStylist->isNativeStyle());
  // A second entry keeps the existing application and host window instead of adding to them.
  enterUi(true);
  EXPECT_EQ(applicationObject, first);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
  // One call undoes both entries, so they are not counted.
  leaveUi();
  EXPECT_EQ(applicationObject, nullptr);
  EXPECT_EQ(hostWindow, nullptr);
  EXPECT_EQ(applicationStylist, nullptr);
  // Qt allows one application object at a time, so its own pointer must be clear before enterUi
  // can build another.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  // Leaving when nothing is open must do nothing.
  leaveUi();

  // Again, without a host window and in the normal look.
  globalOptions->ColorTheme = 0;
  enterUi(false);
  ASSERT_NE(applicationObject, nullptr);
  EXPECT_EQ(hostWindow, nullptr);
  EXPECT_TRUE(applicationStylist->isNativeStyle());
  leaveUi();
}

// Where the window system may not apply the opacity (the offscreen platform
// here, an X server without a compositing manager alike), the hidden host
// window is kept beyond every screen, and it still parents the dialogs, which
// come up on a screen.
TEST_F(ShellTest, TheHostWindowIsOutOfSightAndStillParentsDialogs) {
  start();
  enterUi(true);
  ASSERT_NE(hostWindow, nullptr);
  // Lets the pending window events run, so that the geometry read below is the final one.
  QApplication::processEvents();
  EXPECT_EQ(hostWindow->width(), 1);
  EXPECT_TRUE(hostWindow->isVisible());
  for (const QScreen* screen : QGuiApplication::screens())
    EXPECT_FALSE(screen->geometry().intersects(hostWindow->frameGeometry()));
  const QScreen* primary = QGuiApplication::primaryScreen();
  {
    // A null parent resolves to the host window. The inner scope destroys the dialog before
    // leaveUi takes its parent away.
    QDialog dialog(messageBoxParent(nullptr));
    EXPECT_EQ(dialog.parentWidget(), hostWindow);
    dialog.resize(200, 100);
    centerOnParentScreen(&dialog);
    EXPECT_TRUE(primary->geometry().contains(dialog.geometry()));
  }
  leaveUi();
}

TEST_F(ShellTest, HelpFileIsOpenedOrReportedMissing) {
  // Static, because the lambda captures nothing and can still write to them.
  static QString title, text;
  const MessageBoxHook previous = setMessageBoxHook([](const QString& t, const QString& m) {
    title = t;
    text = m;
  });
  setInstallIds(-1, -1);
  start();
  EXPECT_FALSE(helpFilePresent);
  enterUi(false);
  showHelp(1250);
  leaveUi();
  setMessageBoxHook(previous);
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(text, "Help file is missing:\n " + install +
                      "/VornVideo.pdf\n\nRe-installing Vorn Video may help to resolve this issue.");

  // Start-up looks for the help file, so the file is put in place while the system is stopped and
  // found by the next start.
  stop();
  writeFile(install + "/VornVideo.pdf", "%PDF");
  start();
  EXPECT_TRUE(helpFilePresent);
  EXPECT_EQ(helpFilePath, install + "/VornVideo.pdf");

  // A present help file goes to the desktop as a local file address.
  enterUi(false);
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("file", &recorder, "open");
  showHelp(1250);
  // The service keeps a pointer to the recorder, so the handler is removed before the recorder
  // goes out of scope.
  QDesktopServices::unsetUrlHandler("file");
  leaveUi();
  ASSERT_EQ(recorder.urls.size(), 1);
  EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(install + "/VornVideo.pdf"));
}

TEST_F(ShellTest, StartUpBringsTheGraphicsLayerUpAndShutDownTakesItDown) {
  start();
  EXPECT_EQ(gpuInitHooks[gakCuda].allowInit, allowCudaInit);
  EXPECT_EQ(gpuInitHooks[gakCuda].beforeInit, beforeCudaInit);
  EXPECT_EQ(gpuInitHooks[gakCuda].afterInit, afterCudaInit);
  EXPECT_EQ(gpuInitHooks[gakOpenCL].allowInit, allowOpenCLInit);
  EXPECT_EQ(gpuInitHooks[gakOpenCL].beforeInit, beforeOpenCLInit);
  EXPECT_EQ(gpuInitHooks[gakOpenCL].afterInit, afterOpenCLInit);
  EXPECT_NE(gpuManager, nullptr);
  EXPECT_NE(applyGPUSettings, nullptr);
  // rfind from position 0 can match only at the start, so 0 means that the log begins with the
  // banner.
  EXPECT_EQ(std::string(GPUDetectionLog.text()).rfind(std::string(kProductBanner) + "\n\n", 0), 0u);
  EXPECT_EQ(currentGPUSettings.trimMemoryOnRelease, 0);
  stop();
  EXPECT_EQ(gpuManager, nullptr);
  EXPECT_EQ(applyGPUSettings, nullptr);

  // With graphics processors off there is no manager to hand settings to.
  const GPUSettings saved = currentGPUSettings;
  // Has to be off before start(), which decides whether to create the manager. The settings are
  // global, so the saved copy is put back afterwards.
  currentGPUSettings.enabled = 0;
  start();
  EXPECT_EQ(gpuManager, nullptr);
  stop();
  currentGPUSettings = saved;
}

VV_TEST_CHILD(crash_during_cuda_init) {
  // The child plays the driver start itself: start-up's own detection stays out.
  gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
  const OptionsDefaults defaults{1, 0};
  globalOptions = new VornVideoOptions(&defaults);
  startUp();
  // Exit code 3 marks a refused hook, which the parent tells apart from the kill.
  if (!allowCudaInit(nullptr)) return 3;
  // SIGKILL leaves no time for destructors or shutDown, so this hook must have the disabled switch
  // on disk before it returns.
  beforeCudaInit();
  // The driver takes the process down.
  kill(getpid(), SIGKILL);
  return 0;
}

// CUDA start-up completes here while the OpenCL one is cut off after its first hook, so the file
// should end with CUDA on and OpenCL off.
VV_TEST_CHILD(cuda_init_returns) {
  gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
  const OptionsDefaults defaults{1, 0};
  globalOptions = new VornVideoOptions(&defaults);
  startUp();
  beforeCudaInit();
  afterCudaInit();
  beforeOpenCLInit();
  kill(getpid(), SIGKILL);
  return 0;
}

TEST_F(ShellTest, CrashInsideDriverStartLeavesTheSwitchOff) {
  const QString portable = root + "/portable";
  QDir().mkpath(portable);
  // The child inherits this variable, so both processes use the same Settings.ini, which can be
  // searched as plain text.
  setenv("VV4AE_PATH", portable.toLocal8Bit().constData(), 1);
  int exitCode = 0;
  vvtest::runChild("crash_during_cuda_init", &exitCode);
  EXPECT_NE(exitCode, 0);  // killed, not a refused hook (3)
  EXPECT_NE(exitCode, 3);
  EXPECT_TRUE(readFile(portable + "/Settings.ini").contains("EnableCUDASupport=0"));

  start();
  std::string log = "log:";
  EXPECT_FALSE(allowCudaInit(&log));
  // The hook appends its message to the caller's text, so the "log:" prefix must still be there.
  EXPECT_EQ(log.rfind("log:Vorn Video CUDA support was disabled", 0), 0u) << log;
  EXPECT_NE(log.find(" for instructions.\n"), std::string::npos);
  // A crash in one driver's start leaves the other one allowed.
  EXPECT_TRUE(allowOpenCLInit(&log));
  // Stopped before the next child runs, as both would write to the same settings file.
  stop();

  vvtest::runChild("cuda_init_returns", &exitCode);
  const QByteArray text = readFile(portable + "/Settings.ini");
  EXPECT_TRUE(text.contains("EnableCUDASupport=1")) << text.constData();
  EXPECT_TRUE(text.contains("EnableOpenCLSupport=0")) << text.constData();
}

}  // namespace

#include "application_shell_test.moc"
