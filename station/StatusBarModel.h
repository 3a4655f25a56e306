#pragma once
// What the desktop's status bar shows: the last journal entries (all,
// warnings, errors; 100 each, oldest first), the counters of operations in
// progress behind each indicator, and the texts of the lists it opens.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "communication/PassiveJSON.h"
#include "core/Journal.h"
#include "platform/Clock.h"

namespace mrl {

inline constexpr std::size_t kLastEventsCapacity = 100;

// The entry's text, followed by " (!)" for a warning and " (!!!)" for an error.
std::string FormatJournalEntry(const TJournalEntry& aEntry);
// "dd.mm.yyyy HH:mm:ss" local time of Unix seconds.
std::string FormatLocalSeconds(int64_t aUnixSeconds);

class TLastEvents {
 public:
  void Add(const TJournalEntry& aEntry);
  const std::deque<TJournalEntry>& Events() const { return FLastEvents; }
  const std::deque<TJournalEntry>& Warnings() const { return FLastWarnings; }
  const std::deque<TJournalEntry>& Errors() const { return FLastErrors; }
  // The entries count as seen.
  void ClearWarnings() { FLastWarnings.clear(); }
  void ClearErrors() { FLastErrors.clear(); }

 private:
  std::deque<TJournalEntry> FLastEvents, FLastWarnings, FLastErrors;
};

// Newest first, "[time] text" lines each ended by CR LF.
std::string LastEntriesText(const std::deque<TJournalEntry>& aEntries);

// Operations in progress behind an indicator.
class TActivityCounter {
 public:
  // True when the indicator turns busy (the first operation).
  bool Start() { return FCount++ == 0; }
  // True when the indicator turns idle (the last operation ended).
  bool End() { return --FCount == 0; }
  int Count() const { return FCount; }

 private:
  int FCount = 0;
};

// The received-data window: sorted by the records' time, newest first:
// "IP @ time", the JSON text, a blank line.
std::string ReceivedDataText(std::vector<TTalvoPassiveJSONDeviceData> aRecords);

}  // namespace mrl
