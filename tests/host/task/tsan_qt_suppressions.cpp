// For test programs built for the thread checker. Qt 5's mutexes wait on
// futexes the checker cannot see, so a thread object seems to be destroyed
// while its finishing thread still signals its wait condition; the
// destroying thread has in fact waited for it. Likewise an event that a
// thread queued (its finished() call) seems to be read unsynchronised by an
// event() override on the receiving thread, though the event queue's lock
// hands it over. The test build adds this file to the task tests' program.
#ifdef VV_TSAN_BUILD
extern "C" const char* __tsan_default_suppressions() {
  return "race:QWaitCondition::~QWaitCondition\n"
         "race:QEvent::type\n";
}
#endif
