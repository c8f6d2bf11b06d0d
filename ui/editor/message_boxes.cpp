#include "ui/editor/message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

#include "engine/runtime/error_log.h"
#include "ui/editor/widget_helpers.h"

namespace {

MessageBoxHook messageBoxHook = nullptr;
MessageBoxRunner& messageBoxRunner() {
  static MessageBoxRunner runner;
  return runner;
}

// Without a toolkit, on the offscreen platform or in a CI run nobody could
// close a box: the message goes to standard error instead.
bool canAskUser() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  if (qEnvironmentVariable("CI") == QLatin1String("true")) return false;
  return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Builds the box, lets the runner, the hook or the user answer, and returns
// the button. headless is the answer where nobody can.
int runBox(const char* header, const QString& text, int buttons, int defaultButton, int headless) {
  const QString title = QMessageBox::tr(header);
  if (!messageBoxRunner() && messageBoxHook) {
    messageBoxHook(title, text);
    return headless;
  }
  if (!messageBoxRunner() && !canAskUser()) {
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

}  // namespace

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
  if (!canAskUser()) return -1;
  return box.exec();
}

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
