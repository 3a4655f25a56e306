#pragma once
// The Ethernet remote-instance terminal: the client side of the TCP JSON
// protocol. Each call opens one connection to the other instance's server,
// sends one request line, reads the answer and closes the connection; calls
// never raise for network failures, they return false.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"

namespace mrl {

class ICommunicationTerminalMRLEthernet {
 public:
  // Gets a whole percentage; may throw to abandon the call (the exception
  // leaves the call).
  using TProgressCallback = std::function<void(int)>;
  // Gets each row line of an ARCHIVE answer as it arrives.
  using TRowCallback = std::function<void(const std::string&)>;

  virtual ~ICommunicationTerminalMRLEthernet() = default;
  virtual bool Ping(std::string& aAnswer) = 0;
  virtual bool List(std::string& aAnswer) = 0;
  // aType: "full", "structure" or "values".
  virtual bool Data(std::string& aAnswer, const std::string& aType) = 0;
  // The row lines (each a whole answer line, envelope included) of the
  // period; true when every announced row arrived.
  virtual bool Archive(int64_t aStart, int64_t aEnd, std::vector<std::string>& aRows,
                       const TProgressCallback& aProgress) = 0;
  virtual bool Archive(int64_t aStart, int64_t aEnd, const TRowCallback& aRow, const TProgressCallback& aProgress) = 0;
};

class TCommunicationTerminalMRLEthernet : public TCommunicationTerminal,
                                          public ICommunicationTerminalMRLEthernet,
                                          public IHostCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalMRLEthernet)
 public:
  static constexpr uint16_t DefaultPort = 15445;
  static constexpr int ConnectTimeoutMs = 3000;
  static constexpr int ReadTimeoutMs = 15000;

  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  static std::string CommunicationTerminalName();
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;

  std::string Host() const override { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t aValue) { FPort = aValue; }
  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue) { FTechNumber = aValue; }

  bool Ping(std::string& aAnswer) override;
  bool List(std::string& aAnswer) override;
  bool Data(std::string& aAnswer, const std::string& aType) override;
  bool Archive(int64_t aStart, int64_t aEnd, std::vector<std::string>& aRows,
               const TProgressCallback& aProgress) override;
  bool Archive(int64_t aStart, int64_t aEnd, const TRowCallback& aRow, const TProgressCallback& aProgress) override;

 private:
  bool Exchange(const std::string& aRequest, std::string& aAnswer);

  std::string FHost;
  uint16_t FPort = DefaultPort;
  std::string FTechNumber;
};

MRL_RESOURCESTRING(rsCommunicationTerminalMRLEthernet, "Talvo Mirelon (TCP/IP)");

void RegisterCommunicationTerminalMRLEthernet();

}  // namespace mrl
