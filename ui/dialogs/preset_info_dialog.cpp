/*
 * Shows a preset description and, in edit mode, holds it to a byte limit while the user types. The
 * constructor sets the text before connecting onTextChanged, so the limit acts from the first edit
 * on. onTextChanged cuts the text through cutToUtf8Length and then updates the Apply button, which
 * exists in edit mode only. The window's place is worked out in showEvent, and its height goes to
 * the settings store when the dialog is destroyed.
 */
#include "ui/dialogs/preset_info_dialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <algorithm>

#include "host/shell/settings_store.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/widget_helpers.h"

namespace {

constexpr const char* kHeightKey = "PresetInfoDlgHeight";

// Bytes of the code point that starts at index i; count gets its UTF-16 units.
int utf8Bytes(const QString& text, int i, int& count) {
  // Examples: U+0041 takes 1 byte, U+00E9 takes 2, U+20AC takes 3 through the encoder, and a
  // surrogate pair takes 4 bytes for 2 units.
  const QChar c = text.at(i);
  count = 1;
  if (c.unicode() < 0x80) return 1;
  if (c.unicode() < 0x800) return 2;
  // The bound is tested before the next unit is read, so a high surrogate at the very end falls
  // through to the encoder.
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    count = 2;
    return 4;
  }
  // Other units, lone surrogates included, take what the encoder makes of them.
  return static_cast<int>(QString(c).toUtf8().size());
}

}  // namespace

const char* const PresetInfoDialog::kSampleLine =
    "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Components  >  Very Low  =  100%";

PresetInfoDialog::PresetInfoDialog(QWidget* parent, const QString& description, int maxLengthValue, bool readOnly)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      DPICapable(this),
      initialDescription(description),
      maxLength(maxLengthValue) {
  setupUi(this);
  // Before the length limit is connected: a longer text is shown whole.
  commentTextEdit->setPlainText(description);
  // Key events go to the focused child, so both the text field and the button box are watched for
  // Escape.
  commentTextEdit->installEventFilter(this);
  buttonBox->installEventFilter(this);
  connect(commentTextEdit, &QPlainTextEdit::textChanged, this, &PresetInfoDialog::onTextChanged);

  if (readOnly) {
    commentTextEdit->setReadOnly(true);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
  } else {
    doNotShowCheckBox->hide();
    applyButton = buttonBox->button(QDialogButtonBox::Ok);
    applyButton->setText(QCoreApplication::translate("presetInfoDialog", "&Apply"));
    applyButton->setEnabled(false);
  }

  setSmallFontOnChildren(this, sfLabel | sfCheckBox | sfFlatGroupBox | sfTextEdit | sfLineEdit | sfComboBox |
                                   sfRadioButton | sfAction | sfItemView);
  QFont textFont = commentTextEdit->font();
  // Set before the sample line is measured below, so that the width is computed with the font
  // really shown.
  textFont.setPixelSize(13);
  commentTextEdit->setFont(textFont);

  const QSize hint = sizeHint();
  int height = hint.height();
  // Only the height is remembered; the width comes from the layout's hint.
  if (userSettings) height = readIntSetting(*userSettings, kHeightKey, hint.height());
  resize(hint.width(), height);

  const QMargins margins = verticalLayout->contentsMargins();
  const int sampleWidth = QFontMetrics(textFont).horizontalAdvance(QString::fromLatin1(kSampleLine));
  // Leaves room for the sample line beside a vertical scroll bar. A sample of 600 pixels, a bar of
  // 17 and margins of 9 and 9 give a minimum of 635.
  setMinimumWidth(std::max(minimumWidth(), sampleWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                               margins.left() + margins.right()));

  setWindowIcon(DPICapable::icon(QStringLiteral("InfoPreset.png")));

  // Both bars stay off until showEvent has placed the window and sets them to appear as needed.
  commentTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  commentTextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

PresetInfoDialog::~PresetInfoDialog() {
  // Runs however the dialog was closed, so a new height is kept after Cancel too.
  if (userSettings) writeIntSetting(*userSettings, kHeightKey, height());
}

QString PresetInfoDialog::text() const { return commentTextEdit->toPlainText(); }

bool PresetInfoDialog::isDoNotShowChecked() const { return doNotShowCheckBox->isChecked(); }

QString PresetInfoDialog::cutToUtf8Length(const QString& text, int maxBytes) {
  int bytes = 0;
  int i = 0;
  while (i < text.size()) {
    int count = 1;
    const int next = utf8Bytes(text, i, count);
    // Stops before a character that would not fit whole. For U+0061, U+00E9, U+20AC and a limit of
    // 5, the sum reaches 3, the next 3 bytes would make 6, and the first two characters remain.
    if (bytes + next > maxBytes) break;
    bytes += next;
    i += count;
  }
  return i == text.size() ? text : text.left(i);
}

int PresetInfoDialog::leftOfSidePanel(int frameLeft, int frameRight, int sidePanelX) {
  if (frameRight <= sidePanelX) return frameLeft;
  // A frame from 700 to 1300 with the panel at 1200 reaches 100 too far and moves to 600. One
  // starting at 50 with the same overlap would land at -50 and is held at 0.
  return std::max(0, frameLeft - (frameRight - sidePanelX));
}

bool PresetInfoDialog::eventFilter(QObject* watched, QEvent* event) {
  // Qt offers a key as ShortcutOverride before the KeyPress. Both carry a QKeyEvent, which makes
  // the cast below valid.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      reject();
      event->accept();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void PresetInfoDialog::onTextChanged() {
  const QString current = commentTextEdit->toPlainText();
  const QString cut = cutToUtf8Length(current, maxLength);
  // The cut text is a start of the current one, so comparing lengths is enough to tell whether
  // anything was removed.
  if (cut.size() != current.size()) {
    // Calls this slot once more, which finds nothing to cut.
    commentTextEdit->setPlainText(cut);
    // setPlainText puts the cursor at the start; without this move, typing at the limit would go
    // on at the beginning of the text.
    QTextCursor cursor = commentTextEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    commentTextEdit->setTextCursor(cursor);
  }
  // Reads the text again because it may just have been cut. Typing the original text back disables
  // Apply.
  if (applyButton) applyButton->setEnabled(commentTextEdit->toPlainText() != initialDescription);
}

void PresetInfoDialog::showEvent(QShowEvent* event) {
  screenDpiChanged(false);
  // Centred, then moved left off the side panel of the window's page.
  centerOnParentScreen(this, [](const QRect& frame) {
    if (!openEditorForm) return frame.topLeft();
    return QPoint(leftOfSidePanel(frame.left(), frame.right(), openEditorForm->sidePanelScreenX()), frame.top());
  });
  commentTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  commentTextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QDialog::showEvent(event);
}
