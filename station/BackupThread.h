#pragma once
// The backup thread: writes the backup archive of the configuration folder
// and of every open database (devices in list order, then the journal) while
// polling goes on, and journals its start, success, abort or failure. A
// manual backup reports into its progress window and can be cancelled; an
// automatic one has no reporter and runs to its end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "station/BackupArchive.h"

namespace mrl {

class TUser;

inline constexpr const char* kBackupAbortedText = "Процесс создания резервной копии был прерван пользователем!";

// The databases of the process's devices and journal, with their paths
// relative to the configuration folder.
std::vector<TBackupDatabase> ProcessBackupDatabases(const std::string& aConfigFolder);

class TBackupThread : public TThread {
 public:
  // The reporter waits for the main thread (the progress window); it is
  // called only while neither Terminated nor Cancelled holds.
  struct TReporter {
    std::function<void(const std::string&)> Report;
    std::function<bool()> Cancelled;
  };

  // aUser: who asked (copied; may be null). Without a reporter the backup
  // cannot be stopped part-way.
  TBackupThread(std::string aBackupFile, const TUser* aUser, std::unique_ptr<TReporter> aReporter);
  ~TBackupThread() override;

  const std::string& BackupFile() const { return FBackupFile; }
  // Tests and the service point these elsewhere.
  std::string ConfigFolder;
  std::function<std::vector<TBackupDatabase>()> Databases;

  // The step's report: raises the abort when the user asked to stop.
  void SynchronizedProgressEvent(const std::string& aMessage);

 protected:
  void Execute() override;

 private:
  std::string FBackupFile;
  std::unique_ptr<TUser> FUser;
  std::unique_ptr<TReporter> FReporter;
};

}  // namespace mrl
