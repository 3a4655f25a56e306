#include "service/ServiceSystemd.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mrl {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

std::mutex gSinkLock;
TEventLogSink gSink;

void WriteToStandardError(const std::string& aText) {
  std::fprintf(stderr, "MRLService: %s\n", aText.c_str());
  std::fflush(stderr);
}

void WriteToJournal(const std::string& aText) {
  const std::string message = "MESSAGE=" + aText;
  const std::string identifier = "SYSLOG_IDENTIFIER=" + std::string(kServiceJournalIdentifier);
  // Each field goes as a byte string of its own: the text is never a format.
  const struct iovec fields[] = {
      {const_cast<char*>(message.data()), message.size()},
      {const_cast<char*>("PRIORITY=3"), 10},
      {const_cast<char*>(identifier.data()), identifier.size()},
  };
  if (sd_journal_sendv(fields, 3) < 0) WriteToStandardError(aText);
}

}  // namespace

void NotifyServiceManager(const std::string& aState) { sd_notify(0, aState.c_str()); }

void SetEventLogSink(TEventLogSink aSink) {
  std::lock_guard<std::mutex> lock(gSinkLock);
  gSink = std::move(aSink);
}

void EventLogError(const std::string& aText) {
  {
    std::lock_guard<std::mutex> lock(gSinkLock);
    if (gSink) {
      gSink(aText);
      return;
    }
  }
  // Run by systemd (it sets INVOCATION_ID) with journald there; run by hand,
  // the errors stay on the terminal.
  if (std::getenv("INVOCATION_ID") != nullptr && ::access(kJournalSocket, W_OK) == 0)
    WriteToJournal(aText);
  else
    WriteToStandardError(aText);
}

}  // namespace mrl
