/*
 * Runs one backup on its own thread: collects the open databases, fills a request, hands it to
 * WriteBackupArchive and journals how it went. The request's callbacks lead back into the thread
 * object, so both a progress step and a poll during compression can end the run. Without a
 * reporter neither of them does.
 */
#include "station/BackupThread.h"

#include "core/Config.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"

namespace mrl {

namespace {

std::string RelativeTo(const std::string& aFolder, const std::string& aPath) {
  // The trailing delimiter keeps a sibling folder from matching: for "/cfg", the path
  // "/cfg2/a.sqlite3" does not begin with "/cfg/", while "/cfg/databases/a.sqlite3" gives
  // "databases/a.sqlite3".
  std::string folder = IncludeTrailingPathDelimiter(aFolder);
  if (aPath.compare(0, folder.size(), folder) == 0) return aPath.substr(folder.size());
  // A database kept elsewhere still lands in the archive's databases folder.
  return "databases/" + aPath.substr(ExtractFilePath(aPath).size());
}

}  // namespace

std::vector<TBackupDatabase> ProcessBackupDatabases(const std::string& aConfigFolder) {
  std::vector<TBackupDatabase> out;
  for (TDevice* device : Devices().Snapshot()) {
    TSQLiteConnection* connection = device->FDConnection();
    if (!connection) continue;
    out.push_back({connection, RelativeTo(aConfigFolder, connection->Path()), device->Name()});
  }
  if (Journal && Journal->FDConnection())
    out.push_back({Journal->FDConnection(), RelativeTo(aConfigFolder, Journal->FDConnection()->Path()), "Журнал событий"});
  return out;
}

TBackupThread::TBackupThread(std::string aBackupFile, const TUser* aUser, std::unique_ptr<TReporter> aReporter)
    : TThread("TBackupThread"), FBackupFile(std::move(aBackupFile)), FReporter(std::move(aReporter)) {
  if (aUser) {
    FUser = std::make_unique<TUser>(aUser->GUID());
    FUser->Assign(*aUser);
  }
}

// Waits here because Execute uses FUser and FReporter, which are destroyed right after this body.
// Without a reporter this class never looks at Terminated, so the wait can last as long as the
// backup.
TBackupThread::~TBackupThread() { TerminateAndWait(); }

void TBackupThread::SynchronizedProgressEvent(const std::string& aMessage) {
  if (!FReporter) return;
  // Checked before Report, which waits for the main thread: that thread may itself be waiting for
  // this one to end.
  if (Terminated() || (FReporter->Cancelled && FReporter->Cancelled())) throw EBackupAborted(kBackupAbortedText);
  if (FReporter->Report) FReporter->Report(aMessage);
}

void TBackupThread::Execute() {
  if (Journal) Journal->JournalBackupStart(FUser.get());
  try {
    TBackupRequest request;
    request.ConfigFolder = ConfigFolder.empty() ? ConfigDirectory() : ConfigFolder;
    request.ArchivePath = FBackupFile;
    request.Databases = Databases ? Databases() : ProcessBackupDatabases(request.ConfigFolder);
    request.Info = CurrentBackupInfo(0);
    request.Report = [this](const std::string& aText) { SynchronizedProgressEvent(aText); };
    if (FReporter)
      request.Cancelled = [this] { return Terminated() || (FReporter->Cancelled && FReporter->Cancelled()); };
    WriteBackupArchive(request);
  } catch (const EBackupAborted&) {
    // Caught ahead of its base std::exception, or a cancel would be journaled as a failure.
    if (Journal) Journal->JournalBackupAbort(FUser.get());
    throw EBackupAborted(kBackupAbortedText);
  } catch (const std::exception& e) {
    if (Journal) Journal->JournalBackupException(e.what());
    throw;
  }
  if (Journal) Journal->JournalBackupSuccess(FBackupFile);
}

}  // namespace mrl
