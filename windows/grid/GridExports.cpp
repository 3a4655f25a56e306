// The grid's exports: every cell comes from the same texts the grid shows.
#include <cstdio>
#include <stdexcept>

#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/WorkCancel.h"
#include "windows/grid/GridStatistic.h"
#include "windows/pdf/PDFDocument.h"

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

std::string PadRight(const std::string& aText, std::size_t aWidth) {
  const std::size_t length = UTF16Length(aText);
  return length < aWidth ? aText + std::string(aWidth - length, ' ') : aText;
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
    // A worker's export of millions of rows ends as soon as it is cancelled.
    ThrowIfWorkCancelled();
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

std::string TGridStatisticModel::SaveGridPDF(const TUser* aUser) const {
  constexpr double kMargin = 24;
  constexpr double kSize = 12;
  const TExportTable table = BuildExportTable();
  const auto line = [&](const std::vector<std::string>& aCells) {
    std::string text;
    for (std::size_t i = 0; i < aCells.size(); ++i) text += PadRight(aCells[i], table.Widths[i]);
    return text;
  };
  const std::string header = line(table.Headers);

  TPDFTextDocument pdf;
  HPDF_Page page = pdf.AddPage();
  pdf.Check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE));
  double width = HPDF_Page_GetWidth(page);
  const double height = HPDF_Page_GetHeight(page);
  pdf.Check();
  std::size_t characters = 0;
  for (std::size_t w : table.Widths) characters += w;
  pdf.SetFont(page, pdf.Mono, kSize);
  const double needed = pdf.TextWidth(page, std::string(characters, 'A')) + kMargin + kMargin;
  if (needed > width) {
    width = needed;
    pdf.Check(HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)));
  }

  pdf.BeginText(page, kMargin, height - kMargin, kSize);
  pdf.SetFont(page, pdf.Bold, kSize);
  pdf.ShowTextNextLine(page, FCaption);
  pdf.SetFont(page, pdf.Regular, kSize);
  const std::string description = ReportDescription(aUser);
  for (std::size_t from = 0;;) {
    const std::size_t to = description.find("\r\n", from);
    pdf.ShowTextNextLine(page, description.substr(from, to == std::string::npos ? to : to - from));
    if (to == std::string::npos) break;
    from = to + 2;
  }
  for (int i = 0; i < 3; ++i) pdf.ShowTextNextLine(page, "");
  double top = pdf.CurrentTextY(page);
  pdf.EndText(page);

  // The table starts under the logo; without one, under the text above.
  if (const std::string logo = PDFLogoPicture(); !logo.empty()) {
    HPDF_Image image = pdf.LoadPNG(logo);
    const double w = HPDF_Image_GetWidth(image);
    const double h = HPDF_Image_GetHeight(image);
    pdf.Check();
    pdf.DrawImage(page, image, width - w - kMargin, height - h - kMargin, w, h);
    top = height - h - kMargin;
  }

  pdf.BeginText(page, kMargin, top, kSize);
  pdf.SetFont(page, pdf.MonoBold, kSize);
  pdf.ShowTextNextLine(page, header);
  pdf.SetFont(page, pdf.Mono, kSize);
  for (const auto& row : table.Rows) {
    if (pdf.CurrentTextY(page) < kMargin) {
      pdf.EndText(page);
      page = pdf.AddPage();
      pdf.SetPageSize(page, width, height);
      pdf.BeginText(page, kMargin, height - kMargin, kSize);
      pdf.SetFont(page, pdf.MonoBold, kSize);
      pdf.ShowTextNextLine(page, header);
      pdf.SetFont(page, pdf.Mono, kSize);
    }
    pdf.ShowTextNextLine(page, line(row));
  }
  pdf.EndText(page);
  return PDFDocumentToStream(pdf);
}

void TGridStatisticModel::SaveGridTXT(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridTXT(aUser));
}

void TGridStatisticModel::SaveGridCSV(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridCSV(aUser));
}

void TGridStatisticModel::SaveGridPDF(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveGridPDF(aUser));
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

std::string TGridStatisticModel::ExportReport(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::TXT: return SaveGridTXT(nullptr);
    case TReportFormat::CSV: return SaveGridCSV(nullptr);
    case TReportFormat::PDF: return SaveGridPDF(nullptr);
    default: throw std::invalid_argument("the grid has no such format");
  }
}

std::unique_ptr<IReportTarget> TGridStatisticModel::ReportCopy() {
  auto copy = CopyForReport(*this, &TGridStatisticModel::SaveGridStatistic, &TGridStatisticModel::LoadGridStatistic);
  copy->FRootObject = FRootObject;
  copy->InsertDateTimeColumnVisible = InsertDateTimeColumnVisible;
  copy->PeriodStart = PeriodStart;
  copy->PeriodEnd = PeriodEnd;
  return copy;
}

void TGridStatisticModel::UpdateGridFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  UpdateTable();
}

}  // namespace mrl
