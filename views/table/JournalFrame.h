#pragma once
// The journal window on the desktop: a table over the entries its document
// read (cells asked when painted), the period, the settings, filter and save
// menus, and the text of an entry in a viewer on a double click.
#include <QAbstractTableModel>

#include <memory>

#include "views/WindowView.h"
#include "windows/journal/JournalFrameModel.h"

class QMenu;
class QTableView;
class QToolButton;

namespace mrl {

class TJournalTableModel : public QAbstractTableModel {
 public:
  enum TColumn { SeverityGlyphColumn, DateTimeStringColumn, SourceStringColumn, UserStringColumn, TextStringColumn };
  explicit TJournalTableModel(const TJournalFrameModel& aJournal, QObject* aParent = nullptr)
      : QAbstractTableModel(aParent), FJournal(aJournal) {}
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override;
  void Reset();

 private:
  const TJournalFrameModel& FJournal;
};

class TJournalFrame : public TWindowView {
 public:
  explicit TJournalFrame(bool aPersistent, QWidget* aParent = nullptr);
  TJournalFrame(TJournalFrameModel& aModel, TRelease aRelease, QWidget* aParent = nullptr);
  ~TJournalFrame() override;

  TJournalFrameModel& Model() const { return static_cast<TJournalFrameModel&>(FrameModel()); }
  void ShowModel() override;

  // Shows the text of the event double-clicked.
  void GridDblClick(const QModelIndex& aIndex);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  // The controls, found by tests through their object names.
  QToolButton *UpdateSpeedButton = nullptr, *SettingsSpeedButton = nullptr, *FilterSpeedButton = nullptr,
              *SaveJournalSpeedButton = nullptr, *AutoreportSpeedButton = nullptr;
  std::unique_ptr<TPeriodEdits> Period;
  QTableView* Grid = nullptr;
  TJournalTableModel* TableModel = nullptr;
  QMenu *SettingsPopupMenu = nullptr, *SaveJournalPopupMenu = nullptr, *FilterPopupMenu = nullptr;
  QAction *InfoSeverityMenuItem = nullptr, *WarningSeverityMenuItem = nullptr, *ErrorSeverityMenuItem = nullptr,
          *AscendingMenuItem = nullptr, *DescendingMenuItem = nullptr, *AutoResizeColumnsMenuItem = nullptr,
          *FilterSourceMenuItem = nullptr, *FilterUserMenuItem = nullptr, *FilterTextMenuItem = nullptr;

  TJournalFrame(TModelHolder aModel, QWidget* aParent);
  void BuildUI();
  void ShowChecks() override;
  void PopupMenuButtonClick(QToolButton* aButton);
  void FilterPopupMenuPopup();
  void ApplyColumns();
  void ResizeAndRefresh();
  bool FApplying = false;
};

}  // namespace mrl
