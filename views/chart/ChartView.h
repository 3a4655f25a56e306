#pragma once
// The chart window's face: its tool bar (plotting, auto-update, the period,
// lines, colours, order, views, settings, save, automatic report), its
// popup menus, and the chart widget. Each button and item runs the
// document's command of its name, which asks the right first, then its
// dialog, then saves the settings file and journals; a failure is shown and
// the window keeps its state.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/SmallDialogs.h"
#include "windows/WindowCommands.h"
#include "windows/chart/ChartStatistic.h"

class QAction;
class QDateEdit;
class QKeyEvent;
class QMenu;
class QTimeEdit;
class QToolButton;

namespace mrl {

class TChartWidget;
class TAutoreport;
class TChartLine;
class TChartStatisticModel;
class TParameter;
class TStatisticView;
class TStatisticViewChart;

// The dialogs the window asks; the real ones by default, replaced by tests.
struct TChartViewDialogs {
  std::function<bool(const std::string& aText, uint32_t& aColor)> PickColor;
  std::function<bool(int& aWidth, int& aHeight)> EditChartSize;
  std::function<bool(double& aMinimum, double& aMaximum, int aDecimals)> EditYAxisBoundaries;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan)> InputTimeSpan;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aText)> InputText;
  std::function<bool(const std::string& aCaption, std::vector<TOrderedItem>& aList)> OrderItems;
  std::function<bool(const std::string& aPrompt)> ConfirmDeletion;
  std::function<std::string(const std::string& aTitle, const std::string& aFilter, const std::string& aFolder)>
      SaveDialog;
  std::function<bool(TAutoreport& aAutoreport)> EditAutoreport;
  std::function<std::unique_ptr<TStatisticView>(const std::vector<TParameter*>& aParameters)> AddStatisticView;
  std::function<bool(TStatisticView& aView, const std::vector<TParameter*>& aParameters)> EditStatisticView;
  static TChartViewDialogs Standard(QWidget* aParent);
};

class TChartView : public QWidget {
 public:
  explicit TChartView(TChartStatisticModel& aChart, QWidget* aParent = nullptr);
  ~TChartView() override;

  TChartStatisticModel& Chart() const { return FChart; }
  TChartViewDialogs Dialogs;

  // The application's idle pass: the controls follow the auto-update mode.
  void OnIdle();
  // The window's key handler: the space key fixes or frees the marker.
  // True when the key was used.
  bool FrameKeyDown(int aKey, const QString& aText);
  // The period editors into the document and back (local dates and times).
  void ReadPeriod();
  void WritePeriod();
  // After the document changed from outside (loaded, attached, plotted).
  void Refresh();

  bool UpdateGlowing() const { return FUpdateGlow; }
  bool AddSeriesGlowing() const { return FAddGlow; }

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  // Handlers, one per control (the buttons and items call them).
  void UpdateSpeedButtonClick();
  void AutoUpdateModeSpeedButtonClick();
  void DataBackwardSpeedButtonClick();
  void DataForwardSpeedButtonClick();
  void PopupMenuButtonClick(QToolButton* aSender);
  void OrderSpeedButtonClick();
  void AutoreportSpeedButtonClick();
  void ChartClickLegend(TChartLine& aLine, bool aVisible);

  // The controls, found by tests through their object names.
  QToolButton *UpdateSpeedButton = nullptr, *AutoUpdateModeSpeedButton = nullptr, *DataBackwardSpeedButton = nullptr,
      *DataForwardSpeedButton = nullptr;
  QTimeEdit *StartTimeTimeEdit = nullptr, *EndTimeTimeEdit = nullptr;
  QDateEdit *StartDateDateEdit = nullptr, *EndDateDateEdit = nullptr;
  QToolButton *AddSeriesSpeedButton = nullptr, *RemoveSeriesSpeedButton = nullptr, *ColorsSpeedButton = nullptr,
      *OrderSpeedButton = nullptr, *StatisticViewsSettingsSpeedButton = nullptr, *SettingsSpeedButton = nullptr,
      *SaveChartSpeedButton = nullptr, *AutoreportSpeedButton = nullptr;
  QMenu *AddSeriesPopupMenu = nullptr, *RemoveSeriesPopupMenu = nullptr, *SeriesColorPopupMenu = nullptr,
      *StatisticViewsSettingsPopupMenu = nullptr, *SaveChartPopupMenu = nullptr, *SettingsPopupMenu = nullptr;
  QAction *ParameterMenuItem = nullptr, *StatisticViewMenuItem = nullptr;
  QAction *ShowThresholdsMenuItem = nullptr, *ShowMinMaxMenuItem = nullptr, *ShowLabelsMenuItem = nullptr,
      *SkipNullsMenuItem = nullptr, *DataTypeMenuItem = nullptr, *RealTimeDataMenuItem = nullptr,
      *AutomaticStatisticDataMenuItem = nullptr, *ManualStatisticDataMenuItem = nullptr, *YBoundariesMenuItem = nullptr,
      *YBoundariesAutomaticMenuItem = nullptr, *YBoundariesManualMenuItem = nullptr,
      *RelativeDateTimeMenuItem = nullptr, *VerticalLineMenuItem = nullptr, *AutoupdateSlidingFrameMenuItem = nullptr,
      *DataFrameMenuItem = nullptr, *CommentMenuItem = nullptr;
  QAction *SaveChartJpgMenuItem = nullptr, *SaveChartPngMenuItem = nullptr, *SaveChartPdfMenuItem = nullptr,
      *WidthHeightMenuItem = nullptr;

  void BuildToolBar();
  void BuildMenus();
  void SettingsPopupMenuPopup();
  void SaveChartPopupMenuPopup();
  void FillLineMenus();
  void SyncMenuChecks();
  void SettingsItem(QAction* aItem, const std::function<void(bool)>& aCommand);
  void SaveChartItem(const std::string& aFilter);
  void WidthHeightMenuItemClick();
  void YBoundariesManualMenuItemClick();
  void ParameterMenuItemClick();
  void StatisticViewMenuItemClick();
  void SetUpdateGlow(bool aOn);
  // The window's command of aName, its dialogs answered by Dialogs; false
  // when the user cancelled.
  bool RunCommand(const char* aName, const void* aObject = nullptr);
  TWindowDialogs CommandDialogs() const;
  // The period the editors show.
  TChartPeriod EditedPeriod() const;
  void SetAddGlow(bool aOn);
  void Repaint();

  TChartStatisticModel& FChart;
  TChartWidget* FChartWidget = nullptr;
  bool FUpdateGlow = false;
  bool FAddGlow = false;
};

}  // namespace mrl
