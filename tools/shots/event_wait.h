#pragma once
// Waiting on the event loop, for the programs that drive the editing window.
#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace shots {

// Runs events until done() holds or ms milliseconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

inline void settle(int ms) {
  waitUntil([] { return false; }, ms);
}

}  // namespace shots
