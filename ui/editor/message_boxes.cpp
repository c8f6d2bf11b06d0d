#include "ui/editor/message_boxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {

MessageBoxHook messageBoxHook = nullptr;

// Without a toolkit, on the offscreen platform or in a CI run nobody could
// close a box: the message goes to standard error instead.
bool canAskUser() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  if (qEnvironmentVariable("CI") == QLatin1String("true")) return false;
  return QGuiApplication::platformName() != QLatin1String("offscreen");
}

}  // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
  MessageBoxHook previous = messageBoxHook;
  messageBoxHook = hook;
  return previous;
}

void showError(const QString& text) {
  const QString title = QStringLiteral("Error");
  if (messageBoxHook) {
    messageBoxHook(title, text);
    return;
  }
  if (!canAskUser()) {
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}
