#pragma once
// The summary window on the desktop: the checked list of its objects beside
// the read-only text of the summary, the toolbar with the chunk button, and
// the menus of the window's commands.
#include <memory>

#include "views/WindowView.h"
#include "windows/summary/SummaryStatistic.h"

class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace mrl {

class IGUIDAble;

class TSummaryStatisticFrame : public TWindowView {
 public:
  explicit TSummaryStatisticFrame(bool aPersistent, QWidget* aParent = nullptr);
  explicit TSummaryStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent = nullptr);
  // A view over a document someone else holds; aRelease frees it when the
  // view goes.
  TSummaryStatisticFrame(TSummaryStatisticModel& aModel, TRelease aRelease, QWidget* aParent = nullptr);
  ~TSummaryStatisticFrame() override;

  TSummaryStatisticModel& Model() const { return static_cast<TSummaryStatisticModel&>(FrameModel()); }
  void ShowModel() override;
  void UpdateControls() override;


 private:
  // The controls, found by tests through their object names.
  QToolButton *UpdateSpeedButton = nullptr, *AutoUpdateModeSpeedButton = nullptr,
              *AddListBoxItemSpeedButton = nullptr, *RemoveListBoxItemSpeedButton = nullptr,
              *OrderSpeedButton = nullptr, *StatisticViewsSettingsSpeedButton = nullptr,
              *SettingsSpeedButton = nullptr, *SaveSummarySpeedButton = nullptr, *AutoreportSpeedButton = nullptr;
  QPushButton* TimeChunkButton = nullptr;
  std::unique_ptr<TPeriodEdits> Period;
  QSplitter* Splitter = nullptr;
  QListWidget* ListBox = nullptr;
  QPlainTextEdit* Memo = nullptr;
  QMenu *AddPopupMenu = nullptr, *RemovePopupMenu = nullptr, *StatisticViewsSettingsPopupMenu = nullptr,
        *SettingsPopupMenu = nullptr, *SaveSummaryPopupMenu = nullptr;
  QAction *SummaryFactorMaximumMenuItem = nullptr, *SummaryFactorMinimumMenuItem = nullptr,
          *SummaryFactorAverageMenuItem = nullptr, *SummaryFactorLowSignificanceThresholdsMenuItem = nullptr,
          *SummaryFactorMediumSignificanceThresholdsMenuItem = nullptr,
          *SummaryFactorHighSignificanceThresholdsMenuItem = nullptr, *RelativeDateTimeMenuItem = nullptr,
          *RealTimeDataMenuItem = nullptr, *AutomaticStatisticDataMenuItem = nullptr,
          *ManualStatisticDataMenuItem = nullptr, *AscendingMenuItem = nullptr, *DescendingMenuItem = nullptr,
          *AutoupdateSlidingFrameMenuItem = nullptr, *CommentMenuItem = nullptr;

  TSummaryStatisticFrame(TModelHolder aModel, QWidget* aParent);
  void BuildUI();
  void RebuildObjectMenus();
  void ShowList();
  void ShowText();
  void ShowChecks() override;
  void ShowChunk();
  void SetUpdateGlowFromButton();
  void PopupMenuButtonClick(QToolButton* aButton);
  void SettingsPopupMenuPopup();
  // A check mark of the object list changed.
  void ListBoxItemChanged(QListWidgetItem* aItem);
  bool FShowingList = false;
};

}  // namespace mrl
