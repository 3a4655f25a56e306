// Does an automatic report name, render, mail, save and journal its runs, and does the scheduler start each due rule once, on its workers when it has them?
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "notifications/SMTPClient.h"
#include "notifications/SMTPPeer.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "windows/AttachableFrameModel.h"
#include "windows/reports/Autoreport.h"
#include "platform/WorkCancel.h"
#include "windows/reports/ReportWorkers.h"
#include "windows/reports/Scheduler.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

using test::Base64Decode;

// A window that records what a run asks of it and exports fixed bytes.
class TFakeReportWindow : public TAttachableFrameModel, public IReportTarget {
 public:
  // Persistent by default; the scheduler test passes false to get a session window, whose due
  // rules must not run.
  explicit TFakeReportWindow(bool aPersistent = true) : TAttachableFrameModel(aPersistent, 100, 100) {}
  int GetFrameIconImageIndex() const override { return 0; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
  std::string ConfigDirectory() const override { return BaseConfigDirectory(); }

  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return AutoUpdate; }
  // Nothing is loaded. The period is noted, and the length of Updates doubles as a count of
  // reloads, which ExportReport writes into its output.
  void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override { Updates.emplace_back(aStart, aEnd); }
  // JPG is left out on purpose, so a test can choose a format this window does not offer and check
  // that no such file appears.
  std::vector<TReportFormat> ReportFormats() const override {
    return {TReportFormat::TXT, TReportFormat::CSV, TReportFormat::PDF};
  }
  std::string ExportReport(TReportFormat aFormat) override {
    if (aFormat == FailingFormat) throw std::runtime_error("export failed");
    // The number tells which reload the export followed: after one update TXT yields "TXT of 1".
    // The CRLF, the control byte and 0xFF, which is not valid UTF-8, would show up a text
    // conversion on the way to the file or the mail.
    return std::string(ReportFormatKey(aFormat)) + " of " + std::to_string(Updates.size()) + "\r\n\x01\xFF";
  }
  TAutoreport* Autoreport() override { return &Report; }

  bool AutoUpdate = false;
  // JPG is not among ReportFormats, so by default no export of an offered format fails.
  TReportFormat FailingFormat = TReportFormat::JPG;
  std::vector<std::pair<int64_t, int64_t>> Updates;
  TAutoreport Report{*this};
};

// The journal of the test's folder with every entry handed to the test.
class TJournalRecorder {
 public:
  explicit TJournalRecorder(const std::string& aDir) {
    TJournalSettings settings;
    settings.DatabaseDirectory = aDir;
    FJournal = std::make_unique<TJournal>(settings);
    // The callback is attached after initialisation, and the global Journal pointer is set last,
    // so code that journals through it finds a journal that is ready and already recording.
    FJournal->InitializeJournal();
    FJournal->SetJournalEventCallback([this](const TJournalEntry& e) { Entries.push_back(e); });
    Journal = FJournal.get();
  }
  ~TJournalRecorder() {
    // The global pointer is cleared before the journal is destroyed, so it never points to a dead
    // object.
    Journal = nullptr;
    FJournal.reset();
  }
  // The entries once aCount have arrived (or what came by the deadline).
  const std::vector<TJournalEntry>& Wait(std::size_t aCount) {
    // A timeout is not reported here: the caller gets a shorter list. More than aCount entries
    // also end the wait, so tests that need an exact number assert the size themselves.
    WaitUntil([&] { return Entries.size() >= aCount; }, std::chrono::seconds(10));
    return Entries;
  }
  std::vector<std::string> Texts(std::size_t aCount) {
    std::vector<std::string> texts;
    for (const auto& e : Wait(aCount)) texts.push_back(e.Text);
    return texts;
  }
  std::vector<TJournalEntry> Entries;

 private:
  std::unique_ptr<TJournal> FJournal;
};

TDateTime Local(int y, int mo, int d, int h, int mi) { return EncodeDateTime(y, mo, d, h, mi); }

// The hour and minute set the time of day for later firings, while aUpcoming is the firing under
// test and the end of the reported period. Daily(8, 0, 15 May 08:00) therefore covers 14 May 08:00
// to 15 May 08:00.
std::unique_ptr<TSchedule> Daily(int aHour, int aMinute, TDateTime aUpcoming) {
  auto rule = std::make_unique<TSchedule>();
  rule->Active = true;
  rule->Periodicity = TSchedulePeriodicity::Daily;
  rule->DayTime = EncodeTime(aHour, aMinute);
  rule->Upcoming = aUpcoming;
  return rule;
}

class Autoreport : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    SetMainThread();
  }
  void TearDown() override {
    // The client is shared by the whole process, so it is removed before the fixture goes, and the
    // next test starts without this one's server and lists.
    SetSMTPClient(nullptr);
    WindowsFixture::TearDown();
  }
  // These helpers take the caption as the window has it. The journal must show "cap: x" even where
  // the file name has "cap_ x".
  std::string Start(const std::string& aCaption) { return "Начато формирование автоматического отчёта окна \"" + aCaption + "\""; }
  std::string Success(const std::string& aCaption) { return "Автоматический отчёт окна \"" + aCaption + "\" успешно сформирован"; }
  std::string Failure(const std::string& aCaption, const std::string& aMessage) {
    return "Во время создания автоматического отчёта для окна \"" + aCaption + "\" произошла ошибка: \"" + aMessage +
           "\"!";
  }
};

TEST(AutoreportName, BarredCharactersBecomeUnderscoresAndLongCaptionsAreCutAtACharacter) {
  const TDateTime start = Local(2024, 5, 14, 8, 0), end = Local(2024, 5, 15, 8, 0);
  struct TCase {
    std::string Caption, Name;
  } cases[] = {
      {"cap: x", "[cap_ x]_14052024-0800_15052024-0800"},
      {"Boiler room: north", "[Boiler room_ north]_14052024-0800_15052024-0800"},
      {"", "[]_14052024-0800_15052024-0800"},
      {"a\"b*c/d:e<f>g?h\\i|j\x01k\x1Fl", "[a_b_c_d_e_f_g_h_i_j_k_l]_14052024-0800_15052024-0800"},
      {"Котельная №2", "[Котельная №2]_14052024-0800_15052024-0800"},
  };
  for (const TCase& c : cases) EXPECT_EQ(AutoreportBaseName(c.Caption, start, end), c.Name) << c.Caption;
  // The characters 0 to 31 are 32, NUL included, and the punctuation adds 9, which gives the 41
  // underscores expected below. Appending char by char keeps the NUL from ending the string.
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  all += "\"*/:<>?\\|";
  EXPECT_EQ(AutoreportBaseName(all, start, end), "[" + std::string(41, '_') + "]_14052024-0800_15052024-0800");

  // 200 Cyrillic letters are 400 bytes: the caption gives way, whole letters
  // only, so the name with its extension still fits a folder entry.
  std::string longCaption;
  for (int i = 0; i < 200; ++i) longCaption += "ж";
  const std::string name = AutoreportBaseName(longCaption, start, end);
  // The 4 stands for an extension such as ".txt". The limit must be met with less than two bytes
  // to spare: each letter takes two bytes, so cutting at whole letters can leave at most one byte
  // unused.
  EXPECT_LE(name.size() + 4, TAutoreport::kMaxFileNameBytes);
  EXPECT_GT(name.size() + 4, TAutoreport::kMaxFileNameBytes - 2);
  const std::string caption = name.substr(1, name.find(']') - 1);
  // An even byte count means no letter was split, and the next check shows that the caption is a
  // plain prefix of the original. The period stamp must survive whole, since the caption alone is
  // shortened.
  EXPECT_EQ(caption.size() % 2, 0u);
  EXPECT_EQ(longCaption.compare(0, caption.size(), caption), 0);
  EXPECT_TRUE(name.ends_with("]_14052024-0800_15052024-0800"));
}

TEST_F(Autoreport, RunRendersChosenFormatsOnceAndSavesTheSameBytesOverTheRulePeriod) {
  TJournalRecorder journal(FDir);
  TFakeReportWindow window;
  window.SetCaption("cap: x");
  TAutoreport& r = window.Report;
  r.Active = true;
  r.SetFormat(TReportFormat::TXT, true);
  r.SetFormat(TReportFormat::PDF, true);
  r.SetFormat(TReportFormat::JPG, true);  // not a format of this kind
  r.SaveToFolder = true;
  // Two nested folders, so the run has to create the whole path and not just its last part.
  r.SaveFolder = FDir + "/отчёты/день";
  const auto rule = Daily(8, 0, Local(2024, 5, 15, 8, 0));
  EXPECT_TRUE(r.Execute(*rule));
  // Two formats are exported but the window is reloaded once: both files must describe the same
  // data, which is why each says "of 1".
  ASSERT_EQ(window.Updates.size(), 1u);
  EXPECT_EQ(window.Updates[0].first, DateTimeToUnixMs(Local(2024, 5, 14, 8, 0)));
  EXPECT_EQ(window.Updates[0].second, DateTimeToUnixMs(Local(2024, 5, 15, 8, 0)));
  const std::string base = r.SaveFolder + "/[cap_ x]_14052024-0800_15052024-0800";
  EXPECT_EQ(ReadFileBytes(base + ".txt"), "TXT of 1\r\n\x01\xFF");
  EXPECT_EQ(ReadFileBytes(base + ".pdf"), "PDF of 1\r\n\x01\xFF");
  EXPECT_FALSE(FileExists(base + ".csv"));
  EXPECT_FALSE(FileExists(base + ".jpg"));
  // A run leaves two entries, its start and its outcome. Later indices in this test count on that.
  EXPECT_EQ(journal.Texts(2), (std::vector<std::string>{Start("cap: x"), Success("cap: x")}));
  EXPECT_EQ(journal.Entries[0].Source, window.GUID());

  // In auto-update mode the window keeps what it shows; the files still
  // carry the rule's period and replace the earlier run's.
  window.AutoUpdate = true;
  EXPECT_TRUE(r.Execute(*rule));
  EXPECT_EQ(window.Updates.size(), 1u);
  // Still "of 1", because no reload took place and the count in Updates did not move.
  EXPECT_EQ(ReadFileBytes(base + ".txt"), "TXT of 1\r\n\x01\xFF");

  // A format that fails is journalled; the others are still delivered.
  window.AutoUpdate = false;
  window.FailingFormat = TReportFormat::PDF;
  // With the earlier files gone, whatever is found afterwards was written by this run.
  std::filesystem::remove_all(r.SaveFolder);
  // One failed format makes the whole run return false, although the TXT file is delivered. The
  // name is the same for the third time, so Execute itself does not advance the rule; moving
  // Upcoming is left to the scheduler.
  EXPECT_FALSE(r.Execute(*rule));
  EXPECT_EQ(ReadFileBytes(base + ".txt"), "TXT of 2\r\n\x01\xFF");
  EXPECT_FALSE(FileExists(base + ".pdf"));
  // Three runs with two entries each make six, so the third run's are at 4 and 5. The size is
  // asserted before they are indexed.
  const auto texts = journal.Texts(6);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[4], Start("cap: x"));
  EXPECT_EQ(texts[5], Failure("cap: x", "export failed"));
  EXPECT_EQ(journal.Entries[5].Severity, TSeverity::Error);
}

TEST_F(Autoreport, FolderThatCannotBeMadeAndRecipientChoicesAreJournalled) {
  TJournalRecorder journal(FDir);
  auto client = std::make_shared<TSMTPClient>();
  client->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());  // holds no address
  SetSMTPClient(client);
  TFakeReportWindow window;
  window.SetCaption("Котельная");
  TAutoreport& r = window.Report;
  r.SetFormat(TReportFormat::TXT, true);
  r.SaveToFolder = true;
  // A regular file stands where a folder is needed, so no folder can be created below it and each
  // run in the loop must end in failure.
  AtomicWriteFile(FDir + "/file", "x");
  r.SaveFolder = FDir + "/file/отчёты";
  r.SendViaEmail = true;
  const auto rule = Daily(8, 0, Local(2024, 5, 15, 8, 0));

  struct TCase {
    const char* Name;
    std::vector<TGUID> Lists;
    std::vector<std::string> Warnings;
  } cases[] = {
      {"no list chosen", {}, {"Список получателей автоматического отчёта \"Котельная\" пуст"}},
      {"two deleted lists warn once",
       {NewGUID(), NewGUID()},
       {"Один или несколько списков получателей автоматического отчёта окна \"Котельная\" не найдены"}},
      {"a list without addresses", {client->FEmailRecipientsLists[0]->GUID()}, {}},
  };
  // The journal keeps growing over the cases, so seen marks where the current one begins. The
  // cases add 3, 3 and 2 entries, moving it from 0 to 3, 6 and 8.
  std::size_t seen = 0;
  for (const TCase& c : cases) {
    r.EmailRecipients = c.Lists;
    // The failure comes from the folder. The recipient warnings are journalled between the start
    // and that failure and do not replace it.
    EXPECT_FALSE(r.Execute(*rule)) << c.Name;
    std::vector<std::string> expected{Start("Котельная")};
    expected.insert(expected.end(), c.Warnings.begin(), c.Warnings.end());
    expected.push_back(Failure(
        "Котельная", "Не удалось создать папку для сохранения автоматического отчёта окна \"Котельная\"!"));
    const auto texts = journal.Texts(seen + expected.size());
    // This must be an assertion that stops the test: the slice below starts at begin() + seen and
    // would be invalid on a shorter list.
    ASSERT_EQ(texts.size(), seen + expected.size()) << c.Name;
    EXPECT_EQ(std::vector<std::string>(texts.begin() + seen, texts.end()), expected) << c.Name;
    seen = texts.size();
  }
  // With a folder that can be made, the empty choice still ends in success.
  r.EmailRecipients.clear();
  r.SaveFolder = FDir + "/ok";
  EXPECT_TRUE(r.Execute(*rule));
  EXPECT_TRUE(FileExists(FDir + "/ok/[Котельная]_14052024-0800_15052024-0800.txt"));
  // Three more entries are due: the start, the warning about the empty choice and the success.
  const auto texts = journal.Texts(seen + 3);
  ASSERT_EQ(texts.size(), seen + 3);
  EXPECT_EQ(texts.back(), Success("Котельная"));
}

TEST_F(Autoreport, MailCarriesTheFilesAndARefusedMailStillSavesThem) {
  MRL_REQUIRE_SMTP_PEER();
  test::TTestCertificates certificates;
  test::TSMTPPeer peer;
  ASSERT_TRUE(peer.Start(certificates, "plain"));
  TJournalRecorder journal(FDir);
  auto client = std::make_shared<TSMTPClient>();
  client->FServer = "127.0.0.1";
  // The port is read from the peer after it has started, so the client cannot be set up before
  // Start.
  client->FPort = peer.Port;
  client->FEmail = "station@example.org";
  client->FTimeout = std::chrono::seconds(10);
  for (const auto& addresses : {std::vector<std::string>{"a@example.org", "b@example.org"},
                                std::vector<std::string>{"a@example.org"}}) {
    client->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
    client->FEmailRecipientsLists.back()->Emails() = addresses;
  }
  SetSMTPClient(client);

  TFakeReportWindow window;
  window.SetCaption("Котельная/север");
  TAutoreport& r = window.Report;
  r.SetFormat(TReportFormat::TXT, true);
  r.SetFormat(TReportFormat::CSV, true);
  r.SendViaEmail = true;
  r.EmailRecipients = {client->FEmailRecipientsLists[0]->GUID(), client->FEmailRecipientsLists[1]->GUID()};
  r.SaveToFolder = true;
  // The trailing slash is deliberate: the other tests give the folder without one, and both forms
  // must lead to the same kind of path. It is also why base is appended directly further down.
  r.SaveFolder = FDir + "/out/";
  const auto rule = Daily(8, 0, Local(2024, 5, 15, 8, 0));
  // Stops the test on failure, since the checks below need a delivered message.
  ASSERT_TRUE(r.Execute(*rule));
  const auto messages = peer.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  const nlohmann::json& m = messages[0];
  // Duplicates of two chosen lists stay.
  EXPECT_EQ(m["to"], nlohmann::json({"a@example.org", "b@example.org", "a@example.org"}));
  EXPECT_EQ(m["subject"], "Автоматический отчёт Talvo Mirelon");
  // The body keeps the slash of the caption, while the file names below have an underscore in its
  // place.
  EXPECT_NE(m["body"].get<std::string>().find("Автоматический отчёт из программы Talvo Mirelon для окна \"Котельная/север\"."),
            std::string::npos);
  ASSERT_EQ(m["attachments"].size(), 2u);
  const std::string base = "[Котельная_север]_14052024-0800_15052024-0800";
  // Attachments come in the order TXT, CSV, and their names match the saved files.
  EXPECT_EQ(m["attachments"][0]["filename"], base + ".txt");
  EXPECT_EQ(Base64Decode(m["attachments"][0]["data"].get<std::string>()), "TXT of 1\r\n\x01\xFF");
  EXPECT_EQ(m["attachments"][1]["filename"], base + ".csv");
  EXPECT_EQ(Base64Decode(m["attachments"][1]["data"].get<std::string>()), "CSV of 1\r\n\x01\xFF");
  EXPECT_EQ(ReadFileBytes(r.SaveFolder + base + ".csv"), "CSV of 1\r\n\x01\xFF");
  // Lets the first run's two entries arrive, so that entries 2 and 3 below belong to the second
  // run.
  journal.Wait(2);

  // The server goes away: the files are still saved, the failure journalled
  // and the run not counted a success.
  peer.Peer.Stop();
  // Removes the first run's files, so the "TXT of 2" read below can come from no other run than
  // the one whose mail failed.
  std::filesystem::remove_all(r.SaveFolder);
  EXPECT_FALSE(r.Execute(*rule));
  EXPECT_EQ(ReadFileBytes(r.SaveFolder + base + ".txt"), "TXT of 2\r\n\x01\xFF");
  const auto& entries = journal.Wait(4);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].Text, Start("Котельная/север"));
  EXPECT_EQ(entries[3].Severity, TSeverity::Error);
  // Just the beginning is compared, because the rest carries the mail error's own wording.
  EXPECT_TRUE(entries[3].Text.starts_with("Во время создания автоматического отчёта для окна \"Котельная/север\""));
}

TEST_F(Autoreport, SectionRoundTripsAndAnUntouchedOneStaysByteForByte) {
  TFakeReportWindow window;
  TMemIniFile ini;
  // The section lacks SaveAsCSV and carries Folder, a key the report does not use. A day time of
  // 0.3333333333 is a third of a day, that is 08:00, and periodicity 2 loads as Daily.
  ini.SetText(
      "[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\nSchedulePeriodicity0=2\r\nScheduleWeekDay0=1\r\n"
      "ScheduleMonthDay0=1\r\nScheduleDayTime0=0.3333333333\r\nSendViaEmail=1\r\n"
      "EmailRecipients0={11111111-2222-3333-4444-555555555555}\r\nSaveToFolder=0\r\nSaveFolder=/srv/отчёты\r\n"
      "SaveAsTXT=1\r\nSaveAsPDF=1\r\nFolder=a later key\r\n");
  window.Report.LoadAutoreport(ini);
  const TAutoreport& r = window.Report;
  EXPECT_TRUE(r.Active);
  ASSERT_EQ(r.Schedules.size(), 1u);
  EXPECT_EQ(r.Schedules[0]->Periodicity, TSchedulePeriodicity::Daily);
  ASSERT_EQ(r.EmailRecipients.size(), 1u);
  EXPECT_EQ(GUIDToString(r.EmailRecipients[0]), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(r.SaveFolder, "/srv/отчёты");
  EXPECT_TRUE(r.Format(TReportFormat::TXT));
  EXPECT_FALSE(r.Format(TReportFormat::CSV));
  EXPECT_TRUE(r.Format(TReportFormat::PDF));
  TMemIniFile same;
  window.Report.SaveAutoreport(same);
  // Unchanged settings must be written back as they were read: the odd key stays and the missing
  // SaveAsCSV is not added.
  EXPECT_EQ(same.GetText(), ini.GetText());

  // A change writes every key of the kind, in order, over what was read.
  window.Report.SaveToFolder = true;
  TMemIniFile changed;
  window.Report.SaveAutoreport(changed);
  // Keys that were read keep their places, Folder included, so the newly written SaveAsCSV lands
  // after them and not beside the other formats.
  EXPECT_EQ(changed.ReadSection("Autoreport0"),
            (std::vector<std::string>{"Active", "ScheduleActive0", "SchedulePeriodicity0", "ScheduleWeekDay0",
                                      "ScheduleMonthDay0", "ScheduleDayTime0", "SendViaEmail", "EmailRecipients0",
                                      "SaveToFolder", "SaveFolder", "SaveAsTXT", "SaveAsPDF", "Folder",
                                      "SaveAsCSV"}));
  EXPECT_EQ(changed.ReadString("Autoreport0", "SaveToFolder", ""), "1");
  EXPECT_EQ(changed.ReadString("Autoreport0", "SaveAsCSV", ""), "0");
  // A new window's report writes nothing until it is set up.
  TFakeReportWindow fresh;
  TMemIniFile none;
  fresh.Report.SaveAutoreport(none);
  EXPECT_FALSE(none.SectionExists("Autoreport0"));
}

class Scheduler : public Autoreport {};

// A window whose copies read until the test opens the gate (or their work is
// cancelled), as a long read or a silent mail server would hold them.
class TGatedReportWindow : public TFakeReportWindow {
 public:
  // Open and Waiting are guarded by Lock. The window and its copies share the gate through a
  // shared_ptr, so a copy still running on a worker keeps it alive by itself.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    int Waiting = 0;
  };
  class TCopy : public TFakeReportWindow {
   public:
    explicit TCopy(std::shared_ptr<TGate> aGate) : FGate(std::move(aGate)) {}
    void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override {
      // The period is recorded before blocking, so once the gate opens the copy exports "of 1"
      // while the window's own Updates stay empty.
      TFakeReportWindow::UpdateFromAutoreport(aStart, aEnd);
      std::unique_lock<std::mutex> lock(FGate->Lock);
      ++FGate->Waiting;
      FGate->Changed.notify_all();
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           !FGate->Open && std::chrono::steady_clock::now() < until;) {
        // The short wait lets the loop look at WorkCancelled about every 20 ms without being
        // notified. Throwing from here unwinds the run before it exports anything, and the
        // 20-second limit ends the wait if the gate stays shut.
        FGate->Changed.wait_for(lock, std::chrono::milliseconds(20));
        if (WorkCancelled()) throw EWorkCancelled();
      }
    }

   private:
    std::shared_ptr<TGate> FGate;
  };

  // Each copy shares this window's gate, so the test can hold or release a run through the window
  // it kept. The caption is carried over because it goes into the file name and the journal.
  std::unique_ptr<IReportTarget> ReportCopy() override {
    auto copy = std::make_unique<TCopy>(Gate);
    copy->SetCaption(Caption());
    return copy;
  }
  bool WaitForReaders(int aCount) {
    std::unique_lock<std::mutex> lock(Gate->Lock);
    return Gate->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Gate->Waiting >= aCount; });
  }
  void OpenGate() {
    const std::lock_guard<std::mutex> lock(Gate->Lock);
    // Set under the lock, so a reader between its check and its wait cannot miss the change.
    Gate->Open = true;
    Gate->Changed.notify_all();
  }
  std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
};

TEST_F(Scheduler, WorkersRunReportsOverACopyBesideTheTicksAndAStopJournalsTheInterruptedRun) {
  TJournalRecorder journal(FDir);
  TGatedReportWindow window, other;
  window.SetCaption("окно");
  other.SetCaption("другое");
  for (TGatedReportWindow* w : {&window, &other}) {
    w->Report.Active = true;
    w->Report.SetFormat(TReportFormat::TXT, true);
    w->Report.SaveToFolder = true;
    w->Report.SaveFolder = FDir + "/out";
    w->Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));
  }
  TScheduler scheduler;
  // Two workers are needed: window's run stays blocked, and with a single worker other's run would
  // not begin reading, so the wait for its reader would time out.
  scheduler.StartReportWorkers(2, 4);
  scheduler.AddTargets([&] { return std::vector<IReportTarget*>{&window, &other}; });

  // The tick only copies: both runs read on the workers at once, the
  // windows themselves are never reloaded, and the rules have moved on.
  scheduler.Tick(Local(2024, 5, 15, 8, 0) + 1.0 / 86400);
  ASSERT_TRUE(window.WaitForReaders(1));
  ASSERT_TRUE(other.WaitForReaders(1));
  EXPECT_TRUE(window.Updates.empty());
  // The rule has moved to the next day while its run is still held at the gate, so a long report
  // is not started again by the following ticks.
  EXPECT_DOUBLE_EQ(window.Report.Schedules[0]->Upcoming, Local(2024, 5, 16, 8, 0));
  other.OpenGate();
  const std::string otherFile = FDir + "/out/[другое]_14052024-0800_15052024-0800.txt";
  // The file is written on a worker, so the test has to poll for it.
  EXPECT_TRUE(WaitUntil([&] { return FileExists(otherFile); }, std::chrono::seconds(10)));
  EXPECT_EQ(ReadFileBytes(otherFile), "TXT of 1\r\n\x01\xFF");

  // The stop cancels the run still reading and journals it once.
  EXPECT_TRUE(scheduler.StopReportWorkers(std::chrono::seconds(5)));
  // The held copy left its read by exception, so no export followed and there is no file to save.
  EXPECT_FALSE(FileExists(FDir + "/out/[окно]_14052024-0800_15052024-0800.txt"));
  // Two starts, the other's success and the interruption.
  const auto texts = journal.Texts(4);
  ASSERT_EQ(texts.size(), 4u);
  // The two workers may journal in either order, so the entries are counted instead of compared by
  // position.
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       Failure("окно", "Автоматический отчёт прерван: программа завершает работу")),
            1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), Success("другое")), 1);
}

TEST(ReportWorkers, AFullQueueRefusesAndAStoppedPoolTakesNothing) {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int started = 0;
  // One worker and one place in the queue. The pool is declared after the lock, the condition and
  // the counters, so it is destroyed first, while the references its tasks hold are still valid.
  TReportWorkers workers(1, 1);
  const auto held = [&] {
    std::unique_lock<std::mutex> l(lock);
    ++started;
    changed.notify_all();
    changed.wait_for(l, std::chrono::seconds(10), [&] { return open; });
  };
  ASSERT_TRUE(workers.Post(held));
  {
    std::unique_lock<std::mutex> l(lock);
    // The first task must have left the queue before the next Post. Otherwise it could still fill
    // the single place, and the second task would be refused instead of the third.
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(10), [&] { return started == 1; }));
  }
  EXPECT_TRUE(workers.Post(held));   // waits in the queue
  EXPECT_FALSE(workers.Post(held));  // beyond the bound
  {
    const std::lock_guard<std::mutex> l(lock);
    open = true;
  }
  changed.notify_all();
  EXPECT_TRUE(workers.WaitIdle(std::chrono::seconds(10)));
  // Two of the three posts ran; the refused one was dropped, not kept for later. WaitIdle comes
  // first, so the count read here without the lock is final.
  EXPECT_EQ(started, 2);
  EXPECT_TRUE(workers.Stop(std::chrono::seconds(5)));
  EXPECT_FALSE(workers.Post(held));
}

TEST_F(Scheduler, DueRulesRunOnceInTimetableOrderAndNeverForInactiveOrSessionWindows) {
  TJournalRecorder journal(FDir);
  TFakeReportWindow window, session(false), inactive;
  for (TFakeReportWindow* w : {&window, &session, &inactive}) {
    // The session window is active but not persistent, the inactive one persistent but switched
    // off, so each is held back by a different condition.
    w->Report.Active = w != &inactive;
    w->Report.SetFormat(TReportFormat::TXT, true);
    w->Report.SaveToFolder = true;
    w->Report.SaveFolder = FDir + "/out";
  }
  window.SetCaption("окно");
  session.SetCaption("сеанс");
  inactive.SetCaption("выкл");
  // Two rules of one window due in the same tick, each over its own period;
  // a third not yet due and a fourth with no next firing.
  const TDateTime now = Local(2024, 5, 15, 8, 0) + 1.5 / 86400;
  window.Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));
  // This rule is an hour late. It must report 06:00 to 07:00, the period ending at its own
  // Upcoming, and not the hour before the tick.
  auto hourly = Daily(0, 0, Local(2024, 5, 15, 7, 0));
  hourly->Periodicity = TSchedulePeriodicity::Hourly;
  window.Report.Schedules.push_back(std::move(hourly));
  window.Report.Schedules.push_back(Daily(9, 0, Local(2024, 5, 15, 9, 0)));
  window.Report.Schedules.push_back(Daily(9, 0, NoDateTime));
  auto off = Daily(8, 0, Local(2024, 5, 15, 8, 0));
  off->Active = false;
  window.Report.Schedules.push_back(std::move(off));
  session.Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));
  // A non-persistent window's file may still carry the section.
  inactive.Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));

  TScheduler scheduler;
  std::vector<std::string> order;
  // The job adds to order on each tick, whether or not a rule is due, which is why the count is 2
  // after the second tick.
  scheduler.AddJob([&](TDateTime, TScheduler&) {
    order.push_back("job");
    return true;
  });
  // The two windows that must be skipped come first, so the result also shows that skipping them
  // does not end the pass.
  scheduler.AddTargets([&] { return std::vector<IReportTarget*>{&session, &inactive, &window}; });
  // No workers were started, so the reports run inside Tick and their results can be checked as
  // soon as it returns.
  scheduler.Tick(now);
  ASSERT_EQ(window.Updates.size(), 2u);
  // The daily run comes first although the hourly rule was due earlier: the rules run in the order
  // of the window's list, not by due time.
  EXPECT_EQ(window.Updates[0], std::make_pair(DateTimeToUnixMs(Local(2024, 5, 14, 8, 0)),
                                              DateTimeToUnixMs(Local(2024, 5, 15, 8, 0))));
  EXPECT_EQ(window.Updates[1], std::make_pair(DateTimeToUnixMs(Local(2024, 5, 15, 6, 0)),
                                              DateTimeToUnixMs(Local(2024, 5, 15, 7, 0))));
  EXPECT_TRUE(FileExists(FDir + "/out/[окно]_14052024-0800_15052024-0800.txt"));
  EXPECT_TRUE(FileExists(FDir + "/out/[окно]_15052024-0600_15052024-0700.txt"));
  EXPECT_TRUE(session.Updates.empty());
  EXPECT_TRUE(inactive.Updates.empty());
  // The rules that ran moved to their next firing; the others stand.
  EXPECT_DOUBLE_EQ(window.Report.Schedules[0]->Upcoming, Local(2024, 5, 16, 8, 0));
  // The next firing is counted past the tick's time: 08:00 is already behind 08:00:01.5, so the
  // hourly rule goes from 07:00 to 09:00 and the missed hour is not made up.
  EXPECT_DOUBLE_EQ(window.Report.Schedules[1]->Upcoming, Local(2024, 5, 15, 9, 0));
  EXPECT_DOUBLE_EQ(window.Report.Schedules[2]->Upcoming, Local(2024, 5, 15, 9, 0));
  // The same tick again runs nothing.
  scheduler.Tick(now);
  EXPECT_EQ(window.Updates.size(), 2u);
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(journal.Texts(4).size(), 4u);
}

TEST_F(Scheduler, ARunningServiceTakesTheWorkAndIsAskedOnlyWhenSomethingIsDue) {
  TFakeReportWindow window;
  window.Report.Active = true;
  window.Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));
  window.Report.Schedules.push_back(Daily(8, 0, Local(2024, 5, 15, 8, 0)));
  int asked = 0;
  // Returning true tells the scheduler that a service does the reports, and the counter shows how
  // often it was asked.
  TScheduler scheduler([&] {
    ++asked;
    return true;
  });
  scheduler.AddTargets([&] { return std::vector<IReportTarget*>{&window}; });
  scheduler.Tick(Local(2024, 5, 15, 7, 59));
  EXPECT_EQ(asked, 0);
  // Each tick skips one due rule, advancing it, and ends.
  scheduler.Tick(Local(2024, 5, 15, 8, 0) + 1.0 / 86400);
  // Two rules are due but the question is put once, because the pass ends at the first rule it
  // skips. The second keeps its time and is met by the next tick.
  EXPECT_EQ(asked, 1);
  EXPECT_DOUBLE_EQ(window.Report.Schedules[0]->Upcoming, Local(2024, 5, 16, 8, 0));
  EXPECT_DOUBLE_EQ(window.Report.Schedules[1]->Upcoming, Local(2024, 5, 15, 8, 0));
  scheduler.Tick(Local(2024, 5, 15, 8, 0) + 2.0 / 86400);
  EXPECT_EQ(asked, 2);
  EXPECT_DOUBLE_EQ(window.Report.Schedules[1]->Upcoming, Local(2024, 5, 16, 8, 0));
  // The rules advanced although no report was made here, so the program would not repeat these
  // firings later.
  EXPECT_TRUE(window.Updates.empty());
}

TEST_F(Scheduler, ADaylightSavingDayIsReportedFromWallClockToWallClock) {
  const char* saved = ::getenv("TZ");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // setenv changes the variable.
  const std::string savedTZ = saved != nullptr ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  TFakeReportWindow window;
  window.Report.Active = true;
  window.Report.SetFormat(TReportFormat::TXT, true);
  window.Report.SaveToFolder = true;
  window.Report.SaveFolder = FDir + "/dst";
  // Clocks went forward at 02:00 on 31 March 2024: the day is 23 hours.
  window.Report.Schedules.push_back(Daily(8, 0, Local(2024, 3, 31, 8, 0)));
  TScheduler scheduler;
  scheduler.AddTargets([&] { return std::vector<IReportTarget*>{&window}; });
  scheduler.Tick(Local(2024, 3, 31, 8, 0) + 1.0 / 86400);
  // The results are gathered while the Berlin zone is set and checked after it is put back. A
  // failing ASSERT returns from the test at once and would otherwise leave the zone changed for
  // those that follow.
  const bool file = FileExists(FDir + "/dst/[]_30032024-0800_31032024-0800.txt");
  const auto updates = window.Updates;
  const TDateTime next = window.Report.Schedules[0]->Upcoming;
  ::setenv("TZ", savedTZ.c_str(), 1);
  ::tzset();
  EXPECT_TRUE(file);
  ASSERT_EQ(updates.size(), 1u);
  // 08:00 on 30 March is 07:00 UTC and 08:00 on 31 March is 06:00 UTC, so the period is 23 hours,
  // or 82,800,000 ms. Subtracting a fixed 24 hours would start it at 07:00 local time.
  EXPECT_EQ(updates[0].second - updates[0].first, 23 * 3600000);
  EXPECT_DOUBLE_EQ(next, Local(2024, 4, 1, 8, 0));
}

TEST_F(Scheduler, AFailingJobIsJournalledAndTheNextTickGoesOn) {
  TJournalRecorder journal(FDir);
  TScheduler scheduler;
  int runs = 0;
  scheduler.AddJob([&](TDateTime, TScheduler&) -> bool {
    // The counter goes up before the throw, so the first tick fails and the second returns
    // normally.
    if (++runs == 1) throw std::runtime_error("диск");
    return true;
  });
  scheduler.Tick(Local(2024, 5, 15, 8, 0));
  // The same time can be used again, since a job runs on each tick and has no due time of its own.
  scheduler.Tick(Local(2024, 5, 15, 8, 0));
  EXPECT_EQ(runs, 2);
  const auto& entries = journal.Wait(1);
  // Exactly one entry: the failure is journalled with the exception's text in quotes, and the
  // successful second run adds nothing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text,
            "Во время проверки времени наступления запланированных событий произошла ошибка: \"диск\"!");
}

}  // namespace
}  // namespace mrl::windowstest
