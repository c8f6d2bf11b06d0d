/*
 * Keeps the folder in folderText and treats the line edit as a view of it, because that edit
 * sometimes shows the hint instead. Typing, setDir and the chooser store the text, then call
 * refreshLook and emit dirChanged; focus and drag changes only call refreshLook. validateDirs
 * reads folderText rather than the visible text, so the hint is not taken for a folder.
 */
#include "ui/widgets/dir_edit.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStringList>
#include <QToolButton>

#include "host/shell/path_helpers.h"

LineEditEx::LineEditEx(QWidget* parent) : QLineEdit(parent) {}

void LineEditEx::mousePressEvent(QMouseEvent* e) {
  QLineEdit::mousePressEvent(e);
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

// The base handler is not called, so a double click selects no word; in a DirEdit it opens the
// folder chooser.
void LineEditEx::mouseDoubleClickEvent(QMouseEvent*) { emit mouseDoubleClicked(); }

void LineEditEx::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  emit focusChanged();
}

void LineEditEx::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  emit focusChanged();
}

void LineEditEx::dragEnterEvent(QDragEnterEvent* e) {
  QLineEdit::dragEnterEvent(e);
  ++dragEnterCount;
  emit dragEnterCntChanged();
}

void LineEditEx::dragLeaveEvent(QDragLeaveEvent* e) {
  QLineEdit::dragLeaveEvent(e);
  --dragEnterCount;
  emit dragEnterCntChanged();
}

void LineEditEx::dropEvent(QDropEvent* e) {
  QLineEdit::dropEvent(e);
  // Qt sends no leave event after a drop, so the drag is counted out here as well.
  --dragEnterCount;
  emit dragEnterCntChanged();
}

namespace {

QString runFolderDialog(QWidget* parent, const QString& startFolder) {
  // A window of its own: Qt 5.15 opens no sheets here, so no option is needed for that.
  const auto* field = qobject_cast<const DirEdit*>(parent);
  return QFileDialog::getExistingDirectory(parent, field ? field->browseCaption : QString(), startFolder,
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace

DirEdit::FolderChooser DirEdit::folderChooser = runFolderDialog;

DirEdit::DirEdit(QWidget* parent) : QWidget(parent), DPIReady(this) {
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(6);
  layout->setContentsMargins(0, 0, 0, 0);
  hintText = tr("Please specify a valid folder");
  edit = new LineEditEx(this);
  edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Taken before refreshLook can turn the text red, since this is the colour restored when the
  // hint goes.
  normalTextColor = edit->palette().color(QPalette::Text);
  connect(edit, &QLineEdit::textEdited, this, &DirEdit::onTextEdited);
  connect(edit, &LineEditEx::focusChanged, this, &DirEdit::onEditFocusChanged);
  connect(edit, &LineEditEx::dragEnterCntChanged, this, &DirEdit::onEditDragEnterCntChanged);
  connect(edit, &LineEditEx::mouseDoubleClicked, this, &DirEdit::onButtonClicked);
  layout->addWidget(edit);
  button = new QToolButton(this);
  button->setText(QStringLiteral("..."));
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  connect(button, &QToolButton::clicked, this, &DirEdit::onButtonClicked);
  layout->addWidget(button);
  setFocusProxy(edit);
  setTabOrder(edit, button);
  updateGeometry();
  refreshLook();
}

QString DirEdit::dir() const { return removeTrailingSlash(folderText.trimmed()); }

void DirEdit::setDir(const QString& folder) {
  folderText = removeTrailingSlash(folder.trimmed());
  refreshLook();
  emit dirChanged();
}

void DirEdit::refreshLook() {
  // Focus or a hovering drag hides the hint, so that typed or dropped text goes into an empty
  // field instead of into the hint.
  const bool hint = folderText.isEmpty() && !edit->hasFocus() && edit->dragEnterCount == 0;
  const QColor color = hint ? QColor(Qt::red) : normalTextColor;
  // The dark theme's sheet gives line edits their text colour, which a
  // palette cannot override: the hint's red also goes into a sheet of its
  // own (first, since a sheet restores the palette it found when removed).
  const QString sheet = hint ? QStringLiteral("QLineEdit { color: rgb(255,0,0); }") : QString();
  if (edit->styleSheet() != sheet) edit->setStyleSheet(sheet);
  if (edit->palette().color(QPalette::Text) != color) {
    QPalette palette = edit->palette();
    palette.setBrush(QPalette::Text, QBrush(color, Qt::SolidPattern));
    edit->setPalette(palette);
  }
  const QString& shown = hint ? hintText : folderText;
  // setText moves the cursor to the end; while typing the texts are equal, so skipping it leaves
  // the cursor in place. It does not emit textEdited either, so showing the hint leaves folderText
  // alone.
  if (edit->text() != shown) edit->setText(shown);
}

void DirEdit::onButtonClicked() {
  // A null chooser acts like a cancelled dialog: the empty result leaves the folder as it was and
  // emits nothing.
  const QString chosen = folderChooser ? folderChooser(this, folderText) : QString();
  if (chosen.isEmpty()) return;
  folderText = removeTrailingSlash(chosen);
  refreshLook();
  emit dirChanged();
}

void DirEdit::onTextEdited(const QString& text) {
  // Stored exactly as typed; trimming here would make refreshLook rewrite the edit under the
  // user's cursor. dir() trims on reading.
  folderText = text;
  refreshLook();
  emit dirChanged();
}

void DirEdit::onEditFocusChanged() { refreshLook(); }

void DirEdit::onEditDragEnterCntChanged() { refreshLook(); }

QString DirEdit::validateDirs(const QList<DirEdit*>& fields) {
  QStringList unspecified;
  QStringList failed;
  for (DirEdit* field : fields) {
    if (!field || !field->edit->isEnabled()) continue;
    if (field->folderText.isEmpty()) {
      unspecified.append(field->toolTip());
      continue;
    }
    const QString path = field->dir();
    // mkpath also creates missing parents, so checking can change the disk; a path that names an
    // existing file ends up in failed.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) failed.append(path);
  }
  QStringList lines;
  if (unspecified.size() == 1) {
    lines << tr("Please specify the following folder:") << QStringLiteral("* ") + unspecified.first();
  } else if (unspecified.size() > 1) {
    lines << tr("Please specify the following folders:");
    for (const QString& name : unspecified) lines << QStringLiteral("* ") + name;
  }
  if (failed.size() == 1) {
    // Joined with line breaks on both sides, this entry makes three in a row, which shows as two
    // blank lines between the parts.
    if (!lines.isEmpty()) lines << QStringLiteral("\n");
    lines << tr("The folder: ") + failed.first();
    lines << tr("does not exist and ") + QStringLiteral("Vorn Video") + tr(" has failed to create it.\n");
    lines << tr("Please specify a valid folder.");
  } else if (failed.size() > 1) {
    if (!lines.isEmpty()) lines << QStringLiteral("\n");
    lines << tr("The following folders:");
    for (const QString& path : failed) lines << QStringLiteral("* ") + path;
    lines << tr("do not exist and ") + QStringLiteral("Vorn Video") + tr(" has failed to create them.\n");
    lines << tr("Please specify valid directories.");
  }
  return lines.join(QLatin1Char('\n'));
}
