#pragma once
// The cancel query handed to long-running filter steps. Implementations live
// with their owners (the engine, the editor's operation threads); filters only
// ask it between units of work and stop without writing output on a yes.

class TerminateNotifier {
 public:
  // True when the running operation is to stop.
  virtual bool isTerminated() = 0;
  virtual ~TerminateNotifier() = default;
};
