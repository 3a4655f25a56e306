// Guards the SD-card statistic: which drive and file the command chooses and what it asks, and the read on a worker that stores its rows in one transaction or none.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "communication/FakeUserInterface.h"
#include "communication/TalvoDevice.h"
#include "communication/TalvoSDCard.h"
#include "support/TalvoSimulator.h"
#include "core/Channel.h"
#include "core/Journal.h"
#include "platform/Files.h"
#include "platform/RemovableDrives.h"
#include "platform/Sqlite.h"
#include "support/DriveFixture.h"

namespace mrl {
namespace {

// The prompts of the command, answered from a script.
class TScriptedPrompts : public ISDCardPrompts {
 public:
  // The question is recorded before the script is consulted, so Asked also holds questions that
  // were answered by default. Answers are used up from the front, and once none are left the reply
  // is No.
  bool Confirm(const std::string& aQuestion) override {
    Asked.push_back(aQuestion);
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  // Each table is kept as its title followed by the first cell of each row, in the order offered,
  // which lets a test compare the whole choice as one string. The column headings are ignored, and
  // every row needs at least one cell. With no scripted row left it returns -1, meaning nothing
  // was selected.
  int SelectRow(const std::string& aTitle, const std::vector<std::string>&,
                const std::vector<std::vector<std::string>>& aRows) override {
    std::string shown = aTitle;
    for (const auto& row : aRows) shown += " | " + row.front();
    Tables.push_back(shown);
    if (Rows.empty()) return -1;
    const int row = Rows.front();
    Rows.erase(Rows.begin());
    return row;
  }
  std::vector<bool> Answers;
  std::vector<int> Rows;
  std::vector<std::string> Asked, Tables;
};

// Each block builds its own drives and its own prompts, so no mount, scripted answer or recorded
// question carries over from one case to the next.
TEST(SDCardChoice, DrivesFilesAndQuestions) {
  const std::string owner =
      "Данные на карте принадлежат прибору с технологическим номером 11111111. Вы пытаетесь выгрузить их в прибор с "
      "технологическим номером 12345678. Продолжить?";
  {
    SCOPED_TRACE("two drives with the device's number: the last one, asked only about the newest file");
    test::TDriveFixture world;
    for (const char* disk : {"sdb", "sdc"}) {
      world.AddDisk(disk, true);
      world.AddImage(disk, "x");
      world.SetLabel(disk, "12345678");
    }
    world.Mount("sdb", "first");
    const std::string second = world.Mount("sdc", "second");
    // Only the second drive gets a file. The returned path therefore shows that the later of two
    // matching drives was taken, and the empty Tables below shows that no drive table was needed
    // to get there.
    std::ofstream(second + "12345678.xls") << "data";
    TScriptedPrompts prompts;
    // One Yes is enough for the newest-file question. A further question would get No from the
    // used-up script and would also raise the count checked below.
    prompts.Answers = {true};
    EXPECT_EQ(ChooseSDCardStatisticPath("12345678", prompts), second + "12345678.xls");
    EXPECT_EQ(prompts.Asked.size(), 1u);
    EXPECT_TRUE(prompts.Tables.empty());
  }
  {
    SCOPED_TRACE("a card labelled DATA: no ownership question, the .xls files of its root to choose from");
    test::TDriveFixture world;
    world.AddDisk("sdb", true);
    world.AddImage("sdb", "x");
    world.SetLabel("sdb", "DATA");
    const std::string root = world.Mount("sdb", "data");
    // The files are created in the order b, a and with mixed case in the extension, yet the table
    // must list a.xls first and still include b.XLS. So the list is sorted and the extension is
    // matched without regard to case.
    std::ofstream(root + "b.XLS") << "1";
    std::ofstream(root + "a.xls") << "1";
    std::ofstream(root + "notes.txt") << "1";
    // A directory whose name ends in .xls must not be offered as a file.
    std::filesystem::create_directories(root + "sub.xls");
    TScriptedPrompts prompts;
    prompts.Rows = {0, 1};  // the drive (its label is not the number), then the file
    EXPECT_EQ(ChooseSDCardStatisticPath("12345678", prompts), root + "b.XLS");
    ASSERT_EQ(prompts.Tables.size(), 2u);
    // Tables[0] is the choice of drive. Row 1 of this second table is b.XLS, which is the path
    // expected above.
    EXPECT_EQ(prompts.Tables[1], "Выберите файл со статистикой | a.xls | b.XLS");
    EXPECT_TRUE(prompts.Asked.empty());
  }
  {
    SCOPED_TRACE("another instrument's card: asked, and No ends it; 99999999 reads it unasked");
    test::TDriveFixture world;
    world.AddDisk("sdb", true);
    world.AddImage("sdb", "x");
    world.SetLabel("sdb", "11111111");
    const std::string root = world.Mount("sdb", "card");
    std::ofstream(root + "11111111.xls") << "1";
    TScriptedPrompts prompts;
    prompts.Rows = {0};
    // Answers is empty, so the ownership question gets No, and the command must give no path
    // instead of raising an error.
    EXPECT_EQ(ChooseSDCardStatisticPath("12345678", prompts), std::nullopt);
    // Comparing the whole list also proves that the refusal comes before the newest-file question
    // is put.
    EXPECT_EQ(prompts.Asked, std::vector<std::string>{owner});
    TScriptedPrompts any;
    any.Rows = {0};
    any.Answers = {true};
    EXPECT_EQ(ChooseSDCardStatisticPath("99999999", any), root + "11111111.xls");
    EXPECT_EQ(any.Asked.size(), 1u);  // only the since-last-connection question
  }
  {
    SCOPED_TRACE("raw cards");
    test::TDriveFixture world;
    world.AddDisk("sdb", true);
    // Neither disk of this case is labelled or mounted, so the start of the image is all there is
    // to identify the card. Here the eighth character is a letter, so the text is no instrument
    // number.
    world.AddImage("sdb", "1234567A");
    world.AddDisk("sdc", true);
    world.AddImage("sdc", "12345678");
    TScriptedPrompts prompts;
    prompts.Rows = {0};
    // The exception is caught by hand because its text matters too. ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
      ChooseSDCardStatisticPath("87654321", prompts);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Невозможно определить принадлежность данных на выбранном диске!");
    }
    TScriptedPrompts any;
    any.Rows = {1};
    // Row 1 is sdc. With no file system to pick a file from, the result is the device node itself,
    // and no question is asked.
    EXPECT_EQ(ChooseSDCardStatisticPath("99999999", any), world.Node("sdc"));
    EXPECT_TRUE(any.Asked.empty());
  }
  {
    SCOPED_TRACE("no drives, no files");
    test::TDriveFixture world;
    TScriptedPrompts prompts;
    // This call runs before any disk is added, so it covers the case without drives. The later
    // call finds a drive with the matching label but an empty root.
    EXPECT_THROW(ChooseSDCardStatisticPath("12345678", prompts), std::runtime_error);
    world.AddDisk("sdb", true);
    world.AddImage("sdb", "x");
    world.SetLabel("sdb", "12345678");
    world.Mount("sdb", "empty");
    try {
      ChooseSDCardStatisticPath("12345678", prompts);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "На выбранном диске не обнаружено ни одного файла со статистикой!");
    }
  }
}

// A model whose card holds lines "unix-seconds value".
class TCardModel : public TTalvoDevice {
  MRL_DEVICE_CLASS(TCardModel)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{3B0C1E52-7D44-4F0B-9C61-5A1F2E3D4C09}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static bool HasSDCard() { return true; }

  // The channel owns the parameter. FValue only points into the channel's list, so the parameter
  // must stay there as long as the model is used.
  TCardModel() {
    Channels().push_back(std::make_unique<TChannel>(this));
    auto& parameters = Channels().back()->Parameters();
    parameters.push_back(std::make_unique<TTalvoDoubleParameter>(Channels().back().get()));
    FValue = static_cast<TTalvoDoubleParameter*>(parameters.back().get());
    FValue->InitializeParameter('R', 0, 4, true);
  }
  // Progress is reported as a byte count here, not as a percentage. An empty file still counts as
  // a successful load, so it is the calling command that has to notice that there is no data.
  bool LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override {
    const std::string bytes = ReadFileBytes(aPath);
    aData.assign(bytes.begin(), bytes.end());
    aProgress(static_cast<int>(aData.size()));
    return true;
  }
  // Rows are written line by line, before it is known whether the rest can be parsed. When this
  // returns false, earlier rows have already been handed to the database, and only the caller's
  // transaction can take them back.
  bool ParseSDCardStatistic(const std::string&, const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override {
    const std::string text(aData.begin(), aData.end());
    std::size_t at = 0, lines = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      // A last line without a line break gives npos. The substr above then stops at the end of the
      // text, and setting the position to the size ends the loop.
      at = end == std::string::npos ? text.size() : end + 1;
      if (line == "bad") return false;
      const auto blank = line.find(' ');
      // The file has seconds and the database call takes milliseconds, so 1700000000 becomes
      // 1700000000000. Both conversions throw on text that does not start with a number.
      WriteToDatabaseDownload(std::stoll(line.substr(0, blank)) * 1000,
                              {FValue->MeasureFieldData(std::stod(line.substr(blank + 1)))},
                              TDataSource::dsAutomaticStatistic);
      // The files of this test have at most two lines, so the steps are 50 and 100. The 50 after
      // the first line is what the cancel case waits for, when one row has already been written.
      aProgress(static_cast<int>(++lines * 50));
    }
    return true;
  }
  // The count takes the connection's monitor because the command's worker uses the same
  // connection.
  int64_t Rows() {
    TMonitorLock lock(FFDConnection->Monitor());
    auto statement = FFDConnection->Prepare("SELECT COUNT(*) FROM [STATISTIC] WHERE [DataSource] = 1");
    return statement.Step() ? statement.ColumnInt64(0) : -1;
  }

 private:
  TTalvoDoubleParameter* FValue = nullptr;
};

TEST(SDCardRead, RowsInOneTransactionOrNone) {
  test::TTempConfigFolder config;
  test::TFakeUserInterface ui;
  TCardModel device;
  device.SetName("Карта");
  device.SetTechNumber("12345678");
  ASSERT_TRUE(device.InitializeDevice());
  SetDeviceCommandUserInterface(&ui);
  const std::string file = config.Path() + "/12345678.xls";

  // Rows is the total after the case, not what the case adds. The database is kept throughout, so
  // the first case brings it to 2 and each failing case must leave it there. The failing cases use
  // times of their own, so a row left behind would show as an extra one.
  struct TCase {
    const char* Name;
    std::string Content;
    std::string CancelAt;
    std::string Failure;
    int64_t Rows;
  } cases[] = {
      {"a good file", "1700000000 21.5\n1700000060 22.5\n", "", "", 2},
      {"a failed parse", "1700000120 1\nbad\n", "", "Ошибка распознавания данных автоматической статистики, "
                                                    "полученных из SD-карты прибора!", 2},
      {"cancelled in the parse", "1700000180 1\n1700000240 2\n", "Распознавание данных (50 %)...",
       "Процесс загрузки данных автоматической статистики из SD-карты прерван пользователем!", 2},
      {"an empty card", "", "", "Внутренняя память прибора на SD-карте не содержит данных автоматической статистики! "
                                "Убедитесь, что SD-карта исправна. Если прибор не был инициализирован после отгрузки "
                                "или замены элементов питания, то сначала установите требуемый период записи и "
                                "выполните синхронизацию внутренних часов!", 2},
  };
  for (const TCase& c : cases) {
    // The temporary stream is closed at the end of the statement, so the whole content is in the
    // file before the command opens it.
    std::ofstream(file, std::ios::trunc) << c.Content;
    ui.Failures.clear();
    ui.Messages.clear();
    // A cancel from an earlier case would otherwise still be set and end this one as well.
    ui.CancelPressed = false;
    ui.CancelAtLabel = c.CancelAt;
    device.ReadAndParseStatistic(file);
    // The command only starts here and goes on in a worker. Without this wait the checks would run
    // too early and the next case could overwrite the file during the read.
    ASSERT_TRUE(WaitForTalvoDeviceCommands(30000)) << c.Name;
    EXPECT_EQ(ui.Open, 0) << c.Name;
    if (c.Failure.empty()) {
      EXPECT_TRUE(ui.Failures.empty()) << c.Name;
      EXPECT_EQ(ui.Messages, std::vector<std::string>{"Данные автоматической статистики из SD-карты прибора успешно загружены"});
    } else {
      EXPECT_EQ(ui.Failures, std::vector<std::string>{c.Failure}) << c.Name;
    }
    EXPECT_TRUE(ui.Questions.empty()) << c.Name;  // no question, no clear step
    EXPECT_EQ(device.Rows(), c.Rows) << c.Name;
  }
  // Windows is not cleared between the cases, so the front entry belongs to the first one. The
  // number in brackets is the count at the moment the window opens.
  EXPECT_EQ(ui.Windows.front(), "Карта: Загрузка данных (0)...");
  // The command layer holds a pointer to the local ui, so it is taken back before ui goes out of
  // scope.
  SetDeviceCommandUserInterface(nullptr);
}

}  // namespace
}  // namespace mrl
