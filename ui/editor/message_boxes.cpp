#include "ui/editor/message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "engine/runtime/error_log.h"
#include "ui/editor/widget_helpers.h"

namespace {

MessageBoxHook messageBoxHook = nullptr;
MessageBoxRunner& messageBoxRunner() {
  static MessageBoxRunner runner;
  return runner;
}


// Receives the heading and the text of a box that answers itself while no
// hook is set.
using UnseenBox = std::function<void(const QString& heading, const QString& text)>;

// Builds the box (the heading, the text, the buttons when any, the window
// title when given) and lets the runner or the user answer; returns the
// button. Where the box answers itself (boxesAnswerThemselves) nothing is
// shown: the hook, else unseen (by default standard error), receives the
// heading and the text, and the result is empty.
std::optional<int> runBox(const QString& heading, const QString& text, int buttons, int defaultButton,
                          const QString& windowTitle = QString(), const UnseenBox& unseen = nullptr) {
  if (boxesAnswerThemselves()) {
    if (messageBoxHook)
      messageBoxHook(heading, text);
    else if (unseen)
      unseen(heading, text);
    else
      std::fprintf(stderr, "%s: %s\n", heading.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return std::nullopt;
  }
  OSXMessageBox box(messageBoxParent(nullptr), heading, text);
  if (!windowTitle.isNull()) box.setWindowTitle(windowTitle);
  if (buttons) {
    box.setStandardButtons(QMessageBox::StandardButtons(buttons));
    if (defaultButton) box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    equalizeYesNoButtonWidths(&box);
  }
  return runMessageBox(box);
}

// Alerts while the interface is up: a box with the title, the text and one
// button, from any thread. Another thread hands the box to the interface
// thread and waits for the answer there. The interface thread may itself be
// blocked waiting for that thread (a modal operation waiting for its
// worker): a box the interface thread has not begun to show within
// kPickUpMs is withdrawn and the alert goes where it goes without an
// interface (standard error and the log), answered by nobody, so the
// alerting thread goes on, its out-of-memory retries end, and the waiting
// interface thread is released. Until the interface thread picks up a
// posted box again, later alerts from other threads are withdrawn at once
// rather than each waiting kPickUpMs in vain.
class InterfaceAlertSink final : public AlertSink {
 public:
  static constexpr int kPickUpMs = 1000;

  void show(const char* title, const char* text) override { showAnswered(title, text); }
  bool interactive() const override { return !nobodyCanAnswer(); }

  bool showAnswered(const char* title, const char* text) override {
    auto request = std::make_shared<Request>();
    const std::string heading(title), message(text);
    AlertSink* before = nullptr;
    {
      // Removing the sink waits for a call that is posting its box, and a
      // call that got the sink before its removal finds it removed: the
      // application object is never used once leaveUi may delete it.
      std::shared_lock<std::shared_mutex> posting(removal);
      before = fallback;
      QCoreApplication* application = installed ? QCoreApplication::instance() : nullptr;
      if (!application || stalled.load()) {
        posting.unlock();
        return withoutInterface(before, title, text);
      }
      if (QThread::currentThread() == application->thread()) {
        posting.unlock();
        return showBox(title, text);
      }
      QMetaObject::invokeMethod(
          application,
          [this, request, heading, message] {
            {
              std::lock_guard<std::mutex> hold(request->mutex);
              stalled = false;  // the interface thread serves its events again
              if (request->state == Request::withdrawn) return;
              request->state = Request::showing;
            }
            const bool answered = showBox(heading.c_str(), message.c_str());
            std::lock_guard<std::mutex> hold(request->mutex);
            request->answered = answered;
            request->state = Request::done;
            request->changed.notify_all();
          },
          Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> hold(request->mutex);
    if (!request->changed.wait_for(hold, std::chrono::milliseconds(kPickUpMs),
                                   [&] { return request->state != Request::pending; })) {
      request->state = Request::withdrawn;
      stalled = true;  // under the request's lock: its pick-up clears it after
      hold.unlock();
      return withoutInterface(before, title, text);
    }
    request->changed.wait(hold, [&] { return request->state == Request::done; });
    return request->answered;
  }

  // Interface thread, under removal: installs the sink over the current one.
  void install() {
    std::unique_lock<std::shared_mutex> exclusive(removal);
    if (installed) return;
    stalled = false;  // a new interface thread, or one that serves again
    fallback = setAlertSink(this);
    installed = true;
  }
  // Waits for the calls that are posting a box; later calls go where they
  // go without an interface.
  void remove() {
    std::unique_lock<std::shared_mutex> exclusive(removal);
    if (!installed) return;
    // A sink installed over this one (a test's) stays.
    if (currentAlertSink() == this) setAlertSink(fallback);
    installed = false;
  }

  // A box was withdrawn and the interface thread has not picked up a posted
  // box since.
  std::atomic<bool> stalled{false};

 private:
  struct Request {
    enum State { pending, showing, done, withdrawn };
    std::mutex mutex;
    std::condition_variable changed;
    State state = pending;
    bool answered = false;
  };

  bool withoutInterface(AlertSink* before, const char* title, const char* text) {
    if (before && before != this) return before->showAnswered(title, text);
    std::fprintf(stderr, "%s\n%s\n", title, text);
    return false;
  }

  std::shared_mutex removal;
  AlertSink* fallback = nullptr;  // the sink before this one; under removal
  bool installed = false;         // under removal

  AlertSink* fallbackNow() {
    std::shared_lock<std::shared_mutex> reading(removal);
    return fallback;
  }

  // Interface thread: a box with the title as heading and window title and
  // one OK button; true when the runner or the user closed it. Where it
  // answers itself the hook gets it, else it goes where it goes without an
  // interface.
  bool showBox(const char* title, const char* text) {
    const QString heading = QString::fromLocal8Bit(title);
    bool answered = false;
    if (runBox(heading, QString::fromLocal8Bit(text), QMessageBox::Ok, 0, heading,
               [&](const QString&, const QString&) { answered = withoutInterface(fallbackNow(), title, text); }))
      return true;
    return answered;
  }
};

InterfaceAlertSink interfaceAlertSink;

}  // namespace

void installInterfaceAlertSink() { interfaceAlertSink.install(); }

void removeInterfaceAlertSink() { interfaceAlertSink.remove(); }

OSXMessageBox::OSXMessageBox(QWidget* parent, const QString& header, const QString& message) : QMessageBox(parent) {
  setIconPixmap(QPixmap(QStringLiteral(":/icons/small/064x064.png")));
  setText(header);
  setInformativeText(message);
  setSmallFontOnChildren(this, sfLabel | sfCheckBox | sfFlatGroupBox);
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  if (!label) return;
  setFont(label->font());
  const QMargins margins = label->contentsMargins();
  const QFontMetrics metrics(label->font());
  const int limit = metrics.horizontalAdvance(QString(60, QLatin1Char('H')));
  int widest = 0;
  for (const QString& line : message.split(QLatin1Char('\n')))
    if (!line.isEmpty()) widest = std::max(widest, metrics.boundingRect(line).width());
  const int width = widest < limit ? widest + margins.left() + margins.right() + 4 : limit;
  label->setWordWrap(true);
  label->setFixedWidth(width);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

OSXMessageBox::~OSXMessageBox() = default;

void showNativeAlert(const char* message) {
  if (AlertSink* sink = currentAlertSink()) sink->show("Vorn Video", message ? message : "");
}

int showInformation(const QString& text) {
  return runBox(QMessageBox::tr("Information"), text, 0, 0).value_or(QMessageBox::Ok);
}
int showInformation(const char* text) { return showInformation(std::string(text ? text : "")); }
int showInformation(const std::string& text) { return showInformation(QString::fromLocal8Bit(text.c_str())); }
int showError(const QString& text) { return runBox(QMessageBox::tr("Error"), text, 0, 0).value_or(QMessageBox::Ok); }

int askConfirmation(const QString& text) {
  return runBox(QMessageBox::tr("Confirm"), text, QMessageBox::Yes | QMessageBox::No, 0).value_or(QMessageBox::No);
}

int askConfirmationWithButtons(const char* text, int buttons, int defaultButton) {
  return runBox(QMessageBox::tr("Confirm"), QString::fromUtf8(text ? text : ""), buttons, defaultButton)
      .value_or(defaultButton ? defaultButton : QMessageBox::NoButton);
}

QString frameTooSmallText(int width, int height) {
  return QStringLiteral("Frame is too small. It should be at least ") + QString::number(width) + QStringLiteral("x") +
         QString::number(height) + QStringLiteral(" pixels large.");
}

void showFrameTooSmall(int width, int height) { showInformation(frameTooSmallText(width, height)); }

void equalizeYesNoButtonWidths(QMessageBox* box) {
  QAbstractButton* yes = box->button(QMessageBox::Yes);
  QAbstractButton* no = box->button(QMessageBox::No);
  int width = 40;
  if (yes) width = std::max(width, yes->width());
  if (no) width = std::max(width, no->width());
  if (yes) yes->setFixedWidth(width);
  if (no) no->setFixedWidth(width);
}

int runMessageBox(QMessageBox& box) {
  if (messageBoxRunner()) return messageBoxRunner()(box);
  if (nobodyCanAnswer()) return -1;
  return box.exec();
}

bool boxesAnswerThemselves() { return !messageBoxRunner() && (messageBoxHook || nobodyCanAnswer()); }

MessageBoxRunner setMessageBoxRunner(MessageBoxRunner runner) {
  MessageBoxRunner previous = std::move(messageBoxRunner());
  messageBoxRunner() = std::move(runner);
  return previous;
}

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
  MessageBoxHook previous = messageBoxHook;
  messageBoxHook = hook;
  return previous;
}
