/*
 * Shows the current task's noise profile and writes the user's device texts back to it. Task
 * changes and the task's profileChanged signal both end in onProfileChanged, whose flags say which
 * fields to refill. Edits go the other way: the text is cut to its byte limit, then handed to the
 * task. Both directions share the updating flag, which stops a refill from being taken for an edit
 * and an edit from refilling its own field. Loading, saving and viewing are left to the page,
 * connected in connectFormSignals.
 */
#include "ui/pages/profile/profile_page_simple_side_panel.h"

#include <QMouseEvent>
#include <QTextCursor>
#include <cmath>

#include "engine/profiles/noise_profile.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/profile/noise_level_assessment.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/widgets/application_stylist.h"

namespace {

// A profile text field (zero-terminated UTF-8 within its bytes).
QString profileText(const char* field, size_t bytes) {
  // The field may be full to its last byte with no terminator, so the scan also stops at the
  // field's size.
  size_t n = 0;
  while (n < bytes && field[n]) ++n;
  return QString::fromUtf8(field, int(n));
}

}  // namespace

bool cutToUtf8Bytes(QString& text, int maxBytes) {
  bool cut = false;
  // The size is measured anew after each cut, because one character takes one to four bytes. With
  // a limit of 4, "abcé" has 5 bytes; dropping the é takes two at once and leaves 3.
  while (text.toUtf8().size() > maxBytes && !text.isEmpty()) {
    int n = 1;
    // Half a surrogate pair has no valid UTF-8 form, so both halves go together.
    if (text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate())
      n = 2;
    text.chop(n);
    cut = true;
  }
  return cut;
}

ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel(QWidget* parent) : CommonSidePanel(parent) {
  setupUi(this);
  // Visibility is switched through this pointer, not the form's member, so a derived panel can put
  // its own box here. It stays hidden until onProfileChanged meets a ready profile.
  qualityBox = simpleQualityMatchGroupBox;
  qualityBox->hide();

  setSmallFontOnChildren(this, 767);
  if (QLayout* l = deviceNoiseProfileGroupBox->layout()) {
    QMargins m = l->contentsMargins();
    m.setTop(m.top() + 4);
    l->setContentsMargins(m);
  }

  profileNameEdit->fileExtension = QStringLiteral("dnp");
  if (applicationStylist) profileNameEdit->setButtonIcon(applicationStylist->profilePopupButtonIcon());
  profileNameEdit->setEmptyText(tr("profile not ready"));
  profileNameEdit->setEmptyToolTip(
      tr("Build a noise profile by analysing a uniform area or load a ready-made profile."));
  profileNameEdit->noItemsMessage =
      tr("Vorn Video could not find any profiles in the assigned Profile folder:\n %1\n\nPlease either put some "
         "profiles to that folder or adjust its location using the Preferences dialog:\n  menu Tools > Preferences > "
         "Folders > Profile folder");
  profileNameEdit->setButtonToolTip(tr("Click to see profiles list"));
  profileNameEdit->rootTitle = tr("Profile Folder");
  // Must be a direct connection: the slot answers through its reference argument, so it has to
  // finish before the emitter goes on to use the folder.
  connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
          &ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu, Qt::DirectConnection);

  updating = false;
  connect(deviceNameEdit, &QLineEdit::textEdited, this, &ProfilePageSimpleSidePanel::onDeviceNameTextEdited);
  // Unlike textEdited above, textChanged also fires when code sets the text, so this slot depends
  // on the updating flag to tell typing from a refill.
  connect(deviceModeEdit, &QPlainTextEdit::textChanged, this, &ProfilePageSimpleSidePanel::onDeviceModeTextChanged);
  connect(deviceNameAndModeCaptionLabel, &DoubleClickableLabel::doubleClicked, this,
          &ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked);

  applySelectionColors(qualityLabel);
  applySelectionColors(matchLabel);

  matchCaptionLabel->hide();
  matchLabel->hide();
  modeCommentLabel->hide();
}

ProfilePage* ProfilePageSimpleSidePanel::profilePage() const { return qobject_cast<ProfilePage*>(page); }

void ProfilePageSimpleSidePanel::applySelectionColors(PercentLabel* label) {
  if (!label || !applicationStylist) return;
  QColor shade, mark;
  applicationStylist->selectionColors(label->palette(), shade, mark);
  // Mind the order: selectionColors returns shade first, setColors takes the bar's colour first.
  label->setColors(mark, shade);
  // Dark text on the light bar in both looks; the dark look's style sheet
  // colours labels over their palettes, so the label's own sheet says it too.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 0));
  label->setPalette(p);
  label->setStyleSheet(QStringLiteral("PercentLabel:enabled { color: rgb(0, 0, 0); }"));
}

bool ProfilePageSimpleSidePanel::profileReady() const {
  VITask* t = task();
  return t && t->profile && t->profile->ready;
}

// The window and page must be known by now; if one is missing, its connections are skipped and not
// tried again here.
void ProfilePageSimpleSidePanel::connectFormSignals() {
  CommonSidePanel::connectFormSignals();
  if (BaseFiltrationTaskEditorForm* window = form())
    connect(window, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &ProfilePageSimpleSidePanel::onSrcImageChanged);
  if (ProfilePage* p = profilePage()) {
    connect(profileOpenButton, &QToolButton::clicked, p, qOverload<>(&ProfilePage::loadProfile));
    connect(profileSaveButton, &QToolButton::clicked, p, &ProfilePage::saveProfile);
    connect(profileInfoButton, &QToolButton::clicked, p, &ProfilePage::showProfileViewer);
    connect(profileNameEdit, &FileNameEditWithPopup::fileSelected, p, qOverload<const QString&>(&ProfilePage::loadProfile));
  }
  connect(modeCommentLabel, &ModeCommentLabel::switchToAdvancedModeRequested, this,
          &CommonSidePanel::switchToAdvancedModeRequested);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this,
            &ProfilePageSimpleSidePanel::onStylistStyleChanged);
  // styleApplied reports only later changes, so the present style is applied by hand.
  onStylistStyleChanged();
}

// Without the disconnect the panel would go on showing changes of the task it has left. The slot
// is virtual, so a derived panel's override is what runs.
void ProfilePageSimpleSidePanel::onTaskChanged(VITask* oldTask, VITask* newTask) {
  if (oldTask) disconnect(oldTask, &VITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
  if (newTask) connect(newTask, &VITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
}

// A new task may differ in everything, so all fields are refilled; only the loaded-from-file flag
// stays false, as nothing was loaded.
void ProfilePageSimpleSidePanel::onAfterTaskChanged() { onProfileChanged(task(), true, true, false, true, true); }

void ProfilePageSimpleSidePanel::updateControlsState() {
  const bool ready = profileReady();
  // The open button is not in this list, as it must work without a profile. The casts give the
  // initializer list one element type.
  for (QWidget* w : {static_cast<QWidget*>(profileSaveButton), static_cast<QWidget*>(profileInfoButton),
                     static_cast<QWidget*>(deviceNameAndModeCaptionLabel), static_cast<QWidget*>(deviceNameEdit),
                     static_cast<QWidget*>(deviceModeEdit)})
    w->setEnabled(ready);
}

void ProfilePageSimpleSidePanel::setModeCommentVisible(bool visible) { modeCommentLabel->setVisible(visible); }

void ProfilePageSimpleSidePanel::onSrcImageChanged() {}

void ProfilePageSimpleSidePanel::onProfileChanged(VITask* t, Bool dataChanged, Bool nameChanged, Bool,
                                                  Bool changedFlagChanged, Bool deviceNameModeChanged) {
  if (!t || !t->profile) return;
  const NoiseProfile& profile = *t->profile;
  const bool ready = profile.ready != 0;
  // While the panel itself is writing, the visible parts and device texts are left alone;
  // refilling a field during typing would move its cursor.
  if (!updating) {
    if (qualityBox) qualityBox->setVisible(ready);
    setModeCommentVisible(ready);
  }
  if (dataChanged && ready)
    qualityLabel->setValue(roundedPercent(double(profile.overallQuality())));
  // The field shows the name and the modified state together, so a change of either sets both.
  if (nameChanged || changedFlagChanged) profileNameEdit->setFileName(t->profileName, !ready, t->profileModified);
  if (deviceNameModeChanged && !updating) {
    // setPlainText emits textChanged; the flag keeps that from writing the text back into the task
    // as an edit.
    updating = true;
    deviceNameEdit->setText(profileText(profile.deviceName, sizeof profile.deviceName));
    deviceModeEdit->setPlainText(profileText(profile.deviceDescription, sizeof profile.deviceDescription));
    updating = false;
  }
}

void ProfilePageSimpleSidePanel::onDeviceNameTextEdited() {
  if (updating) return;
  updating = true;
  QString text = deviceNameEdit->text();
  // The limit counts bytes: 50 hold 50 Latin letters but only 25 Cyrillic ones. The field is
  // rewritten only after a cut, so that ordinary typing keeps its cursor position.
  if (cutToUtf8Bytes(text, kDeviceNameLimit)) deviceNameEdit->setText(text);
  if (VITask* t = task()) t->setDeviceName(text);
  updating = false;
}

void ProfilePageSimpleSidePanel::onDeviceModeTextChanged() {
  if (updating) return;
  updating = true;
  QString text = deviceModeEdit->toPlainText();
  if (cutToUtf8Bytes(text, kDeviceModeLimit)) {
    deviceModeEdit->setPlainText(text);
    // setPlainText puts the cursor at the start; it is moved to the end so that typing goes on
    // where the text was cut.
    QTextCursor cursor = deviceModeEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    deviceModeEdit->setTextCursor(cursor);
  }
  if (VITask* t = task()) t->setDeviceDescription(text);
  updating = false;
}

void ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu(QString& rootFolder) {
  if (globalOptions) rootFolder = globalOptions->ProfileDir;
}

void ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* e) {
  if (!e || e->button() != Qt::LeftButton) return;
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool shift = m & Qt::ShiftModifier, control = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
  // Shift is required. Alone it updates the device name and mode, with Alt or Control it saves the
  // EXIF data, passing true for Control; all three keys together do nothing.
  if (!shift || (control && alt)) return;
  ProfilePage* p = profilePage();
  if (!p) return;
  if (alt || control)
    p->saveProfileEXIFToFile(control);
  else
    p->updateProfileDevNameMode();
}

void ProfilePageSimpleSidePanel::onStylistStyleChanged() {
  applySelectionColors(qualityLabel);
  applySelectionColors(matchLabel);
  if (applicationStylist) profileNameEdit->setButtonIcon(applicationStylist->profilePopupButtonIcon());
  const bool dark = darkTheme();
  // These margins are set to fixed values, so repeated style changes don't add up. The top margin
  // is left out, which keeps the constructor's extra 4 pixels.
  if (QLayout* l = deviceNoiseProfileGroupBox->layout()) {
    QMargins m = l->contentsMargins();
    m.setLeft(dark ? 4 : 2);
    m.setRight(dark ? 4 : 2);
    l->setContentsMargins(m);
  }
  if (QLayout* l = layout()) {
    QMargins m = l->contentsMargins();
    m.setBottom(dark ? 5 : 3);
    l->setContentsMargins(m);
  }
  if (QLayout* l = modeCommentLabel->layout()) {
    QMargins m = l->contentsMargins();
    m.setTop(dark ? 3 : 0);
    m.setBottom(dark ? 5 : 9);
    l->setContentsMargins(m);
  }
}
