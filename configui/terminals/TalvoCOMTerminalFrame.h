#pragma once
// The serial-port frame of the maker's serial terminal and of the Modbus RTU
// and ASCII terminals, and the maker's instrument search over every speed
// and the first 128 addresses of a port.
//
// A port is a device path ("/dev/ttyUSB0", "/dev/serial/by-id/...", a pty);
// it is typed or picked from the ports the system lists, and compared with
// other devices' ports exactly as written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsCOMPortLabel, "Порт");
MRL_RESOURCESTRING(rsCOMFindPortsHint, "Выбрать порт из списка");
MRL_RESOURCESTRING(rsCOMSpeedLabel, "Скорость связи");
MRL_RESOURCESTRING(rsCOMSpeedHint, "Для приборов, эмулирующих COM-порт, скорость всегда 115200");
MRL_RESOURCESTRING(rsCOMAddressLabel, "Адрес устройства");
MRL_RESOURCESTRING(rsCOMAddressHint, "Задаётся в настройках на приборе. 65535 для широковещательного запроса");
MRL_RESOURCESTRING(rsCOMDataBitsLabel, "Биты данных");
MRL_RESOURCESTRING(rsCOMParityLabel, "Контроль чётности");
MRL_RESOURCESTRING(rsCOMParityNone, "Отсутствует");
MRL_RESOURCESTRING(rsCOMParityEven, "Чётное количество");
MRL_RESOURCESTRING(rsCOMParityOdd, "Нечётное количество");
MRL_RESOURCESTRING(rsCOMStopBitsLabel, "Стоп биты");
MRL_RESOURCESTRING(rsCOMAddressExists, "Прибор с таким адресом уже существует на выбранном порту");
MRL_RESOURCESTRING(rsCOMFoundPorts, "Найденные порты");
MRL_RESOURCESTRING(rsCOMSearchSpeed, "Поиск приборов на %s:%d [найдено: %d]");
MRL_RESOURCESTRING(rsCOMSearchAddress, "Поиск приборов на %s:%d (%d) [найдено: %d]");
MRL_RESOURCESTRING(rsCOMColumnSpeed, "Скорость");
MRL_RESOURCESTRING(rsCOMColumnAddress, "Адрес");

// The eight speeds, in the list's order.
const std::vector<uint32_t>& COMSpeeds();
inline constexpr int kCOMSearchAddresses = 128;
inline constexpr uint16_t kCOMBroadcastAddress = 65535;

// Negative, zero or positive: names ending in digits come after names that
// do not and are ordered by that number among themselves (COM2 before
// COM10); names without digits at the end compare as plain strings.
int ComparePortNames(const std::string& aLeft, const std::string& aRight);
// The serial ports the system offers, sorted: "/dev/" + each ttyS*, ttyUSB*
// and ttyACM* entry of aClassTty that is a symbolic link not leading to a
// serial8250 device, and every symbolic link in aById (full path).
std::vector<std::string> ListSerialPorts(const std::filesystem::path& aClassTty = "/sys/class/tty",
                                         const std::filesystem::path& aById = "/dev/serial/by-id");

// One instrument the search found.
struct TCOMDevice {
  uint32_t Speed = 0;
  uint16_t Address = 0;
  std::string IDRead;
};

class TCommunicationTerminalCOMSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  // The maker's serial class, or either Modbus serial class (the frame then
  // serves both).
  explicit TCommunicationTerminalCOMSettingsFrame(TCommunicationTerminalClass aClass);
  ~TCommunicationTerminalCOMSettingsFrame() override;

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override;
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass aClass) override;
  void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) override;
  bool ValidateSettings() override;
  TViewState ViewState() const override;

  // What the user does.
  void SetPort(const std::string& aPath);
  const std::string& Port() const { return FPort; }
  // -1: none.
  void SetSpeedIndex(int aIndex) { FSpeedIndex = aIndex >= 0 && aIndex < 8 ? aIndex : -1; }
  int SpeedIndex() const { return FSpeedIndex; }
  void SetAddress(int aAddress);
  int Address() const { return FAddress; }
  void SetDataBits(int aBits) { FDataBits = aBits <= 7 ? 7 : 8; }
  void SetParityIndex(int aIndex) { FParityIndex = aIndex >= 0 && aIndex <= 2 ? aIndex : 0; }
  void SetStopBits(int aBits) { FStopBits = aBits >= 2 ? 2 : 1; }
  // The port-list button: the ports to offer and the pick (-1: none).
  std::vector<std::string> AvailablePorts() const;
  void ChoosePort();
  bool AddressInUse() const { return FInUse; }

  // Tests: where the ports are listed from, and the waits of the search
  // (broadcast, per address) in ms.
  void SetPortRoots(std::filesystem::path aClassTty, std::filesystem::path aById) {
    FClassTty = std::move(aClassTty);
    FById = std::move(aById);
  }
  void SetSearchDelays(uint32_t aBroadcastMs, uint32_t aAddressMs) {
    FBroadcastDelayMs = aBroadcastMs;
    FAddressDelayMs = aAddressMs;
  }
  // The instruments the last search found, in the order found.
  const std::vector<TCOMDevice>& Found() const { return FFoundList; }

 private:
  bool ServesTalvo() const { return !FModbus; }
  void CheckInUse();

  bool FModbus = false;
  std::map<std::string, std::vector<int>> FRestrictedTalvoAddresses;
  std::map<std::string, std::vector<int>> FRestrictedModbusIdentifiers;
  std::string FPort;
  int FSpeedIndex = 7;
  int FAddress = 1;
  int FDataBits = 8;
  int FParityIndex = 0;
  int FStopBits = 1;
  bool FModbusRows = false;
  bool FAddressHidden = false;
  bool FInUse = false;
  std::filesystem::path FClassTty = "/sys/class/tty";
  std::filesystem::path FById = "/dev/serial/by-id";
  uint32_t FBroadcastDelayMs = 250;
  uint32_t FAddressDelayMs = 100;
  std::vector<TCOMDevice> FFoundList;
};

}  // namespace mrl::configui
