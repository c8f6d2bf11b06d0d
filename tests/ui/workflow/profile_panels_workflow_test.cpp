// What the profile page's side panels and the profile viewer show a user:
// the fine-tuning buttons' tool tips, the viewer's camera data selected on opening,
// and the quality gauge's percentage readable on its bar in the dark look.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>

#include "ui/pages/profile/profile_viewer_dialog.h"
#include "ui/widgets/link_labels.h"
#include "tests/ui/workflow/workflow_fixtures.h"

namespace {

using namespace workflow_fixtures;

class ProfilePanelsWorkflow : public WorkflowTest {};

// The tool tip shown when the pointer rests on the widget.
QString toolTipShown(QWidget* widget) {
  const QPoint at = widget->rect().center();
  QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
  settle(20);
  const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return text;
}

void useAdvancedMode(FiltrationTaskEditorForm& form) {
  ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
  ASSERT_EQ(form.editorMode(), 1);
  settle(30);
}

TEST_F(ProfilePanelsWorkflow, FineTuningButtonsToolTips) {
  openWindow([](FiltrationTaskEditorForm& form) {
    useAdvancedMode(form);
    const struct {
      const char* button;
      const char* tip;
    } cases[] = {
        {"manualFineTuneButton", "Manual Fine-Tune\n\nUse to manually fine-tune current noise profile using selected image area"},
        {"autoCompleteButton",
         "Auto Complete\n\nUse to finalize manual fine-tuning by interpolating missing values using measured data"},
    };
    for (const auto& c : cases) {
      auto* button = form.findChild<QToolButton*>(QString::fromLatin1(c.button));
      ASSERT_TRUE(button && button->isVisible()) << c.button;
      EXPECT_EQ(toolTipShown(button), QString::fromLatin1(c.tip)) << c.button;
    }
  });
}

TEST_F(ProfilePanelsWorkflow, ViewerOpensWithTheWholeCameraDataSelected) {
  bool seen = false;
  viewerRunner = [&seen](QWidget* parent, VITask* task) {
    // The real viewer, looked at once it is up and then closed with its OK button.
    QTimer::singleShot(0, [&seen] {
      ProfileViewerDialog* dialog = nullptr;
      waitUntil(
          [&dialog] {
            dialog = qobject_cast<ProfileViewerDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
          },
          10000);
      if (!dialog) return;
      seen = true;
      // The whole camera-data text is selected, ready to be copied.
      const QTextCursor cursor = dialog->exifEdit->textCursor();
      EXPECT_FALSE(dialog->exifEdit->toPlainText().isEmpty());
      EXPECT_EQ(cursor.selectionStart(), 0);
      EXPECT_EQ(cursor.selectionEnd(), dialog->exifEdit->document()->characterCount() - 1);
      dialog->accept();
    });
    ProfileViewerDialog::run(parent, task);
  };
  openWindow([](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Profile Viewer...")}));
  });
  EXPECT_EQ(viewerRuns, 1);
  EXPECT_TRUE(seen);
}

// The mean brightness of the gauge's text where it lies on the bar, against
// the bar's own: pixels of the bar area that differ clearly from the bar's
// colour are the text's.
struct GaugeLook {
  int textPixels = 0;
  double textLuma = 0;
  double barLuma = 0;
};

double luma(QColor c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); }

GaugeLook lookOf(PercentLabel* gauge, int percent) {
  GaugeLook look;
  const QImage image = gauge->grab().toImage();
  const double scale = double(image.width()) / gauge->width();
  const QColor bar = gauge->barColorValue();
  look.barLuma = luma(bar);
  const int f = gauge->frameWidth() + 1;
  const int barEnd = int((gauge->width() - 2 * f) * percent / 100.0);
  double sum = 0;
  for (int y = int(f * scale); y < int((gauge->height() - f) * scale); ++y)
    for (int x = int(f * scale); x < int(barEnd * scale); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance = std::abs(c.red() - bar.red()) + std::abs(c.green() - bar.green()) + std::abs(c.blue() - bar.blue());
      if (distance < 120) continue;
      sum += luma(c);
      ++look.textPixels;
    }
  if (look.textPixels > 0) look.textLuma = sum / look.textPixels;
  return look;
}

TEST_F(ProfilePanelsWorkflow, QualityGaugeTextIsDarkOnItsBarInTheDarkLook) {
  ASSERT_TRUE(globalOptions);
  // The reduced-brightness look, as chosen in the preferences.
  globalOptions->ColorTheme = 1;
  openWindow([](FiltrationTaskEditorForm& form) {
    for (const bool advanced : {false, true}) {
      SCOPED_TRACE(advanced ? "advanced panel" : "beginner panel");
      if (advanced) useAdvancedMode(form);
      PercentLabel* gauge = nullptr;
      for (auto* label : form.findChildren<PercentLabel*>(QStringLiteral("qualityLabel")))
        if (label->isVisible()) gauge = label;
      ASSERT_TRUE(gauge);
      const QString text = gauge->text();
      ASSERT_TRUE(text.endsWith(QLatin1Char('%'))) << text.toStdString();
      const int percent = text.chopped(1).toInt();
      ASSERT_GE(percent, 40) << "the bar must lie under the text";
      const GaugeLook look = lookOf(gauge, percent);
      ASSERT_GT(look.textPixels, 5);
      EXPECT_LT(look.textLuma, look.barLuma * 0.5) << "text " << look.textLuma << " on bar " << look.barLuma;
    }
  });
}

}  // namespace
