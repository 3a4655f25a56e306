/*
 * Carries what the instrument models share: version and first-poll initialisation, chunked memory
 * reads, the statistic menu, and a registry of SD-card answers per class. A poll enters
 * ReadDevice, which asks for the version while it is unknown and calls InitializeDevice if
 * FInitialized is not yet set; that flag also gates the database and two menu items, and is saved
 * with the device. The model operations throw here, so a model has to override those its visible
 * commands reach.
 */
#include "communication/TalvoDevice.h"

#include <map>
#include <mutex>

#include "communication/TalvoTerminalIdentification.h"
#include "core/IniFiles.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

struct TSDCardRegistry {
  std::mutex Mutex;
  std::map<TDeviceClass, bool (*)()> Answers;
};

// A function-local static is built on first use, so classes may register during static
// initialisation in whatever order.
TSDCardRegistry& SDCardRegistry() {
  static TSDCardRegistry registry;
  return registry;
}

[[noreturn]] void AbstractCall(const char* aOperation) {
  throw EAbstractError(std::string("Abstract Error: ") + aOperation);
}

}  // namespace

// Restoring and the two manual-statistic items start hidden; a model that supports them sets
// Visible.
TTalvoDevice::TTalvoDevice() {
  FRestoreStatisticMenuItem = {&rsRestoreStatistic, false};
  FDownloadStatisticMenuItem = {&rsDownloadStatistic, true};
  FDownloadManualStatisticMenuItem = {&rsDownloadManualStatistic, false};
  FSetWritePeriodMenuItem = {&rsSetWritePeriod, true};
  FSynchronizeDateTimeMenuItem = {&rsSynchronizeDateTime, true};
  FResetStatisticMenuItem = {&rsResetStatistic, true};
  FResetManualStatisticMenuItem = {&rsResetManualStatistic, false};
}

TTalvoDevice::~TTalvoDevice() = default;

ICommunicationTerminalTalvo& TTalvoDevice::CommunicationTerminalTalvo() const {
  // With no terminal set the cast yields null too, so that case ends in the same exception.
  auto* terminal = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
  if (terminal == nullptr) RaiseInvalidCommunicationInterface();
  return *terminal;
}

bool TTalvoDevice::ReadDevice() {
  // A failed identification ends the poll only if the terminal has an error text. Otherwise the
  // code goes on, so an initialised device returns true even with its version still unknown.
  if (FMajorVersion == -1 && FMinorVersion == -1 && !ReadVersion()) {
    // What the transport knows beyond "no reply" (a rate the port cannot
    // take, a device node the program may not open) is this device's error.
    auto* terminal = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
    if (terminal != nullptr) {
      const std::string why = terminal->LastErrorText();
      if (!why.empty()) {
        SetErrorString(why);
        return false;
      }
    }
  }
  if (FInitialized) return true;
  return InitializeDevice();
}

void TTalvoDevice::OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) {
  TDevice::OnStartPoll(aDeviceCommunicationThread);
  FMajorVersion = -1;
  FMinorVersion = -1;
}

bool TTalvoDevice::ReadVersion() {
  auto* terminal = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
  if (terminal == nullptr) return false;
  std::string id;
  if (!terminal->IDRead(id)) return false;
  FMajorVersion = IDMajorVersion(id);
  FMinorVersion = IDMinorVersion(id);
  return true;
}

bool TTalvoDevice::EnsureVersion() {
  if (FMajorVersion != -1 && FMinorVersion != -1) return true;
  // An identification can succeed and still lack a revision, which leaves -1, so both fields are
  // tested again.
  return ReadVersion() && FMajorVersion != -1 && FMinorVersion != -1;
}

bool TTalvoDevice::InitializeDevice() {
  // Set first: InitializeDatabase does nothing while the flag is false, and SaveDevice stores it,
  // so a device loaded later skips this step.
  FInitialized = true;
  InitializeDatabase();
  SaveDevice();
  SynchronizedAttachVisualDelegates();
  for (TCalculatedParameter* p : CalculatedParameters()) p->Prepare();
  return true;
}

void TTalvoDevice::InitializeDatabase() {
  if (FInitialized) TDevice::InitializeDatabase();
}

void TTalvoDevice::SaveDevice(TMemIniFile& aMemIniFile) const {
  TDevice::SaveDevice(aMemIniFile);
  aMemIniFile.WriteBool("TalvoDevice", "Initialized", FInitialized);
}

void TTalvoDevice::LoadDevice(const TMemIniFile& aMemIniFile) {
  TDevice::LoadDevice(aMemIniFile);
  FInitialized = aMemIniFile.ReadBool("TalvoDevice", "Initialized", FInitialized);
}

void TTalvoDevice::Assign(const TDevice& aDevice) {
  TDevice::Assign(aDevice);
  if (const auto* source = dynamic_cast<const TTalvoDevice*>(&aDevice)) FInitialized = source->FInitialized;
}

bool TTalvoDevice::LoadSDCardStatistic(const std::string&, TTalvoBytes&, const TTalvoProgressCallback&) {
  AbstractCall("LoadSDCardStatistic");
}
bool TTalvoDevice::ParseSDCardStatistic(const std::string&, const TTalvoBytes&, const TTalvoProgressCallback&) {
  AbstractCall("ParseSDCardStatistic");
}
bool TTalvoDevice::DownloadStatistic(TTalvoBytes&, bool, const TTalvoProgressCallback&) {
  AbstractCall("DownloadStatistic");
}
bool TTalvoDevice::ParseStatistic(const TTalvoBytes&, const TTalvoProgressCallback&) {
  AbstractCall("ParseStatistic");
}
bool TTalvoDevice::ReadStatisticPeriod(int32_t&) { AbstractCall("ReadStatisticPeriod"); }
bool TTalvoDevice::WriteStatisticPeriod(int32_t) { AbstractCall("WriteStatisticPeriod"); }
bool TTalvoDevice::SynchronizeClock() { AbstractCall("SynchronizeClock"); }
bool TTalvoDevice::ClearStatistic() { AbstractCall("ClearStatistic"); }
bool TTalvoDevice::DownloadStore(TTalvoBytes&, const TTalvoProgressCallback&) { AbstractCall("DownloadStore"); }
bool TTalvoDevice::ParseStore(const TTalvoBytes&, const TTalvoProgressCallback&) { AbstractCall("ParseStore"); }
bool TTalvoDevice::ClearStore() { AbstractCall("ClearStore"); }

std::vector<TTalvoParameter*> TTalvoDevice::FindTalvoParameters(const std::vector<int32_t>& aAddresses) const {
  std::vector<TTalvoParameter*> result;
  if (aAddresses.empty()) return result;
  for (TParameter* p : Parameters()) {
    auto* talvo = dynamic_cast<TTalvoParameter*>(p);
    if (talvo == nullptr) continue;
    for (int32_t address : aAddresses)
      if (talvo->Address() == address) {
        result.push_back(talvo);
        // Stops a repeated address, as in {5, 5}, from adding the parameter twice; two parameters
        // sharing an address are both returned.
        break;
      }
  }
  return result;
}

TTalvoBytes TTalvoDevice::TalvoTimeNow() {
  const std::tm t = UnixMsToLocalTm(NowUnixMs());
  // tm_mon counts from 0 and tm_year from 1900, so March 2024 (2, 124) becomes 3, 24. The bytes
  // are plain binary, and all six come from one reading of the clock.
  return {static_cast<uint8_t>(t.tm_sec), static_cast<uint8_t>(t.tm_min),      static_cast<uint8_t>(t.tm_hour),
          static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_year - 100)};
}

bool TTalvoDevice::ReadMemoryRange(char aMem, uint32_t aAddr, uint32_t aCount, uint32_t aChunk, TTalvoBytes& aData,
                                   const TTalvoProgressCallback& aProgress) {
  aData.clear();
  if (aCount == 0) return true;
  // A zero chunk would never advance done, so it is taken as one read of the whole range.
  if (aChunk == 0) aChunk = aCount;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  TTalvoBytes piece;
  // For example, 1000 bytes in chunks of 256 are read as 256, 256, 256 and 232, reporting 25, 51,
  // 76 and 100.
  for (uint32_t done = 0; done < aCount;) {
    const uint32_t size = aCount - done < aChunk ? aCount - done : aChunk;
    piece.assign(size, 0);
    if (!terminal.Read(aMem, aAddr + done, piece.data(), size)) return false;
    aData.insert(aData.end(), piece.begin(), piece.end());
    done += size;
    // Widened because done * 100 no longer fits 32 bits from 42,949,673 bytes on. The callback may
    // throw to cancel, which leaves aData with the pieces read so far.
    if (aProgress) aProgress(static_cast<int>(static_cast<uint64_t>(done) * 100 / aCount));
  }
  return true;
}

// The commands keep this and the addresses of the member items, so the device must outlive them.
// Captions are loaded now, while Visible is looked up when asked: a model has to re-caption before
// this call but can show or hide an item later.
void TTalvoDevice::CreateStatisticMenuItems(TDeviceCommands& aCommands) {
  auto item = [](const TTalvoCommandItem& aItem, int aImageIndex, std::function<void()> aAction,
                     std::function<bool()> aEnabled = {}) {
    TDeviceCommand command;
    command.Text = LoadResString(*aItem.Caption);
    command.ImageIndex = aImageIndex;
    const TTalvoCommandItem* state = &aItem;
    command.Visible = [state] { return state->Visible; };
    command.Enabled = std::move(aEnabled);
    command.Action = std::move(aAction);
    return command;
  };
  auto separator = [] {
    TDeviceCommand command;
    command.Text = "-";
    return command;
  };
  auto initialized = [this] { return FInitialized; };
  aCommands.push_back(item(FRestoreStatisticMenuItem, 0, [this] { RestoreStatisticMenuItemClick(); }, initialized));
  aCommands.push_back(item(FDownloadStatisticMenuItem, 0, [this] { DownloadStatisticMenuItemClick(); }, initialized));
  aCommands.push_back(item(FDownloadManualStatisticMenuItem, 9, [this] { DownloadManualStatisticMenuItemClick(); }));
  aCommands.push_back(separator());
  aCommands.push_back(item(FSetWritePeriodMenuItem, 3, [this] { SetWritePeriodMenuItemClick(); }));
  aCommands.push_back(item(FSynchronizeDateTimeMenuItem, 2, [this] { SynchronizeDateTimeMenuItemClick(); }));
  aCommands.push_back(separator());
  aCommands.push_back(item(FResetStatisticMenuItem, 1, [this] { ResetStatisticMenuItemClick(); }));
  aCommands.push_back(item(FResetManualStatisticMenuItem, 10, [this] { ResetManualStatisticMenuItemClick(); }));
}

bool TalvoDeviceHasSDCard(TDeviceClass aClass) {
  TSDCardRegistry& r = SDCardRegistry();
  std::lock_guard<std::mutex> guard(r.Mutex);
  auto it = r.Answers.find(aClass);
  // The answer function runs under the lock, which is not recursive, so it must not call back into
  // this registry.
  return it != r.Answers.end() && it->second();
}

// The answer is stored before the class is registered, so whoever finds the class there also finds
// its answer. The lock is released before RegisterDeviceClass runs. Registering a class again
// replaces its answer.
void RegisterTalvoDeviceClass(TDeviceClass aClass, bool (*aHasSDCard)()) {
  {
    TSDCardRegistry& r = SDCardRegistry();
    std::lock_guard<std::mutex> guard(r.Mutex);
    r.Answers[aClass] = aHasSDCard;
  }
  RegisterDeviceClass(aClass);
}

}  // namespace mrl
