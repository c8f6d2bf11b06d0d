/*
 * Shared helpers for the editor's widgets: small fonts, button rows, screen placement, file
 * choosing, dialog parents, gauge icons and menu separators. Most work directly on the widgets
 * passed in and accept null. Two globals carry state between calls: the replaceable file chooser,
 * which goes before the toolkit's dialog, and the open editor form, used as a parent for message
 * boxes. The button helpers build on each other, since the equalizer sets the widths that the
 * padding then measures.
 */
#include "ui/editor/widget_helpers.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/runtime/image.h"
#include "platform/desktop/command_key.h"
#include "ui/dialogs/vorn_video_options.h"

QWidget* openEditorFormWidget = nullptr;

namespace {

// A template because QWidget and QAction both have font() and setFont() but share no base class
// that declares them.
template <class Object>
void setSmallFont(Object* object) {
  QFont font = object->font();
  font.setPixelSize(11);
  object->setFont(font);
}

// The first rule of the mask that the object's class matches; false when none.
bool applySmallFontRule(QObject* object, int mask) {
  // The comma expression sets the font and then returns true, so a matching object goes through
  // one rule at most.
  if ((mask & sfLabel) && qobject_cast<QLabel*>(object)) return setSmallFont(static_cast<QWidget*>(object)), true;
  if ((mask & sfCheckBox) && qobject_cast<QCheckBox*>(object))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  // Matched by class name, so this code does not need the class's declaration.
  if ((mask & sfFlatGroupBox) && object->inherits("FlatGroupBox"))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  if (mask & sfTextEdit) {
    if (auto* edit = qobject_cast<QTextEdit*>(object)) {
      // Changes the format at the cursor, which applies to text typed next, rather than the
      // widget's font as the other rules do.
      QFont font = edit->currentFont();
      font.setPixelSize(11);
      edit->setCurrentFont(font);
      return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) return setSmallFont(plain), true;
  }
  if ((mask & sfLineEdit) && qobject_cast<QLineEdit*>(object))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  if ((mask & sfComboBox) && qobject_cast<QComboBox*>(object))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  if ((mask & sfRadioButton) && qobject_cast<QRadioButton*>(object))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  if (mask & sfAction)
    if (auto* action = qobject_cast<QAction*>(object)) return setSmallFont(action), true;
  if ((mask & sfTabBar) && qobject_cast<QTabBar*>(object)) return setSmallFont(static_cast<QWidget*>(object)), true;
  if ((mask & sfItemView) && qobject_cast<QAbstractItemView*>(object))
    return setSmallFont(static_cast<QWidget*>(object)), true;
  return false;
}

// Descends into children whether or not a rule matched them. A skipped widget shuts out its whole
// subtree, and objects that are neither widgets nor actions, such as layouts, are passed over.
void smallFontWalk(QObject* parent, int mask, const QList<QWidget*>& skip) {
  for (QObject* child : parent->children()) {
    const bool widget = child->isWidgetType();
    if (!widget && !qobject_cast<QAction*>(child)) continue;
    if (widget && skip.contains(static_cast<QWidget*>(child))) continue;
    applySmallFontRule(child, mask);
    smallFontWalk(child, mask, skip);
  }
}

// Half away from zero.
int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

std::vector<QPushButton*> visibleChildButtons(const QWidget* container) {
  std::vector<QPushButton*> buttons;
  for (QObject* child : container->children()) {
    auto* button = qobject_cast<QPushButton*>(child);
    // isHidden() reports explicit hiding, so buttons in a container that has not been shown yet
    // still count.
    if (button && button->parent() == container && !button->isHidden()) buttons.push_back(button);
  }
  return buttons;
}

FilePathChooser filePathChooser;

// Where nobody could answer a dialog the toolkit's is not shown.
QString toolkitChooser(const FilePathRequest& request) {
  // An empty path is also what a cancelled dialog returns, so callers see this as a cancel.
  if (nobodyCanAnswer()) return QString();
  const QFileDialog::Options options = request.options | QFileDialog::DontUseNativeDialog;
  return request.save ? QFileDialog::getSaveFileName(request.parent, request.caption, request.folder,
                                                     request.filter, request.selectedFilter, options)
                      : QFileDialog::getOpenFileName(request.parent, request.caption, request.folder,
                                                     request.filter, request.selectedFilter, options);
}

QString chooseFilePath(const FilePathRequest& request) {
  // An installed chooser is asked even where nobody can answer a dialog.
  const QString path = filePathChooser ? filePathChooser(request) : toolkitChooser(request);
  return path.trimmed();
}

}  // namespace

bool nobodyCanAnswer() {
  // Checked first because the platform name below has no meaning without a GUI application. The CI
  // variable must be exactly "true"; "1" does not count.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (qEnvironmentVariable("CI") == QLatin1String("true")) return true;
  return QGuiApplication::platformName() == QLatin1String("offscreen");
}

bool darkTheme() { return globalOptions && globalOptions->ColorTheme == 1; }

bool holdsPixels(const Image* image) { return image && image->hasBuffers && image->width > 0 && image->height > 0; }

void setSmallFontOnChildren(QWidget* parent, int mask, const QList<QWidget*>& skip) {
  if (parent) smallFontWalk(parent, mask, skip);
}

void addTopContentsMargin(QWidget* widget, int pixels) {
  if (!widget) return;
  QMargins margins = widget->contentsMargins();
  margins.setTop(margins.top() + pixels);
  widget->setContentsMargins(margins);
}

// The first screen containing the point wins, and -1 means that none does. moveToScreenCentre
// reads -1 as the primary screen, so centring on a reference outside all screens still works.
int screenIndexAt(const QPoint& globalPoint) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (int i = 0; i < screens.size(); ++i)
    if (screens[i]->geometry().contains(globalPoint)) return i;
  return -1;
}

int screenIndexOfWidget(const QWidget* widget) {
  if (!widget) return 0;
  QRect frame = widget->frameGeometry();
  // A child's frame geometry is relative to its parent, so it is moved to global coordinates
  // before being compared with the screens.
  if (!widget->isWindow()) frame.moveTopLeft(widget->mapToGlobal(QPoint(0, 0)));
  const int left = frame.left(), top = frame.top();
  const int right = left + frame.width() - 1, bottom = top + frame.height() - 1;
  // The centre of the inclusive pixel range: left 100 and width 301 give right 400 and centre 250.
  // Halves round away from zero.
  return screenIndexAt(QPoint(roundHalfAway((left + right) * 0.5), roundHalfAway((top + bottom) * 0.5)));
}

void moveToScreenCentre(QWidget* widget, int screenIndex) {
  if (!widget) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QRect area;
  if (screenIndex == -1) {
    if (QScreen* primary = QGuiApplication::primaryScreen()) area = primary->geometry();
  } else if (screenIndex >= 0 && screenIndex < screens.size()) {
    area = screens[screenIndex]->geometry();
  } else {
    // An unknown index centres the widget on the desktop origin, so one of 400 x 300 goes to
    // (-200, -150).
    area = QRect(0, 0, 0, 0);
  }
  widget->move(area.left() + (area.width() - widget->width()) / 2, area.top() + (area.height() - widget->height()) / 2);
}

void centerOnScreenOf(QWidget* widget, const QWidget* reference) {
  moveToScreenCentre(widget, screenIndexOfWidget(reference));
}

void maxChildButtonWidth(const QWidget* container, int& maximum) {
  if (!container) return;
  // Starts from the caller's value, so calls for several containers can build up one common
  // maximum.
  for (QPushButton* button : visibleChildButtons(container)) maximum = std::max(maximum, preferredButtonWidth(button));
}

void padButtonTextWithSpaces(QPushButton* button) {
  if (!button) return;
  const QFontMetrics metrics = button->fontMetrics();
  const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
  // A blank without width would cause a division by zero.
  if (blank <= 0) return;
  const QString text = button->text();
  // Counts the blanks that fit beside the icon and the text. Width 120, icon 16, text 40 and blank
  // 4 give 48 / 4 = 12, six on each side, and an odd count puts the extra one after the text.
  // Padding again at the same width finds no space left.
  const int n = (button->width() - 16 - button->iconSize().width() - metrics.horizontalAdvance(text)) / blank;
  if (n <= 0) return;
  button->setText(QString(n / 2, QLatin1Char(' ')) + text + QString(n - n / 2, QLatin1Char(' ')));
}

void equalizeChildButtonWidths(QWidget* container, int width) {
  if (!container) return;
  std::vector<QPushButton*> buttons = visibleChildButtons(container);
  // Children come in creation order, so they are sorted by position to keep the row as the user
  // sees it. Equal positions keep their creation order.
  std::stable_sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  int x = 0;
  for (QPushButton* button : buttons) {
    // The width must be set before padding, which measures it.
    button->setGeometry(x, button->y(), width, button->height());
    padButtonTextWithSpaces(button);
    x += width + 4;
  }
  // The gap after the last button is included: three buttons of width 80 sit at 0, 84 and 168 and
  // make the container 252 wide. Without visible buttons it becomes 0.
  container->setFixedWidth(x);
}

bool isCommandKeyPressed() { return isCommandKeyDown(); }

FilePathChooser setFilePathChooser(FilePathChooser chooser) {
  // The previous chooser is handed back so that the caller can restore it. An empty one brings
  // back the toolkit's dialog.
  FilePathChooser previous = std::move(filePathChooser);
  filePathChooser = std::move(chooser);
  return previous;
}

QString getOpenFilePath(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options) {
  return chooseFilePath(FilePathRequest{false, parent, caption, folder, filter, selectedFilter, options});
}

QString getSaveFilePath(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options) {
  return chooseFilePath(FilePathRequest{true, parent, caption, folder, filter, selectedFilter, options});
}

// With exact set, null is returned as it is. Otherwise the active window is preferred, then the
// open editor form, then the top-level window named "HostWidget".
QWidget* messageBoxParent(QWidget* widget, bool exact) {
  if (widget || exact) return widget;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (openEditorFormWidget) return openEditorFormWidget;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String("HostWidget")) return window;
  return nullptr;
}

QString gaugeIconFileName(const QString& base, float value) {
  // The negative values are compared exactly and must be caught before clamping, which would turn
  // them into 0.
  if (value == -3.0f) return QString();
  if (value == -1.0f) return base + QStringLiteral("_hole.png");
  if (value == -2.0f) return base + QStringLiteral("_hole_start.png");
  if (value == 1.0f) return base + QStringLiteral("00.png");
  // NaN passes through std::clamp unchanged and cannot be converted to an int, so it is treated as
  // 0.
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
  // The icon numbers run against the value in steps of 1/15: 0 gives "15", 1 gives "00", and 0.5
  // gives 15 - 8 = 7, written "07".
  const int k = 15 - static_cast<int>(std::floor(15.0 * clamped + 0.5));
  return base + QStringLiteral("%1.png").arg(k, 2, 10, QLatin1Char('0'));
}

// Depends on the actions' current visibility, so it has to run after they have been shown or
// hidden. Separators are shown again where needed, so it may be repeated.
void hideRedundantMenuSeparators(QWidget* menu) {
  if (!menu) return;
  bool noActionSinceSeparator = true;
  QAction* lastVisibleSeparator = nullptr;
  bool actionAfterLast = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      // A separator stays only if a visible action came after the one before it, which removes
      // leading and doubled ones. For separator, A, separator, separator, B, separator, this keeps
      // the second and the fourth.
      action->setVisible(!noActionSinceSeparator);
      if (!noActionSinceSeparator) {
        lastVisibleSeparator = action;
        actionAfterLast = false;
      }
      noActionSinceSeparator = true;
    } else if (action->isVisible()) {
      noActionSinceSeparator = false;
      actionAfterLast = true;
    }
  }
  // Hides a trailing separator, the fourth in that example, which can be recognised only once the
  // whole menu has been passed.
  if (lastVisibleSeparator && !actionAfterLast) lastVisibleSeparator->setVisible(false);
}
