#pragma once
// The document of a summary window: for every time chunk of a period and
// every checked parameter or view, how many readings counted, their maximum,
// minimum and average, and how often and for how long each threshold was
// violated; as text lines with their kinds, exported as TXT, PDF and the web
// page's fragment. It follows the objects attached to it (IVisualDelegate)
// and keeps its settings in "{GUID}.ini" of the "summarystatistics" folder
// (persistent) or per user and root object (non-persistent).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/WindowIcons.h"
#include "core/LanguageManager.h"
#include "core/VisualDelegate.h"
#include "windows/WindowKinds.h"
#include "windows/ObjectWindowModel.h"
#include "windows/DeviceRows.h"
#include "windows/RowTable.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/ReportTarget.h"
#include "windows/views/StatisticView.h"

namespace mrl {

class IGUIDAble;
class TMemIniFile;
class TParameter;
class TUser;

MRL_RESOURCESTRING(rsSummaryCaption, "Сводка");
MRL_RESOURCESTRING(rsSummarySuccessful, "Успешных измерений");
MRL_RESOURCESTRING(rsSummaryMaximum, "Максимум");
MRL_RESOURCESTRING(rsSummaryMinimum, "Минимум");
MRL_RESOURCESTRING(rsSummaryAverage, "Среднее");
MRL_RESOURCESTRING(rsSummaryNoViolations, "не зафиксировано");
MRL_RESOURCESTRING(rsSummaryNoData, "Данные за этот период отсутствуют или не валидны!");
MRL_RESOURCESTRING(rsSummaryDataChunk, "разбивка данных: %s");
MRL_RESOURCESTRING(rsSummaryEntirePeriod, "весь период");
MRL_RESOURCESTRING(rsSummaryReportCreatedByUser, "отчёт сформирован пользователем %s %s");
MRL_RESOURCESTRING(rsSummaryTooManyChunks, "Слишком много блоков сводки (%s): увеличьте разбивку данных");
MRL_RESOURCESTRING(rsSummaryNegativeChunk, "Разбивка данных не может быть отрицательной");

class TSummaryStatisticModel : public TObjectWindowModel {
 public:
  static constexpr double kDesignWidth = 640;
  static constexpr double kDesignHeight = 480;
  // A summary never has more blocks per object than this: a tiny chunk over
  // a long period is refused instead of filling memory for minutes.
  static constexpr int64_t kMaxChunks = 100000;

  enum class TLineKind : uint8_t {
    None, Header, Range, Chunk, User, Comment, ChunkHeader, ChunkRange, ChunkSeparator, ChunkData
  };
  // "header", "range", ... ("" for none): the HTML classes.
  static const char* LineKindWord(TLineKind aKind);
  struct TLine {
    std::string Text;
    TLineKind Kind = TLineKind::None;
    friend bool operator==(const TLine&, const TLine&) = default;
  };
  using TBlock = std::vector<TLine>;

  // One object of the list.
  struct TEntry {
    TParameter* Parameter = nullptr;
    TStatisticViewSummary* View = nullptr;
    std::string Text;
    bool Checked = true;
    TRowTable::TColumn* Column = nullptr;
    const void* Object() const;
  };

  struct TSummaryReport {
    const void* Source = nullptr;
    std::vector<TBlock> Summaries;
  };

  struct TSettings {
    bool AutoUpdateMode = false;
    bool Maximum = true;
    bool Minimum = true;
    bool Average = true;
    bool LowSignificanceThresholds = true;
    bool MediumSignificanceThresholds = true;
    bool HighSignificanceThresholds = true;
    bool RelativeDateTime = false;
    bool RealTimeData = true;
    bool AutomaticStatisticData = true;
    bool ManualStatisticData = true;
    bool Ascending = true;
    bool Descending = false;
  };

  explicit TSummaryStatisticModel(bool aPersistent);
  // A non-persistent window for one device, channel or parameter; the caller
  // attaches it, captions it and loads the user's file.
  explicit TSummaryStatisticModel(IGUIDAble* aRootObject);
  ~TSummaryStatisticModel() override;


  // The window base.
  int GetFrameIconImageIndex() const override { return kSummaryWindowIcon; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteSummaries; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditSummaries; }
  TJournalFrameKind JournalFrameKind() const override { return TJournalFrameKind::SummaryStatistic; }
  void SaveAttachableFrameIfPersistent() override {
    if (FPersistent) SaveSummaryStatistic();
  }
  void SaveSettings() override { SaveSummaryStatistic(); }
  std::string ConfigDirectory() const override { return SummaryConfigDirectory(); }
  static std::string SummaryConfigDirectory();

  // Files.
  void SaveSummaryStatistic();
  void SaveSummaryStatistic(TMemIniFile& aMemIniFile) const;
  void LoadSummaryStatistic(const std::string& aFile);
  void LoadSummaryStatistic(const TMemIniFile& aMemIniFile);

  // Objects.
  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override;
  TEntry& AddParameterEntry(TParameter* aParameter);
  TEntry& AddStatisticViewEntry(TStatisticViewSummary* aView);
  void RemoveParameterEntry(TParameter* aParameter);
  void RemoveStatisticViewEntry(TStatisticViewSummary* aView);
  std::vector<TParameter*> AttachedParameters() const override;
  std::vector<TParameter*> AttachedActiveParameters() const;
  TEntry* FindEntry(const void* aObject) const;
  // The entries in the order of their objects (parameters or views);
  // entries not named keep their order after them.
  void OrderEntries(const std::vector<const void*>& aObjects);
  std::size_t EntryCount() const { return FEntries.size(); }
  TEntry& Entry(std::size_t i) const { return *FEntries[i]; }
  TStatisticViewSummary* AddStatisticView(std::unique_ptr<TStatisticViewSummary> aView);
  const std::vector<std::unique_ptr<TStatisticViewSummary>>& StatisticViews() const { return FStatisticViews; }
  TStatisticViewSummary* FindStatisticView(const TGUID& aGUID) const;

  // Settings.
  TSettings Settings;
  std::string Comment;
  // The period the next read takes, Unix ms (whole seconds are read).
  int64_t PeriodStart = 0;
  int64_t PeriodEnd = 0;
  // The block length in ms; 0 is the whole period in one block. Never
  // negative (SetTimeChunk refuses, a file's negative value reads as 0).
  int64_t TimeChunk() const { return FTimeChunk; }
  void SetTimeChunk(int64_t aTimeChunk);
  int64_t AutoupdateSlidingFrame = 86400000;

  // Data.
  const TRowTable& Table() const { return FTable; }
  int64_t StartDataTimestamp() const { return FStartDataTimestamp; }
  int64_t EndDataTimestamp() const { return FEndDataTimestamp; }
  // Reads the period into the table.
  void UpdateMemoryTable();
  // Rebuilds the reports from the table; throws std::length_error when the
  // period would make more than kMaxChunks blocks.
  void SummarizeMemoryTable();
  // Rebuilds the text lines from the comment and the reports.
  void ShowSummary();
  // The live reading of one parameter in automatic update mode.
  void AppendParameterValue(TParameter* aParameter);
  const std::vector<TSummaryReport>& Summary() const { return FSummary; }
  const std::vector<TLine>& Lines() const { return FLines; }
  // Automatic update mode was switched on or off: the rows and the text go,
  // the views are prepared anew and the period starts now.
  void ResetSummary();
  // Called after the text or the entries changed outside a command of the
  // window (a reading, an object attached or taken away).
  std::function<void()> OnChanged;

  // Exports; aUser is named in the header, or none.
  std::vector<TLine> ReportHeader(const TUser* aUser) const;
  std::string SaveSummaryTXT(const TUser* aUser) const;
  std::string SaveSummaryPDF(const TUser* aUser) const;
  void SaveSummaryTXT(const std::string& aFile, const TUser* aUser) const;
  void SaveSummaryPDF(const std::string& aFile, const TUser* aUser) const;
  void ExportSummaryHTMForWebInterface(std::vector<std::string>& aLines) const;
  void UpdateSummaryFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aTimeChunk);
  // Only the period and chunk the web page asked (and the root parameter
  // checked): the window's rows stay as they are. Throws as the summary
  // would: std::invalid_argument for a negative chunk, std::length_error for
  // too many blocks.
  void SetSummaryPeriodFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aTimeChunk);
  // A window with this one's settings, objects, period and chunk but no
  // rows, that follows no object: made on the main thread, read (Summarize),
  // exported and freed on a worker.
  std::unique_ptr<TSummaryStatisticModel> ExportCopy() const;
  void Summarize();
  void UpdateSummaryFromAutoreport(int64_t aStart, int64_t aEnd);

  // The automatic report: TXT and PDF.
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return Settings.AutoUpdateMode; }
  void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override { UpdateSummaryFromAutoreport(aStart, aEnd); }
  std::vector<TReportFormat> ReportFormats() const override { return WindowKindReportFormats(TWebFrameKind::Summary); }
  std::string ExportReport(TReportFormat aFormat) override;
  std::unique_ptr<IReportTarget> ReportCopy() override;
  TAutoreport* Autoreport() override { return &FAutoreport; }

 protected:
  TWindowCommands MakeCommands() override;

 private:
  void SaveWindow(TMemIniFile& aMemIniFile) const override { SaveSummaryStatistic(aMemIniFile); }
  void LoadWindow(const std::string& aFile) override { LoadSummaryStatistic(aFile); }
  struct TBlockTexts;
  TBlock ParameterBlock(const TEntry& aEntry, std::size_t aFrom, std::size_t aTo, const std::string& aRange,
                        const TBlockTexts& aTexts) const;
  TBlock ViewBlock(const TEntry& aEntry, std::size_t aFrom, std::size_t aTo, const std::string& aRange,
                   const TBlockTexts& aTexts);
  std::string RangeText(int64_t aStart, int64_t aLength) const;
  static uint64_t BlockCount(int64_t aStart, int64_t aEnd, int64_t aLength);
  bool Allowed(std::size_t aRow) const;
  void PrepareStatisticViews();
  void TestMeaningless();
  std::string ParameterText(const TParameter& aParameter) const;

  TRowTable FTable;
  TLiveGaps FLiveGaps;
  std::vector<std::unique_ptr<TEntry>> FEntries;
  std::vector<std::unique_ptr<TStatisticViewSummary>> FStatisticViews;
  int64_t FStartDataTimestamp = 0;
  int64_t FEndDataTimestamp = 0;
  int64_t FTimeChunk = 86400000;
  bool FMemoryTableUpdateRequired = true;
  std::vector<TSummaryReport> FSummary;
  std::vector<TLine> FLines;
  bool FMeaninglessRaised = false;
  TAutoreport FAutoreport{*this};
};

// "hh:mm:ss" of whole seconds, hours not limited to 24.
std::string SummaryDurationText(int64_t aMs);

// Creates a persistent summary window for each GUID file of its folder, in
// the folder's order, through aCreate, and loads it.
void LoadSummaryStatisticFrames(const std::function<TSummaryStatisticModel*()>& aCreate,
                                const std::function<void(const std::string&, const std::exception&)>& aFailed = {});

}  // namespace mrl
