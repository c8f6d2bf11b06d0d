/*
 * Keeps what two kinds of button show in step with a source: SquareButton copies the chosen
 * properties of a QAction when actionChanged is called, and ToggleButton derives its text and icon
 * from currentState. In ToggleButton a click or setCurrentState changes the state first, then
 * updateDisplay applies it, then toggled is emitted, so receivers already see the new state. A
 * style change only runs updateDisplay again.
 */
#include "ui/widgets/buttons.h"

#include <QAction>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "ui/widgets/application_stylist.h"

SquareButton::SquareButton(QWidget* parent) : QPushButton(parent) { setFlat(true); }

void SquareButton::mousePressEvent(QMouseEvent* e) {
  QPushButton::mousePressEvent(e);
  emit mousePressed(e);
}

void SquareButton::mouseReleaseEvent(QMouseEvent* e) {
  QPushButton::mouseReleaseEvent(e);
  emit mouseReleased(e);
}

void SquareButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // These are added after initStyleOption has filled the option, so Flat holds even if
  // setFlat(false) is called, and State_Raised is set even while the button is down.
  option.features |= QStyleOptionButton::Flat;
  option.state |= QStyle::State_Raised;
  painter.drawControl(QStyle::CE_PushButton, option);
}

void SquareButton::actionChanged() {
  if (!action) return;
  if (mirrorFlags & 1) setText(action->text());
  if (mirrorFlags & 2) setIcon(action->icon());
  if (mirrorFlags & 4) setEnabled(action->isEnabled());
  if (mirrorFlags & 16) setCheckable(action->isCheckable());
  if (mirrorFlags & 8) setToolTip(action->toolTip());
  // Runs after the checkable bit above, because Qt ignores setChecked on a button that is not
  // checkable.
  if (isCheckable() && (mirrorFlags & 32)) setChecked(action->isChecked());
}

ToggleButton::ToggleButton(QWidget* parent, const QStringList& texts, const QStringList& platformIcons,
                           const QStringList& darkIcons)
    : QToolButton(parent), DPIReady(this), stateTexts(texts) {
  stateIcons[0] = platformIcons;
  stateIcons[1] = darkIcons;
  // Both icon lists cover every state; missing names mean no icon.
  for (QStringList& list : stateIcons)
    while (list.size() < stateTexts.size()) list.append(QString());
  connect(this, &QToolButton::clicked, this, &ToggleButton::onClicked);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &ToggleButton::onStylistStyleChanged);
  updateDisplay();
}

void ToggleButton::updateDisplay() {
  if (currentState < 0 || currentState >= stateTexts.size()) return;
  setText(stateTexts[currentState]);
  const int theme = colorThemePreference() == 1 ? 1 : 0;
  // The fallback is per state: with dark icons {"a", ""}, state 0 takes "a" and state 1 takes the
  // platform name.
  const QStringList& list = stateIcons[theme][currentState].isEmpty() ? stateIcons[0] : stateIcons[theme];
  const QString& name = list[currentState];
  if (!name.isEmpty()) {
    setIcon(DPICapable::icon(name));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    setIcon(QIcon());
    setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
}

void ToggleButton::onClicked() {
  // Without states nothing changes (no modulo by zero).
  if (stateTexts.isEmpty()) return;
  const int previous = currentState;
  currentState = (currentState + 1) % stateTexts.size();
  // With three states 2 wraps to 0; with a single one (0 + 1) % 1 is 0 again, so nothing is
  // emitted.
  if (currentState == previous) return;
  updateDisplay();
  emit toggled(currentState);
}

void ToggleButton::setCurrentState(int newState) {
  if (newState < 0 || newState >= stateTexts.size()) return;
  const int previous = currentState;
  currentState = newState;
  if (newState == previous) return;
  updateDisplay();
  emit toggled(newState);
}

void ToggleButton::onStylistStyleChanged() { updateDisplay(); }
