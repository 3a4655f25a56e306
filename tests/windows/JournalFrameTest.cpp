// Does a journal window read exactly its period, order ties by insertion, filter, name sources and users, and export the rows it shows?
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IniFiles.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"
#include "platform/MainThread.h"
#include "windows/journal/JournalFrameModel.h"
#include "windows/journal/JournalWebFrame.h"
#include "remote/web/WebPages.h"
#include "PdfTools.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

// 2024-03-15 00:00:00 in Moscow.
constexpr int64_t kJournalDay = 1710450000000;

// Gives each test a database file with an empty [Events] table, one device, one user and one
// window that can be a source. SetUp swaps two pieces of global state, the user list and the
// journal window finder, and TearDown puts the list back and clears the finder, so a test that
// replaces either must keep to that pairing.
class JournalFrame : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    FFile = FDir + "/journal.sqlite3";
    FConnection = std::make_unique<TSQLiteConnection>(FFile);
    // Insert names no columns and binds by position, so the column order here must match its five
    // parameters.
    FConnection->ExecuteScript(
        "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT);"
        "CREATE INDEX [idDateTime] ON [Events] ([DateTime] ASC)");
    FDevice = NewDevice<TTestDoubleParameter>("Котёл", 1, false);
    FDevice->SetTechNumber("К-1");
    // The global list is set aside, not copied, so the tests see Иван as the only user; TearDown
    // moves the old list back.
    FSavedUsers = std::move(Users);
    Users = std::make_unique<TUserList>();
    FUser = std::make_shared<TUser>();
    FUser->SetName("Иван");
    Users->Add(FUser);
    FWindow.SetCaption("Котельная");
    // The lambda captures the fixture and returns a pointer to its member, so it must be unset
    // before the fixture goes. For a GUID other than FWindow's it answers nullptr, which is how
    // FDeletedSource comes to have no window behind it.
    SetJournalWindowFinder([this](const TGUID& aGUID) -> const TAttachableFrameModel* {
      return aGUID == FWindow.GUID() ? &FWindow : nullptr;
    });
  }
  void TearDown() override {
    SetJournalWindowFinder(nullptr);
    Users = std::move(FSavedUsers);
    // FFile lies in the base fixture's directory, so the connection is closed before the base
    // tears down its own state.
    FConnection.reset();
    WindowsFixture::TearDown();
  }
  // Severity is stored unchecked, which lets Fill write a 5. Outside an open transaction each call
  // commits on its own, so other connections to the file see the row at once.
  void Insert(int64_t aTime, int aSeverity, const TGUID& aSource, const TGUID& aUser, const std::string& aText) {
    auto st = FConnection->Prepare("INSERT INTO [Events] VALUES (?, ?, ?, ?, ?)");
    st.Bind(1, aTime).Bind(2, aSeverity).Bind(3, GUIDToString(aSource)).Bind(4, GUIDToString(aUser)).Bind(5, aText);
    st.Execute();
  }
  // The day's entries, inserted out of time order; the two at noon share a
  // millisecond and keep their insertion order.
  void Fill() {
    Insert(kJournalDay + 43200000, 1, FWindow.GUID(), FUser->GUID(), "Связь ПОТЕРЯНА");
    Insert(kJournalDay, 0, FDevice->GUID(), GUID_NULL, "Программа запущена");
    // Neither GUID belongs to an object, so both names must come out as the "deleted" texts; the
    // angle brackets in the text serve the HTML escaping checks.
    Insert(kJournalDay + 43200000, 2, FDeletedSource, FDeletedUser, "ошибка <чтения>");
    // 86399000 ms is 23:59:59.000, the last instant inside the default period. The next entry, 400
    // ms later, is still the same day but past that end, and the one after it falls a second
    // before midnight.
    Insert(kJournalDay + 86399000, 5, GUID_NULL, GUID_NULL, "последняя");
    Insert(kJournalDay + 86399400, 0, GUID_NULL, GUID_NULL, "за гранью секунды");
    Insert(kJournalDay - 1000, 0, GUID_NULL, GUID_NULL, "вчера");
  }
  // Goes by the shown rows in their shown order, so one comparison checks both filtering and
  // sorting.
  std::vector<std::string> Texts(const TJournalFrameModel& aJournal) {
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < aJournal.RowCount(); ++r) texts.push_back(aJournal.Text(r));
    return texts;
  }
  std::string FFile;
  std::unique_ptr<TSQLiteConnection> FConnection;
  TTestDevice* FDevice = nullptr;
  std::unique_ptr<TUserList> FSavedUsers;
  std::shared_ptr<TUser> FUser;
  TJournalFrameModel FWindow{true};
  // Fresh GUIDs that are registered nowhere, unlike GUID_NULL, which means that the entry has no
  // source or user at all and gives an empty cell.
  const TGUID FDeletedSource = NewGUID();
  const TGUID FDeletedUser = NewGUID();
};

TEST_F(JournalFrame, TodayEndsAtTheLastWholeSecondAndTiesKeepTheirInsertionOrder) {
  Fill();
  TJournalFrameModel journal(true);
  journal.DatabaseFile = FFile;
  EXPECT_FALSE(journal.TableOpen());
  EXPECT_EQ(journal.RowCount(), 0u);
  // No period is set, so this reads the default one, 15.03.2024 00:00:00 to 23:59:59. Of the six
  // entries four remain: yesterday's and the one at 23:59:59.400 fall outside.
  journal.UpdateTable();
  // Newest first by default: the error inserted after the warning comes first.
  EXPECT_EQ(Texts(journal), (std::vector<std::string>{"последняя", "ошибка <чтения>", "Связь ПОТЕРЯНА",
                                                      "Программа запущена"}));
  EXPECT_EQ(journal.SeverityImageIndex(0), -1);  // severity 5 is shown, with no glyph
  // The rows are newest first, so row 1 is the error (severity 2, image 11) and row 2 the warning
  // (severity 1, image 10). Information, severity 0, has no image, just like the unknown 5.
  EXPECT_EQ(journal.SeverityImageIndex(1), 11);
  EXPECT_EQ(journal.SeverityImageIndex(2), 10);
  EXPECT_EQ(journal.SeverityImageIndex(3), -1);
  EXPECT_EQ(journal.DateTimeText(0), "15.03.2024 23:59:59");
  EXPECT_EQ(journal.DateTimeText(3), "15.03.2024 00:00:00");
  EXPECT_EQ(journal.SourceText(0), "");
  EXPECT_EQ(journal.SourceText(1), "<объект удалён>");
  EXPECT_EQ(journal.SourceText(2), "Котельная");
  EXPECT_EQ(journal.SourceText(3), "Котёл {К-1}");
  EXPECT_EQ(journal.UserText(1), "<пользователь удалён>");
  EXPECT_EQ(journal.UserText(2), "Иван");
  EXPECT_EQ(journal.UserText(3), "");

  // The two flags are independent, so all combinations need an answer: Descending wins when both
  // are set, and with neither the order is ascending. A descending order reverses the ties too, so
  // it is the exact mirror of the ascending one.
  struct TOrder {
    bool Ascending, Descending;
    std::vector<std::string> Texts;
  } orders[] = {
      {true, false, {"Программа запущена", "Связь ПОТЕРЯНА", "ошибка <чтения>", "последняя"}},
      {false, false, {"Программа запущена", "Связь ПОТЕРЯНА", "ошибка <чтения>", "последняя"}},
      {true, true, {"последняя", "ошибка <чтения>", "Связь ПОТЕРЯНА", "Программа запущена"}},
  };
  for (const TOrder& o : orders) {
    journal.Settings.Ascending = o.Ascending;
    journal.Settings.Descending = o.Descending;
    // ShowTable is enough after a change of order or filter; the rows read by UpdateTable above
    // are used again.
    journal.ShowTable();
    EXPECT_EQ(Texts(journal), o.Texts) << o.Ascending << o.Descending;
  }

  // A start after the end reads nothing and fails nothing.
  journal.PeriodStart = kJournalDay + 86399000;
  // The period now runs from 23:59:59 back to 00:00:00. The table still counts as open, which
  // tells an empty result from a window that was never read.
  journal.PeriodEnd = kJournalDay;
  journal.UpdateTable();
  EXPECT_TRUE(journal.TableOpen());
  EXPECT_EQ(journal.RowCount(), 0u);
}

TEST_F(JournalFrame, FiltersMatchAnywhereWithoutRegardToCaseAndSkipEntriesWithoutTheirObject) {
  Fill();
  TJournalFrameModel journal(true);
  journal.DatabaseFile = FFile;
  journal.Settings.Ascending = true;
  journal.Settings.Descending = false;
  journal.UpdateTable();
  // Filters work on the displayed text. "КОТЁЛ {к" matches across the name and the tech number of
  // "Котёл {К-1}", and "удалён" finds "<объект удалён>" but not the empty source of "последняя".
  // The star in "Связь*" is an ordinary character, so nothing matches it.
  struct TCase {
    const char* Name;
    std::string Source, User, Text;
    bool Warnings;
    std::vector<std::string> Texts;
  } cases[] = {
      {"source of a device", "КОТЁЛ {к", "", "", true, {"Программа запущена"}},
      {"a deleted source's text, never an entry without one", "удалён", "", "", true, {"ошибка <чтения>"}},
      {"a window's caption", "ельная", "", "", true, {"Связь ПОТЕРЯНА"}},
      {"user", "", "иВАН", "", true, {"Связь ПОТЕРЯНА"}},
      {"deleted user", "", "<пользователь", "", true, {"ошибка <чтения>"}},
      {"capital Cyrillic text", "", "", "ПРОГРАММА", true, {"Программа запущена"}},
      {"small letters of a capital text", "", "", "потеряна", true, {"Связь ПОТЕРЯНА"}},
      {"warnings hidden", "", "", "", false, {"Программа запущена", "ошибка <чтения>", "последняя"}},
      {"no wildcards", "", "", "Связь*", true, {}},
  };
  for (const TCase& c : cases) {
    // Every filter is assigned on each turn, so none is carried over from the case before.
    journal.SourceFilter = c.Source;
    journal.UserFilter = c.User;
    journal.TextFilter = c.Text;
    journal.Settings.WarningSeverity = c.Warnings;
    journal.ShowTable();
    EXPECT_EQ(Texts(journal), c.Texts) << c.Name;
  }

  // Without users the column goes, but a stored user filter still hides
  // every entry without a user (and Иван is now a deleted user too).
  Users->Clear();
  journal.SourceFilter.clear();
  // The last case left "Связь*" here, which would hide every row and mask what the user filter
  // does.
  journal.TextFilter.clear();
  journal.Settings.WarningSeverity = true;
  journal.UserFilter = "удалён";
  journal.ShowTable();
  EXPECT_FALSE(journal.UserColumnVisible());
  EXPECT_EQ(Texts(journal), (std::vector<std::string>{"Связь ПОТЕРЯНА", "ошибка <чтения>"}));
}

TEST_F(JournalFrame, TextAndCsvExportsAreByteForByte) {
  // The middle entry is information and has no source, so both the severity setting and the source
  // filter drop it. The period line then runs from 12:00:00 to 12:00:02, the times of the first
  // and last rows, rather than over the whole day.
  Insert(kJournalDay + 43200000, 1, FDevice->GUID(), FUser->GUID(), "Связь потеряна");
  Insert(kJournalDay + 43201000, 0, GUID_NULL, GUID_NULL, "ок");
  Insert(kJournalDay + 43202000, 2, FDevice->GUID(), GUID_NULL, "Сбой");
  TJournalFrameModel journal(true);
  journal.SetCaption("Журнал котельной");
  journal.DatabaseFile = FFile;
  journal.Settings.InfoSeverity = false;
  journal.SourceFilter = "котёл";
  journal.Settings.Ascending = true;
  journal.Settings.Descending = false;
  journal.UpdateTable();
  const std::string description =
      "15.03.2024 12:00:00 - 15.03.2024 12:00:02\r\n"
      "Исключённые события: информационные\r\n"
      "Фильтры: объект (котёл)\r\n";
  EXPECT_EQ(journal.ReportDescription(nullptr) + "\r\n", description);
  // Widths: mark 5, time 19 + 5, source "Котёл {К-1}" 11 + 5, user
  // "Пользователь" 12 + 5, text "Связь потеряна" 14 + 5.
  // Every letter here is one UTF-16 unit: pad by code points.
  const auto pad = [](const std::string& s, std::size_t units) {
    std::size_t points = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points. "Сбой" is 8 bytes but 4 points, and padding it to 19 adds 15 spaces; a text already
    // wide enough is returned unchanged.
    for (unsigned char c : s) points += (c & 0xC0) != 0x80;
    return s + std::string(units > points ? units - points : 0, ' ');
  };
  const auto utf16 = [](const std::string& s) {
    // The byte order mark FF FE comes first, then each unit with its low byte ahead of the high
    // one.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : UTF8ToUTF16(s)) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  const std::string header = pad("", 5) + pad("Дата/время", 24) + pad("Объект", 16) + pad("Пользователь", 17) +
                             pad("Сообщение", 19);
  // The description already ends in a line break, so the two added here leave two empty lines
  // before the header. The long journal test finds the start of the table by that run of three
  // breaks.
  const std::string expected = "\xEF\xBB\xBF"
                               "Журнал котельной\r\n" +
                               description + "\r\n\r\n" + header + "\r\n" + pad("!", 5) +
                               pad("15.03.2024 12:00:00", 24) + pad("Котёл {К-1}", 16) + pad("Иван", 17) +
                               pad("Связь потеряна", 19) + "\r\n" + pad("!!!", 5) + pad("15.03.2024 12:00:02", 24) +
                               pad("Котёл {К-1}", 16) + pad("", 17) + pad("Сбой", 19) + "\r\n";
  EXPECT_EQ(journal.SaveJournalTXT(nullptr), expected);
  EXPECT_EQ(std::string(pad("Сбой", 19)).size(), std::string("Сбой").size() + 15);

  const std::string csv = journal.SaveJournalCSV(nullptr);
  // Each cell, the last one included, is followed by a tab. The mark column has no title, so the
  // header line begins with a tab.
  EXPECT_EQ(csv, utf16("Журнал котельной\r\n" + description +
                                "\r\n\r\n\tДата/время\tОбъект\tПользователь\tСообщение\t\r\n"
                                "!\t15.03.2024 12:00:00\tКотёл {К-1}\tИван\tСвязь потеряна\t\r\n"
                                "!!!\t15.03.2024 12:00:02\tКотёл {К-1}\t\tСбой\t\r\n"));
  // Ж is U+0416, which is stored as 16 04 with the low byte first.
  EXPECT_EQ(csv.substr(0, 4), std::string("\xFF\xFE\x16\x04", 4));

  // With a user the report line follows; the period line of a window that
  // read nothing names its own period.
  TJournalFrameModel unread(true);
  EXPECT_EQ(unread.ReportDescription(FUser.get()),
            "нет данных за выбранный период 15.03.2024 00:00:00 - 15.03.2024 23:59:59\r\n"
            "отчёт сформирован пользователем Иван 15.03.2024 12:00:00");

  // The PDF lays the same lines out, its header on top of the table.
  const std::vector<std::string> lines =
      Lines(PdfTool({"pdftotext", "-layout"}, FDir + "/journal.pdf", journal.SaveJournalPDF(nullptr)));
  std::vector<std::string> texts;
  // Drops lines that hold only spaces or form feeds and cuts the left margin, so the checks don't
  // depend on the page layout.
  for (const std::string& l : lines)
    if (l.find_first_not_of(" \f") != std::string::npos) texts.push_back(l.substr(l.find_first_not_of(" \f")));
  // Caption, period, excluded events, filters, header and two rows make seven lines, indexed 0 to
  // 6 below.
  ASSERT_GE(texts.size(), 7u);
  EXPECT_EQ(texts[0], "Журнал котельной");
  EXPECT_EQ(texts[3], "Фильтры: объект (котёл)");
  EXPECT_EQ(texts[4].substr(0, texts[4].find(' ')), "Дата/время");
  EXPECT_NE(texts[5].find("!"), std::string::npos);
  EXPECT_NE(texts[5].find("Связь потеряна"), std::string::npos);
  EXPECT_NE(texts[6].find("Сбой"), std::string::npos);
}

TEST_F(JournalFrame, ALongJournalIsWrittenInBoundedPiecesPaddedToItsWidestRowWherePiecesEnd) {
  // The widest text comes last, after many pieces have gone: the first rows
  // must be padded to it all the same.
  FConnection->ExecuteScript("BEGIN");
  constexpr int kEntries = 4000;
  for (int i = 0; i < kEntries; ++i)
    Insert(kJournalDay + i * 1000, i % 3, FDevice->GUID(), GUID_NULL, "событие " + std::to_string(i));
  const std::string widest(600, 'x');
  // 4000 seconds after midnight is 01:06:40, well inside the default period. In ascending order
  // this row comes last.
  Insert(kJournalDay + kEntries * 1000, 0, FDevice->GUID(), GUID_NULL, widest);
  FConnection->ExecuteScript("COMMIT");
  TJournalFrameModel journal(true);
  journal.DatabaseFile = FFile;
  journal.Settings.Ascending = true;
  journal.Settings.Descending = false;
  journal.UpdateTable();
  ASSERT_EQ(journal.RowCount(), std::size_t{kEntries + 1});

  for (const TReportFormat format : {TReportFormat::TXT, TReportFormat::CSV}) {
    SCOPED_TRACE(std::string(ReportFormatKey(format)));
    std::vector<std::size_t> pieces;
    std::string whole;
    journal.WriteReport(format, [&](std::string_view aPiece) {
      pieces.push_back(aPiece.size());
      whole += aPiece;
    });
    EXPECT_GT(pieces.size(), 4u);
    // A piece ends after the row that takes it past 64 KiB (twice as many
    // bytes as UTF-16).
    const std::size_t bound = (format == TReportFormat::CSV ? 2 : 1) * ((std::size_t{1} << 16) + 2 * widest.size());
    EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), bound);
    if (format == TReportFormat::CSV) {
      EXPECT_EQ(whole.substr(0, 2), "\xFF\xFE");
      // The mark stands once at the front and the total is whole two-byte units, so joining the
      // pieces gives one valid UTF-16 text.
      EXPECT_EQ(whole.size() % 2, 0u);
      continue;
    }
    // Every line of the table, header and rows, is as wide as the columns.
    std::vector<std::string> lines;
    // Starts after the three line breaks that end the description, 6 bytes in all. The body sets
    // next before the loop's step uses it to skip the 2 bytes of the line's own break.
    for (std::size_t at = whole.find("\r\n\r\n\r\n") + 6, next; at < whole.size(); at = next + 2) {
      next = whole.find("\r\n", at);
      lines.push_back(whole.substr(at, next - at));
    }
    // The header, the 4000 numbered entries and the widest one.
    ASSERT_EQ(lines.size(), std::size_t{kEntries + 2});
    // Widths are compared in UTF-16 units because Cyrillic letters take two bytes in UTF-8, so
    // lines of equal width differ in bytes.
    for (const std::string& line : lines) ASSERT_EQ(UTF16Length(line), UTF16Length(lines.back())) << line;
    // The tail is plain ASCII, so here bytes equal units: 600 letters and the gap of 5 spaces that
    // follows the widest text.
    EXPECT_EQ(lines.back().substr(lines.back().size() - widest.size() - 5), widest + "     ");
  }
}

TEST_F(JournalFrame, WebTableUsesImagesOnlyForPersistentWindowsAndEscapesTexts) {
  Fill();
  for (const bool persistent : {true, false}) {
    TJournalFrameModel journal(persistent);
    journal.DatabaseFile = FFile;
    journal.UpdateTable();
    std::vector<std::string> lines;
    journal.ExportJournalHTMForWebInterface(lines);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "<table id=\"journal\">");
    EXPECT_EQ(lines[3], "<th class=\"severity\"></th><th>Дата/время</th><th>Объект</th><th>Пользователь</th>"
                        "<th>Сообщение</th>");
    const std::string guid = UpperCase(journal.GUIDString());
    EXPECT_EQ(guid.front(), '{');
    // The image index is the one SeverityImageIndex gives for an error. A temporary window prints
    // the text mark in its place.
    const std::string glyph = persistent ? "<img src=\"?request=image&guid=" + guid + "&list=ImageList&index=11\"/>"
                                         : std::string("!!!");
    EXPECT_EQ(lines[8], "<tr><td>" + glyph +
                            "</td><td>15.03.2024 12:00:00</td><td>&lt;объект удалён&gt;</td>"
                            "<td>&lt;пользователь удалён&gt;</td><td>ошибка &lt;чтения&gt;</td></tr>")
        << persistent;
    // Row 0 is the entry of severity 5, which has no mark, so its first cell is empty. The 17
    // characters are the length of that opening markup.
    EXPECT_EQ(lines[7].substr(0, 17), "<tr><td></td><td>");
    EXPECT_EQ(lines.back(), "</table>");
  }
}

// The common journal's web page is a temporary journal window's page: its
// table, freed once the page is made; no downloads.
TEST_F(JournalFrame, TheCommonJournalPageIsATemporaryWindowsTable) {
  Fill();
  // A weak pointer watches the frame without keeping it alive, so it can show whether the page
  // released it.
  std::weak_ptr<IWebFrame> made;
  SetWebCommonJournalFactory([&]() -> std::shared_ptr<IWebFrame> {
    auto journal = std::make_unique<TJournalFrameModel>(false);
    journal->DatabaseFile = FFile;
    // The frame takes ownership of the model, so both are freed together when the last shared
    // pointer to the frame goes.
    auto frame = std::make_shared<TJournalWebFrame>(std::move(journal));
    made = frame;
    return frame;
  });
  TWebPageContext context;
  const std::string page = JournalPageHTM(context, nullptr, kJournalDay, kJournalDay + 86399999);
  // The factory is global and captures this test's locals by reference, so it must be cleared
  // before they go out of scope.
  SetWebCommonJournalFactory(nullptr);
  EXPECT_TRUE(made.expired()) << "the temporary window outlives its page";
  std::vector<std::string> rows;
  {
    // A second temporary window with the same period gives the expected table, which must appear
    // in the page unbroken, each line ended by CRLF.
    TJournalFrameModel journal(false);
    journal.DatabaseFile = FFile;
    journal.PeriodStart = kJournalDay;
    journal.PeriodEnd = kJournalDay + 86399999;
    journal.UpdateTable();
    journal.ExportJournalHTMForWebInterface(rows);
  }
  std::string table;
  for (const std::string& row : rows) table += row + "\r\n";
  EXPECT_NE(page.find("<br>\r\n" + table + "<br>\r\n"), std::string::npos) << page;
  // Journalled text stays text; the severities are the window's marks.
  EXPECT_NE(page.find("<td>!!!</td><td>15.03.2024 12:00:00</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("ошибка &lt;чтения&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<чтения>"), std::string::npos);
  EXPECT_EQ(page.find("вчера"), std::string::npos);
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"request\" value=\"common-journal\">"), std::string::npos);
  EXPECT_EQ(page.find("journal-file"), std::string::npos);
}

TEST_F(JournalFrame, SettingsRoundTripThroughTheWindowsFile) {
  TJournalFrameModel journal(true);
  journal.SetCaption("Ошибки");
  journal.Settings.InfoSeverity = false;
  journal.Settings.Ascending = true;
  journal.Settings.Descending = false;
  journal.SourceFilter = "Котёл";
  journal.TextFilter = "сбой";
  journal.TextColumnWidth = 317.5;
  journal.SaveJournal();
  const std::string file = journal.ConfigFile();
  EXPECT_EQ(file, FDir + "/journals/" + journal.GUIDString() + ".ini");
  const TMemIniFile ini(file, TIniEncoding::UTF8);
  // These two checks pin the order of sections and keys as well as their names, so a setting that
  // is added or moved must be changed here too.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"AttachableFrame", "JournalFrame", "ColumnsWidth"}));
  EXPECT_EQ(ini.ReadSection("JournalFrame"),
            (std::vector<std::string>{"InfoSeverity", "WarningSeverity", "ErrorSeverity", "Ascending", "Descending",
                                      "SourceFilter", "UserFilter", "TextFilter", "AutoResizeColumns"}));

  std::vector<std::unique_ptr<TJournalFrameModel>> windows;
  // The loader asks the callback for a window to fill and gets a plain pointer; the vector keeps
  // the ownership.
  LoadJournalFrames([&] {
    windows.push_back(std::make_unique<TJournalFrameModel>(true));
    return windows.back().get();
  });
  ASSERT_EQ(windows.size(), 1u);
  const TJournalFrameModel& loaded = *windows[0];
  EXPECT_EQ(loaded.GUID(), journal.GUID());
  EXPECT_EQ(loaded.Caption(), "Ошибки");
  EXPECT_FALSE(loaded.Settings.InfoSeverity);
  EXPECT_TRUE(loaded.Settings.Ascending);
  EXPECT_FALSE(loaded.Settings.Descending);
  EXPECT_EQ(loaded.SourceFilter, "Котёл");
  EXPECT_EQ(loaded.TextFilter, "сбой");
  // 317.5 is exact in binary, so the width can be compared for equality after its trip through
  // text.
  EXPECT_EQ(loaded.TextColumnWidth, 317.5);
  EXPECT_FALSE(loaded.TableOpen());
  TMemIniFile again;
  loaded.SaveJournal(again);
  // Saving the loaded window must give the same text as the first file, which also covers the keys
  // not compared one by one above.
  EXPECT_EQ(again.GetText(), ini.GetText());

  // A window of the main form or the web server never writes a file.
  TJournalFrameModel session(false);
  session.SaveJournal();
  EXPECT_FALSE(FileExists(session.ConfigFile()));
}

// The journal's writer commits with no wait at all while a long read runs:
// the read holds nothing the writer needs.
TEST_F(JournalFrame, AWriterIsNotHeldUpByALongRead) {
  {
    TSQLiteTransaction transaction(*FConnection);
    auto st = FConnection->Prepare("INSERT INTO [Events] VALUES (?, 0, '', '', 'строка журнала средней длины')");
    // The entries are 1 ms apart and fill the first 200 seconds of the day, so the default period
    // takes them all in.
    for (int i = 0; i < 200000; ++i) {
      st.Bind(1, kJournalDay + i);
      st.Execute();
    }
    transaction.Commit();
  }
  std::atomic<bool> reading{false}, done{false};
  std::atomic<int> writtenDuringRead{0};
  std::string writerError;
  std::thread writer([&] {
    try {
      TSQLiteOpenOptions options;
      // With no busy timeout an insert that meets a lock fails at once with an exception instead
      // of waiting, so any blocking shows up in writerError.
      options.busyTimeoutMs = 0;
      TSQLiteConnection connection(FFile, options);
      auto st = connection.Prepare("INSERT INTO [Events] VALUES (?, 0, '', '', 'во время чтения')");
      // Bounds the writer's loop in case done is not set.
      const int64_t deadline = Clock().MonotonicMs() + 60000;
      while (!done.load() && Clock().MonotonicMs() < deadline) {
        const bool during = reading.load();
        // 86000000 ms is 23:53:20, inside the period, so later reads also find the writer's rows;
        // that is why the final count is checked as at least 200000.
        st.Bind(1, kJournalDay + 86000000);
        st.Execute();
        // An insert counts only if a read was flagged both before it began and after it was
        // committed.
        if (during && reading.load()) ++writtenDuringRead;
      }
    } catch (const std::exception& e) {
      // An exception that left the thread's function would end the whole process, so its text is
      // kept and checked after the join.
      writerError = e.what();
    }
  });
  TJournalFrameModel journal(true);
  journal.DatabaseFile = FFile;
  std::size_t rows = 0;
  // A read may finish before the writer gets an insert in, so it is repeated, up to 20 times,
  // until one has been counted.
  for (int attempt = 0; attempt < 20 && writtenDuringRead.load() == 0 && writerError.empty(); ++attempt) {
    reading = true;
    journal.UpdateTable();
    reading = false;
    rows = journal.Records().size();
  }
  // Must come before the join, or the writer would run on until its deadline.
  done = true;
  writer.join();
  EXPECT_EQ(writerError, "");
  EXPECT_GT(writtenDuringRead.load(), 0);
  EXPECT_GE(rows, 200000u);
}

TEST_F(JournalFrame, AWebDownloadReadsACopyOnItsThreadAndTheWindowKeepsOnlyThePeriod) {
  Fill();
  TJournalFrameModel journal(true);
  journal.SetCaption("Журнал");
  journal.DatabaseFile = FFile;
  journal.SourceFilter = "котёл";
  journal.Settings.ErrorSeverity = false;
  TJournalWebFrame frame(journal);
  frame.UpdateFromWebInterface(kJournalDay, kJournalDay + 86399999, 0, FUser.get());
  EXPECT_EQ(journal.PeriodStart, kJournalDay);
  EXPECT_FALSE(journal.TableOpen()) << "the download's rows are read into the window";
  // Both writers are prepared on the main thread and only run on the worker. Index 0 is the text
  // format, as the comparison with SaveJournalTXT below shows.
  const TWebWriter txt = frame.PrepareSave(0, FUser.get());
  const TWebWriter page = frame.PrepareHTM();
  // The writers run off the main thread; the sources' names are asked of it.
  std::string written, lines;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    written = WriteWhole(txt);
    lines = WriteWhole(page);
    done = true;
  });
  // The main thread has to go on serving requests while the worker writes. A bare join here would
  // leave the worker waiting for the names and the test hanging.
  EXPECT_TRUE(::mrl::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  worker.join();
  EXPECT_FALSE(journal.TableOpen());
  journal.UpdateTable();
  // The window is read only now, to give the expected text. The same user must be passed, since
  // the report line names him.
  EXPECT_EQ(written, journal.SaveJournalTXT(FUser.get()));
  EXPECT_NE(written.find("Котёл {К-1}"), std::string::npos) << written;
  std::vector<std::string> expected;
  journal.ExportJournalHTMForWebInterface(expected);
  std::string whole;
  for (const std::string& line : expected) whole += line + "\r\n";
  EXPECT_EQ(lines, whole);
  // A format index the frame doesn't offer is refused while preparing, before a writer exists.
  EXPECT_THROW(frame.PrepareSave(3, nullptr), EWebError);
}

TEST_F(JournalFrame, AnExportCopyHoldsNoRowsWritesWhatTheWindowShowsAndOnlyTheRowsItsReadFound) {
  Fill();
  struct TCase {
    const char* Name;
    bool Descending, Info;
    std::string Source, User, Text;
  } cases[] = {
      {"everything, newest first", true, true, "", "", ""},
      {"everything, oldest first", false, true, "", "", ""},
      {"no information, a source", true, false, "котёл", "", ""},
      {"a user, oldest first", false, true, "", "иван", ""},
      {"a text in other letters' case", true, true, "", "", "ПОТЕРЯНА"},
      {"nothing passes", true, true, "", "", "нет такого"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJournalFrameModel journal(true);
    journal.SetCaption("Журнал");
    journal.DatabaseFile = FFile;
    journal.Settings.Descending = c.Descending;
    journal.Settings.Ascending = !c.Descending;
    journal.Settings.InfoSeverity = c.Info;
    journal.SourceFilter = c.Source;
    journal.UserFilter = c.User;
    journal.TextFilter = c.Text;
    journal.UpdateTable();
    const std::unique_ptr<TJournalFrameModel> copy = journal.ExportCopy();
    // The copy's UpdateTable settles which rows belong to the export but keeps none in Records;
    // the window, updated above, serves as the expected result.
    copy->UpdateTable();
    EXPECT_TRUE(copy->Records().empty());
    EXPECT_EQ(copy->SaveJournalTXT(FUser.get()), journal.SaveJournalTXT(FUser.get()));
    EXPECT_EQ(copy->SaveJournalCSV(nullptr), journal.SaveJournalCSV(nullptr));
    std::vector<std::string> copyLines, windowLines;
    copy->ExportJournalHTMForWebInterface(copyLines);
    journal.ExportJournalHTMForWebInterface(windowLines);
    EXPECT_EQ(copyLines, windowLines);
  }

  // An entry the journal writes while a download is under way is not in it:
  // the file's period line and its widths are those of the rows read.
  TJournalFrameModel journal(true);
  journal.DatabaseFile = FFile;
  journal.UpdateTable();
  const std::string before = journal.SaveJournalTXT(nullptr);
  const std::unique_ptr<TJournalFrameModel> copy = journal.ExportCopy();
  copy->UpdateTable();
  // 13:53:20 lies inside the period, and the text is longer than the others, so if the copy took
  // this entry in, both the rows and the column width would change.
  Insert(kJournalDay + 50000000, 2, FDevice->GUID(), GUID_NULL, "написано во время выгрузки, " + std::string(80, 'x'));
  EXPECT_EQ(copy->SaveJournalTXT(nullptr), before);
  bool first = true;
  std::string csv;
  copy->WriteJournalCSV(
      [&](std::string_view aPiece) {
        // Adds an entry at 16:40 from within the sink, when the first piece has arrived and the
        // export is still running. The window has not been updated since, so its CSV is still the
        // one to match.
        if (first) Insert(kJournalDay + 60000000, 0, GUID_NULL, GUID_NULL, "и ещё одна");
        first = false;
        csv += aPiece;
      },
      nullptr);
  EXPECT_EQ(csv, journal.SaveJournalCSV(nullptr));
  // Another UpdateTable settles the rows anew, and the entries added meanwhile now belong to the
  // copy.
  copy->UpdateTable();
  EXPECT_NE(copy->SaveJournalTXT(nullptr).find("и ещё одна"), std::string::npos);
}

}  // namespace
}  // namespace mrl::windowstest
