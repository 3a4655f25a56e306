// Do a grid's text, CSV and web exports write exactly the shown rows, columns and description, byte for byte?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Users.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "remote/web/WebParse.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

class GridExports : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Котёл");
    FDevice->Parameters()[0]->SetSymbol("T");
    FDevice->Parameters()[1]->SetSymbol("N");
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
  const std::string text =
      "Котельная\r\n15.03.2024 12:00:00 - 15.03.2024 12:59:59\r\n\r\n\r\n"
      "\tДата/время\tКотёл/T\tКотёл/N\t\r\n"
      "AS\t15.03.2024 12:00:00\t21.50\t7\t\r\n"
      "RT\t15.03.2024 12:01:00\t-3.25\t\t\r\n";
  const std::string bytes = grid.SaveGridCSV(nullptr);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE\x1A\x04", 4));  // BOM, then "К" low byte first
  EXPECT_EQ(UTF16LEBytesToUTF8(bytes.substr(2)), text);
  EXPECT_EQ(bytes.size(), 2 + 2 * UTF16Length(text));
}

TEST_F(GridExports, AnEmptyPeriodStillGivesCaptionNoDataLineAndHeader) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.Comment.clear();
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
  ASSERT_EQ(web.size(), 11u);
  EXPECT_EQ(web[7], "<tr><td>RT</td><td>15.03.2024 12:01:00</td><td>-3.25</td></tr>");  // descending
  EXPECT_EQ(web[8], "<tr><td>AS</td><td>15.03.2024 12:00:00</td><td>21.50</td></tr>");
}

TEST_F(GridExports, TheWebServerGetsTextAndCsvAndAnObjectWindowWithTheUsersSettings) {
  TParameter* t = FDevice->Parameters()[0];
  EXPECT_EQ(GridObjectCaption(t), "Таблица: Котёл/T");
  EXPECT_EQ(GridObjectCaption(FDevice), "Таблица: Котёл");
  EXPECT_EQ(GridObjectCaption(FDevice->Channels()[0].get()), "Таблица: Котёл/Канал 1");

  // The user's own settings of this parameter's grid: old data first.
  {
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
  ASSERT_EQ(frame.Grid().RowCount(), 2u);
  EXPECT_EQ(frame.Grid().DataDateTimeText(0), "15.03.2024 12:00:00");
  EXPECT_EQ(frame.Save(0, &FUser), frame.Grid().SaveGridTXT(&FUser));
  EXPECT_EQ(frame.Save(1, nullptr), frame.Grid().SaveGridCSV(nullptr));
  try {
    frame.Save(2, nullptr);
    ADD_FAILURE() << "PDF is not made yet";
  } catch (const EWebError& e) {
    EXPECT_EQ(e.Status(), 501);
  }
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

}  // namespace
}  // namespace mrl::windowstest
