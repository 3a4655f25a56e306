#pragma once
// The terminal of a device that takes its readings from another device of
// this station (a data source such as the radio modem) instead of a port:
// each read first polls the source under the source's monitor, then takes
// the records of this device's client address. A one-record cache, valid for
// the caller's period, bridges polls in which the client sent nothing new.
//
// Locks: the bound device's monitor (held by its polling thread), then the
// source device's monitor, never the reverse; the cache has a lock of its
// own, taken last and never across the source poll.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ClientData.h"
#include "core/CommunicationTerminal.h"

namespace mrl {

class ICommunicationTerminalMRLInternal {
 public:
  virtual ~ICommunicationTerminalMRLInternal() = default;
  // The records of this poll, oldest first, or the cached one while the
  // cache runs; aCachePeriod is the caller's poll period in ms.
  virtual TClientDataArray PollSourceExtractData(int64_t aCachePeriod) = 0;
  // The newest record without taking it; aClientData keeps its value when
  // the source is missing or its poll failed.
  virtual bool PollSourcePeekData(int64_t aCachePeriod, TClientDataPtr& aClientData) = 0;
  virtual void ClearCache() = 0;
};

class TCommunicationTerminalMRLInternal : public TCommunicationTerminal,
                                          public IInternalCommunicationTerminal,
                                          public ICommunicationTerminalMRLInternal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalMRLInternal)
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;

  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // "Радиомодем" / "Radiomodem".
  static std::string CommunicationTerminalName();

  TClientDataArray PollSourceExtractData(int64_t aCachePeriod) override;
  bool PollSourcePeekData(int64_t aCachePeriod, TClientDataPtr& aClientData) override;
  void ClearCache() override;

  TGUID DataSource() const override { return FDataSource; }
  void SetDataSource(const TGUID& aValue) { FDataSource = aValue; }
  int32_t ClientAddress() const override { return FClientAddress; }
  void SetClientAddress(int32_t aValue) { FClientAddress = aValue; }
  bool KeepOnlyLastData() const { return FKeepOnlyLastData; }
  void SetKeepOnlyLastData(bool aValue) { FKeepOnlyLastData = aValue; }

 private:
  // The source, polled under its monitor; null when it is missing, is no
  // data source, or its poll raised.
  class IDataSource* PollSource();
  // A record newer than the last refresh refreshes the cache.
  void Refresh(const TClientDataPtr& aRecord, int64_t aCachePeriod);

  TGUID FDataSource{};
  int32_t FClientAddress = 0;
  bool FKeepOnlyLastData = false;

  std::mutex FCacheLock;
  int64_t FCacheKey = 0;  // expiry, Unix ms
  TClientDataPtr FCacheValue;
};


}  // namespace mrl
