/*
 * Reports a forced button mask if one is set, otherwise Qt's.
 */
#include "platform/desktop/mouse_buttons.h"

#include <QGuiApplication>
#include <atomic>

namespace {
std::atomic<int> buttonStateOverride{-1};
}

int currentEventButtonState() {
  const int forced = buttonStateOverride.load();
  if (forced >= 0) return forced;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  return int(QGuiApplication::mouseButtons());
}

// Negative masks are stored as -1, so the returned value can later be passed back.
int setEventButtonStateOverride(int mask) { return buttonStateOverride.exchange(mask < 0 ? -1 : mask); }
