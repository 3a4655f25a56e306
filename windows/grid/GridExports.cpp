// The grid's exports: every cell comes from the same texts the grid shows.
#include <cstdio>

#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "windows/grid/GridStatistic.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsGridNoDataForPeriod, "no data for the selected period %s - %s"},
    {&rsGridReportCreatedByUser, "report created by user %s %s"},
};

std::string LocalText(int64_t aUnixMs) {
  const std::tm tm = UnixMsToLocalTm(aUnixMs);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The resource text with its "%s" places filled in order.
std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aValues) {
  std::string result;
  auto value = aValues.begin();
  for (std::size_t i = 0; i < aFormat.size(); ++i) {
    if (aFormat[i] == '%' && i + 1 < aFormat.size() && aFormat[i + 1] == 's' && value != aValues.end()) {
      result += *value++;
      ++i;
    } else {
      result += aFormat[i];
    }
  }
  return result;
}

std::string PadLeft(const std::string& aText, std::size_t aWidth) {
  const std::size_t length = UTF16Length(aText);
  return length < aWidth ? std::string(aWidth - length, ' ') + aText : aText;
}

std::string EscapeHTML(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

const char* SourceCode(int aImageIndex) {
  switch (aImageIndex) {
    case 7: return "RT";
    case 6: return "AS";
    case 17: return "MS";
    default: return "";
  }
}

}  // namespace

struct TGridStatisticModel::TExportTable {
  std::vector<std::string> Headers;
  std::vector<std::size_t> Widths;
  std::vector<std::vector<std::string>> Rows;
  bool DataSource = false;  // the first column is the data source's
};

TGridStatisticModel::TExportTable TGridStatisticModel::BuildExportTable() const {
  TExportTable table;
  table.DataSource = Settings.ShowDataSource;
  if (table.DataSource) table.Headers.emplace_back();
  table.Headers.push_back(LoadResString(rsGridDataDateTimeHeader));
  if (InsertDateTimeColumnVisible) table.Headers.push_back(LoadResString(rsGridInsertDateTimeHeader));
  std::vector<std::size_t> objects;
  for (std::size_t c = 0; c < FColumns.size(); ++c)
    if (FColumns[c]->Visible) {
      objects.push_back(c);
      table.Headers.push_back(FColumns[c]->Header);
    }
  for (const std::string& h : table.Headers) table.Widths.push_back(UTF16Length(h));
  table.Rows.reserve(FRowCount);
  for (std::size_t r = 0; r < FRowCount; ++r) {
    std::vector<std::string> row;
    row.reserve(table.Headers.size());
    if (table.DataSource) row.emplace_back(SourceCode(DataSourceImageIndex(r)));
    row.push_back(DataDateTimeText(r));
    if (InsertDateTimeColumnVisible) row.push_back(InsertDateTimeText(r));
    for (std::size_t c : objects) row.push_back(CellText(r, c));
    for (std::size_t i = 0; i < row.size(); ++i) table.Widths[i] = std::max(table.Widths[i], UTF16Length(row[i]));
    table.Rows.push_back(std::move(row));
  }
  for (std::size_t& w : table.Widths) w += 5;
  return table;
}

std::string TGridStatisticModel::ReportDescription(const TUser* aUser) const {
  const std::string start = LocalText(PeriodStart);
  const std::string end = LocalText(PeriodEnd);
  std::string text = FOpen && FRowCount > 0 ? start + " - " + end
                                            : FormatTexts(LoadResString(rsGridNoDataForPeriod), {start, end});
  if (!Comment.empty()) text += "\r\n" + Comment;
  if (aUser != nullptr)
    text += "\r\n" + FormatTexts(LoadResString(rsGridReportCreatedByUser), {aUser->Name(), LocalText(NowUnixMs())});
  return text;
}

std::string TGridStatisticModel::SaveGridTXT(const TUser* aUser) const {
  const TExportTable table = BuildExportTable();
  std::string text = "\xEF\xBB\xBF" + FCaption + "\r\n" + ReportDescription(aUser) + "\r\n\r\n\r\n";
  for (std::size_t i = 0; i < table.Headers.size(); ++i) text += PadLeft(table.Headers[i], table.Widths[i]);
  text += "\r\n";
  for (const auto& row : table.Rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += PadLeft(row[i], table.Widths[i]);
    text += "\r\n";
  }
  return text;
}

std::string TGridStatisticModel::SaveGridCSV(const TUser* aUser) const {
  const TExportTable table = BuildExportTable();
  std::string text = FCaption + "\r\n" + ReportDescription(aUser) + "\r\n\r\n\r\n";
  for (const std::string& h : table.Headers) text += h + "\t";
  text += "\r\n";
  for (const auto& row : table.Rows) {
    for (const std::string& cell : row) text += cell + "\t";
    text += "\r\n";
  }
  const std::u16string units = UTF8ToUTF16(text);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

void TGridStatisticModel::SaveGridTXT(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridTXT(aUser));
}

void TGridStatisticModel::SaveGridCSV(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridCSV(aUser));
}

void TGridStatisticModel::ExportGridHTMForWebInterface(std::vector<std::string>& aLines) const {
  const TExportTable table = BuildExportTable();
  aLines.insert(aLines.end(), {"<table id=\"grid\">", "<thead>", "<tr>"});
  std::string header;
  for (std::size_t i = 0; i < table.Headers.size(); ++i)
    header += std::string("<th") + (table.DataSource && i == 0 ? " class=\"datasource\"" : "") + ">" +
              EscapeHTML(table.Headers[i]) + "</th>";
  aLines.push_back(header);
  aLines.insert(aLines.end(), {"</tr>", "</thead>", "<tbody>"});
  for (std::size_t r = 0; r < table.Rows.size(); ++r) {
    std::string line = "<tr>";
    for (std::size_t i = 0; i < table.Rows[r].size(); ++i) {
      line += "<td>";
      const int icon = table.DataSource && i == 0 ? DataSourceImageIndex(r) : -1;
      // The image request finds persistent windows only: the others write
      // the source's code.
      if (icon >= 0 && FPersistent)
        line += "<img src=\"?request=image&guid=" + GUIDString() + "&list=ImageList&index=" + std::to_string(icon) +
                "\"/>";
      else if (!(table.DataSource && i == 0) || !FPersistent)
        line += EscapeHTML(table.Rows[r][i]);
      line += "</td>";
    }
    line += "</tr>";
    aLines.push_back(line);
  }
  aLines.insert(aLines.end(), {"</tbody>", "</table>"});
}

void TGridStatisticModel::UpdateGridFromWebInterface(int64_t aStart, int64_t aEnd) {
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TObjectColumn* column = FindColumn(parameter)) column->Visible = true;
  UpdateGridFromAutoreport(aStart, aEnd);
}

void TGridStatisticModel::UpdateGridFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  UpdateTable();
}

}  // namespace mrl
