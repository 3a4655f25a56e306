/*
 * Turns journal entries and received device records into the status bar's plain text, and keeps
 * the short histories behind it. Lists are held oldest first and walked backwards when rendered,
 * so the newest line comes out on top.
 */
#include "station/StatusBarModel.h"
#include "platform/Clock.h"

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

std::string FormatLocalSeconds(int64_t aUnixSeconds) { return UnixMsToLocalText(aUnixSeconds * 1000); }

// An entry lands in the full list and, by severity, in one more. A warning so stays in
// FLastWarnings after 100 newer plain entries have pushed it out of FLastEvents.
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
  // The stable sort keeps arrival order among equal times, so the backward walk below puts the
  // later arrival first.
  std::stable_sort(aRecords.begin(), aRecords.end(),
                   [](const auto& a, const auto& b) { return a.RecordTime < b.RecordTime; });
  std::string text;
  for (auto it = aRecords.rbegin(); it != aRecords.rend(); ++it)
    text += it->IP + " @ " + FormatLocalSeconds(it->Timestamp) + "\r\n" + it->JSON + "\r\n\r\n";
  return text;
}

}  // namespace mrl
