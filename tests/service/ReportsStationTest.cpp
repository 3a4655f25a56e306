// Does MRLService run the automatic reports of its grid, journal and summary windows on their schedule, saving and mailing the files beside the polls it records, and give summary downloads?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notifications/SMTPPeer.h"
#include "peers/MosquittoBroker.h"
#include "platform/Sqlite.h"
#include "support/SilentPeer.h"
#include "support/StationProcess.h"

namespace mrl::reportsstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000A1}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000A1}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-0000000000A1}";
constexpr const char* kJournal = "{0000DDDD-0000-4000-8000-0000000000A1}";
constexpr const char* kSummary = "{0000CCCC-0000-4000-8000-0000000000A1}";
constexpr const char* kList = "{0000BBBB-0000-4000-8000-0000000000A1}";

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int RunShell(const std::string& aCommand, std::string& aOutput) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Get(uint16_t aPort, const std::string& aQuery, const fs::path& aFile) {
  std::string output;
  RunShell("curl -g -s --max-time 20 -o '" + aFile.string() + "' -w '%{http_code}' 'http://127.0.0.1:" +
               std::to_string(aPort) + "/?" + aQuery + "'",
           output);
  return std::atoi(output.c_str());
}

// The station's journal, for the failure message.
std::string JournalTexts(const fs::path& aConfig) {
  std::string texts;
  try {
    TSQLiteConnection c((aConfig / "databases" / "journal.sqlite3").string(), {.readOnly = true, .create = false});
    TSQLiteStatement q = c.Prepare("SELECT [DateTime], [Text] FROM [Events] ORDER BY [DateTime], [rowid]");
    while (q.Step()) texts += std::to_string(q.ColumnInt64(0)) + " " + q.ColumnText(1) + "\n";
  } catch (const std::exception& e) {
    texts += e.what();
  }
  return texts;
}

std::string WebTime(int aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

// A report every minute, as text and PDF (and CSV where the kind has it),
// mailed to the list and saved in aFolder.
std::string Autoreport(const fs::path& aFolder) {
  return "[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\nSchedulePeriodicity0=0\r\nScheduleWeekDay0=1\r\n"
         "ScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\nSendViaEmail=1\r\nEmailRecipients0=" +
         std::string(kList) + "\r\nSaveToFolder=1\r\nSaveFolder=" + aFolder.string() +
         "\r\nSaveAsTXT=1\r\nSaveAsCSV=1\r\nSaveAsPDF=1\r\n";
}

std::string Frame(const char* aGUID, const std::string& aCaption) {
  return "[AttachableFrame]\r\nGUID=" + std::string(aGUID) + "\r\nCaption=" + aCaption +
         "\r\nWidth=800\r\nHeight=600\r\n\r\n";
}

TEST(ReportsStation, ScheduledReportsAreSavedAndMailedAndSummariesDownload) {
  MRL_REQUIRE_SMTP_PEER();
  if (std::system("curl --version >/dev/null 2>&1") != 0 || std::system("pdfinfo -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "curl or pdfinfo is not installed";
  test::TTestCertificates certificates;
  test::TSMTPPeer peer;
  ASSERT_TRUE(peer.Start(certificates, "plain"));

  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddFonts();
  fs::create_directories(config / "devices");
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  const std::string tree = "{0000FFFF-0000-4000-8000-0000000000A1}";
  Write(config / "devicestrees" / (tree + ".ini"),
        Frame(tree.c_str(), "Цех") + "[Device0]\r\nGUID=" + kDevice + "\r\n");
  const fs::path reports = fs::path(folder.Binary()).parent_path() / "отчёты";
  Write(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
        Frame(kGrid, "Таблица: котёл") + "[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n" +
            Autoreport(reports));
  Write(config / "journals" / (std::string(kJournal) + ".ini"), Frame(kJournal, "Журнал") + Autoreport(reports));
  Write(config / "summarystatistics" / (std::string(kSummary) + ".ini"),
        Frame(kSummary, "Сводка котла") + "[SummaryStatisticFrame]\r\nTimeChunk=0\r\n\r\n[ListBoxItem0]\r\nGUID=" +
            kParameter + "\r\nChecked=1\r\n\r\n" + Autoreport(reports));
  Write(config / "smtpclient.ini", "[SMTPClient]\r\nServer=127.0.0.1\r\nPort=" + std::to_string(peer.Port) +
                                       "\r\nIdUseTLS=0\r\nEmail=station@example.org\r\nAuthentication=0\r\n\r\n"
                                       "[EmailRecipientsList0]\r\nGUID=" + kList +
                                       "\r\nName=Дежурные\r\nEmail0=duty@example.org\r\n");
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();

  // The device has stored a few polls.
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");
  WaitForStoredRows(station, {database}, 2, 30s);

  // The summary downloads give files, and a negative chunk is refused.
  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  int home = -1;
  for (const auto until = SteadyClock::now() + 20s; home != 200 && SteadyClock::now() < until;)
    if ((home = Get(port, "request=common-journal", downloads / "home")) != 200)
      station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(home, 200) << station.Output() << station.Errors();
  const std::string period = "&start=" + WebTime(-3600) + "&end=" + WebTime(3600);
  struct TDownload {
    const char* Name;
    std::string Query;
  } downloadsToGet[] = {
      {"summary", "request=summary&guid=" + std::string(kSummary)},
      {"device", "request=device-summary&guid=" + std::string(kDevice) + "&chunk-type=2&chunk-value=1"},
      {"parameter", "request=device-summary&guid=" + std::string(kDevice) + "&object=" + kParameter},
  };
  for (const TDownload& d : downloadsToGet) {
    SCOPED_TRACE(d.Name);
    const fs::path txt = downloads / (std::string(d.Name) + ".txt");
    EXPECT_EQ(Get(port, d.Query + "&format=0" + period, txt), 200) << ReadAll(txt);
    EXPECT_EQ(ReadAll(txt).rfind("\xEF\xBB\xBF", 0), 0u) << ReadAll(txt);
    EXPECT_NE(ReadAll(txt).find("Успешных измерений"), std::string::npos) << ReadAll(txt);
    const fs::path pdf = downloads / (std::string(d.Name) + ".pdf");
    EXPECT_EQ(Get(port, d.Query + "&format=1" + period, pdf), 200) << ReadAll(pdf);
    std::string info;
    EXPECT_EQ(RunShell("timeout 20 pdfinfo '" + pdf.string() + "'", info), 0) << info;
  }
  EXPECT_EQ(Get(port, "request=summary&guid=" + std::string(kSummary) + "&chunk-type=1&chunk-value=-5&format=0" + period,
                downloads / "negative"),
            400);

  // The three reports fire at the next whole minute: each saves its files
  // and sends one mail.
  const auto messages = peer.WaitMessages(3, 150s);
  ASSERT_EQ(messages.size(), 3u) << station.Output() << station.Errors() << JournalTexts(config);
  std::set<std::string> captions;
  for (const auto& m : messages) {
    EXPECT_EQ(m["to"], nlohmann::json({"duty@example.org"}));
    EXPECT_EQ(m["subject"], "Автоматический отчёт Talvo Mirelon");
    ASSERT_FALSE(m["attachments"].empty());
    const std::string name = m["attachments"][0]["filename"];
    captions.insert(name.substr(0, name.find(']') + 1));
    for (const auto& a : m["attachments"]) {
      const std::string file = a["filename"];
      // The mail goes before the files are saved: each is there moments later.
      for (const auto until = SteadyClock::now() + 20s; !fs::exists(reports / file) && SteadyClock::now() < until;)
        std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(fs::exists(reports / file)) << file;
      // The same bytes both ways.
      EXPECT_EQ(test::Base64Decode(a["data"].get<std::string>()), ReadAll(reports / file)) << file;
    }
  }
  EXPECT_EQ(captions, (std::set<std::string>{"[Таблица_ котёл]", "[Журнал]", "[Сводка котла]"}));
  std::set<std::string> extensions;
  for (const fs::path& file : FinishedFiles(reports)) extensions.insert(file.extension().string());
  EXPECT_EQ(extensions, (std::set<std::string>{".txt", ".csv", ".pdf"}));
  std::string info;
  for (const fs::path& file : FinishedFiles(reports))
    if (file.extension() == ".pdf") EXPECT_EQ(RunShell("timeout 20 pdfinfo '" + file.string() + "'", info), 0) << info;

  ExpectCleanStopOnSigterm(station);
}


std::vector<int64_t> StoredTimes(const fs::path& aDatabase, int64_t aFrom) {
  std::vector<int64_t> times;
  try {
    TSQLiteConnection c(aDatabase.string(), {.readOnly = true, .create = false});
    TSQLiteStatement q = c.Prepare("SELECT [DataDateTime] FROM [STATISTIC] WHERE [DataDateTime] >= ?1 ORDER BY [DataDateTime]");
    q.Bind(1, aFrom);
    while (q.Step()) times.push_back(q.ColumnInt64(0));
  } catch (const std::exception&) {
  }
  return times;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A grid shows a device polled every second and mails its report to a
// server that never answers; a journal window saves its report as text,
// CSV and PDF with no PDF fonts installed. While the mail hangs, the
// journal's text and CSV are saved, its PDF failure is journalled, every
// poll of the shown device is stored, and SIGTERM ends the service within
// five seconds with the grid's report journalled as interrupted.
TEST(ReportsStation, AReportMailedToASilentServerHoldsNeitherThePollsNorTheOtherReportsNorTheStop) {
  // A mail server that the kernel connects and nothing ever answers: the
  // report's mail waits for its greeting until its time-out.
  test::TSilentPeer silent;
  ASSERT_NE(silent.Port(), 0);
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  const fs::path reports = fs::path(folder.Binary()).parent_path() / "отчёты";
  const std::string every = "[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\nSchedulePeriodicity0=0\r\n"
                            "ScheduleWeekDay0=1\r\nScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\n";
  Write(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
        Frame(kGrid, "Таблица: котёл") + "[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n" +
            every + "SendViaEmail=1\r\nEmailRecipients0=" + kList + "\r\nSaveToFolder=0\r\nSaveAsTXT=1\r\n");
  Write(config / "journals" / (std::string(kJournal) + ".ini"),
        Frame(kJournal, "Журнал") + every + "SendViaEmail=0\r\nSaveToFolder=1\r\nSaveFolder=" + reports.string() +
            "\r\nSaveAsTXT=1\r\nSaveAsCSV=1\r\nSaveAsPDF=1\r\n");
  Write(config / "smtpclient.ini", "[SMTPClient]\r\nServer=127.0.0.1\r\nPort=" + std::to_string(silent.Port()) +
                                       "\r\nIdUseTLS=0\r\nEmail=station@example.org\r\nAuthentication=0\r\n\r\n"
                                       "[EmailRecipientsList0]\r\nGUID=" + kList +
                                       "\r\nName=Дежурные\r\nEmail0=duty@example.org\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");
  ASSERT_TRUE(WaitForStoredRows(station, {database}, 2, 30s)) << station.Errors();

  // The reports fire at the next whole minute.
  const auto connected = [&] {
    for (const auto until = SteadyClock::now() + 90s; SteadyClock::now() < until;) {
      if (silent.Connected()) return true;
      station.WaitForOutput("\x01never", 100ms);
    }
    return false;
  };
  ASSERT_TRUE(connected()) << station.Output() << station.Errors() << JournalTexts(config);
  const int64_t mailStart = NowMs();

  // The other report is made meanwhile, each format on its own.
  const auto saved = [&](const char* aExtension) {
    if (!fs::exists(reports)) return false;
    for (const auto& e : fs::directory_iterator(reports))
      if (e.path().extension() == aExtension) return true;
    return false;
  };
  for (const auto until = SteadyClock::now() + 10s; !(saved(".txt") && saved(".csv")) && SteadyClock::now() < until;)
    station.WaitForOutput("\x01never", 100ms);
  EXPECT_TRUE(saved(".txt") && saved(".csv")) << JournalTexts(config);
  EXPECT_FALSE(saved(".pdf"));
  EXPECT_TRUE(silent.Connected());

  // Eight seconds into the mail every poll has been stored: no gap between
  // readings is much longer than the poll period.
  constexpr int64_t kWatched = 8000;
  for (const auto until = SteadyClock::now() + 20s;
       (StoredTimes(database, mailStart + kWatched).empty()) && SteadyClock::now() < until;)
    station.WaitForOutput("\x01never", 200ms);
  const std::vector<int64_t> times = StoredTimes(database, mailStart - 3000);
  ASSERT_GE(times.size(), 2u);
  EXPECT_GE(times.back(), mailStart + kWatched) << "no poll stored during the report's mail";
  int64_t longest = 0;
  for (std::size_t i = 1; i < times.size() && times[i - 1] < mailStart + kWatched; ++i)
    longest = std::max(longest, times[i] - times[i - 1]);
  EXPECT_LE(longest, 2500) << "polls lost while the report's mail waited";

  // The mail still waits for its greeting: the stop cancels it.
  EXPECT_TRUE(silent.Connected());
  ExpectCleanStopOnSigterm(station);
  const std::string journal = JournalTexts(config);
  EXPECT_NE(journal.find("прерван"), std::string::npos) << journal;
  EXPECT_NE(journal.find("dejavu"), std::string::npos) << journal;
}

}  // namespace
}  // namespace mrl::reportsstation
