// The statistic and device-memory commands of the maker's devices: the
// question on the main thread, the work on a worker thread with a progress
// window, the raw dump of downloaded bytes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "communication/TalvoDevice.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace mrl {

namespace {

// Each entry pairs the address of a resource string with its English text. Texts with placeholders
// must keep them: rsSDCardDownloading and rsSDCardParsing go through FormatCount, which fills "%d"
// with the number and turns "%%" into one percent sign. It knows no "%s", so the two in
// rsSDCardOwnerQuestion would pass through it unchanged.
const TEnglishTwins kTwins{
    {&rsRestoreStatistic, "Scan and restore the device automatic statistics data"},
    {&rsDownloadStatistic, "Download the device automatic statistics data"},
    {&rsDownloadManualStatistic, "Download the device manually stored statistics data"},
    {&rsSetWritePeriod, "Set the device automatic statistics record period"},
    {&rsSetWritePeriodRadio, "Set the device automatic statistics record period (radio transmission period)"},
    {&rsSynchronizeDateTime, "Synchronize the device datetime"},
    {&rsResetStatistic, "Clear the device automatic statistics"},
    {&rsResetManualStatistic, "Clear the device manually stored statistics"},
    {&rsReadStatisticFromSDCard, "Download the device automatic statistics from its SD card"},
    {&rsDownloadStatisticQuestion, "Download automatic statistics data from the device internal memory?"},
    {&rsDownloadingStatistic, "Downloading statistics data..."},
    {&rsParsingStatistic, "Parsing statistics data..."},
    {&rsStatisticDownloadCancelled,
     "The downloading automatic statistics data process from device internal memory was interrupted by the user!"},
    {&rsStatisticDownloadError, "Error downloading automatic statistics data from the device internal memory!"},
    {&rsStatisticNoData,
     "The device internal memory does not contain automatic statistics data! If the device has not been initialized "
     "after shipment or battery replacement, first set the desired recording period and synchronize the device "
     "internal clock!"},
    {&rsStatisticParseError,
     "Error parsing device automatic statistics data, downloaded from the device internal memory!"},
    {&rsStatisticDownloaded, "Automatic statistics data from the device internal memory has been successfully downloaded"},
    {&rsDownloadStoreQuestion, "Download manually stored statistics from the devices internal memory?"},
    {&rsDownloadingStore, "Downloading stored data..."},
    {&rsParsingStore, "Parsing stored data..."},
    {&rsStoreDownloadCancelled,
     "The process of downloading automatic statistics data from device internal memory was interrupted by the user!"},
    {&rsStoreDownloadError, "Error downloading manually stored statistics from the device internal memory!"},
    {&rsStoreNoData, "The device internal memory does not contain manually stored statistics!"},
    {&rsStoreParseError, "Error parsing device manually stored statistics, downloaded from the device internal memory!"},
    {&rsStoreDownloaded, "Manually stored statistics from the device internal memory has been successfully downloaded"},
    {&rsReadStatisticPeriodError, "Error reading automatic statistics recording period!"},
    {&rsStatisticPeriodCaption, "Automatic statistics recording period"},
    {&rsStatisticPeriodPrompt, "Enter the period of recording automatic statistics to the device internal memory"},
    {&rsWriteStatisticPeriodError, "Error writting automatic statistics recording period!"},
    {&rsStatisticPeriodWhat, "the device automatic statistics recording period"},
    {&rsStatisticPeriodChanged, "Automatic statistics recording period was successfully changed"},
    {&rsSynchronizeQuestion, "Synchronize datetime in the device?\r\n Already recorded data will not be changed"},
    {&rsSynchronizeError, "Synchronization error!"},
    {&rsSynchronizeWhat, "the device internal datetime synchronized"},
    {&rsSynchronizeDone, "The datetime in the device has been successfully synchronized with the computer"},
    {&rsResetStatisticQuestion,
     "Clear the device automatic statistics internal memory?\r\nThe data accumulation cycle in the device will start "
     "over."},
    {&rsResetStatisticError, "Error clearing the device automatic statistics internal memory!"},
    {&rsResetStatisticWhat, "the device automatic statistics cleared"},
    {&rsResetStatisticDone, "The device automatic statistics internal memory was succesfully cleared"},
    {&rsResetStoreQuestion, "Clear the device manually stored statistics internal memory?"},
    {&rsResetStoreError, "Error clearing the device manually stored statistics internal memory!"},
    {&rsResetStoreWhat, "the device manually stored statistics cleared"},
    {&rsResetStoreDone, "The device manually stored statistics internal memory was succesfully cleared"},
    {&rsSDCardDownloading, "Downloading statistics data (%d)..."},
    {&rsSDCardCancelled,
     "The process of downloading automatic statistics data from the SD card was interrupted by the user!"},
    {&rsSDCardDownloadError, "Error downloading automatic statistics data from the SD card!"},
    {&rsSDCardNoData,
     "The SD card does not contain automatic statistics data! Make sure the SD card is good. If the device has not "
     "been initialized after shipment or battery replacement, first set the desired recording period and "
     "synchronize the device internal clock!"},
    {&rsSDCardParsing, "Parsing statistics data (%d %%)..."},
    {&rsSDCardParseError, "Error parsing device automatic statistics data, downloaded from the SD card!"},
    {&rsSDCardDownloaded, "Automatic statistics data from the SD card has been successfully downloaded"},
    {&rsSDCardOwnerQuestion,
     "The data on the SD card belongs to the device with the technological number %s. You are trying to upload it "
     "to the device with the technological number %s. Continue?"},
};

// A label with one "%d" (and "%%" for a percent sign).
std::string FormatCount(const TResourceString& aPattern, int aValue) {
  // With 45, "Parsing statistics data (%d %%)..." becomes "Parsing statistics data (45 %)...". The
  // scan is done by hand, so the pattern is never given to a printf function: a placeholder
  // missing from a translated text, or one too many, cannot make it read arguments that are not
  // there.
  const std::string pattern = LoadResString(aPattern);
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign that is the last character, or that stands before anything but 'd' or '%',
    // falls through both tests and is copied as it is.
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 'd') {
        text += std::to_string(aValue);
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        text += '%';
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

// Not owned. Null means there is no interface: confirmations count as refused, messages are
// dropped and no progress window is made. Queued calls load it when they run, not when they are
// posted, so they see an interface that was replaced or removed in between.
std::atomic<IDeviceCommandUserInterface*> gUserInterface{nullptr};

// --- Command workers: each frees itself once its end handler has run.

struct TWorkers {
  // Guards List, which StartWorker fills, RemoveWorker empties and WaitForTalvoDeviceCommands
  // reads.
  std::mutex Mutex;
  // Owns the threads. An entry stays from before the thread's start until its end handler has run
  // on the main thread.
  std::list<std::unique_ptr<TAnonymousThread>> List;
};

TWorkers& Workers() {
  // Never deleted, so no static destructor tears down the mutex or the thread objects while a
  // worker is still running at exit.
  static TWorkers* workers = new TWorkers;  // may outlive main()
  return *workers;
}

void RemoveWorker(TThread* aThread) {
  // Declared outside the locked block so that the thread object outlives the lock. The join and
  // the destruction of the closure, with whatever it captured, then happen without the mutex held,
  // and do not block StartWorker or a waiting caller.
  std::unique_ptr<TAnonymousThread> finished;
  {
    TWorkers& w = Workers();
    std::lock_guard<std::mutex> guard(w.Mutex);
    // The thread is found by address, since the end handler has only a raw pointer. If it is not
    // in the list, nothing happens.
    auto it = std::find_if(w.List.begin(), w.List.end(), [aThread](const auto& t) { return t.get() == aThread; });
    if (it == w.List.end()) return;
    finished = std::move(*it);
    w.List.erase(it);
  }
  finished.reset();  // joins: the thread is past its end handler
}

// Runs aBody on a new thread. An exception is the way for a body to report failure: its text
// reaches AnonymousThreadTerminated on the main thread. A body that returns normally is reported
// by nobody, so it has to post its own success message.
void StartWorker(std::function<void()> aBody) {
  // The end is posted, not synchronized: a worker waits for the main thread
  // neither at its end nor before it, and is joined (its closure freed) there.
  auto thread = std::make_unique<TAnonymousThread>(
      [body = std::move(aBody)](TAnonymousThread& aSelf) {
        // Filled only by the two handlers below. No exception may leave the thread function, and
        // the text is copied here because the exception object is gone by the time the main thread
        // shows it.
        std::optional<std::string> failure;
        try {
          body();
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown exception";
        }
        // The failure is shown first and the worker removed after it, so the worker stays in the
        // list while the interface handles the failure. RemoveWorker destroys the thread object,
        // so self must not be used after that call.
        Queue([self = &aSelf, failure] {
          if (failure)
            if (IDeviceCommandUserInterface* ui = gUserInterface.load()) ui->AnonymousThreadTerminated(*failure);
          RemoveWorker(self);
        });
      },
      "TalvoCommand");
  // Taken before the move below, which leaves the unique_ptr empty.
  TAnonymousThread* raw = thread.get();
  {
    TWorkers& w = Workers();
    std::lock_guard<std::mutex> guard(w.Mutex);
    // Listed before it is started: a very short body could otherwise post its end handler before
    // the entry exists, and RemoveWorker would find nothing to free.
    w.List.push_back(std::move(thread));
  }
  raw->Start();
}

// The progress window of a worker, created and freed on the main thread.
// A command makes it before it starts its worker, so the worker never waits
// for the main thread to show it.
class TWorkerProgress {
 public:
  explicit TWorkerProgress(std::function<std::unique_ptr<IProgress>(IDeviceCommandUserInterface&)> aCreate) {
    // Synchronize returns only after the call has run, which is why the lambda may capture aCreate
    // and this by reference, and why the factories passed in may refer to the caller's locals.
    // Without a user interface FProgress stays null, and the command runs without a window.
    Synchronize([&] {
      if (IDeviceCommandUserInterface* ui = gUserInterface.load()) FProgress = aCreate(*ui);
    });
  }
  // Frees the window as the worker's body ends, thrown out of or not (the
  // worker's own copy of the handle lives on until the thread is joined).
  struct TFreeAtEnd {
    // The referenced object must outlive the guard. The workers ensure this by holding the shared
    // handle in their closure and making the guard a local of the body.
    TWorkerProgress& Progress;
    ~TFreeAtEnd() { Progress.Free(); }
  };
  // Made on the calling (main) thread, handed to the worker.
  static std::shared_ptr<TWorkerProgress> Make(
      std::function<std::unique_ptr<IProgress>(IDeviceCommandUserInterface&)> aCreate) {
    // Shared rather than unique because the worker's closure is stored in a std::function, which
    // requires a copyable closure, and a TWorkerProgress with its unique_ptr cannot be copied.
    return std::make_shared<TWorkerProgress>(std::move(aCreate));
  }
  // Covers a handle whose body never got as far as making its TFreeAtEnd. After an earlier Free it
  // does nothing.
  ~TWorkerProgress() { Free(); }
  // The window goes on the main thread when it gets to it: the worker that
  // recorded does not wait for that.
  void Free() {
    // Makes Free repeatable: the move below leaves FProgress null, so the explicit call in a
    // worker, the guard at the end of its body and the destructor together post one release.
    if (!FProgress) return;
    // Moved into the call, so the last reference is the main thread's.
    Queue([window = std::shared_ptr<IProgress>(std::move(FProgress))]() mutable { window.reset(); });
  }
  // Null without a user interface and after Free, so callers test the handle first.
  IProgress* operator->() const { return FProgress.get(); }
  explicit operator bool() const { return FProgress != nullptr; }

 private:
  // Has no lock of its own: it is set during construction, before the worker starts, and from then
  // on used by the worker alone.
  std::unique_ptr<IProgress> FProgress;
};

// The message that ends a command: the worker is done by then and does not
// wait for the user to close it.
void PostMessageToMainThread(std::string aText) {
  // The text is owned by the closure, as the caller's string may be gone when the main thread gets
  // to it. Without an interface at that moment the message is dropped.
  Queue([text = std::move(aText)] {
    if (IDeviceCommandUserInterface* ui = gUserInterface.load()) ui->ShowMessage(text);
  });
}

// Reports a command's success in the journal, in the name of the logged-in
// user.
void JournalDone(const std::function<void(TJournal&, const TUser*)>& aReport) {
  // Without a journal the success goes unrecorded and the command still counts as done.
  if (TJournal* journal = Journal) {
    // Held until aReport returns, so the raw pointer passed on stays valid for the call. It is
    // null when there is no current user, and aReport has to accept that.
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    aReport(*journal, user.get());
  }
}

bool ConfirmOnMainThread(const TResourceString& aQuestion) {
  // Without a user interface the answer is no, so a command that needs consent does not start
  // unattended.
  IDeviceCommandUserInterface* ui = gUserInterface.load();
  return ui != nullptr && ui->Confirm(LoadResString(aQuestion));
}

// Empty until the first question or the first explicit setting. After that the command line is not
// read again.
std::optional<bool> gDumpStatisticOverride;
std::mutex gDumpStatisticMutex;

// The "dumpstatistic" switch among the program's arguments.
bool DumpStatisticSwitch() {
  std::string cmdline;
  try {
    // Linux gives the arguments here as one string, each ended by a zero byte. If it cannot be
    // read, the switch counts as absent.
    cmdline = ReadFileBytes("/proc/self/cmdline");
  } catch (...) {
    return false;
  }
  // For "app", "-dumpstatistic" the string has 19 bytes with zeros at 3 and 18. The loop starts at
  // 3, finds the end at 18 and takes the 14 characters between them. Had they not matched, start
  // would become 18, and 18 + 1 is not below 19, so the loop would end.
  std::size_t start = cmdline.find('\0');  // past the program's own name
  while (start != std::string::npos && start + 1 < cmdline.size()) {
    const std::size_t end = cmdline.find('\0', start + 1);
    // A last argument without a closing zero runs to the end of the string. Then end is npos,
    // which also ends the loop.
    const std::string arg = cmdline.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameText(arg.substr(1), "dumpstatistic")) return true;
    start = end;
  }
  return false;
}

}  // namespace

// Stores the pointer without taking ownership. The object must stay alive while it is set, since
// queued calls may still use it.
void SetDeviceCommandUserInterface(IDeviceCommandUserInterface* aUserInterface) { gUserInterface.store(aUserInterface); }

IDeviceCommandUserInterface* DeviceCommandUserInterface() { return gUserInterface.load(); }

void StartDeviceCommandWorker(std::function<void()> aBody) { StartWorker(std::move(aBody)); }

bool DumpStatisticEnabled() {
  std::lock_guard<std::mutex> guard(gDumpStatisticMutex);
  // The lock is held across the read, so two workers asking at once cannot both evaluate the
  // switch, nor overwrite a value set by SetDumpStatisticEnabled in between.
  if (!gDumpStatisticOverride) gDumpStatisticOverride = DumpStatisticSwitch();
  return *gDumpStatisticOverride;
}

void SetDumpStatisticEnabled(bool aEnabled) {
  std::lock_guard<std::mutex> guard(gDumpStatisticMutex);
  // Wins over the command line whether it comes before or after the first question.
  gDumpStatisticOverride = aEnabled;
}

bool WaitForTalvoDeviceCommands(int64_t aTimeoutMs) {
  // The list empties only as the queued end handlers run, so the main thread must get to its queue
  // during the wait. A worker whose body has returned still counts until then.
  return WaitUntil(
      [] {
        TWorkers& w = Workers();
        std::lock_guard<std::mutex> guard(w.Mutex);
        return w.List.empty();
      },
      std::chrono::milliseconds(aTimeoutMs));
}

// --- The raw dump

std::string TTalvoDevice::DumpRawDataFileName(int64_t aUnixMs) const {
  const std::tm t = UnixMsToLocalTm(aUnixMs);
  char stamp[32];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions. 5 March 2024, 14:07:09 gives
  // "05032024-140709", 15 characters and the closing zero, well within the buffer.
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d-%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  std::string name = FName + "_" + FTechNumber + "_" + stamp + ".raw";
  // The device's name and number come from the user: they never make a path.
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return UserDataDirectory() + "/talvomirelon/debug/" + name;
}

void TTalvoDevice::DumpRawData(const TTalvoBytes& aData) const {
  // A download that brought nothing leaves no file behind.
  if (aData.empty()) return;
  const std::string path = DumpRawDataFileName(NowUnixMs());
  ForceDirectories(ExtractFilePath(path));
  AtomicWriteFile(path, std::string_view(reinterpret_cast<const char*>(aData.data()), aData.size()));
}

// --- Downloads

struct TTalvoDevice::TDownloadTexts {
  // The fields are filled by position and all have the same type, so a changed order here would
  // compile and show the wrong texts: keep it in step with both initializers below. They are
  // pointers so that the struct can be copied into a worker, and the strings they name must
  // outlive it.
  const TResourceString* Question;
  const TResourceString* DownloadLabel;
  const TResourceString* ParseLabel;
  const TResourceString* Cancelled;
  const TResourceString* DownloadError;
  const TResourceString* NoData;
  const TResourceString* ParseError;
  const TResourceString* Done;
};

void TTalvoDevice::DownloadAndParseStatistic(bool aTreatAsOverflowed) {
  static const TDownloadTexts texts{&rsDownloadStatisticQuestion, &rsDownloadingStatistic, &rsParsingStatistic,
                                    &rsStatisticDownloadCancelled, &rsStatisticDownloadError, &rsStatisticNoData,
                                    &rsStatisticParseError,        &rsStatisticDownloaded};
  StartDownload(texts, aTreatAsOverflowed, false);
}

void TTalvoDevice::DownloadAndParseStore() {
  static const TDownloadTexts texts{&rsDownloadStoreQuestion, &rsDownloadingStore,   &rsParsingStore,
                                    &rsStoreDownloadCancelled, &rsStoreDownloadError, &rsStoreNoData,
                                    &rsStoreParseError,        &rsStoreDownloaded};
  // The overflow flag has no effect here: StartDownload passes it on only to DownloadStatistic,
  // which the store path does not call.
  StartDownload(texts, false, true);
}

void TTalvoDevice::StartDownload(const TDownloadTexts& aTexts, bool aTreatAsOverflowed, bool aStore) {
  // Must be called on the main thread, because the question is asked directly. A refusal ends the
  // command before any window or worker exists.
  if (!ConfirmOnMainThread(*aTexts.Question)) return;
  const TDownloadTexts texts = aTexts;
  const auto window = TWorkerProgress::Make([&](IDeviceCommandUserInterface& ui) {
    return ui.CreateProgress(FName, LoadResString(*texts.DownloadLabel), 100, true);
  });
  // The closure uses this, so it also carries the result of HoldDevice for as long as it exists.
  // The texts are copied, since aTexts belongs to the caller.
  StartWorker([this, hold = HoldDevice(*this), texts, aTreatAsOverflowed, aStore, window] {
    TWorkerProgress& progress = *window;
    const TWorkerProgress::TFreeAtEnd freed{progress};
    // Builds the progress callback for one phase. It also carries cancellation: once the user has
    // cancelled, the next call throws, and the exception takes the cancel text through the device
    // code to StartWorker. Cancelling therefore takes effect only when the device code reports
    // progress.
    auto callback = [&](const TResourceString& aLabel) {
      return [&progress, &texts, &aLabel](int aPercent) {
        if (!progress) return;
        if (progress->Cancelled()) throw std::runtime_error(LoadResString(*texts.Cancelled));
        progress->UpdateProgress(LoadResString(aLabel), static_cast<float>(aPercent));
      };
    };

    TTalvoBytes data;
    const bool downloaded = aStore ? DownloadStore(data, callback(*texts.DownloadLabel))
                                   : DownloadStatistic(data, aTreatAsOverflowed, callback(*texts.DownloadLabel));
    // Comes before the checks, so bytes received before a reported failure are dumped as well.
    if (DumpStatisticEnabled()) DumpRawData(data);
    // Failure is tested before emptiness: a failed download may also leave no data, and would
    // otherwise be reported as an empty memory.
    if (!downloaded) throw std::runtime_error(LoadResString(*texts.DownloadError));
    if (data.empty()) throw std::runtime_error(LoadResString(*texts.NoData));

    // Without an open database nothing could be stored; that is no success.
    TSQLiteConnection* connection = FDConnection();
    if (connection == nullptr) throw std::runtime_error(LoadResString(*texts.ParseError));
    {
      // The whole parse is one transaction, so a failure halfway does not leave part of the
      // download stored.
      TSQLiteTransaction transaction(*connection);
      if (progress) progress->UpdateProgress(LoadResString(*texts.ParseLabel), 0);
      const bool parsed =
          aStore ? ParseStore(data, callback(*texts.ParseLabel)) : ParseStatistic(data, callback(*texts.ParseLabel));
      if (!parsed) {
        transaction.Rollback();
        throw std::runtime_error(LoadResString(*texts.ParseError));
      }
      transaction.Commit();
    }
    // Queued ahead of the closing message, so that the window is released before the user gets to
    // read it.
    progress.Free();

    // Reached only after Commit, so the journal does not report data that was rolled back.
    JournalDone([this, aStore](TJournal& aJournal, const TUser* aUser) {
      if (aStore)
        aJournal.JournalDeviceStoreDownloaded(*this, aUser);
      else
        aJournal.JournalDeviceStatisticDownloaded(*this, aUser);
    });
    // The message, then the question whether to clear the memory, in that
    // order on the main thread: the worker waits for neither answer.
    Queue([this, hold, text = LoadResString(*texts.Done), aStore] {
      if (IDeviceCommandUserInterface* ui = gUserInterface.load()) ui->ShowMessage(text);
      // Runs the same command as the menu item, with its own confirmation and its own worker. If
      // the user refuses, the device keeps its data.
      if (aStore)
        ResetManualStatisticMenuItemClick();
      else
        ResetStatisticMenuItemClick();
    });
  });
}

void TTalvoDevice::StartTextCommand(const TResourceString& aLabel, const TResourceString& aCancelled,
                                    std::function<std::string(const TTalvoProgressCallback&)> aWork,
                                    std::function<void(const std::string&)> aDone) {
  // The closures outlive this call, so they take the addresses of the strings instead of the
  // reference parameters. The strings themselves must live at least as long as the worker.
  const TResourceString* label = &aLabel;
  const TResourceString* cancelled = &aCancelled;
  const auto window = TWorkerProgress::Make(
      [&](IDeviceCommandUserInterface& ui) { return ui.CreateProgress(FName, LoadResString(*label), 100, true); });
  StartWorker([hold = HoldDevice(*this), label, cancelled, window, work = std::move(aWork),
               done = std::move(aDone)]() mutable {
    TWorkerProgress& progress = *window;
    const TWorkerProgress::TFreeAtEnd freed{progress};
    // If the work throws, by cancellation or by an error, the lines below are skipped: aDone is
    // not called and the text goes to the user as a failure.
    const std::string text = work([&progress, label, cancelled](int aPercent) {
      if (!progress) return;
      if (progress->Cancelled()) throw std::runtime_error(LoadResString(*cancelled));
      progress->UpdateProgress(LoadResString(*label), static_cast<float>(aPercent));
    });
    progress.Free();
    // aDone runs on the main thread and may touch the interface. The device is held in this call
    // too, since the worker's closure may be freed before aDone is through.
    Queue([hold, text, done = std::move(done)] { done(text); });
  });
}

void TTalvoDevice::ReadAndParseStatistic(const std::string& aPath) {
  // An indicator with a text instead of a percentage bar: the value arrives as a number inside the
  // label, starting with "(0)".
  const auto window = TWorkerProgress::Make([&](IDeviceCommandUserInterface& ui) {
    return ui.CreateIndicator(FName, FormatCount(rsSDCardDownloading, 0), true);
  });
  StartWorker([this, hold = HoldDevice(*this), aPath, window] {
    TWorkerProgress& progress = *window;
    const TWorkerProgress::TFreeAtEnd freed{progress};
    // Works as the callback of the other downloads does, including the exception on cancellation,
    // but puts the value into the label. The same function serves both phases, with different
    // labels.
    auto callback = [&progress](const TResourceString& aLabel) {
      return [&progress, &aLabel](int aValue) {
        if (!progress) return;
        if (progress->Cancelled()) throw std::runtime_error(LoadResString(rsSDCardCancelled));
        progress->UpdateIndicator(FormatCount(aLabel, aValue));
      };
    };

    TTalvoBytes data;
    const bool loaded = LoadSDCardStatistic(aPath, data, callback(rsSDCardDownloading));
    if (DumpStatisticEnabled()) DumpRawData(data);
    if (!loaded) throw std::runtime_error(LoadResString(rsSDCardDownloadError));
    if (data.empty()) throw std::runtime_error(LoadResString(rsSDCardNoData));

    TSQLiteConnection* connection = FDConnection();
    if (connection == nullptr) throw std::runtime_error(LoadResString(rsSDCardParseError));
    {
      TSQLiteTransaction transaction(*connection);
      if (progress) progress->UpdateIndicator(FormatCount(rsSDCardParsing, 0));
      // The path is needed again beside the loaded bytes. A false result undoes everything stored
      // so far and ends the command with the parse error.
      if (!ParseSDCardStatistic(aPath, data, callback(rsSDCardParsing))) {
        transaction.Rollback();
        throw std::runtime_error(LoadResString(rsSDCardParseError));
      }
      transaction.Commit();
    }
    progress.Free();
    JournalDone([this](TJournal& aJournal, const TUser* aUser) { aJournal.JournalDeviceStatisticRead(*this, aUser); });
    PostMessageToMainThread(LoadResString(rsSDCardDownloaded));
  });
}

// --- Record period, clock and clearing

void TTalvoDevice::SetWritePeriodMenuItemClick() {
  // Without an interface the period could not be asked for, so the device is not even read.
  if (gUserInterface.load() == nullptr) return;
  // Kept by value, because it is used twice: for the window while reading and, after the user's
  // answer, for the one while writing. The last argument is false, and neither worker asks for
  // cancellation.
  const auto indicator = [this](IDeviceCommandUserInterface& ui) {
    return ui.CreateIndicator(FName, LoadResString(rsSetWritePeriod), false);
  };
  StartWorker([this, hold = HoldDevice(*this), indicator, reading = TWorkerProgress::Make(indicator)] {
    int32_t period = 0;
    bool ok;
    {
      // The block ends the window's life before the result is judged, so it is released ahead of
      // the error message or the input dialog.
      const TWorkerProgress::TFreeAtEnd freed{*reading};
      ok = ReadStatisticPeriod(period);
    }
    if (!ok) throw std::runtime_error(LoadResString(rsReadStatisticPeriodError));
    // The user's answer is asked on the main thread, which starts the write
    // when it comes: this worker ends here rather than wait for it.
    Queue([this, hold, indicator, period] {
      // Starts as the period just read, so the dialog opens with the device's present setting.
      // InputTime changes it in place.
      int64_t time = period;
      IDeviceCommandUserInterface* ui = gUserInterface.load();
      // A declined dialog ends the command silently, with nothing written and no journal entry.
      if (ui == nullptr || !ui->InputTime(LoadResString(rsStatisticPeriodCaption),
                                          LoadResString(rsStatisticPeriodPrompt), MinimalStatisticPeriod(), time))
        return;
      StartWorker([this, hold, time, writing = TWorkerProgress::Make(indicator)] {
        bool written;
        {
          const TWorkerProgress::TFreeAtEnd freed{*writing};
          // The dialog works with 64 bits, the device with 32. Clamping keeps a large entry from
          // wrapping round: 3000000000 becomes 2147483647 rather than a negative period.
          written = WriteStatisticPeriod(static_cast<int32_t>(std::clamp<int64_t>(time, INT32_MIN, INT32_MAX)));
        }
        if (!written) throw std::runtime_error(LoadResString(rsWriteStatisticPeriodError));
        JournalDone([this](TJournal& aJournal, const TUser* aUser) {
          aJournal.JournalDeviceConfigurationChanged(*this, LoadResString(rsStatisticPeriodWhat), aUser);
        });
        PostMessageToMainThread(LoadResString(rsStatisticPeriodChanged));
      });
    });
  });
}

void TTalvoDevice::StartMemoryCommand(const TResourceString& aQuestion, const TResourceString& aLabel,
                                      std::vector<std::function<bool()>> aOperations, const TResourceString& aError,
                                      const TResourceString& aWhat, const TResourceString& aDone) {
  if (!ConfirmOnMainThread(aQuestion)) return;
  const TResourceString* label = &aLabel;
  const TResourceString* error = &aError;
  const TResourceString* done = &aDone;
  const TResourceString* what = &aWhat;
  const auto window = TWorkerProgress::Make(
      [&](IDeviceCommandUserInterface& ui) { return ui.CreateIndicator(FName, LoadResString(*label), false); });
  StartWorker([this, hold = HoldDevice(*this), error, what, done, window, operations = std::move(aOperations)] {
    bool ok = true;
    {
      const TWorkerProgress::TFreeAtEnd freed{*window};
      // The operations run in the order given and stop at the first that returns false, so a later
      // one may rely on the earlier ones. Those already carried out are not undone, and nothing
      // goes into the journal.
      for (const auto& operation : operations)
        if (!(ok = operation())) break;
    }
    if (!ok) throw std::runtime_error(LoadResString(*error));
    JournalDone([this, what](TJournal& aJournal, const TUser* aUser) {
      aJournal.JournalDeviceConfigurationChanged(*this, LoadResString(*what), aUser);
    });
    PostMessageToMainThread(LoadResString(*done));
  });
}

void TTalvoDevice::SynchronizeDateTimeMenuItemClick() {
  StartMemoryCommand(rsSynchronizeQuestion, rsSynchronizeDateTime, {[this] { return SynchronizeClock(); }},
                     rsSynchronizeError, rsSynchronizeWhat, rsSynchronizeDone);
}

void TTalvoDevice::ResetStatisticMenuItemClick() {
  // Asked once here, before the worker starts, and captured by value. For a device without a clock
  // the first operation returns true at once and the clearing follows.
  const bool clock = HasClock();
  // The clock is set before the memory is cleared, so the new accumulation starts with the right
  // time. If setting it fails, the memory is left as it was.
  StartMemoryCommand(rsResetStatisticQuestion, rsResetStatistic,
                     {[this, clock] { return !clock || SynchronizeClock(); }, [this] { return ClearStatistic(); }},
                     rsResetStatisticError, rsResetStatisticWhat, rsResetStatisticDone);
}

void TTalvoDevice::ResetManualStatisticMenuItemClick() {
  const bool clock = HasClock();
  // The same order as for the automatic statistics: a failed synchronization leaves the stored
  // readings in the device.
  StartMemoryCommand(rsResetStoreQuestion, rsResetManualStatistic,
                     {[this, clock] { return !clock || SynchronizeClock(); }, [this] { return ClearStore(); }},
                     rsResetStoreError, rsResetStoreWhat, rsResetStoreDone);
}

}  // namespace mrl
