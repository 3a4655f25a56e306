// The grid's exports: every cell comes from the same texts the grid shows.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/WorkCancel.h"
#include "windows/grid/GridStatistic.h"
#include "core/IniFiles.h"
#include "windows/pdf/PDFDocument.h"
#include "windows/TextReport.h"

namespace mrl {

namespace {

// Turns the grid's rows into text, tab-separated, PDF and HTML output. The Save methods build a
// whole table from the rows already loaded, while the Write methods reread the period in slices
// through ReadSlices and pass their output to a sink. Both ways take their columns from
// ExportHeaders and their cells from ExportRow. Text and PDF need the column widths before the
// first row, so their Write methods read the period twice. ReadSlices moves the model's period
// while it runs and leaves the table closed, so a caller that needs rows afterwards must load them
// again.
const TEnglishTwins kTwins{
    {&rsGridNoDataForPeriod, "no data for the selected period %s - %s"},
    {&rsGridReportCreatedByUser, "report created by user %s %s"},
};

// Right-aligns a text by its length in UTF-16 units, not bytes, so a Cyrillic letter counts as
// one. "RT" at width 5 gets three spaces in front; a text at or over the width comes back
// unchanged, which also keeps the unsigned subtraction from wrapping.
std::string PadLeft(const std::string& aText, std::size_t aWidth) {
  const std::size_t length = UTF16Length(aText);
  return length < aWidth ? std::string(aWidth - length, ' ') + aText : aText;
}

// Gives the code written where no image can be shown. An unknown index gives an empty text, so the
// row still has its first cell and the later ones stay under their headers.
const char* SourceCode(int aImageIndex) {
  switch (aImageIndex) {
    case 7: return "RT";
    case 6: return "AS";
    case 17: return "MS";
    default: return "";
  }
}

}  // namespace

// Headers, Widths and every row keep one order: the source if shown, the data time, the insertion
// time if shown, then the object columns. Objects holds indexes into FColumns, so with the middle
// one of three columns hidden it is {0, 2}.
struct TGridStatisticModel::TExportTable : TTextTable {
  bool DataSource = false;  // the first column is the data source's
  std::vector<std::size_t> Objects;  // the visible object columns
};

// Makes a table without rows, which the slice writers use as it is and BuildExportTable fills.
TGridStatisticModel::TExportTable TGridStatisticModel::ExportHeaders() const {
  TExportTable table;
  table.DataSource = Settings.ShowDataSource;
  // The source column has no title, but an empty header keeps its place so that headers and cells
  // line up.
  if (table.DataSource) table.Headers.emplace_back();
  table.Headers.push_back(LoadResString(rsGridDataDateTimeHeader));
  if (InsertDateTimeColumnVisible) table.Headers.push_back(LoadResString(rsGridInsertDateTimeHeader));
  for (std::size_t c = 0; c < FColumns.size(); ++c)
    if (FColumns[c]->Visible) {
      table.Objects.push_back(c);
      table.Headers.push_back(FColumns[c]->Header);
    }
  // Each width starts as the length of its header, giving ExportRow one entry per column to widen.
  for (const std::string& h : table.Headers) table.Widths.push_back(UTF16Length(h));
  return table;
}

// Builds the cells of one loaded row and widens the table's columns to fit them. The table must
// come from ExportHeaders under the same column settings, because cell i updates Widths[i] with no
// bounds check.
std::vector<std::string> TGridStatisticModel::ExportRow(TExportTable& aTable, std::size_t aRow) const {
  // A worker's export of millions of rows ends as soon as it is cancelled.
  ThrowIfWorkCancelled();
  std::vector<std::string> row;
  row.reserve(aTable.Headers.size());
  if (aTable.DataSource) row.emplace_back(SourceCode(DataSourceImageIndex(aRow)));
  row.push_back(DataDateTimeText(aRow));
  if (InsertDateTimeColumnVisible) row.push_back(InsertDateTimeText(aRow));
  for (std::size_t c : aTable.Objects) row.push_back(CellText(aRow, c));
  for (std::size_t i = 0; i < row.size(); ++i) aTable.Widths[i] = std::max(aTable.Widths[i], UTF16Length(row[i]));
  return row;
}

TGridStatisticModel::TExportTable TGridStatisticModel::BuildExportTable() const {
  TExportTable table = ExportHeaders();
  table.Rows.reserve(FRowCount);
  for (std::size_t r = 0; r < FRowCount; ++r) table.Rows.push_back(ExportRow(table, r));
  // The margin is added once all rows are measured. A column whose longest text has 16 units
  // becomes 21 wide, so even that text has five spaces before it.
  for (std::size_t& w : table.Widths) w += 5;
  return table;
}

std::string TGridStatisticModel::ReportDescription(const TUser* aUser) const {
  const std::string start = UnixMsToLocalText(PeriodStart);
  const std::string end = UnixMsToLocalText(PeriodEnd);
  // The plain period is written only for an open table with rows. The slice writers have no open
  // table at this point, so they set both fields just for this call.
  std::string text = FOpen && FRowCount > 0 ? start + " - " + end
                                            : FormatTexts(LoadResString(rsGridNoDataForPeriod), {start, end});
  if (!Comment.empty()) text += "\r\n" + Comment;
  // Reports made without a user pass null and leave this line out.
  if (aUser != nullptr)
    text += "\r\n" + FormatTexts(LoadResString(rsGridReportCreatedByUser), {aUser->Name(), UnixMsToLocalText(NowUnixMs())});
  return text;
}

// The mark is asked for by the UTF-8 text only; the tab-separated output gets its own when it is
// converted to UTF-16. Two blank lines part the description from the table.
std::string TGridStatisticModel::ExportHead(const std::string& aDescription, bool aBOM) const {
  return (aBOM ? "\xEF\xBB\xBF" : "") + FCaption + "\r\n" + aDescription + "\r\n\r\n\r\n";
}

std::string TGridStatisticModel::SaveGridTXT(const TUser* aUser) const {
  const TExportTable table = BuildExportTable();
  std::string text = ExportHead(ReportDescription(aUser), true);
  for (std::size_t i = 0; i < table.Headers.size(); ++i) text += PadLeft(table.Headers[i], table.Widths[i]);
  text += "\r\n";
  for (const auto& row : table.Rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += PadLeft(row[i], table.Widths[i]);
    text += "\r\n";
  }
  return text;
}

// The head is built without a mark because the whole text is converted at the end, and that
// conversion puts one in front.
std::string TGridStatisticModel::SaveGridCSV(const TUser* aUser) const {
  const TExportTable table = BuildExportTable();
  std::string text = ExportHead(ReportDescription(aUser), false);
  text += TabSeparatedTable(table);
  return UTF16LEWithBOM(text);
}

std::string TGridStatisticModel::SaveGridPDF(const TUser* aUser) const {
  return TextTablePDF(FCaption, ReportDescription(aUser), BuildExportTable());
}

// The complete text is built before the file is touched, so an export that throws while building
// never gets as far as writing.
void TGridStatisticModel::SaveGridTXT(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridTXT(aUser));
}

void TGridStatisticModel::SaveGridCSV(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridCSV(aUser));
}

void TGridStatisticModel::SaveGridPDF(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridPDF(aUser));
}

std::string TGridStatisticModel::HTMRow(const TExportTable& aTable, const std::vector<std::string>& aCells,
                                        std::size_t aRow) const {
  std::string line = "<tr>";
  for (std::size_t i = 0; i < aCells.size(); ++i) {
    line += "<td>";
    // Columns other than the source get -1 and are written as escaped text. For a source cell with
    // index 7, a persistent window writes an image link with index=7 and any other window writes
    // "RT".
    const int icon = aTable.DataSource && i == 0 ? DataSourceImageIndex(aRow) : -1;
    // The image request finds persistent windows only: the others write
    // the source's code.
    if (icon >= 0 && FPersistent)
      line += "<img src=\"?request=image&guid=" + GUIDString() + "&list=ImageList&index=" + std::to_string(icon) +
              "\"/>";
    else if (!(aTable.DataSource && i == 0) || !FPersistent)
      line += EscapeHTML(aCells[i]);
    line += "</td>";
  }
  line += "</tr>";
  return line;
}

namespace {

// Leaves the table and its body open for the rows; kHTMTail must follow them to close both.
std::vector<std::string> HTMHead(const std::vector<std::string>& aHeaders, bool aDataSource) {
  std::string header;
  for (std::size_t i = 0; i < aHeaders.size(); ++i)
    header += std::string("<th") + (aDataSource && i == 0 ? " class=\"datasource\"" : "") + ">" +
              EscapeHTML(aHeaders[i]) + "</th>";
  return {"<table id=\"grid\">", "<thead>", "<tr>", header, "</tr>", "</thead>", "<tbody>"};
}

const std::vector<std::string> kHTMTail = {"</tbody>", "</table>"};

}  // namespace

void TGridStatisticModel::ExportGridHTMForWebInterface(std::vector<std::string>& aLines) const {
  const TExportTable table = BuildExportTable();
  const std::vector<std::string> head = HTMHead(table.Headers, table.DataSource);
  // The lines are appended, so whatever the caller already put in the list stays in front.
  aLines.insert(aLines.end(), head.begin(), head.end());
  for (std::size_t r = 0; r < table.Rows.size(); ++r) aLines.push_back(HTMRow(table, table.Rows[r], r));
  aLines.insert(aLines.end(), kHTMTail.begin(), kHTMTail.end());
}

// Loads the period piece by piece and calls aSlice after each load; a false result ends the
// reading early. The slices follow the grid's sort order unless aAscending forces them forwards.
void TGridStatisticModel::ReadSlices(bool aAscending, const std::function<bool()>& aSlice) {
  // About this many rows a slice: the span of the next slice follows how
  // many the last one held.
  constexpr std::size_t kSliceRows = 16384;
  // UpdateTable takes its range from the members, so the full period is kept here while they hold
  // one slice after another.
  const int64_t start = PeriodStart, end = PeriodEnd;
  const bool ascending = aAscending || !(Settings.Descending && !Settings.Ascending);
  // The arithmetic is done in 128 bits so that adding a span, or stepping past the last bound,
  // cannot overflow at the ends of the 64-bit range. The first slice covers 60000 ms, one minute.
  __int128 span = 60000;
  __int128 from = start, to = end;
  while (start <= end && from <= to) {
    // Both bounds are inclusive, hence the ones added and taken away. With few rows, a period of 0
    // to 150000 is read forwards as 0-59999 and 60000-150000, and backwards as 90001-150000 and
    // 0-90000; the second span has doubled, and the period's edge cuts it short.
    const __int128 low = ascending ? from : std::max<__int128>(from, to - span + 1);
    const __int128 high = ascending ? std::min<__int128>(to, from + span - 1) : to;
    PeriodStart = static_cast<int64_t>(low);
    PeriodEnd = static_cast<int64_t>(high);
    UpdateTable();
    const std::size_t rows = FTable.RowCount();
    bool go;
    try {
      go = aSlice();
    } catch (...) {
      // An exception from aSlice, such as a cancelled export, must not leave the model on the
      // bounds of one slice, so the period is put back before it travels on.
      PeriodStart = start;
      PeriodEnd = end;
      CloseTable();
      throw;
    }
    if (!go) break;
    if (ascending)
      from = high + 1;
    else
      to = low - 1;
    // More than 32768 rows halve the next span and fewer than 8192 double it; anything between
    // leaves it alone. A minute holding 40000 rows is followed by a slice of 30 seconds.
    if (rows > 2 * kSliceRows && span > 1000)
      span /= 2;
    else if (rows < kSliceRows / 2 && span < (__int128{1} << 62))
      span *= 2;
  }
  // Reached at the end of the period and after an early stop alike: the full period is back and no
  // rows remain loaded.
  PeriodStart = start;
  PeriodEnd = end;
  CloseTable();
}

// Fixes the moment that relative times count from, so that it stays the same across slices and
// across both passes. Later calls return at once.
void TGridStatisticModel::PinStartDateTime() {
  if (FStartPinned) return;
  FStartPinned = true;
  if (!Settings.RelativeDateTime) return;
  // The flag is set again only after the search has finished, so if the search throws, the next
  // call starts it anew.
  FStartPinned = false;
  FStartDateTime = 0;
  // The search always runs forwards, even for a descending grid, because it wants the first row of
  // the period. Empty slices are passed over; if all are empty, the start stays 0.
  ReadSlices(true, [this] {
    if (FTable.RowCount() == 0) return true;
    FStartDateTime = FTable.Time(0);
    return false;
  });
  FStartPinned = true;
}

// The first of two passes: it formats every row only to learn the widths and the row count, and
// throws the cells away.
std::string TGridStatisticModel::MeasureExport(TExportTable& aTable, std::size_t& aRows, const TTextSink& aSink,
                                               const TUser* aUser) {
  PinStartDateTime();
  aTable = ExportHeaders();
  aRows = 0;
  ReadSlices(false, [&] {
    // This pass has no output yet, so an empty piece gives the sink a turn at every slice.
    aSink({});
    for (std::size_t r = 0; r < FRowCount; ++r) ExportRow(aTable, r);
    aRows += FRowCount;
    return true;
  });
  for (std::size_t& w : aTable.Widths) w += 5;
  // ReadSlices has closed the table, so the total stands in for loaded rows while the description
  // is made. Both fields are then reset, since no row is really there.
  FOpen = aRows > 0;
  FRowCount = aRows;
  std::string description = ReportDescription(aUser);
  FRowCount = 0;
  FOpen = false;
  return description;
}

void TGridStatisticModel::WriteGridTXT(const TTextSink& aSink, const TUser* aUser) {
  TExportTable table;
  std::size_t rows = 0;
  const std::string description = MeasureExport(table, rows, aSink, aUser);
  TTextPieces out(aSink);
  out.Add(ExportHead(description, true));
  for (std::size_t i = 0; i < table.Headers.size(); ++i) out.Add(PadLeft(table.Headers[i], table.Widths[i]));
  out.Add("\r\n");
  // The widths are the first read's: rows stored since are written as they
  // are, past their column if they must.
  const std::vector<std::size_t> widths = table.Widths;
  ReadSlices(false, [&] {
    for (std::size_t r = 0; r < FRowCount; ++r) {
      // ExportRow goes on widening table.Widths here, which is why the padding uses the copy.
      const std::vector<std::string> row = ExportRow(table, r);
      for (std::size_t i = 0; i < row.size(); ++i) out.Add(PadLeft(row[i], widths[i]));
      out.Add("\r\n");
    }
    // Flushing after each slice keeps the pending text to about one slice, however long the period
    // is.
    out.Flush();
    return true;
  });
  out.Flush();
}

void TGridStatisticModel::WriteGridPDF(const TTextSink& aSink, const TUser* aUser) {
  TExportTable table;
  std::size_t rows = 0;
  const std::string description = MeasureExport(table, rows, aSink, aUser);
  // The widths are the first read's, as in the text.
  const std::vector<std::size_t> widths = table.Widths;
  // The rows are pulled through the callback slice by slice, but the finished document reaches the
  // sink in one piece.
  aSink(TextTablePDF(FCaption, description, table.Headers, widths, rows,
                     [&](const std::function<void(const std::vector<std::string>&)>& aRow) {
                       ReadSlices(false, [&] {
                         for (std::size_t r = 0; r < FRowCount; ++r) aRow(ExportRow(table, r));
                         return true;
                       });
                     }));
}

void TGridStatisticModel::WriteGrid(TReportFormat aFormat, const TTextSink& aSink, const TUser* aUser) {
  switch (aFormat) {
    case TReportFormat::TXT: return WriteGridTXT(aSink, aUser);
    case TReportFormat::CSV: return WriteGridCSV(aSink, aUser);
    case TReportFormat::PDF: return WriteGridPDF(aSink, aUser);
    default: throw std::invalid_argument("the grid has no such format");
  }
}

void TGridStatisticModel::WriteGridFile(TReportFormat aFormat, const std::string& aFile, const TUser* aUser) {
  // The output goes to the file through the sink as it is produced, unlike the SaveGrid overloads,
  // which need the whole content first.
  AtomicWriteFileFrom(aFile, [&](const TByteSink& aSink) { WriteGrid(aFormat, aSink, aUser); });
}

// Tab-separated rows need no widths, so the first pass only has to find out whether there is a row
// at all.
void TGridStatisticModel::WriteGridCSV(const TTextSink& aSink, const TUser* aUser) {
  PinStartDateTime();
  // The description says whether the period holds any shown row.
  bool any = false;
  ReadSlices(false, [&] {
    aSink({});
    any = FRowCount > 0;
    // Stops at the first slice with a row; only an empty period is searched to its end.
    return !any;
  });
  FOpen = any;
  // The description merely tests for more than zero, so 1 stands for any number of rows.
  FRowCount = any ? 1 : 0;
  const std::string description = ReportDescription(aUser);
  FRowCount = 0;
  FOpen = false;
  TExportTable table = ExportHeaders();
  std::string text = ExportHead(description, false);
  for (const std::string& h : table.Headers) text += h + "\t";
  text += "\r\n";
  // The head is converted with the byte order mark, and the rows follow it in the same encoding.
  aSink(UTF16LEWithBOM(text));
  TTextPieces out(aSink, TTextPieces::TEncoding::UTF16LE);
  ReadSlices(false, [&] {
    for (std::size_t r = 0; r < FRowCount; ++r) {
      for (const std::string& cell : ExportRow(table, r)) {
        out.Add(cell);
        out.Add("\t");
      }
      out.Add("\r\n");
    }
    out.Flush();
    return true;
  });
}

void TGridStatisticModel::WriteGridHTM(const TTextSink& aSink) {
  PinStartDateTime();
  TExportTable table = ExportHeaders();
  TTextPieces out(aSink);
  for (const std::string& line : HTMHead(table.Headers, table.DataSource)) out.Line(line);
  ReadSlices(false, [&] {
    // The index r counts within the loaded slice, and HTMRow looks up the source image by it, so
    // each row must be written before the next slice is loaded.
    for (std::size_t r = 0; r < FRowCount; ++r) out.Line(HTMRow(table, ExportRow(table, r), r));
    out.Flush();
    return true;
  });
  for (const std::string& line : kHTMTail) out.Line(line);
  out.Flush();
}

// The saved settings are carried over by a save and a load; the fields set below are then taken
// from the live window. No rows are copied here, only the period to read them from.
std::unique_ptr<TGridStatisticModel> TGridStatisticModel::ExportCopy() const {
  auto copy = CopyForWorker(*this, &TGridStatisticModel::SaveGridStatistic, &TGridStatisticModel::LoadGridStatistic);
  copy->FRootObject = FRootObject;
  copy->PeriodStart = PeriodStart;
  copy->PeriodEnd = PeriodEnd;
  copy->InsertDateTimeColumnVisible = InsertDateTimeColumnVisible;
  // The columns as they are now, headers and all.
  for (std::size_t c = 0; c < FColumns.size() && c < copy->FColumns.size(); ++c) {
    // Columns are matched by position, as far as both lists reach.
    copy->FColumns[c]->Header = FColumns[c]->Header;
    copy->FColumns[c]->Visible = FColumns[c]->Visible;
  }
  return copy;
}

void TGridStatisticModel::SetGridPeriodFromWebInterface(int64_t aStart, int64_t aEnd) {
  // The parameter the window was opened for is shown even if its column was hidden. Any other root
  // object, or none, changes no column.
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TObjectColumn* column = FindColumn(parameter)) column->Visible = true;
  PeriodStart = aStart;
  PeriodEnd = aEnd;
}

void TGridStatisticModel::UpdateGridFromWebInterface(int64_t aStart, int64_t aEnd) {
  SetGridPeriodFromWebInterface(aStart, aEnd);
  UpdateTable();
}

void TGridStatisticModel::UpdateFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  CloseTable();
  // Reading is put off until ExportReport needs rows, so a report written in slices never loads
  // the whole period at once. Closing the table first drops the rows of the earlier period.
  FReportRowsPending = true;
}

std::string TGridStatisticModel::ExportReport(TReportFormat aFormat) {
  // The flag is cleared at the first format, so a report in both TXT and PDF loads its rows once
  // and the second format reuses them.
  if (FReportRowsPending) {
    FReportRowsPending = false;
    UpdateTable();
  }
  switch (aFormat) {
    case TReportFormat::TXT: return SaveGridTXT(nullptr);
    case TReportFormat::CSV: return SaveGridCSV(nullptr);
    case TReportFormat::PDF: return SaveGridPDF(nullptr);
    default: throw std::invalid_argument("the grid has no such format");
  }
}

void TGridStatisticModel::WriteReport(TReportFormat aFormat, const std::function<void(std::string_view)>& aSink) {
  // A window that follows the live data has rows the database may not: it
  // is written as it stands.
  if (Settings.AutoUpdateMode) {
    aSink(ExportReport(aFormat));
    return;
  }
  // The slices leave no rows behind: a format after this one reads its own.
  FReportRowsPending = true;
  WriteGrid(aFormat, aSink, nullptr);
}

std::unique_ptr<IReportTarget> TGridStatisticModel::ReportCopy() { return ExportCopy(); }

// Loads the rows at once, where UpdateFromAutoreport only marks them as pending.
void TGridStatisticModel::UpdateGridFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  UpdateTable();
}

}  // namespace mrl
