/*
 * Shows a file's name in a sunken frame beside a button that pops up a menu of files. The setters
 * store texts and pass through updateLabel, which chooses between the file's texts and the empty
 * ones. A click lets the owner name the root folder through beforeShowMenu, has a local
 * FolderMenuManager fill a new menu, and runs that menu in its own event loop. A choice travels
 * from the manager's fileSelected to the field's signal of the same name.
 */
#include "ui/widgets/file_name_edit_with_popup.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "ui/editor/force_tool_tip_event.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"

FileNameEditWithPopup::FileNameEditWithPopup(QWidget* parent)
    : QWidget(parent),
      DPIReady(this),
      buttonToolTip(QCoreApplication::translate("fileNameEditWithPopup", "Click to see all available items")) {
  horizontalLayout = new QHBoxLayout(this);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);

  fileNameFrame = new QFrame(this);
  fileNameFrame->setObjectName(QStringLiteral("fileNameFrame"));
  fileNameFrame->setFrameShape(QFrame::Panel);
  fileNameFrame->setFrameShadow(QFrame::Sunken);
  fileNameFrame->setAutoFillBackground(true);
  fileNameFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  frameLayout = new QHBoxLayout(fileNameFrame);
  frameLayout->setSpacing(0);
  frameLayout->setContentsMargins(4, 0, 0, 0);
  fileNameLabel = new QLabel(fileNameFrame);
  fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
  frameLayout->addWidget(fileNameLabel);

  // The frame's layout and the label must exist by now, because the button is appended after the
  // label.
  createNavigateButton();
  horizontalLayout->addWidget(fileNameFrame);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this,
            &FileNameEditWithPopup::onStylistStyleChanged);
  updateLabel();
}

FileNameEditWithPopup::~FileNameEditWithPopup() = default;

void FileNameEditWithPopup::createNavigateButton() {
  // Null on the first call, where delete does nothing. Later, deleting the old button also takes
  // it out of frameLayout and drops its clicked connection, so the new one lands in the same
  // place.
  delete navigateButton;
  if (!applicationStylist || applicationStylist->isNativeStyle()) {
    auto* button = new QPushButton(fileNameFrame);
    button->setFlat(true);
    button->setDefault(false);
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then open
    // the menu.
    button->setAutoDefault(false);
    navigateButton = button;
  } else {
    navigateButton = new QToolButton(fileNameFrame);
  }
  navigateButton->setObjectName(QStringLiteral("navigateButton"));
  navigateButton->setFixedSize(20, 20);
  // A new button starts without a tool tip, so the stored text is applied again here.
  navigateButton->setToolTip(buttonToolTip);
  frameLayout->addWidget(navigateButton);
  connect(navigateButton, &QAbstractButton::clicked, this, &FileNameEditWithPopup::onNavigateButtonClicked);
}

void FileNameEditWithPopup::onStylistStyleChanged() {
  createNavigateButton();
  updateLabel();
}

void FileNameEditWithPopup::updateLabel() {
  fileNameLabel->setText(isEmpty ? emptyText : shownText);
  fileNameLabel->setToolTip(isEmpty ? emptyToolTip : fileToolTip);
  if (applicationStylist) applicationStylist->applyFileNameLabelStyle(fileNameLabel, false, isEmpty);
}

void FileNameEditWithPopup::setFileName(const QString& path, bool none, bool modified) {
  // With none set, path and modified are ignored and only the flag changes.
  if (!none) {
    QString p = path;
    // The suffix is compared without regard to case, so with extension "abc" both "Foo.abc" and
    // "Foo.ABC" lose 4 characters, the dot and three letters. The test for an empty extension
    // matters: a name without a suffix would match it, and chop would remove its last letter.
    if (QFileInfo(path).suffix().compare(fileExtension, Qt::CaseInsensitive) == 0 && !fileExtension.isEmpty())
      p.chop(1 + fileExtension.size());
    const QString mark = modified ? QStringLiteral(" *") : QString();
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole name. For
    // "C:/sets/Foo.abc", modified, the label shows "Foo *" and the tool tip "C:/sets/Foo *".
    shownText = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1) + mark;
    fileToolTip = p + mark;
  }
  isEmpty = none;
  updateLabel();
}

void FileNameEditWithPopup::setEmptyText(const QString& text) {
  emptyText = text;
  updateLabel();
}

void FileNameEditWithPopup::setEmptyToolTip(const QString& text) {
  emptyToolTip = text;
  updateLabel();
}

void FileNameEditWithPopup::setButtonToolTip(const QString& text) {
  buttonToolTip = text;
  navigateButton->setToolTip(text);
}

void FileNameEditWithPopup::setButtonIcon(const QString& pixmapName) {
  navigateButton->setIcon(icon(pixmapName));
  // At high density the icon keeps its normal-density size: inside 9 x 5
  // (the combo-box arrows' size) the 12 x 12 folder icons shrink to a speck.
  if (isHighDpi()) {
    const QPixmap shown = pixmap(pixmapName);
    // The pixmap's size counts device pixels; dividing by its ratio gives the layout size, so 24 x
    // 24 at ratio 2 becomes 12 x 12. A null pixmap falls back to 9 x 5.
    navigateButton->setIconSize(shown.isNull() ? QSize(9, 5) : shown.size() / shown.devicePixelRatio());
  }
}

bool FileNameEditWithPopup::eventFilter(QObject* watched, QEvent* e) {
  // A click on the navigate button while the menu is open only closes the
  // menu: the press is not replayed to the button.
  if (e->type() == QEvent::MouseButtonPress && navigateButton) {
    auto* menu = qobject_cast<QWidget*>(watched);
    // The press is delivered to the open menu, not to the button, so both are compared in screen
    // coordinates.
    const QPoint global = static_cast<QMouseEvent*>(e)->globalPos();
    if (menu && QRect(navigateButton->mapToGlobal(QPoint(0, 0)), navigateButton->size()).contains(global))
      menu->setAttribute(Qt::WA_NoMouseReplay);
  }
  // The press is not swallowed, so the menu still receives it and closes.
  return QWidget::eventFilter(watched, e);
}

void FileNameEditWithPopup::onNavigateButtonClicked() {
  // A style change replaces the button, and that can happen while the signal handlers or the menu
  // run. The guarded pointer turns null then, which the tests below rely on.
  QPointer<QAbstractButton> button = navigateButton;
  const QPoint at = button->mapToGlobal(QPoint(0, button->height() - 1));
  QString root = QStringLiteral(".");
  // Handlers write into root by reference, so it may be read only after the emit; if nobody
  // writes, "." is listed.
  emit beforeShowMenu(root);
  const QString filter = fileExtension.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + fileExtension;

  // The manager lives on the stack: exec blocks until the menu closes, so it is there for each
  // hover that fills a submenu and for the final trigger.
  FolderMenuManager manager;
  manager.nameFilter = filter;
  manager.rootFolder = root;
  QPointer<ActionsMenu> menu = new ActionsMenu(this);
  manager.fillMenu(menu, groupSubfolders, entryLessThan, rootTitle);

  if (!menu->actions().isEmpty()) {
    connect(&manager, &FolderMenuManager::fileSelected, this, &FileNameEditWithPopup::fileSelected);
    menu->installEventFilter(this);
    // The field may be deleted while the menu runs its own event loop.
    QPointer<FileNameEditWithPopup> self = this;
    menu->exec(at);
    if (self && button) button->setDown(false);
  } else if (!noItemsMessage.isEmpty() && button) {
    // The placeholder is replaced in a temporary copy, so noItemsMessage keeps its "%1" for the
    // next click, when the root may differ.
    button->setToolTip(QString(noItemsMessage).replace(QStringLiteral("%1"), root));
    QForceToolTipEvent request(QPoint(0, 0), button->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(button, &request);
    button->setToolTip(QString());
  }
  // The menu is a child of the field; if the field was deleted meanwhile, this pointer is null and
  // the delete does nothing.
  delete menu;
}
