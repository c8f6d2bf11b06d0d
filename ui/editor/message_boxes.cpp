#include "ui/editor/message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine/runtime/error_log.h"
#include "ui/editor/widget_helpers.h"

namespace {

MessageBoxHook messageBoxHook = nullptr;
MessageBoxRunner& messageBoxRunner() {
  static MessageBoxRunner runner;
  return runner;
}


// Builds the box, lets the runner, the hook or the user answer, and returns
// the button. headless is the answer where nobody can.
int runBox(const char* header, const QString& text, int buttons, int defaultButton, int headless) {
  const QString title = QMessageBox::tr(header);
  if (!messageBoxRunner() && messageBoxHook) {
    messageBoxHook(title, text);
    return headless;
  }
  // Where nobody could close a box the message goes to standard error instead.
  if (!messageBoxRunner() && nobodyCanAnswer()) {
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return headless;
  }
  OSXMessageBox box(messageBoxParent(nullptr), title, text);
  if (buttons) {
    box.setStandardButtons(QMessageBox::StandardButtons(buttons));
    if (defaultButton) box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    equalizeYesNoButtonWidths(&box);
  }
  if (messageBoxRunner()) return messageBoxRunner()(box);
  return box.exec();
}

// Alerts while the interface is up: a box with the title, the text and one
// button, from any thread. Another thread hands the box to the interface
// thread and waits for the answer there. The interface thread may itself be
// blocked waiting for that thread (a modal operation waiting for its
// worker): a box the interface thread has not begun to show within
// kPickUpMs is withdrawn and the alert goes where it goes without an
// interface (standard error and the log), answered by nobody, so the
// alerting thread goes on, its out-of-memory retries end, and the waiting
// interface thread is released.
class InterfaceAlertSink final : public AlertSink {
 public:
  static constexpr int kPickUpMs = 1000;

  void show(const char* title, const char* text) override { showAnswered(title, text); }
  bool interactive() const override { return !nobodyCanAnswer(); }

  bool showAnswered(const char* title, const char* text) override {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return withoutInterface(title, text);
    if (QThread::currentThread() == application->thread()) return showBox(title, text);

    auto request = std::make_shared<Request>();
    const std::string heading(title), message(text);
    QMetaObject::invokeMethod(
        application,
        [this, request, heading, message] {
          {
            std::lock_guard<std::mutex> hold(request->mutex);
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
    std::unique_lock<std::mutex> hold(request->mutex);
    if (!request->changed.wait_for(hold, std::chrono::milliseconds(kPickUpMs),
                                   [&] { return request->state != Request::pending; })) {
      request->state = Request::withdrawn;
      hold.unlock();
      return withoutInterface(title, text);
    }
    request->changed.wait(hold, [&] { return request->state == Request::done; });
    return request->answered;
  }

  AlertSink* fallback = nullptr;  // the sink before this one

 private:
  struct Request {
    enum State { pending, showing, done, withdrawn };
    std::mutex mutex;
    std::condition_variable changed;
    State state = pending;
    bool answered = false;
  };

  bool withoutInterface(const char* title, const char* text) {
    if (fallback && fallback != this) return fallback->showAnswered(title, text);
    std::fprintf(stderr, "%s\n%s\n", title, text);
    return false;
  }

  // Interface thread: through the runner when set, else modally where
  // somebody can answer.
  bool showBox(const char* title, const char* text) {
    if (boxesAnswerThemselves()) return withoutInterface(title, text);
    const QString heading = QString::fromLocal8Bit(title);
    OSXMessageBox box(messageBoxParent(nullptr), heading, QString::fromLocal8Bit(text));
    box.setWindowTitle(heading);
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(box);
    return true;
  }
};

InterfaceAlertSink interfaceAlertSink;
bool interfaceAlertSinkInstalled = false;

}  // namespace

void installInterfaceAlertSink() {
  if (interfaceAlertSinkInstalled) return;
  interfaceAlertSink.fallback = setAlertSink(&interfaceAlertSink);
  interfaceAlertSinkInstalled = true;
}

void removeInterfaceAlertSink() {
  if (!interfaceAlertSinkInstalled) return;
  // A sink installed over this one (a test's) stays.
  if (currentAlertSink() == &interfaceAlertSink) setAlertSink(interfaceAlertSink.fallback);
  interfaceAlertSinkInstalled = false;
}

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

int showInformation(const QString& text) { return runBox("Information", text, 0, 0, QMessageBox::Ok); }
int showInformation(const char* text) { return showInformation(std::string(text ? text : "")); }
int showInformation(const std::string& text) { return showInformation(QString::fromLocal8Bit(text.c_str())); }
int showError(const QString& text) { return runBox("Error", text, 0, 0, QMessageBox::Ok); }

int askConfirmation(const QString& text) {
  return runBox("Confirm", text, QMessageBox::Yes | QMessageBox::No, 0, QMessageBox::No);
}

int askConfirmationWithButtons(const char* text, int buttons, int defaultButton) {
  return runBox("Confirm", QString::fromUtf8(text ? text : ""), buttons, defaultButton,
                defaultButton ? defaultButton : QMessageBox::NoButton);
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
