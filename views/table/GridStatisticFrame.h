#pragma once
// The grid window on the desktop: a table view that stores no cells (each is
// asked of the document when painted), the toolbar and menus of the window's
// commands, and the hint over an empty grid.
#include <QAbstractTableModel>

#include <memory>

#include "views/WindowView.h"
#include "windows/grid/GridStatistic.h"

class QLabel;
class QMenu;
class QTableView;
class QToolButton;

namespace mrl {

class IGUIDAble;

// The table the view shows: the data-source glyph, the two times, then one
// column per object column of the document.
class TGridTableModel : public QAbstractTableModel {
 public:
  static constexpr int kFixedColumns = 3;
  explicit TGridTableModel(const TGridStatisticModel& aGrid, QObject* aParent = nullptr)
      : QAbstractTableModel(aParent), FGrid(aGrid) {}
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override;
  void Reset();

 private:
  const TGridStatisticModel& FGrid;
};

class TGridStatisticFrame : public TWindowView {
 public:
  explicit TGridStatisticFrame(bool aPersistent, QWidget* aParent = nullptr);
  // A temporary window for one device, channel or parameter (the caller
  // attaches it and loads the user's file).
  explicit TGridStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent = nullptr);
  // A view over a document someone else holds; aRelease frees it when the
  // view goes.
  TGridStatisticFrame(TGridStatisticModel& aModel, TRelease aRelease, QWidget* aParent = nullptr);
  ~TGridStatisticFrame() override;

  TGridStatisticModel& Model() const { return static_cast<TGridStatisticModel&>(FrameModel()); }
  void ShowModel() override;
  void UpdateControls() override;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  // The controls, found by tests through their object names.
  QToolButton *UpdateSpeedButton = nullptr, *AutoUpdateModeSpeedButton = nullptr, *AddColumnSpeedButton = nullptr,
              *RemoveColumnSpeedButton = nullptr, *VisibilitySpeedButton = nullptr, *OrderSpeedButton = nullptr,
              *StatisticViewsSettingsSpeedButton = nullptr, *SettingsSpeedButton = nullptr,
              *SaveGridSpeedButton = nullptr, *AutoreportSpeedButton = nullptr;
  std::unique_ptr<TPeriodEdits> Period;
  QTableView* Grid = nullptr;
  QLabel* HintLabel = nullptr;
  QMenu *AddColumnPopupMenu = nullptr, *RemoveColumnPopupMenu = nullptr, *ColumnVisibilityPopupMenu = nullptr,
        *StatisticViewsSettingsPopupMenu = nullptr, *SaveGridPopupMenu = nullptr, *SettingsPopupMenu = nullptr;
  QAction *ShowDataSourceMenuItem = nullptr, *ShowErrorWarningStringMenuItem = nullptr,
          *HighlightThresholdsMenuItem = nullptr, *ColumnsVisibilityMenuItem = nullptr,
          *RelativeDateTimeMenuItem = nullptr, *RealTimeDataMenuItem = nullptr,
          *AutomaticStatisticDataMenuItem = nullptr, *ManualStatisticDataMenuItem = nullptr,
          *AscendingMenuItem = nullptr, *DescendingMenuItem = nullptr, *AutoupdateSlidingFrameMenuItem = nullptr,
          *CommentMenuItem = nullptr, *AutoResizeColumnsMenuItem = nullptr;
  TGridTableModel* TableModel = nullptr;

  TGridStatisticFrame(TModelHolder aModel, QWidget* aParent);
  void BuildUI();
  void RebuildObjectMenus();
  void ShowChecks() override;
  void PopupMenuButtonClick(QToolButton* aButton);
  void SettingsPopupMenuPopup();
  void ApplyColumns();
  void SetUpdateGlowFromButton();
  void ResizeAndRefresh();
  QPoint FVisibilityPoint;
  bool FApplying = false;
};

}  // namespace mrl
