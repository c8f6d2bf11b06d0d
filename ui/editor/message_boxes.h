#pragma once
// The interface's modal message boxes: one box class with a fixed look and
// the free functions that build it, run it modally and return the button
// that closed it, plus the blocking system alert for failures before the
// interface exists. Interface thread only (showNativeAlert: any time).
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

// A message box with the application icon, the header as its text and the
// message as its informative text in the 11-pixel font, the informative
// label fixed to the widest line (at most 60 "H" advances) and wrapped.
class OSXMessageBox : public QMessageBox {
 public:
  OSXMessageBox(QWidget* parent, const QString& header, const QString& message);
  ~OSXMessageBox() override;
};

// Blocking alert headed "Vorn Video" (through the alert sink: a box while the
// interface is up, else standard error and the error log).
void showNativeAlert(const char* message);

// While the interface is up (from enterUi to leaveUi) alerts show a box:
// the title, the text and an OK button, from any thread (the interface
// thread shows it). The sink before it takes over again on removal, which
// waits for another thread's alert that is handing its box to the
// application object, so that leaveUi may delete the object afterwards.
void installInterfaceAlertSink();
void removeInterfaceAlertSink();

// Modal boxes; each returns the result of exec() (the button pressed).
int showInformation(const QString& text);
int showInformation(const char* text);
int showInformation(const std::string& text);
int showError(const QString& text);
// Yes or No.
int askConfirmation(const QString& text);
// text is UTF-8 (null: empty).
int askConfirmationWithButtons(const char* text, int buttons, int defaultButton);

QString frameTooSmallText(int width, int height);
void showFrameTooSmall(int width, int height);
// Yes and No one fixed width: 40, or the wider of the two when wider.
void equalizeYesNoButtonWidths(QMessageBox* box);

// Runs every box in place of exec() while set (tests, screenshots): gets the
// built box and returns the button that closed it. Returns the previous one.
using MessageBoxRunner = std::function<int(QMessageBox& box)>;
MessageBoxRunner setMessageBoxRunner(MessageBoxRunner runner);
// Runs a box built by the caller: through the runner when set, else modally
// when somebody can answer; returns -1 without running it when nobody can.
int runMessageBox(QMessageBox& box);
// True when a box answers itself: no runner is set and the hook receives it
// or nobody can answer (nobodyCanAnswer).
bool boxesAnswerThemselves();

// The older, simpler replacement: receives the heading and the text instead
// of a box being shown (a confirmation then answers its default: No, or the
// given default button). The runner above takes precedence.
using MessageBoxHook = void (*)(const QString& title, const QString& text);
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);
