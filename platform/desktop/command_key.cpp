/*
 * Answers from the override when one is set, otherwise from Qt's live keyboard state.
 */
#include "platform/desktop/command_key.h"

#include <QGuiApplication>
#include <atomic>

namespace {
std::atomic<int> commandKeyOverride{-1};
}

bool isCommandKeyDown() {
  const int forced = commandKeyOverride.load();
  if (forced >= 0) return forced != 0;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

// Negative values become -1 and other non-zero values 1, so 5 is stored as 1.
int setCommandKeyDownOverride(int value) { return commandKeyOverride.exchange(value < 0 ? -1 : (value ? 1 : 0)); }
