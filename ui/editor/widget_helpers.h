#pragma once
// Free helpers of the interface's forms, pages, panels and dialogs: small
// fonts, placement on screens, button widths, file choosers, message-box
// parents, gauge icon names and menu tidying. Interface thread only. The
// helpers of ui/editor/layout_helpers.h belong to the same set.
#include <QFileDialog>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

#include "ui/editor/layout_helpers.h"

class Image;
class QPushButton;
class QWidget;

// Class bits of setSmallFontOnChildren.
enum SmallFontClass : int {
  sfLabel = 0x001,
  sfCheckBox = 0x002,
  sfFlatGroupBox = 0x004,
  sfTextEdit = 0x008,
  sfLineEdit = 0x010,
  sfComboBox = 0x020,
  sfRadioButton = 0x040,
  sfAction = 0x080,
  sfTabBar = 0x100,
  sfItemView = 0x200,
};

// Gives the descendants of parent whose class bit is in mask an 11-pixel
// font (a copy of their own with only the pixel size changed). Widgets in
// skip keep their fonts, and so does everything below them.
void setSmallFontOnChildren(QWidget* parent, int mask, const QList<QWidget*>& skip = {});
// Adds pixels to the widget's top contents margin.
void addTopContentsMargin(QWidget* widget, int pixels);

// Index of the first screen whose geometry holds the global point; -1 for none.
int screenIndexAt(const QPoint& globalPoint);
// Index of the screen under the widget's centre; 0 for a null widget.
int screenIndexOfWidget(const QWidget* widget);
// Moves the widget to the centre of the whole geometry of the screen that
// holds reference (index -1: the primary screen).
void centerOnScreenOf(QWidget* widget, const QWidget* reference);
// The move of the centring helpers: the widget's frameless size centred on
// the screen of that index (-1 the primary; beyond the list, the empty
// rectangle at the origin).
void moveToScreenCentre(QWidget* widget, int screenIndex);

// Raises maximum to the preferred width of every visible child push button.
void maxChildButtonWidth(const QWidget* container, int& maximum);
// Surrounds the button's text with blanks that fill the button (the odd one right).
void padButtonTextWithSpaces(QPushButton* button);
// Lays the visible child push buttons out in one row, in x order, at width
// each with 4-pixel gaps, and fixes the container's width to the row.
void equalizeChildButtonWidths(QWidget* container, int width);

// Whether the Command key is held in the event being handled.
bool isCommandKeyPressed();

// True where nobody could answer a box, a dialog or a window: no widget
// application, a CI run (CI=true) or the offscreen platform.
bool nobodyCanAnswer();

// The reduced-brightness (dark) look is chosen in the preferences.
bool darkTheme();

// An image that has pixels to show: buffers and a size.
bool holdsPixels(const Image* image);

// What a file chooser is asked. selectedFilter may be null.
struct FilePathRequest {
  bool save;
  QWidget* parent;
  QString caption;
  QString folder;
  QString filter;
  QString* selectedFilter;
  QFileDialog::Options options;
};
// Answers a request with the chosen path, or an empty string when cancelled.
using FilePathChooser = std::function<QString(const FilePathRequest&)>;
// Replaces the chooser (tests install theirs); an empty function restores
// the toolkit's non-native file dialog. Returns the previous chooser.
FilePathChooser setFilePathChooser(FilePathChooser chooser);

// The path chosen in an open or save dialog, white space trimmed; empty when
// cancelled. Where nobody could answer (offscreen, CI=true) the toolkit's
// dialog is not shown and the answer is empty.
QString getOpenFilePath(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options);
QString getSaveFilePath(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options);

// The open editor window, set by the editor window while it is built and by
// the host glue for its whole run; null otherwise.
extern QWidget* openEditorFormWidget;
// widget when not null or when exact; else the active window, the open
// editor window, or the hidden "HostWidget" window; null when none exists.
QWidget* messageBoxParent(QWidget* widget, bool exact = false);

// Gauge icon of a value: -3 none, -1 base_hole.png, -2 base_hole_start.png,
// 1 base00.png, else base + the two-digit 15 - round(15 x value) of the
// value clamped to 0..1.
QString gaugeIconFileName(const QString& base, float value);

// Hides separators that would stand first, last or twice in a row among the
// visible actions of the widget, and shows the others again.
void hideRedundantMenuSeparators(QWidget* menu);
