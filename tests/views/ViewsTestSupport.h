#pragma once
// What the window views' tests share: devices with databases under a pinned
// clock in a configuration folder of their own, the journal written for real
// and its entries collected, users logged in with chosen rights, message
// boxes answered by the test, screenshots, and the permission matrix that
// drives a window's commands as a user without the right, with it, and with
// no users at all.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTableView>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "support/DeviceListFixture.h"
#include "support/FindControl.h"
#include "support/TestKinds.h"
#include "views/WindowView.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/Messages.h"
#include "windows/views/StatisticView.h"

namespace mrl::viewstest {

using dbtest::TTestDevice;
using dbtest::TTestDoubleParameter;
using dbtest::TTestIntegerParameter;
using test::Find;

// Qt's model tester watches the item model of every table of aView for as
// long as the model lives: each change the model signals (resets, rows,
// headers) is checked against what it answers, and a broken promise aborts
// the test.
inline void TestItemModels(QWidget& aView) {
  for (QTableView* table : aView.findChildren<QTableView*>())
    if (QAbstractItemModel* model = table->model())
      new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

// The screenshots of the views, under test-artifacts/windows.
inline void SaveViewShot(QWidget* aView, const std::string& aName) {
  const std::filesystem::path folder = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "windows";
  std::filesystem::create_directories(folder);
  aView->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  aView->grab().save(QString::fromStdString((folder / (aName + ".png")).string()));
}

// Waits (events processed, at most a minute) until the view's export on its
// worker has ended; whether it did.
inline bool WaitForExportEnd(TWindowView& aView) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       aView.Exporting() && std::chrono::steady_clock::now() < until;) {
    // The export's end is handed to the main thread through its queue.
    WaitAndCheckSynchronize(std::chrono::milliseconds(20));
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return !aView.Exporting();
}

// While it lives, any modal dialog that opens is cancelled (a dialog a
// command opens through another module's entry point, which the test does
// not answer itself).
class TModalCanceller {
 public:
  TModalCanceller() {
    QObject::connect(&FTimer, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    FTimer.start(10);
  }

 private:
  QTimer FTimer;
};

// One command of a window kind in the permission matrix: the right it asks
// for and what it leaves behind when allowed.
struct TPermissionCase {
  std::string Name;
  TUserPermission Permission;
  // Allowed in a persistent window: the journal entries it writes and
  // whether it rewrites the window's file.
  std::size_t JournalEntries = 0;
  bool Saves = false;
  // Makes the window, a persistent one.
  std::function<std::unique_ptr<TWindowView>()> Make;
  // Runs the command on a fresh window through its control.
  std::function<void(TWindowView&)> Run;
  // Checks more once the command ran (allowed tells the round).
  std::function<void(TWindowView&, bool aAllowed)> Check;
};

class ViewsFixture : public test::TDeviceListFixture {
 protected:
  ViewsFixture() : TDeviceListFixture("mrl-views") {}
  void SetUp() override {
    TDeviceListFixture::SetUp();
    RegisterStatisticViewClasses();
    SetMessageHook([this](const TMessageRequest& aRequest) {
      Messages.push_back(aRequest);
      return Answer;
    });
  }
  void TearDown() override {
    SetMessageHook(nullptr);
    StopJournal();
    Users.reset();
    TDeviceListFixture::TearDown();
  }

  template <class... P>
  TTestDevice* NewDevice(const std::string& aName, int aChannels = 1, bool aDatabase = true) {
    TTestDevice* d = AddTestDevice();
    d->SetName(aName);
    for (int c = 0; c < aChannels; ++c) {
      TChannel* channel = d->AddChannel("Канал " + std::to_string(c + 1));
      (TTestDevice::AddParameter<P>(channel), ...);
    }
    if (aDatabase) d->InitializeDatabase();
    return d;
  }
  // One reading of every parameter of the device (in order) at aTime.
  static void Write(TTestDevice* aDevice, int64_t aTime, std::vector<TDatabaseValue> aValues,
                    TDevice::TDataSource aSource = TDevice::TDataSource::dsAutomaticStatistic) {
    TMeasuredData data;
    const std::vector<TParameter*> parameters = aDevice->Parameters();
    for (std::size_t i = 0; i < aValues.size() && i < parameters.size(); ++i)
      data.push_back({parameters[i]->MeasureFieldName(), aValues[i]});
    aDevice->WriteToDatabaseDownload(aTime, data, aSource);
  }

  // The journal written into the test folder; its entries land in Entries.
  void StartJournal() {
    TJournalSettings settings;
    settings.DatabaseDirectory = FDir;
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->InitializeJournal();
    FJournal->SetJournalEventCallback([this](const TJournalEntry& e) { Entries.push_back(e); });
    Journal = FJournal.get();
  }
  void StopJournal() {
    if (!FJournal) return;
    Journal = nullptr;
    FJournal.reset();
  }
  // Waits until the journal delivered at least aCount entries.
  bool WaitEntries(std::size_t aCount, std::chrono::milliseconds aTimeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (Entries.size() < aCount) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      WaitAndCheckSynchronize(std::chrono::milliseconds(20));
      QApplication::processEvents();
    }
    return true;
  }
  // Lets every entry queued so far arrive: a marker entry of a source of
  // its own goes through the journal's queue behind them (a bounded wait,
  // no sleep); the marker is dropped again.
  std::size_t SettledEntries() {
    if (!FJournal) return Entries.size();
    struct TMarker : IJournalSource {
      TGUID Id = NewGUID();
      TGUID GUID() const override { return Id; }
      std::string Caption() const override { return "marker"; }
    } marker;
    FJournal->JournalAttachableFrameSettingsChanged(marker, "marker", nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto arrived = [&] {
      return std::find_if(Entries.begin(), Entries.end(), [&](const TJournalEntry& e) { return e.Source == marker.Id; });
    };
    while (arrived() == Entries.end() && std::chrono::steady_clock::now() < deadline) {
      WaitAndCheckSynchronize(std::chrono::milliseconds(20));
      QApplication::processEvents();
    }
    EXPECT_NE(arrived(), Entries.end()) << "the journal did not deliver its entries";
    if (arrived() != Entries.end()) Entries.erase(arrived());
    return Entries.size();
  }

  // One user, logged in, with these rights and access to these windows.
  std::shared_ptr<TUser> LogIn(TUserPermissions aPermissions, std::vector<TGUID> aObjects) {
    Users = std::make_unique<TUserList>();
    auto user = std::make_shared<TUser>();
    user->SetName("Оператор");
    user->SetPermissions(aPermissions);
    user->SetObjects(std::move(aObjects));
    user->SetLogged(true);
    Users->Add(user);
    return user;
  }
  void NoUsers() { Users = std::make_unique<TUserList>(); }

  // Drives each case three times, each on a new window of its own: as a
  // user holding every right but the case's (refused: an error shown, no
  // entry, no file), as a user holding only that right (allowed), and with
  // no users defined (allowed, nothing asked). The journal must run.
  void CheckPermissionMatrix(const std::vector<TPermissionCase>& aCases) {
    for (const TPermissionCase& c : aCases) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(c.Name + (round == 0 ? ": without the right" : round == 1 ? ": with the right" : ": no users"));
        NoUsers();
        std::unique_ptr<TWindowView> view = c.Make();
        const std::string file = view->ConfigFile();
        std::filesystem::remove(file);
        if (round == 0) {
          TUserPermissions others;
          for (int p = 0; p < UserPermissionCount; ++p)
            if (static_cast<TUserPermission>(p) != c.Permission) others.Include(static_cast<TUserPermission>(p));
          LogIn(others, {view->GUID()});
        } else if (round == 1) {
          LogIn({c.Permission}, {view->GUID()});
        }
        const std::size_t before = SettledEntries();
        Messages.clear();
        c.Run(*view);
        const std::size_t entries = SettledEntries() - before;
        std::string errors;
        for (const TMessageRequest& m : Messages)
          if (m.Kind == TMessageKind::Error) errors += m.Text + "\n";
        if (round == 0) {
          EXPECT_NE(errors, "") << "no refusal shown";
          EXPECT_EQ(entries, 0u);
          EXPECT_FALSE(FileExists(file)) << "the file was written despite the refusal";
        } else {
          EXPECT_EQ(errors, "");
          EXPECT_EQ(entries, c.JournalEntries);
          EXPECT_EQ(FileExists(file), c.Saves);
        }
        for (std::size_t i = Entries.size() - entries; i < Entries.size(); ++i)
          EXPECT_EQ(Entries[i].Source, view->GUID());
        if (c.Check) c.Check(*view, round != 0);
      }
    }
  }

  std::vector<TMessageRequest> Messages;
  bool Answer = true;
  std::vector<TJournalEntry> Entries;

 private:
  std::unique_ptr<TJournal> FJournal;
};

}  // namespace mrl::viewstest
