/*
 * Edits the port, speed and address of a serial terminal, with data bits, parity and stop bits for
 * the Modbus classes, and searches a port for devices. GetSettings and SetSettings copy between
 * the frame's fields and whichever terminal classes the casts recognise. The speed is held as an
 * index into COMSpeeds(), -1 meaning none. Restricted addresses are kept per port, and CheckInUse
 * looks the current port and address up in them after a change, leaving the answer in FInUse for
 * ViewState. The search runs on a worker with its own copies of the settings and returns to the
 * frame through Synchronize.
 */
#include "configui/terminals/TalvoCOMTerminalFrame.h"

#include <algorithm>
#include <system_error>

#include "communication/ModbusTerminal.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoProtocolCOM.h"
#include "communication/TalvoTerminal.h"
#include "communication/TalvoTerminalIdentification.h"
#include "configui/tree/TerminalUsage.h"
#include "platform/MainThread.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsCOMPortLabel, "Port"},
    {&rsCOMFindPortsHint, "Select port from the list"},
    {&rsCOMSpeedLabel, "Baud rate"},
    {&rsCOMSpeedHint, "For devices emulating a COM port, the speed is always 115200"},
    {&rsCOMAddressLabel, "Device address"},
    {&rsCOMAddressHint, "Set in the device settings. 65535 adress value for broadcast request"},
    {&rsCOMDataBitsLabel, "Data bits"},
    {&rsCOMParityLabel, "Parity bit"},
    {&rsCOMParityNone, "None"},
    {&rsCOMParityEven, "Even"},
    {&rsCOMParityOdd, "Odd"},
    {&rsCOMStopBitsLabel, "Stop bits"},
    {&rsCOMAddressExists, "A device with this address already exists on the selected port."},
    {&rsCOMFoundPorts, "Found ports"},
    {&rsCOMSearchSpeed, "Device search on %s:%d [found: %d]"},
    {&rsCOMSearchAddress, "Device search on %s:%d (%d) [found: %d]"},
    {&rsCOMColumnSpeed, "Baud rate"},
    {&rsCOMColumnAddress, "Address"},
};

// Compares classes for identity, so a class derived from either one does not count; null is no
// Modbus class.
bool IsModbusSerialClass(TCommunicationTerminalClass aClass) {
  return aClass != nullptr && (aClass == TCommunicationTerminalModbusRTU::StaticClass() ||
                               aClass == TCommunicationTerminalModbusASCII::StaticClass());
}

// Splits off the digits at the end of a name: "/dev/ttyUSB12" gives aNumber 12 and aStart 11.
// Without trailing digits it returns false and leaves both outputs untouched, which the sort in
// ListSerialPorts relies on.
bool EndDigits(const std::string& aName, unsigned long long& aNumber, std::size_t& aStart) {
  std::size_t i = aName.size();
  while (i > 0 && aName[i - 1] >= '0' && aName[i - 1] <= '9') --i;
  if (i == aName.size()) return false;
  aStart = i;
  aNumber = 0;
  for (std::size_t k = i; k < aName.size(); ++k) {
    // Saturates: a name of twenty digits still compares.
    if (aNumber > 100000000000000000ull) break;
    aNumber = aNumber * 10 + static_cast<unsigned>(aName[k] - '0');
  }
  return true;
}

void Fill(std::map<std::string, std::vector<int>>& aList, const TRestrictedIntegers& aPairs) {
  for (const auto& [port, values] : aPairs) {
    auto& list = aList[port];
    list.insert(list.end(), values.begin(), values.end());
  }
}

void TakeOne(std::map<std::string, std::vector<int>>& aList, const std::string& aPort, int aValue) {
  // Looked up with find, because operator[] would add an empty entry for a port that has no
  // restrictions.
  const auto it = aList.find(aPort);
  if (it != aList.end()) RemoveOne(it->second, aValue);
}

bool ListHolds(const std::map<std::string, std::vector<int>>& aList, const std::string& aPort, int aValue) {
  const auto it = aList.find(aPort);
  return it != aList.end() && Holds(it->second, aValue);
}

}  // namespace

// FSpeedIndex is a position in this list (3 is 9600), and the search tries the speeds in this
// order. Terminals are given the speed itself, not the index.
const std::vector<uint32_t>& COMSpeeds() {
  static const std::vector<uint32_t> speeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return speeds;
}

// Orders by the trailing number alone, so "ttyUSB2" precedes "ttyUSB10" while "ttyS1" and
// "ttyUSB1" compare equal. Names without a number come first, and two such names compare as text.
// A caller that cares about the text before the number compares it first, as ListSerialPorts does.
int ComparePortNames(const std::string& aLeft, const std::string& aRight) {
  unsigned long long left = 0, right = 0;
  std::size_t leftAt = 0, rightAt = 0;
  const bool l = EndDigits(aLeft, left, leftAt);
  const bool r = EndDigits(aRight, right, rightAt);
  if (!l && !r) return aLeft.compare(aRight);
  if (!l) return -1;
  if (!r) return 1;
  return left < right ? -1 : left > right ? 1 : 0;
}

std::vector<std::string> ListSerialPorts(const std::filesystem::path& aClassTty, const std::filesystem::path& aById) {
  std::vector<std::string> ports;
  std::error_code ec;
  // With an error_code the iterator is simply empty when the directory cannot be opened, so a
  // system without it yields no ports from here instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(aClassTty, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyS", 0) != 0 && name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0) continue;
    std::error_code linkError;
    if (!entry.is_symlink(linkError)) continue;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    // Linux's 8250 driver registers ttyS entries even where no hardware is behind them; links that
    // lead through serial8250 are therefore left out.
    if (linkError || target.find("serial8250") != std::string::npos) continue;
    ports.push_back("/dev/" + name);
  }
  // These links are listed by their own path and not resolved, so one device can appear both under
  // its /dev name and under a link.
  for (const auto& entry : std::filesystem::directory_iterator(aById, ec)) {
    std::error_code linkError;
    if (entry.is_symlink(linkError)) ports.push_back(entry.path().string());
  }
  // By the text before the trailing number, then by that number.
  std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    // Only the start positions matter here, the number is discarded. They begin at the full length
    // because EndDigits leaves them alone for a name without digits, which makes the whole name
    // the stem.
    unsigned long long n = 0;
    std::size_t aAt = a.size(), bAt = b.size();
    EndDigits(a, n, aAt);
    EndDigits(b, n, bAt);
    const int stems = a.compare(0, aAt, b, 0, bAt);
    if (stems != 0) return stems < 0;
    return ComparePortNames(a, b) < 0;
  });
  return ports;
}

TCommunicationTerminalCOMSettingsFrame::TCommunicationTerminalCOMSettingsFrame(TCommunicationTerminalClass aClass)
    : FModbus(IsModbusSerialClass(aClass)), FModbusRows(IsModbusSerialClass(aClass)) {}

TCommunicationTerminalCOMSettingsFrame::~TCommunicationTerminalCOMSettingsFrame() = default;

void TCommunicationTerminalCOMSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  const auto selectSpeed = [this](uint32_t aSpeed) {
    const auto& speeds = COMSpeeds();
    const auto it = std::find(speeds.begin(), speeds.end(), aSpeed);
    // A speed outside the list, such as 14400, becomes -1: the combo box shows nothing and
    // ValidateSettings refuses until a speed is chosen.
    FSpeedIndex = it == speeds.end() ? -1 : static_cast<int>(it - speeds.begin());
  };
  if (const auto* com = dynamic_cast<const TCommunicationTerminalTalvoCOM*>(&aTerminal)) {
    // Paths are case-sensitive: the stored port is kept exactly as written.
    FPort = com->Port();
    selectSpeed(com->Speed());
    FAddress = com->Address();
  }
  if (const auto* line = dynamic_cast<const TCommunicationTerminalModbusCOM*>(&aTerminal)) {
    FDataBits = line->DataBits() == TCommunicationTerminalModbusCOM::TDataBits::Seven ? 7 : 8;
    FParityIndex = static_cast<int>(line->Parity());
    FStopBits = line->StopBits() == TCommunicationTerminalModbusCOM::TStopBits::Two ? 2 : 1;
  }
  if (const auto* serial = dynamic_cast<const TCommunicationTerminalModbusSerial*>(&aTerminal)) {
    FPort = serial->Port();
    // The Modbus speed is signed; a negative one would turn into a large unsigned number, so it is
    // passed as 0, which is not in the list and selects nothing.
    selectSpeed(serial->Speed() > 0 ? static_cast<uint32_t>(serial->Speed()) : 0);
    FAddress = serial->SlaveID();
  }
  // A stored address of 0 is raised to 1, the lowest value SetAddress allows.
  if (FAddress < 1) FAddress = 1;
  CheckInUse();
}

void TCommunicationTerminalCOMSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  // With no speed chosen 0 is written, which GetSettings turns back into -1.
  const uint32_t speed = FSpeedIndex >= 0 ? COMSpeeds()[static_cast<std::size_t>(FSpeedIndex)] : 0;
  if (auto* com = dynamic_cast<TCommunicationTerminalTalvoCOM*>(&aTerminal)) {
    com->SetPort(FPort);
    com->SetSpeed(speed);
    com->SetAddress(static_cast<uint16_t>(FAddress));
  }
  if (auto* line = dynamic_cast<TCommunicationTerminalModbusCOM*>(&aTerminal)) {
    line->SetDataBits(FDataBits == 7 ? TCommunicationTerminalModbusCOM::TDataBits::Seven
                                     : TCommunicationTerminalModbusCOM::TDataBits::Eight);
    line->SetParity(static_cast<TCommunicationTerminalModbusCOM::TParity>(FParityIndex));
    line->SetStopBits(FStopBits == 2 ? TCommunicationTerminalModbusCOM::TStopBits::Two
                                     : TCommunicationTerminalModbusCOM::TStopBits::One);
  }
  if (auto* serial = dynamic_cast<TCommunicationTerminalModbusSerial*>(&aTerminal)) {
    serial->SetPort(FPort);
    serial->SetSpeed(static_cast<int32_t>(speed));
    serial->SetSlaveID(static_cast<uint16_t>(FAddress));
  }
}

void TCommunicationTerminalCOMSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass aClass,
                                                               ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // Only the list belonging to the given class is rebuilt; the other stays as it was. Clearing
  // comes before the null test, so a missing helper leaves that class without restrictions.
  if (aClass == TCommunicationTerminalTalvoCOM::StaticClass()) {
    FRestrictedTalvoAddresses.clear();
    if (aHelper != nullptr) Fill(FRestrictedTalvoAddresses, aHelper->TCommunicationTerminalTalvoCOM_RestrictedAddresses());
  }
  if (IsModbusSerialClass(aClass)) {
    FRestrictedModbusIdentifiers.clear();
    if (aHelper != nullptr)
      Fill(FRestrictedModbusIdentifiers, aHelper->TCommunicationTerminalModbusCOM_RestrictedIdentifiers());
  }
  CheckInUse();
}

void TCommunicationTerminalCOMSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                               ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The full list is loaded first and the terminal's own address is then taken out of it, since
  // otherwise the terminal would be reported as occupying its own address. CheckInUse runs again
  // at the end because the call inside this overload saw the list before the removal.
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  if (ServesTalvo()) {
    if (const auto* com = dynamic_cast<const TCommunicationTerminalTalvoCOM*>(&aTerminal))
      TakeOne(FRestrictedTalvoAddresses, com->Port(), com->Address());
  } else if (const auto* serial = dynamic_cast<const TCommunicationTerminalModbusSerial*>(&aTerminal)) {
    TakeOne(FRestrictedModbusIdentifiers, serial->Port(), serial->SlaveID());
  }
  CheckInUse();
}

void TCommunicationTerminalCOMSettingsFrame::AdjustForMultiple() {
  FAddressHidden = true;
  // Cleared here because CheckInUse returns at once while the address is hidden and would not
  // reset it.
  FInUse = false;
}

bool TCommunicationTerminalCOMSettingsFrame::FindDevicesProcedurePresent(TCommunicationTerminalClass aClass) {
  return aClass != nullptr && aClass == TCommunicationTerminalTalvoCOM::StaticClass();
}

// The port need not exist: the path of an unplugged adapter is accepted, although ViewState
// colours the field by whether the path is there.
bool TCommunicationTerminalCOMSettingsFrame::ValidateSettings() { return !FPort.empty() && FSpeedIndex >= 0; }

void TCommunicationTerminalCOMSettingsFrame::SetPort(const std::string& aPath) {
  FPort = aPath;
  CheckInUse();
}

void TCommunicationTerminalCOMSettingsFrame::SetAddress(int aAddress) {
  // A typed 0 becomes 1 and 70000 becomes 65535, so the cast to uint16_t in SetSettings loses
  // nothing.
  FAddress = std::clamp(aAddress, 1, 65535);
  CheckInUse();
}

std::vector<std::string> TCommunicationTerminalCOMSettingsFrame::AvailablePorts() const {
  return ListSerialPorts(FClassTty, FById);
}

void TCommunicationTerminalCOMSettingsFrame::ChoosePort() {
  IDeviceCommandUserInterface* ui = UserInterface();
  if (ui == nullptr) return;
  const std::vector<std::string> ports = AvailablePorts();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(ports.size());
  for (const auto& port : ports) rows.push_back({port});
  const std::string title = LoadResString(rsCOMFoundPorts);
  const int row = ui->SelectStringGridRow(title, {title}, rows);
  if (row < 0 || row >= static_cast<int>(ports.size())) return;
  SetPort(ports[static_cast<std::size_t>(row)]);
  Changed();
}

void TCommunicationTerminalCOMSettingsFrame::CheckInUse() {
  if (FAddressHidden) return;
  FInUse = ServesTalvo() ? ListHolds(FRestrictedTalvoAddresses, FPort, FAddress)
                         : ListHolds(FRestrictedModbusIdentifiers, FPort, FAddress);
}

void TCommunicationTerminalCOMSettingsFrame::FindDevices(const TFoundDevice& aOnFoundDeviceSelected) {
  if (FPort.empty() || FSpeedIndex < 0) return;
  FFoundList.clear();
  const std::string port = FPort;
  const uint32_t broadcastDelay = FBroadcastDelayMs;
  const uint32_t addressDelay = FAddressDelayMs;
  IDeviceCommandUserInterface* ui = UserInterface();
  StartSearch([this, port, broadcastDelay, addressDelay, ui, aOnFoundDeviceSelected](TSearchState& aState) {
    const auto& speeds = COMSpeeds();
    std::unique_ptr<IProgress> progress;
    // The progress window stays null without a user interface or when the frame is already gone,
    // so each later use tests it first.
    Synchronize([&] {
      if (aState.Alive && ui != nullptr)
        progress = ui->CreateProgress(LoadResString(rsSearchCaption), "",
                                      static_cast<float>(speeds.size() * kCOMSearchAddresses), true);
    });
    const auto cancelled = [&] { return aState.Stop.load() || (progress && progress->Cancelled()); };
    std::vector<TCOMDevice> found;
    std::exception_ptr error;
    try {
      for (std::size_t i = 0; i < speeds.size(); ++i) {
        const uint32_t speed = speeds[i];
        if (progress)
          progress->UpdateProgress(FormatTexts(LoadResString(rsCOMSearchSpeed),
                                               {port, std::to_string(speed), std::to_string(found.size())}),
                                   static_cast<float>(i * kCOMSearchAddresses));
        if (cancelled()) break;
        std::string broadcast;
        // A speed whose broadcast read fails is skipped as a whole, sparing the pass over its
        // single addresses.
        if (!ExchangeCOMIDReadDelayed(port, speed, kCOMBroadcastAddress, broadcast, broadcastDelay)) continue;
        // A broadcast that returned an identification lets the pass end at the first device that
        // answers; an empty one makes it go through addresses 1 to kCOMSearchAddresses. Either way
        // the next speed is still tried.
        const bool firstOnly = !broadcast.empty();
        for (int j = 0; j < kCOMSearchAddresses; ++j) {
          const auto address = static_cast<uint16_t>(j + 1);
          // Each speed owns kCOMSearchAddresses steps of the bar: at 4800, index 2, address 5
          // stands at 2 * kCOMSearchAddresses + 4.
          if (progress)
            progress->UpdateProgress(
                FormatTexts(LoadResString(rsCOMSearchAddress),
                            {port, std::to_string(speed), std::to_string(address), std::to_string(found.size())}),
                static_cast<float>(i * kCOMSearchAddresses + static_cast<std::size_t>(j)));
          // Leaves only the address loop; the same test at the top of the next speed ends the
          // outer loop before another exchange.
          if (cancelled()) break;
          std::string id;
          if (ExchangeCOMIDReadDelayed(port, speed, address, id, addressDelay)) {
            found.push_back({speed, address, id});
            if (firstOnly) break;
          }
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
    Synchronize([&] {
      progress.reset();
      if (!aState.Alive) return;
      // Stored before the test for a user interface, so a search without one still leaves its
      // devices in FFoundList.
      FFoundList = found;
      if (ui == nullptr) return;
      std::vector<std::vector<std::string>> rows;
      for (const TCOMDevice& d : found)
        rows.push_back({IDDescription(d.IDRead), IDTechNumber(d.IDRead), std::to_string(d.Speed),
                        std::to_string(d.Address)});
      const int row = ui->SelectStringGridRow(
          LoadResString(rsFoundDevices),
          {LoadResString(rsColumnDevice), LoadResString(rsColumnTechNumber), LoadResString(rsCOMColumnSpeed),
           LoadResString(rsCOMColumnAddress)},
          rows);
      if (row < 0 || row >= static_cast<int>(found.size())) return;
      const TCOMDevice& d = found[static_cast<std::size_t>(row)];
      const auto& all = COMSpeeds();
      // The find cannot miss, because the device's speed was taken from this same list. SetAddress
      // then repeats the in-use check.
      FSpeedIndex = static_cast<int>(std::find(all.begin(), all.end(), d.Speed) - all.begin());
      SetAddress(d.Address);
      Changed();
      if (aOnFoundDeviceSelected) aOnFoundDeviceSelected(IDDescription(d.IDRead), IDTechNumber(d.IDRead));
    });
    if (error) std::rethrow_exception(error);
  });
}

TViewState TCommunicationTerminalCOMSettingsFrame::ViewState() const {
  TViewState s;
  std::error_code ec;
  // The error_code overload keeps a failing check from throwing while the page is drawn; such a
  // path counts as absent.
  const bool exists = !FPort.empty() && std::filesystem::exists(FPort, ec);
  const bool address = !FAddressHidden;
  s["PortLabel"] = {true, true, kTextBlack, LoadResString(rsCOMPortLabel)};
  s["LinuxPortEdit"] = {true, true, ValidityColor(exists), FPort};
  s["LinuxFindCOMPortsSpeedButton"] = {true, true, kTextBlack, LoadResString(rsCOMFindPortsHint)};
  s["SpeedLabel"] = {true, true, kTextBlack, LoadResString(rsCOMSpeedLabel)};
  s["SpeedComboBox"] = {true, true, kTextBlack,
                        FSpeedIndex >= 0 ? std::to_string(COMSpeeds()[static_cast<std::size_t>(FSpeedIndex)]) : ""};
  s["AddressLabel"] = {true, address, kTextBlack, LoadResString(rsCOMAddressLabel)};
  s["AddressSpinBox"] = {true, address, InUseColor(FInUse), std::to_string(FAddress)};
  s["DataBitsLabel"] = {true, FModbusRows, kTextBlack, LoadResString(rsCOMDataBitsLabel)};
  s["DataBitsSpinBox"] = {true, FModbusRows, kTextBlack, std::to_string(FDataBits)};
  s["ParityLabel"] = {true, FModbusRows, kTextBlack, LoadResString(rsCOMParityLabel)};
  s["ParityComboBox"] = {true, FModbusRows, kTextBlack, std::to_string(FParityIndex)};
  s["StopBitsLabel"] = {true, FModbusRows, kTextBlack, LoadResString(rsCOMStopBitsLabel)};
  s["StopBitsSpinBox"] = {true, FModbusRows, kTextBlack, std::to_string(FStopBits)};
  s["AddressExistsHintLabel"] = {true, address && FInUse, kTextBlack, LoadResString(rsCOMAddressExists)};
  return s;
}

}  // namespace mrl::configui
