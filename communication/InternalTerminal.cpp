/*
 * Serves a device's reads from another device's records. Both read methods call PollSource()
 * first, then ask the source for records of FClientAddress; a record found goes through Refresh()
 * towards the cache, and when none is found the cached one stands in until its expiry. FCacheKey
 * and FCacheValue change together under FCacheLock.
 */
#include "communication/InternalTerminal.h"

#include <exception>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsInternalTerminalName, "Радиомодем");
const TEnglishTwins kTwins{{&rsInternalTerminalName, "Radiomodem"}};

}  // namespace

void TCommunicationTerminalMRLInternal::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteGUID(aSection, "DataSource", FDataSource);
  aMemIniFile.WriteInteger(aSection, "ClientAddress", FClientAddress);
  aMemIniFile.WriteBool(aSection, "KeepOnlyLastData", FKeepOnlyLastData);
}

void TCommunicationTerminalMRLInternal::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FDataSource = aMemIniFile.ReadGUID(aSection, "DataSource", FDataSource);
  FClientAddress = aMemIniFile.ReadInteger(aSection, "ClientAddress", FClientAddress);
  FKeepOnlyLastData = aMemIniFile.ReadBool(aSection, "KeepOnlyLastData", FKeepOnlyLastData);
}

std::string TCommunicationTerminalMRLInternal::CommunicationTerminalName() {
  return LoadResString(rsInternalTerminalName);
}

IDataSource* TCommunicationTerminalMRLInternal::PollSource() {
  TDevice* device = FindDevice(FDataSource);
  auto* source = dynamic_cast<IDataSource*>(device);
  if (source == nullptr) return nullptr;
  try {
    TMonitorLock lock(device->Monitor());
    device->PollDevice();
  } catch (...) {
    // The source shows its own failure (its error text and journal).
    return nullptr;
  }
  return source;
}

void TCommunicationTerminalMRLInternal::Refresh(const TClientDataPtr& aRecord, int64_t aCachePeriod) {
  std::lock_guard<std::mutex> lock(FCacheLock);
  // FCacheKey - aCachePeriod gives back the time of the last refresh while the period is
  // unchanged. With a period of 1000 and a refresh at 5000 the key is 6000; a record stamped 4900
  // and seen again at 5500 is not newer than 5000, so repeated peeks do not prolong its life.
  if (aRecord->Timestamp > FCacheKey - aCachePeriod) {
    FCacheKey = NowUnixMs() + aCachePeriod;
    FCacheValue = aRecord;
  }
}

TClientDataArray TCommunicationTerminalMRLInternal::PollSourceExtractData(int64_t aCachePeriod) {
  IDataSource* source = PollSource();
  // No fallback to the cache here: an old record does not hide a source that is gone or whose poll
  // raised.
  if (source == nullptr) return {};
  TClientDataArray result = source->ExtractClientData(FClientAddress);
  if (FKeepOnlyLastData && result.size() > 1) result = {result.back()};
  if (!result.empty()) {
    Refresh(result.back(), aCachePeriod);
    return result;
  }
  // Locked only now, because Refresh() takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(FCacheLock);
  if (NowUnixMs() < FCacheKey && FCacheValue) result.push_back(FCacheValue);
  return result;
}

bool TCommunicationTerminalMRLInternal::PollSourcePeekData(int64_t aCachePeriod, TClientDataPtr& aClientData) {
  IDataSource* source = PollSource();
  if (source == nullptr) return false;
  if (source->PeekClientData(FClientAddress, aClientData) && aClientData) {
    Refresh(aClientData, aCachePeriod);
    return true;
  }
  std::lock_guard<std::mutex> lock(FCacheLock);
  // The cached record is handed out even after its expiry; the result alone tells whether it still
  // counts.
  aClientData = FCacheValue;
  return NowUnixMs() < FCacheKey;
}

void TCommunicationTerminalMRLInternal::ClearCache() {
  std::lock_guard<std::mutex> lock(FCacheLock);
  // An expiry of 0 has long passed for both reads, and it also lets Refresh() accept a record it
  // has seen before.
  FCacheKey = 0;
  FCacheValue.reset();
}



}  // namespace mrl
