// The offscreen platform plug-in never frees the screens it creates: the
// leak checker's suppression for the plug-in test programs, which open Qt
// windows offscreen (the widget tests' main has its own).
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
