#pragma once
// The preset description dialog: shows the free-text description of a
// filter preset, read-only (view mode, after a preset was loaded, with a
// "Do not show" box) or for editing (edit mode, with Cancel and Apply, Apply
// enabled only while the text differs from the one given). An edit is cut
// from the end to a number of UTF-8 bytes, on whole characters. The height
// is kept between openings under "PresetInfoDlgHeight". Opened by the filter
// settings page with exec(). Interface thread only.
#include <QDialog>
#include <QString>

#include "ui/widgets/dpi_capable.h"
#include "ui_preset_info_dialog.h"

class QPushButton;

class PresetInfoDialog : public QDialog, public Ui::presetInfoDialog, public DPICapable {
  Q_OBJECT

 public:
  // maxLength: the most UTF-8 bytes an edited text keeps (callers pass 2047).
  PresetInfoDialog(QWidget* parent, const QString& description, int maxLength, bool readOnly);
  // Stores the height.
  ~PresetInfoDialog() override;

  QString text() const;
  bool isDoNotShowChecked() const;

  bool eventFilter(QObject* watched, QEvent* event) override;

  // The longest start of text, in whole characters (a surrogate pair is one),
  // whose UTF-8 form has at most maxBytes bytes.
  static QString cutToUtf8Length(const QString& text, int maxBytes);
  // The left edge that keeps a frame from frameLeft to frameRight (its
  // rightmost column) off the side panel that starts at sidePanelX: moved
  // left until its right edge lies on sidePanelX, never below 0; unchanged
  // when it does not reach beyond sidePanelX.
  static int leftOfSidePanel(int frameLeft, int frameRight, int sidePanelX);

  // The sample line whose width, in the text's font, the dialog is at least wide.
  static const char* const kSampleLine;

 protected:
  void showEvent(QShowEvent* event) override;

 private Q_SLOTS:
  void onTextChanged();

 private:
  QPushButton* applyButton = nullptr;  // edit mode only
  QString initialDescription;
  int maxLength;
};
