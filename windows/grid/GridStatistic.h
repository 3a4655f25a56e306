#pragma once
// The document of a grid window: the recorded readings of chosen parameters
// and the values of chosen statistic views over a period, one row per
// recorded time stamp, one column per parameter or view. It follows the
// devices, channels and parameters attached to it (IVisualDelegate), keeps
// its settings in "{GUID}.ini" of the "gridstatistics" folder (a persistent
// window) or per user and root object (a non-persistent one), reads and
// merges the devices' rows, and gives every cell as the grid shows it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/WindowIcons.h"
#include "core/LanguageManager.h"
#include "core/RawIniSection.h"
#include "core/VisualDelegate.h"
#include "windows/WindowKinds.h"
#include "windows/ObjectWindowModel.h"
#include "windows/DeviceRows.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/ReportTarget.h"
#include "windows/RowTable.h"
#include "windows/TextReport.h"
#include "windows/views/StatisticView.h"

namespace mrl {

class IGUIDAble;
class TMemIniFile;
class TParameter;
class TUser;

MRL_RESOURCESTRING(rsGridStatisticCaption, "Таблица");
MRL_RESOURCESTRING(rsGridDataDateTimeHeader, "Дата/время");
MRL_RESOURCESTRING(rsGridInsertDateTimeHeader, "Дата/время записи");
MRL_RESOURCESTRING(rsGridNoData,
                   "База данных программы не содержит измерений за выбранный период!\r\nЕсли вы только подключили "
                   "прибор к компьютеру, загрузите накопленную им статистику в программу, а также проверьте настройки "
                   "записи в БД результата опроса прибора в реальном времени.");
MRL_RESOURCESTRING(rsGridNoDataForPeriod, "нет данных за выбранный период %s - %s");
MRL_RESOURCESTRING(rsGridReportCreatedByUser, "отчёт сформирован пользователем %s %s");
MRL_RESOURCESTRING(rsGridFilteredOut,
                   "Данные за выбранный период существуют, но не были выведены в таблицу из-за выставленных "
                   "настроек!\r\nПроверьте настройки этого окна просмотра статистики в табличном виде.");

class TGridStatisticModel : public TObjectWindowModel {
 public:
  static constexpr double kDataSourceColumnWidth = 22;
  static constexpr double kDesignWidth = 640;
  static constexpr double kDesignHeight = 480;
  static constexpr double kDefaultColumnWidth = 128;

  // One parameter or view column.
  struct TObjectColumn {
    TParameter* Parameter = nullptr;
    TStatisticViewGrid* View = nullptr;
    std::string Header;
    double Width = kDefaultColumnWidth;
    bool Visible = true;
    // The table columns it owns: a parameter's measure (none for a kind
    // without values) and comment, a view's values.
    TRowTable::TColumn* Measure = nullptr;
    TRowTable::TColumn* Comment = nullptr;
    TGUID GUID() const;
  };

  // The check marks and buttons of the window, as saved.
  struct TSettings {
    bool AutoUpdateMode = false;
    bool ShowDataSource = false;
    bool HighlightThresholds = false;
    bool ShowErrorWarningString = false;
    bool RelativeDateTime = false;
    bool RealTimeData = true;
    bool AutomaticStatisticData = true;
    bool ManualStatisticData = true;
    bool Ascending = false;
    bool Descending = true;
    bool AutoResizeColumns = true;
  };

  enum class THint : uint8_t { None, NoData, FilteredOut };

  explicit TGridStatisticModel(bool aPersistent);
  // A non-persistent window for one device, channel or parameter; the caller
  // attaches it, captions it and loads the user's file.
  explicit TGridStatisticModel(IGUIDAble* aRootObject);
  ~TGridStatisticModel() override;

  // The window base.
  int GetFrameIconImageIndex() const override { return kGridWindowIcon; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
  TJournalFrameKind JournalFrameKind() const override { return TJournalFrameKind::GridStatistic; }
  void SaveAttachableFrameIfPersistent() override {
    if (FPersistent) SaveGridStatistic();
  }
  void SaveSettings() override { SaveGridStatistic(); }
  std::string ConfigDirectory() const override { return GridConfigDirectory(); }
  static std::string GridConfigDirectory();

  // Files.
  // Writes ConfigFile (persistent) or the current user's file (nothing
  // without one).
  void SaveGridStatistic();
  void SaveGridStatistic(TMemIniFile& aMemIniFile) const;
  void LoadGridStatistic(const std::string& aFile);
  void LoadGridStatistic(const TMemIniFile& aMemIniFile);

  // Objects.
  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override;
  TObjectColumn& AddParameterColumn(TParameter* aParameter);
  TObjectColumn& AddStatisticViewColumn(TStatisticViewGrid* aView);
  void RemoveParameterColumn(TParameter* aParameter);
  void RemoveStatisticViewColumn(TStatisticViewGrid* aView);
  std::vector<TParameter*> AttachedParameters() const override;
  TObjectColumn* FindColumn(const void* aObject) const;
  // The object columns in the order of their objects (parameters or
  // views); columns not named keep their order after them.
  void OrderColumns(const std::vector<const void*>& aObjects);
  std::size_t ColumnCount() const { return FColumns.size(); }
  TObjectColumn& Column(std::size_t i) const { return *FColumns[i]; }
  // The window's views (it owns them); a view gets a column by
  // AddStatisticViewColumn.
  TStatisticViewGrid* AddStatisticView(std::unique_ptr<TStatisticViewGrid> aView);
  const std::vector<std::unique_ptr<TStatisticViewGrid>>& StatisticViews() const { return FStatisticViews; }
  TStatisticViewGrid* FindStatisticView(const TGUID& aGUID) const;

  // Settings.
  TSettings Settings;
  std::string Comment;
  int64_t AutoupdateSlidingFrame = 21600000;
  // The period, Unix ms (local dates and times turned into UTC).
  int64_t PeriodStart = 0;
  int64_t PeriodEnd = 0;
  double DataDateTimeColumnWidth = kDefaultColumnWidth;
  double InsertDateTimeColumnWidth = kDefaultColumnWidth;
  bool InsertDateTimeColumnVisible = false;
  // The width the grid had at the last resize.
  double GridWidth = kDesignWidth;

  // Data.
  const TRowTable& Table() const { return FTable; }
  bool TableOpen() const { return FOpen; }
  int64_t StartDateTime() const { return FStartDateTime; }
  // Reads the period into the table, then ShowTable.
  void UpdateTable();
  // Filter, views, order, row count, hint; nothing while the table is closed.
  void ShowTable();
  void UpdateStatisticViews();
  // Automatic update mode was switched: the rows go (the next readings fill
  // the table again), the views are prepared anew, no hint.
  void ResetTable();
  // The live update of one parameter in automatic update mode.
  void AppendParameterValue(TParameter* aParameter);
  THint Hint() const { return FHint; }
  // Called after the shown rows or the columns changed outside a command of
  // the window (a reading, an object attached or taken away).
  std::function<void()> OnChanged;
  std::size_t RowCount() const { return FRowCount; }
  // The table row of a display row.
  std::size_t TableRow(std::size_t aRow) const { return FRows[aRow]; }
  // Cells of display rows: the source's icon (7, 6, 17, or -1), the time
  // texts, an object column's text.
  int DataSourceImageIndex(std::size_t aRow) const;
  std::string DataDateTimeText(std::size_t aRow) const;
  std::string InsertDateTimeText(std::size_t aRow) const;
  std::string CellText(std::size_t aRow, std::size_t aColumn) const;
  // Exports of the shown table (windows/grid/GridExports.cpp). aUser is the
  // user named under the caption, or null for none.
  std::string ReportDescription(const TUser* aUser) const;
  // Fixed-width UTF-8 text with a byte-order mark, right-aligned columns.
  std::string SaveGridTXT(const TUser* aUser) const;
  // UTF-16LE with a byte-order mark, a tab after every value.
  std::string SaveGridCSV(const TUser* aUser) const;
  // A PDF document: the caption and description, the logo, then the table in
  // mono type, left-aligned, its header repeated on every page; pages are
  // widened to the table. Throws ELibHaru (also for a missing font file).
  std::string SaveGridPDF(const TUser* aUser) const;
  // The same into a file (replaced whole).
  void SaveGridTXT(const std::string& aFile, const TUser* aUser) const;
  void SaveGridCSV(const std::string& aFile, const TUser* aUser) const;
  void SaveGridPDF(const std::string& aFile, const TUser* aUser) const;
  // The table as the web page's "<table id=\"grid\">", one line per string.
  void ExportGridHTMForWebInterface(std::vector<std::string>& aLines) const;

  // A window with this one's settings, objects and period but no rows, that
  // follows no object: made on the main thread, then read and written on a
  // worker, where it is freed.
  std::unique_ptr<TGridStatisticModel> ExportCopy() const;
  // On an export copy: the same bytes as SaveGridTXT, SaveGridCSV and the
  // lines of ExportGridHTMForWebInterface (each followed by CR LF) after
  // the whole period is read, written to aSink while the period is read a
  // slice of time at a time, so only one slice of rows is held. The TXT
  // reads the period twice (its column widths come first), the CSV and the
  // page read it once and a little more.
  void WriteGridTXT(const TTextSink& aSink, const TUser* aUser);
  void WriteGridCSV(const TTextSink& aSink, const TUser* aUser);
  void WriteGridHTM(const TTextSink& aSink);
  // The PDF of SaveGridPDF, its rows read twice and never held: only the
  // document's pages are, and a period too long for one is refused before
  // they are made.
  void WriteGridPDF(const TTextSink& aSink, const TUser* aUser);
  // One of the three, to aSink or into aFile (replaced whole).
  void WriteGrid(TReportFormat aFormat, const TTextSink& aSink, const TUser* aUser);
  void WriteGridFile(TReportFormat aFormat, const std::string& aFile, const TUser* aUser);
  // Only the period, as the web page asked it (and the root parameter's
  // column shown): the rows the window holds stay as they are.
  void SetGridPeriodFromWebInterface(int64_t aStart, int64_t aEnd);
  // The period [aStart, aEnd] (Unix ms) and a read; from the web server the
  // root parameter's column is shown first.
  void UpdateGridFromWebInterface(int64_t aStart, int64_t aEnd);
  void UpdateGridFromAutoreport(int64_t aStart, int64_t aEnd);

  // The automatic report: TXT, CSV and PDF of the shown table, no user
  // named.
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return Settings.AutoUpdateMode; }
  // Sets the period only: the rows are read when a format needs them, and
  // the text formats read them a slice at a time, never whole.
  void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override;
  std::vector<TReportFormat> ReportFormats() const override { return WindowKindReportFormats(TWebFrameKind::Grid); }
  std::string ExportReport(TReportFormat aFormat) override;
  void WriteReport(TReportFormat aFormat, const std::function<void(std::string_view)>& aSink) override;
  std::unique_ptr<IReportTarget> ReportCopy() override;
  TAutoreport* Autoreport() override { return &FAutoreport; }

  // Equal widths for the text columns over a grid aWidth wide.
  void GridResize(double aWidth);
  void GridResize() { GridResize(GridWidth); }

 protected:
  TWindowCommands MakeCommands() override;

 private:
  void SaveWindow(TMemIniFile& aMemIniFile) const override { SaveGridStatistic(aMemIniFile); }
  void LoadWindow(const std::string& aFile) override { LoadGridStatistic(aFile); }
  void CloseTable();
  void PrepareStatisticViews();
  void CalculateStatisticViewValue(TStatisticViewGrid& aView, TRowTable::TColumn* aField, std::size_t aRow,
                                   int64_t aTimestamp);
  // The view's value column while it has a grid column; null otherwise.
  TRowTable::TColumn* ViewField(const TStatisticViewGrid& aView) const;
  std::string TimeText(int64_t aTime) const;
  struct TExportTable;
  // The export's headers, their widths and the visible object columns.
  TExportTable ExportHeaders() const;
  // The cells of display row r, its widths taken into the table's.
  std::vector<std::string> ExportRow(TExportTable& aTable, std::size_t aRow) const;
  TExportTable BuildExportTable() const;
  // The first of an export's two reads: the table's headers and widths,
  // the count of its rows and the description that depends on it.
  std::string MeasureExport(TExportTable& aTable, std::size_t& aRows, const TTextSink& aSink, const TUser* aUser);
  std::string HTMRow(const TExportTable& aTable, const std::vector<std::string>& aCells, std::size_t aRow) const;
  std::string ExportHead(const std::string& aDescription, bool aBOM) const;
  // An export copy's period a slice at a time, in display order (or
  // ascending): aSlice sees each slice's rows shown; false stops. The
  // period and the relative times' start are the whole period's throughout.
  void ReadSlices(bool aAscending, const std::function<bool()>& aSlice);
  // The time of the period's first stored row, found slice by slice.
  void PinStartDateTime();
  bool FStartPinned = false;
  void TestMeaningless();
  std::string ParameterHeader(const TParameter& aParameter) const;

  TRowTable FTable;
  // The report's period is set and its rows not read yet.
  bool FReportRowsPending = false;
  TLiveGaps FLiveGaps;
  bool FOpen = false;
  std::vector<std::unique_ptr<TObjectColumn>> FColumns;
  std::vector<std::unique_ptr<TStatisticViewGrid>> FStatisticViews;
  int64_t FStartDateTime = 0;
  TRowView FRows;
  std::size_t FRowCount = 0;
  THint FHint = THint::None;
  bool FMeaninglessRaised = false;
  TAutoreport FAutoreport{*this};
};

// Creates a persistent grid window for each GUID file of the grid folder, in
// the folder's order, through aCreate, and loads it. A file that fails to
// load is passed to aFailed (the window stays, with what it read).
void LoadGridStatisticFrames(const std::function<TGridStatisticModel*()>& aCreate,
                             const std::function<void(const std::string&, const std::exception&)>& aFailed = {});

}  // namespace mrl
