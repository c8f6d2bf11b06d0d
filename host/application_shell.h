#pragma once
// The application shell: starts the system at global set-up (resources, text
// codec, settings store, processor detection, graphics-processor layer,
// folders, preferences, first-run installation, recent folders, help file)
// and stops it at global set-down; brings the interface toolkit up inside the
// host only while a dialog or the editing window is open. Everything here
// runs on the host's interface thread.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/desktop/command_key.h"
#include "platform/desktop/main_screen.h"
#include "ui/dialogs/application_folders.h"
// The path helpers (removeTrailingSlash and others) live in host_core.
#include "host/shell/path_helpers.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "ui/editor/web_links.h"

class QApplication;
class QSettings;
class QWidget;

inline constexpr const char* kOrganizationName = "Zarbex";
inline constexpr const char* kApplicationName = "VornVideo4-AE";
// Names the folder of a portable installation, whose "Settings.ini" then holds every setting.
inline constexpr const char* kPortablePathVariable = "VV4AE_PATH";
inline constexpr const char* kProductBanner = "Vorn Video 4.8.5 Pro plug-in for After Effects";

// userSettings and systemSettings live with host_core (created by startUp
// and deleted by shutDown, like applicationFolders).

// Toolkit state: non-null only between enterUi and leaveUi.
extern QApplication* applicationObject;
extern QWidget* hostWindow;

// helpFilePath and helpFilePresent live with the process-wide flags of
// host_core; showHelp, which the main menu calls, with the editor's links.

void startUp();
// Saves the preferences and the recent folders, stops the graphics-processor
// layer when asked, and frees the settings stores.
void shutDown(bool stopGpu);
// Brings the toolkit up unless it is up; with createHostWindow an invisible
// application-modal window becomes the parent of dialogs opened from the host.
void enterUi(bool createHostWindow);
// Takes the toolkit down when it is up.
void leaveUi();

// First-run installation from the installation folder's "Presets" and
// "Profiles" into PresetDir and ProfileDir.
void installDefaultPresets();
void installDefaultProfiles();

void setUpHelpFile();
// Opens a local file with the desktop's default application.
bool openWithDesktop(const QString& path);

// Hooks around the graphics-processor driver initialisation: allow answers the
// support switch (appending a note to log when it is off and log is given);
// before turns the switch off and after turns it on again, each written
// through to the store at once.
bool allowOpenCLInit(std::string* log);
void beforeOpenCLInit();
void afterOpenCLInit();
bool allowCudaInit(std::string* log);
void beforeCudaInit();
void afterCudaInit();

// Standard string in the local 8-bit encoding; the same for paths, which
// every path handed to the engine goes through.
std::string toLocal8BitStdString(const QString& text);
std::string toPathStdString(const QString& path);
// QString from the local 8-bit encoding; a null text gives a null QString.
QString qStringFromStdString(const std::string& text);
QString qStringFromStdStringRef(const char* text);
// Offset of the first zero byte, or maximum when there is none.
size_t boundedCStringLength(const char* buffer, size_t maximum);
// The executable path of the bundle with that identifier (the main program
// when null), at most kModulePathSize bytes with its terminator; the buffer
// is left untouched when the bundle is not found.
inline constexpr size_t kModulePathSize = 1025;
void modulePath(char* buffer, const char* bundleIdentifier);
// Identifier of the plug-in's own bundle.
inline constexpr const char* kPluginBundleIdentifier = "com.zarbex.VornVideo4-AE";
