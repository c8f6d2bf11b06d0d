#include "ui/dialogs/about_dialog.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPalette>

#include "host/shell/settings_store.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/widget_placement.h"

namespace {

const QColor kDisabledText(118, 116, 108);

// ":/ProductImages/" + name; on a high-density screen its twice-size twin
// ("@2x" before the extension) at device pixel ratio 2 when there is one.
QPixmap productPixmap(const QString& name) {
  const QString path = QStringLiteral(":/ProductImages/") + name;
  if (DPICapable::isHighDpi()) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QPixmap large(QStringLiteral(":/ProductImages/") + name.left(dot) + QStringLiteral("@2x") + name.mid(dot));
    if (!large.isNull()) {
      large.setDevicePixelRatio(2.0);
      return large;
    }
  }
  return QPixmap(path);
}

// The label's text colour, enabled and disabled. A style sheet of its own as
// well, so that the dark theme's label rule does not recolour it.
void setLabelColors(QLabel* label, const QColor& text) {
  QPalette palette = label->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::WindowText, text);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, kDisabledText);
  label->setPalette(palette);
  if (!qobject_cast<LinkLabel*>(label))
    label->setStyleSheet(QStringLiteral("QLabel:enabled { color: %1; } QLabel:!enabled { color: %2; }")
                             .arg(colorToRgbString(text), colorToRgbString(kDisabledText)));
}

int screenUnder(const QPoint& point, const PlacementScreens& screens) {
  for (size_t i = 0; i < screens.screens.size(); ++i)
    if (screens.screens[i].geometry.contains(point)) return static_cast<int>(i);
  return -1;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(messageBoxParent(parent), Qt::Dialog | Qt::FramelessWindowHint), DPICapable(this) {
  setupUi(this);
  retranslateUi(this);
  // The green scheme of the dialog itself, which the logo and the panel cover.
  setPalette(QPalette(QColor(0, 118, 0)));
  setLabelColors(productNameLabel, QColor(255, 255, 0));
  setLabelColors(productVersionLabel, Qt::white);
  setLabelColors(copyrightLabel, Qt::white);

  setSmallFontOnChildren(this, sfLabel | sfCheckBox | sfFlatGroupBox);

  logoPixmap = productPixmap(QStringLiteral("Logo.png"));
  logoLabel->setPixmap(logoPixmap);

  panelPixmap = productPixmap(QStringLiteral("LogoBottom2.png"));
  panelBrush = QBrush(panelPixmap);
  QPalette panelPalette = infoPanel->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    panelPalette.setBrush(group, QPalette::Window, panelBrush);
  infoPanel->setPalette(panelPalette);

  productNameLabel->setText(QStringLiteral("Vorn Video Pro plug-in"));
  productVersionLabel->setText(QString::fromLatin1(kAboutVersionText));
  // A link label emits its tool tip as the link text when clicked.
  copyrightLabel->setToolTip(productSiteAddress());
  setToolTip(QString::fromLatin1(kAboutBuildText));
  connect(copyrightLabel, &QLabel::linkActivated, this, &AboutDialog::copyrightLabelLinkActivated);

  screenDpiChanged(false);

  if (layout()) layout()->activate();
  setFixedSize(logoLabel->width(), logoLabel->height() + infoPanel->height());
  placeOnScreen();
}

AboutDialog::~AboutDialog() = default;

QWidget* AboutDialog::visibleEditorWindow() {
  return openEditorFormWidget && openEditorFormWidget->isVisible() ? openEditorFormWidget : nullptr;
}

int AboutDialog::placementScreen(const QRect* editorFrame, const unsigned char* blob, int blobSize,
                                 const QRect& probeFrame, const PlacementScreens& screens) {
  int index = -1;
  if (editorFrame) {
    index = screenUnder(editorFrame->center(), screens);
  } else {
    // Where restoring the editor window's placement would put a new window.
    const Placement placement = placeGeometry(blob, blobSize, {probeFrame, probeFrame.size()}, screens, false);
    QRect frame = probeFrame;
    if (placement.resize) frame.setSize(placement.clientSize);
    if (placement.move) frame.moveTopLeft(placement.framePosition);
    index = screenUnder(frame.center(), screens);
  }
  return index >= 0 ? index : screens.primary;
}

void AboutDialog::placeOnScreen() {
  const PlacementScreens screens = currentPlacementScreens();
  if (screens.screens.empty()) return;
  int index;
  if (QWidget* editor = visibleEditorWindow()) {
    const QRect frame = editor->frameGeometry();
    index = placementScreen(&frame, nullptr, 0, QRect(), screens);
  } else {
    unsigned char blob[kGeometryBlobSize] = {};
    const int count = userSettings ? readBlobSetting(*userSettings, "JobWin", blob, sizeof blob) : 0;
    // A fresh top-level window's frame, as the stored placement would find it.
    const QRect probe(QPoint(0, 0), QSize(640, 480));
    index = placementScreen(nullptr, blob, count, probe, screens);
  }
  moveToScreenCentre(this, index);
}

void AboutDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    accept();
    return;
  }
  QDialog::mouseReleaseEvent(event);
}

void AboutDialog::copyrightLabelLinkActivated() { openHomePage(); }
