/*
 * Implements the fixtures by swapping process-wide state, namely the desktop's URL handlers, the
 * userSettings pointer and the open editor form, and putting a value back when the fixture goes.
 * Tests reach the code under test through that state, so a fixture must outlive the calls that
 * depend on it.
 */
#include "tests/ui/dialogs/aux/aux_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>

#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/widget_helpers.h"

namespace {

const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                              QStringLiteral("file")};

// Setting a handler replaces the scheme's former one, so switching needs no unset first.
void registerSink(const char* method) {
  for (const QString& scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &urlSink(), method);
}

// Registers the sink once the application exists, for the whole run.
class UrlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { registerSink("open"); }
  void TearDown() override {
    for (const QString& scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
};

// Runs during static initialisation, before the tests start; GoogleTest takes ownership of the
// environment.
[[maybe_unused]] const auto* const urlEnvironment = ::testing::AddGlobalTestEnvironment(new UrlEnvironment);

}  // namespace

void UrlSink::open(const QUrl& url) { opened.append(url.toString()); }

UrlSink& urlSink() {
  static UrlSink sink;
  return sink;
}

// The desktop services call the handler by name: a name the sink lacks
// makes the call, and with it the opening, fail.
RefusingDesktop::RefusingDesktop() { registerSink("refuse"); }
RefusingDesktop::~RefusingDesktop() { registerSink("open"); }

ModalDriver::ModalDriver(std::function<bool(QDialog*)> action) : act(std::move(action)) {
  timer.setInterval(5);
  // The timer fires inside the event loop that exec() runs, which lets act reach a dialog while
  // its caller is blocked.
  connect(&timer, &QTimer::timeout, this, [this] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    if (act(dialog)) ++handled;
  });
  timer.start();
}

SettingsScope::SettingsScope() : previous(userSettings) {
  settings = std::make_unique<QSettings>(folder.path() + QStringLiteral("/Settings.ini"), QSettings::IniFormat);
  userSettings = settings.get();
}

// The pointer is restored before the members go; the settings are then destroyed ahead of their
// folder, being declared after it.
SettingsScope::~SettingsScope() { userSettings = previous; }

TestEditorWindow::TestEditorWindow()
    : BaseFiltrationTaskEditorForm(nullptr, nullptr, 2), ownTask(std::make_unique<VITask>()) {
  currentTask = ownTask.get();
  auto* bar = new MainMenu(this);
  mainMenu = bar;
  setMenuBar(bar);
  bar->createActions();
  bar->createMenus();
  setOpenEditorForm(this);
  setTitleStatus(QString(), -1);
}

TestEditorWindow::~TestEditorWindow() { setOpenEditorForm(nullptr); }

QString TestEditorWindow::composeWindowTitle() {
  QString title = QStringLiteral("Vorn Video");
  if (pluginGlobalDisable.load()) title += QStringLiteral(" (processing skipped)");
  return title;
}

// Ignores its arguments; the skipped state is read afresh only when this runs.
void TestEditorWindow::setTitleStatus(const QString&, int64_t) { setWindowTitle(composeWindowTitle()); }
