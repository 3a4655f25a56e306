// Do a grid's text, CSV and web exports write exactly the shown rows, columns and description, byte for byte, and does its report's copy export the same while following no object?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Users.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "remote/web/WebParse.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "windows/pdf/PDFDocument.h"
#include "PdfTools.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

// Stores two readings of one device, exports a grid over them and compares the output with what is
// expected: text and HTML against literals, CSV after decoding, PDF by running command-line tools
// on the document. SetUp writes the readings; Prepare attaches the device, sets order and
// description and loads 12:00:00 to 12:59:59, so a test starts from a known table and changes it
// from there. Web frames and report copies are checked against the output of a grid. The logo and
// the font directory are set outside the grid, so a test that changes one puts it back.
class GridExports : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Котёл");
    FDevice->Parameters()[0]->SetSymbol("T");
    FDevice->Parameters()[1]->SetSymbol("N");
    // The first row has both values and comes from automatic statistics, shown as AS. The second,
    // a minute later, is a live reading, shown as RT, and has no integer value. That gap is what
    // leaves the last cell of the second row empty in the exports.
    FDevice->WriteToDatabaseDownload(kT, {{FDevice->Parameters()[0]->MeasureFieldName(), 21.5},
                                          {FDevice->Parameters()[1]->MeasureFieldName(), int64_t{7}}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
    FDevice->WriteToDatabaseDownload(kT + 60000, {{FDevice->Parameters()[0]->MeasureFieldName(), -3.25}},
                                     TDevice::TDataSource::dsRealTime);
    FUser.SetName("Иван");
  }
  void Prepare(TGridStatisticModel& aGrid) {
    aGrid.SetCaption("Котельная");
    aGrid.Attach(FDevice);
    aGrid.Settings.ShowDataSource = true;
    aGrid.Settings.Ascending = true;
    aGrid.Settings.Descending = false;
    aGrid.Comment = "Смена 1";
    aGrid.UpdateGridFromAutoreport(kT, kT + 3599000);
  }
  static std::string Spaces(std::size_t n) { return std::string(n, ' '); }

  TTestDevice* FDevice = nullptr;
  TUser FUser;
};

// Right alignment puts the padding before the text. In a column 7 + 5 = 12 characters wide,
// "21.50" gets 7 spaces, "7" gets 11, and the missing integer of the second row becomes 12 spaces,
// so a line keeps its full width even when its last cell is empty.
TEST_F(GridExports, TextIsRightAlignedInColumnsFiveWiderThanTheirLongestText) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  // Widths: source 2 + 5, time 19 + 5, "Котёл/T" 7 + 5, "Котёл/N" 7 + 5.
  const std::string expected =
      "\xEF\xBB\xBF"
      "Котельная\r\n"
      "15.03.2024 12:00:00 - 15.03.2024 12:59:59\r\n"
      "Смена 1\r\n"
      "отчёт сформирован пользователем Иван 15.03.2024 12:00:00\r\n"
      "\r\n\r\n" +
      Spaces(7) + Spaces(14) + "Дата/время" + Spaces(5) + "Котёл/T" + Spaces(5) + "Котёл/N\r\n" +  //
      Spaces(5) + "AS" + Spaces(5) + "15.03.2024 12:00:00" + Spaces(7) + "21.50" + Spaces(11) + "7\r\n" +
      Spaces(5) + "RT" + Spaces(5) + "15.03.2024 12:01:00" + Spaces(7) + "-3.25" + Spaces(12) + "\r\n";
  EXPECT_EQ(grid.SaveGridTXT(&FUser), expected);
  grid.SaveGridTXT(FDir + "/grid.txt", &FUser);
  EXPECT_EQ(ReadFileBytes(FDir + "/grid.txt"), expected);

  // Without a user (the automatic report) the user line goes; a hidden
  // column and the source column leave the export with the grid.
  grid.Settings.ShowDataSource = false;
  // No update follows these changes, so the export has to look at visibility when it is saved, not
  // when the rows were read.
  grid.Column(1).Visible = false;
  grid.Comment.clear();
  EXPECT_EQ(grid.SaveGridTXT(nullptr), "\xEF\xBB\xBF"
                                       "Котельная\r\n"
                                       "15.03.2024 12:00:00 - 15.03.2024 12:59:59\r\n"
                                       "\r\n\r\n" +
                                           Spaces(14) + "Дата/время" + Spaces(5) + "Котёл/T\r\n" + Spaces(5) +
                                           "15.03.2024 12:00:00" + Spaces(7) + "21.50\r\n" + Spaces(5) +
                                           "15.03.2024 12:01:00" + Spaces(7) + "-3.25\r\n");
}

TEST_F(GridExports, CsvIsUtf16WithATabAfterEveryValue) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.Comment.clear();
  // A tab follows a value rather than standing between two, so an empty cell still gives one: the
  // RT line ends in two tabs, one after -3.25 and one for the missing integer. The source column
  // has no heading, which is why the heading line begins with a tab.
  const std::string text =
      "Котельная\r\n15.03.2024 12:00:00 - 15.03.2024 12:59:59\r\n\r\n\r\n"
      "\tДата/время\tКотёл/T\tКотёл/N\t\r\n"
      "AS\t15.03.2024 12:00:00\t21.50\t7\t\r\n"
      "RT\t15.03.2024 12:01:00\t-3.25\t\t\r\n";
  const std::string bytes = grid.SaveGridCSV(nullptr);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE\x1A\x04", 4));  // BOM, then "К" low byte first
  EXPECT_EQ(UTF16LEBytesToUTF8(bytes.substr(2)), text);
  // Two bytes of byte order mark plus two for each UTF-16 unit. The exact size also rules out a
  // stray last byte that decoding might pass over.
  EXPECT_EQ(bytes.size(), 2 + 2 * UTF16Length(text));
}

TEST_F(GridExports, AnEmptyPeriodStillGivesCaptionNoDataLineAndHeader) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.Comment.clear();
  // Prepare has already loaded two rows, and moving the period on by two hours must empty the grid
  // again. The widths then come from the headings alone: the time column shrinks from 19 + 5 to 10
  // + 5 characters, and the source column, with neither heading nor value, is just its five
  // spaces.
  grid.UpdateGridFromAutoreport(kT + 7200000, kT + 7260000);
  EXPECT_EQ(grid.SaveGridTXT(nullptr), "\xEF\xBB\xBF"
                                       "Котельная\r\n"
                                       "нет данных за выбранный период 15.03.2024 14:00:00 - 15.03.2024 14:01:00\r\n"
                                       "\r\n\r\n" +
                                           Spaces(5) + Spaces(5) + "Дата/время" + Spaces(5) + "Котёл/T" + Spaces(5) +
                                           "Котёл/N\r\n");
}

TEST_F(GridExports, WebTableLinksIconsOfPersistentWindowsAndWritesCodesOtherwise) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.Column(0).Header = "T<1 & \"x\"";
  std::vector<std::string> lines{"before"};
  grid.ExportGridHTMForWebInterface(lines);
  // The link carries the window's own GUID, so a later image request can name the window it
  // belongs to. The index follows the row's source: 6 for the AS row, 7 for the RT row.
  const std::string img = "<img src=\"?request=image&guid=" + grid.GUIDString() + "&list=ImageList&index=";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "before", "<table id=\"grid\">", "<thead>", "<tr>",
                       "<th class=\"datasource\"></th><th>Дата/время</th><th>T&lt;1 &amp; &quot;x&quot;</th><th>Котёл/N</th>",
                       "</tr>", "</thead>", "<tbody>",
                       "<tr><td>" + img + "6\"/></td><td>15.03.2024 12:00:00</td><td>21.50</td><td>7</td></tr>",
                       "<tr><td>" + img + "7\"/></td><td>15.03.2024 12:01:00</td><td>-3.25</td><td></td></tr>",
                       "</tbody>", "</table>"}));

  // A window made for one request has no GUID the image request could find.
  TGridStatisticModel once(static_cast<IGUIDAble*>(FDevice->Parameters()[0]));
  once.Attach(FDevice->Parameters()[0]);
  once.Column(0).Visible = false;
  once.Settings.ShowDataSource = true;
  once.UpdateGridFromWebInterface(kT, kT + 3599000);
  EXPECT_TRUE(once.Column(0).Visible);  // the root parameter's column is shown
  std::vector<std::string> web;
  once.ExportGridHTMForWebInterface(web);
  // Seven lines stand before the rows and two after them, so two rows make 11 lines and are found
  // at 7 and 8. The newest comes first because this window keeps its initial order instead of the
  // one Prepare sets.
  ASSERT_EQ(web.size(), 11u);
  EXPECT_EQ(web[7], "<tr><td>RT</td><td>15.03.2024 12:01:00</td><td>-3.25</td></tr>");  // descending
  EXPECT_EQ(web[8], "<tr><td>AS</td><td>15.03.2024 12:00:00</td><td>21.50</td></tr>");
}

TEST_F(GridExports, TheWebServerGetsTextAndCsvAndAnObjectWindowWithTheUsersSettings) {
  TParameter* t = FDevice->Parameters()[0];
  EXPECT_EQ(ObjectWindowCaption(rsGridStatisticCaption, t), "Таблица: Котёл/T");
  EXPECT_EQ(ObjectWindowCaption(rsGridStatisticCaption, FDevice), "Таблица: Котёл");
  EXPECT_EQ(ObjectWindowCaption(rsGridStatisticCaption, FDevice->Channels()[0].get()), "Таблица: Котёл/Канал 1");

  // The user's own settings of this parameter's grid: old data first.
  {
    // This window exists just to write the settings file. The inner scope ends it before the frame
    // is created, so the frame can get the comment and the order only from disk. The path is made
    // from the user and the parameter, the same pair that CreateObjectGrid is given.
    TGridStatisticModel saved(static_cast<IGUIDAble*>(t));
    saved.Settings.Ascending = true;
    saved.Settings.Descending = false;
    saved.Comment = "мой";
    TMemIniFile ini(saved.NonPersistentFrameConfigFile(&FUser), TIniEncoding::UTF8);
    saved.SaveGridStatistic(ini);
    ini.UpdateFile();
  }
  TGridWebFrame frame(CreateObjectGrid(t, &FUser));
  EXPECT_EQ(frame.Kind(), TWebFrameKind::Grid);
  EXPECT_FALSE(frame.Persistent());
  EXPECT_EQ(frame.Grid().Comment, "мой");
  ASSERT_EQ(frame.Grid().ColumnCount(), 1u);
  frame.UpdateFromWebInterface(kT, kT + 3599000, 0, &FUser);
  // The web sets the period; the files read it themselves.
  EXPECT_EQ(frame.Grid().PeriodStart, kT);
  EXPECT_EQ(frame.Grid().RowCount(), 0u);
  // Reads the rows of the period set above; until then the grid has none. They come oldest first,
  // which shows that the order was taken from the user's file.
  frame.Grid().UpdateTable();
  ASSERT_EQ(frame.Grid().RowCount(), 2u);
  EXPECT_EQ(frame.Grid().DataDateTimeText(0), "15.03.2024 12:00:00");
  // The first argument picks the format: 0 is text, 1 is CSV and 2 is PDF. The frame must give
  // what its own grid saves for the same user.
  EXPECT_EQ(frame.Save(0, &FUser), frame.Grid().SaveGridTXT(&FUser));
  EXPECT_EQ(frame.Save(1, nullptr), frame.Grid().SaveGridCSV(nullptr));
  const std::string pdf = frame.Save(2, &FUser);
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_NE(PdfTool({"pdftotext", "-layout"}, FDir + "/frame.pdf", pdf).find("15.03.2024 12:01:00     -3.25"),
            std::string::npos);
  // Over a window someone else keeps.
  TGridStatisticModel kept(true);
  Prepare(kept);
  TGridWebFrame over(kept);
  EXPECT_EQ(over.GUID(), kept.GUID());
  EXPECT_EQ(over.PeriodEnd(), kT + 3599000);
  std::vector<std::string> lines;
  over.ExportHTMForWebInterface(lines);
  EXPECT_EQ(lines.front(), "<table id=\"grid\">");
}

// pdftotext at the mono font's advance puts each table character in its own
// column, so the lines show the padding exactly.
std::vector<std::string> PdfTextLines(const std::string& aFile, const std::string& aPDF,
                                      std::vector<std::string> aPages = {}) {
  std::vector<std::string> args{"pdftotext", "-layout", "-fixed", "7.224"};
  args.insert(args.end(), aPages.begin(), aPages.end());
  std::vector<std::string> lines;
  // Blank lines are dropped, and the form feed that pdftotext puts at a page break is cut from the
  // start of a line. Leading spaces stay, because they show the margin and the padding.
  for (std::string& line : Lines(PdfTool(args, aFile, aPDF)))
    if (line.find_first_not_of(" \f") != std::string::npos) lines.push_back(line.substr(line.find_first_not_of('\f')));
  return lines;
}

constexpr double kMonoAdvance = 7.224;  // DejaVu Sans Mono at 12 points
constexpr double kA4Long = 841.89;

TEST_F(GridExports, PdfShowsCaptionDescriptionAndTheTableLeftAlignedInEmbeddedDejaVu) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  const std::string pdf = grid.SaveGridPDF(&FUser);
  const std::string file = FDir + "/grid.pdf";
  const std::string info = PdfTool({"pdfinfo"}, file, pdf);
  EXPECT_EQ(InfoValue(info, "Pages"), "1");
  EXPECT_EQ(InfoValue(info, "Page size"), "841.89 x 595.276 pts (A4)");

  // Text starts 24 points in (three mono columns); the table's columns are
  // left-aligned and as wide as in the text export.
  const std::vector<std::string> lines = PdfTextLines(file, pdf);
  // Padding now follows the text: "AS" fills its 7 characters with 5 spaces, and "21.50" fills its
  // 12 with 7. Nothing comes after the last value, so the RT line ends at -3.25 where the text
  // export has 12 more spaces.
  const std::vector<std::string> expected{
      "   Котельная",
      "   15.03.2024 12:00:00 - 15.03.2024 12:59:59",
      "   Смена 1",
      "   отчёт сформирован пользователем Иван 15.03.2024 12:00:00",
      "   " + Spaces(7) + "Дата/время" + Spaces(14) + "Котёл/T" + Spaces(5) + "Котёл/N",
      "   AS" + Spaces(5) + "15.03.2024 12:00:00" + Spaces(5) + "21.50" + Spaces(7) + "7",
      "   RT" + Spaces(5) + "15.03.2024 12:01:00" + Spaces(5) + "-3.25",
  };
  EXPECT_EQ(lines, expected);

  // All four faces are embedded; caption and header are bold.
  const std::string fonts = PdfTool({"pdffonts"}, file, pdf);
  // pdffonts names an embedded subset with a tag, a plus sign and the font name. Searching from
  // the plus sign leaves the tag out, and the style after the comma tells the regular face from
  // the bold one.
  for (const char* face : {"+DejaVuSans,Book ", "+DejaVuSans-Bold,Bold ", "+DejaVuSansMono,Book ",
                           "+DejaVuSansMono-Bold,Bold "}) {
    const std::size_t at = fonts.find(face);
    ASSERT_NE(at, std::string::npos) << face << "\n" << fonts;
    const std::string row = fonts.substr(at, fonts.find('\n', at) - at);
    EXPECT_NE(row.find("CID TrueType      Identity-H       yes"), std::string::npos) << row;
  }

  // The file variant writes the same document.
  grid.SaveGridPDF(FDir + "/saved.pdf", nullptr);
  EXPECT_EQ(ReadFileBytes(FDir + "/saved.pdf").rfind("%PDF-", 0), 0u);
}

TEST_F(GridExports, PdfContinuesOnPagesThatRepeatTheHeaderAndWidenEveryPageToTheTable) {
  // Sixty rows in one grid; forty more channels of long names in another.
  TTestDevice* wide = NewDevice<TTestDoubleParameter>("Котельная номер два", 40, true);
  for (int i = 0; i < 60; ++i) {
    // The times run from 12:02:00 to 12:02:59, after the two rows of SetUp, so FDevice ends up
    // with 2 + 60 = 62 rows and the new device with 60.
    const int64_t t = kT + 120000 + i * 1000;
    FDevice->WriteToDatabaseDownload(t, {{FDevice->Parameters()[0]->MeasureFieldName(), i * 1.0}},
                                     TDevice::TDataSource::dsRealTime);
    TMeasuredData values;
    for (TParameter* p : wide->Parameters()) values.push_back({p->MeasureFieldName(), i * 0.5});
    wide->WriteToDatabaseDownload(t, values, TDevice::TDataSource::dsRealTime);
  }
  SetPDFLogoPicture([] { return EncodePNG(96, 64); });
  struct Case {
    TDevice* device;
    std::size_t rows;
    bool widened;
  } cases[] = {{FDevice, 62, false}, {wide, 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device->Name());
    TGridStatisticModel grid(true);
    grid.SetCaption("Сетка");
    grid.Attach(c.device);
    grid.UpdateGridFromAutoreport(kT, kT + 3599000);
    ASSERT_EQ(grid.RowCount(), c.rows);
    const std::string pdf = grid.SaveGridPDF(nullptr);
    const std::string file = FDir + "/pages.pdf";
    const std::string info = PdfTool({"pdfinfo", "-f", "1", "-l", "9"}, file, pdf);
    ASSERT_EQ(InfoValue(info, "Pages"), "2");

    // The page is as wide as the table's characters plus both margins.
    const std::vector<std::string> txt = Lines(grid.SaveGridTXT(nullptr));
    const std::size_t characters = UTF16Length(txt.at(4).substr(0, txt.at(4).size() - 1));  // before "\r"
    const double width = c.widened ? kMonoAdvance * characters + 48 : kA4Long;
    // Makes sure the case is what it claims to be. (841.89 - 48) / 7.224 is about 109.9, so a
    // table of 109 characters still fits an A4 page and one of 110 needs a wider page.
    EXPECT_EQ(c.widened, kMonoAdvance * characters + 48 > kA4Long);
    for (const char* page : {"Page    1 size", "Page    2 size"}) {
      const std::string size = InfoValue(info, page);
      EXPECT_NEAR(std::stod(size), width, 0.01) << size;
      EXPECT_NE(size.find(" x 595.276 pts"), std::string::npos) << size;
    }

    // Both pages open with the header; every row is on one of them, once.
    const std::vector<std::string> first = PdfTextLines(file, pdf, {"-f", "1", "-l", "1"});
    const std::vector<std::string> second = PdfTextLines(file, pdf, {"-f", "2", "-l", "2"});
    auto trimmed = [](std::string s) { return s.substr(s.find_first_not_of(' ')); };
    ASSERT_GE(first.size(), 4u);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(trimmed(first[2]).rfind("Дата/время", 0), 0u) << first[2];
    EXPECT_EQ(trimmed(second[0]).rfind("Дата/время", 0), 0u) << second[0];
    // Three lines of the first page are not rows (caption, period and heading), and one of the
    // second is the repeated heading. For 62 rows the two pages together have 66 lines.
    EXPECT_EQ(first.size() - 3 + second.size() - 1, c.rows);
    EXPECT_EQ(trimmed(first[3]).substr(0, 19), grid.DataDateTimeText(0));
    EXPECT_EQ(trimmed(second.back()).substr(0, 19), grid.DataDateTimeText(c.rows - 1));

    // A download's copy, which reads the rows twice rather than hold them,
    // lays out the same pages.
    const std::unique_ptr<TGridStatisticModel> copy = grid.ExportCopy();
    // Joins the pieces given to the sink into one document, which is compared by the text of its
    // pages. The row count of 0 afterwards shows that the rows went through the copy without being
    // kept.
    const std::string streamed = WriteWhole([&](const TTextSink& aSink) { copy->WriteGridPDF(aSink, nullptr); });
    EXPECT_EQ(PdfTextLines(file, streamed, {"-f", "1", "-l", "1"}), first);
    EXPECT_EQ(PdfTextLines(file, streamed, {"-f", "2", "-l", "2"}), second);
    EXPECT_EQ(copy->RowCount(), 0u);

    // The logo sits on the first page, one pixel per point.
    const std::vector<std::string> images = Lines(PdfTool({"pdfimages", "-list"}, file, pdf));
    // pdfimages prints two heading lines before its list, so three lines mean exactly one image:
    // the logo is not repeated on the second page.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[2].substr(0, 4), "   1");
    EXPECT_NE(images[2].find("   96    64"), std::string::npos) << images[2];
  }
  SetPDFLogoPicture(nullptr);
}

TEST_F(GridExports, AReportCopyExportsWhatTheWindowWouldAndNoPollReachesIt) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.InsertDateTimeColumnVisible = true;
  grid.UpdateGridFromAutoreport(kT, kT + 3599000);
  const std::unique_ptr<IReportTarget> copy = grid.ReportCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ReportFrame().GUID(), grid.GUID());
  for (TParameter* p : grid.AttachedParameters()) {
    const auto& delegates = p->VisualDelegates();
    // The cast goes across from one interface to the other, because the list holds IVisualDelegate
    // pointers. The window must be in the list once and the copy not at all, so an update sent
    // through these lists goes to the window alone.
    EXPECT_EQ(std::count(delegates.begin(), delegates.end(), dynamic_cast<IVisualDelegate*>(copy.get())), 0);
    EXPECT_EQ(std::count(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(&grid)), 1);
  }
  copy->UpdateFromAutoreport(kT, kT + 3599000);
  EXPECT_EQ(copy->ExportReport(TReportFormat::TXT), grid.ExportReport(TReportFormat::TXT));
  EXPECT_EQ(copy->ExportReport(TReportFormat::CSV), grid.ExportReport(TReportFormat::CSV));
  // A run writes the formats in turn, the text ones a slice at a time: each
  // holds what the window's own file would, the PDF after them included.
  copy->UpdateFromAutoreport(kT, kT + 3599000);
  for (const TReportFormat format : copy->ReportFormats()) {
    std::string written;
    copy->WriteReport(format, [&](std::string_view aPiece) { written += aPiece; });
    if (format == TReportFormat::PDF)
      EXPECT_EQ(written.size(), grid.ExportReport(format).size());
    else
      EXPECT_EQ(written, grid.ExportReport(format)) << ReportFormatKey(format);
  }
  // Freed on a worker, the copy leaves the objects' lists as they are.
  const auto& delegates = FDevice->Parameters()[0]->VisualDelegates();
  // The reference above follows the live list, so its state has to be copied out before the copy
  // is freed; otherwise the list would be compared with itself.
  const std::vector<IVisualDelegate*> before(delegates.begin(), delegates.end());
  const_cast<std::unique_ptr<IReportTarget>&>(copy).reset();
  EXPECT_EQ(std::vector<IVisualDelegate*>(delegates.begin(), delegates.end()), before);
}

TEST_F(GridExports, PdfFailuresThrowTheLibraryMessageAndLeaveTheFileAsItWas) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  const std::string file = FDir + "/kept.pdf";
  // Both failing saves below aim at this file. Finding "old" in it afterwards shows that a failed
  // export neither truncates the target nor leaves part of a document there.
  AtomicWriteFile(file, "old");

  SetPDFLogoPicture([] { return std::string("\x89PNG\r\n\x1a\n broken", 16); });
  try {
    grid.SaveGridPDF(file, &FUser);
    ADD_FAILURE() << "a broken logo went into the document";
  } catch (const ELibHaru& e) {
    EXPECT_EQ(std::string(e.what()).rfind("LibHaru exception (0x", 0), 0u) << e.what();
  }
  SetPDFLogoPicture(nullptr);

  // The test's own directory has no font files, so loading stops at the first one asked for,
  // dejavusans.ttf, and its path ends the message. The logo was removed beforehand, so it cannot
  // be the cause of this failure.
  SetPDFFontDirectoryOverride(FDir);
  try {
    grid.SaveGridPDF(file, &FUser);
    ADD_FAILURE() << "no fonts, yet a document";
  } catch (const ELibHaru& e) {
    EXPECT_EQ(std::string(e.what()), HPDFErrorMessage(e.Error(), e.Detail()) + ": " + FDir + "/dejavusans.ttf");
  }
  SetPDFFontDirectoryOverride("");
  EXPECT_EQ(ReadFileBytes(file), "old");

  // Bytes that are no UTF-8 in a note reach the library as they are; it
  // makes a document all the same.
  grid.Comment = std::string("\xFF\xFE\xD0 \xE2\x82", 7) + std::string(5000, 'x');
  const std::string pdf = grid.SaveGridPDF(&FUser);
  EXPECT_EQ(InfoValue(PdfTool({"pdfinfo"}, FDir + "/odd.pdf", pdf), "Pages"), "1");
}

}  // namespace
}  // namespace mrl::windowstest
