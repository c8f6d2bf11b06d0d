#pragma once
// The profile page's side panel in the advanced editor mode: the simple
// panel with its quality row moved into the lower part, which adds the
// profile's statistics and the fine-tuning equalizer. The equalizer draws
// the profile's 3 x 9 fine-tune levels as (value - 1) x 100 per cent and
// writes every edit into the task's level records at once; a drag is
// announced once, on release. Interface thread only.
#include <QSignalMapper>

#include "ui/pages/profile/profile_page_simple_side_panel.h"

struct NoiseLevelRecord;
class ProfilePageAdvancedSidePanelLowerPart;
class QToolButton;

class ProfilePageAdvancedSidePanel : public ProfilePageSimpleSidePanel {
  Q_OBJECT

 public:
  explicit ProfilePageAdvancedSidePanel(QWidget* parent);

  void connectFormSignals() override;
  void setModeCommentVisible(bool visible) override;

  ProfilePageAdvancedSidePanelLowerPart* lowerPart = nullptr;
  QSignalMapper seriesMapper;
  QToolButton* channelButtons[4] = {};

 public Q_SLOTS:
  void onSrcImageChanged() override;
  void onProfileChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged,
                        Bool deviceNameModeChanged) override;
  void onStylistStyleChanged() override;

 protected Q_SLOTS:
  void updateControlsState() override;
  void onEqMeasurementsChanged();

 private Q_SLOTS:
  void setEqPrimarySeries(int seriesIndex);
  void onEqValueChanged(int seriesIndex, int index, double oldValue, double newValue, bool changeInProgress);

 private:
  void applyEqualizerAppearance();
  void setLevelMark(int channel, int level, const NoiseLevelRecord& record);
  void updateNoiseLevels();
  // The mark size of a band: larger on the primary series and at the
  // page's current level of the channel.
  int markSize(int channel, int level) const;
  bool greyFrame() const;
  void showFineTuning();
};
