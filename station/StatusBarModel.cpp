#include "station/StatusBarModel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace mrl {

std::string FormatJournalEntry(const TJournalEntry& aEntry) {
  switch (aEntry.Severity) {
    case TSeverity::Warning:
      return aEntry.Text + " (!)";
    case TSeverity::Error:
      return aEntry.Text + " (!!!)";
    default:
      return aEntry.Text;
  }
}

int64_t RoundMsToSeconds(int64_t aUnixMs) {
  int64_t q = aUnixMs / 1000, r = aUnixMs % 1000;
  if (r < 0) {
    r += 1000;
    --q;
  }
  if (r > 500 || (r == 500 && (q % 2 != 0))) ++q;
  return q;
}

std::string FormatLocalSeconds(int64_t aUnixSeconds) {
  time_t t = static_cast<time_t>(aUnixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

void TLastEvents::Add(const TJournalEntry& aEntry) {
  FLastEvents.push_back(aEntry);
  if (aEntry.Severity == TSeverity::Warning) FLastWarnings.push_back(aEntry);
  if (aEntry.Severity == TSeverity::Error) FLastErrors.push_back(aEntry);
  for (auto* list : {&FLastEvents, &FLastWarnings, &FLastErrors})
    while (list->size() > kLastEventsCapacity) list->pop_front();
}

std::string LastEntriesText(const std::deque<TJournalEntry>& aEntries) {
  std::string text;
  for (auto it = aEntries.rbegin(); it != aEntries.rend(); ++it)
    text += "[" + FormatLocalSeconds(RoundMsToSeconds(it->Timestamp)) + "] " + FormatJournalEntry(*it) + "\r\n";
  return text;
}

std::string ReceivedDataText(std::vector<TTalvoPassiveJSONDeviceData> aRecords) {
  std::stable_sort(aRecords.begin(), aRecords.end(),
                   [](const auto& a, const auto& b) { return a.RecordTime < b.RecordTime; });
  std::string text;
  for (auto it = aRecords.rbegin(); it != aRecords.rend(); ++it)
    text += it->IP + " @ " + FormatLocalSeconds(it->Timestamp) + "\r\n" + it->JSON + "\r\n\r\n";
  return text;
}

}  // namespace mrl
