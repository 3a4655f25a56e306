/*
 * Polls the items of an OPC server as one device and downloads their history, over COM or over OPC
 * UA, as the terminal's endpoint decides. For COM, the start of polling builds a group, its items
 * and a shutdown subscription on the main thread, the polling thread reads that group's cache, and
 * the end of polling undoes it all. For OPC UA, the start only creates a session, which the first
 * poll connects; it is shared under FUaSessionLock so that the end of polling can abort a read
 * under way. Both kinds of poll pass each item through ApplyRead. Both kinds of download fill a
 * THistoryAnswer, from which one common path builds rows and writes them in a single transaction.
 */
#include "opcserver/client/OPCClientDevice.h"

#include <cmath>
#include <map>
#include <random>
#include <type_traits>
#include <stdexcept>

#include "core/Channel.h"
#include "core/Journal.h"
#include "core/Kinds.h"
#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Numbers.h"
#include "core/DeviceDatabase.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

// The placeholders are filled from the argument lists of the FillText calls below, so a text and
// its call must change together: rsOPCAddItemFailed takes a name first and then a code.
const TEnglishTwins kTwins{
    {&rsOPCInvalidCommunicationInterface, "Invalid communication interface!"},
    {&rsOPCServerShutdown, "The device poll was stopped because the OPC server reported a shutdown (%s)!"},
    {&rsOPCAddItemFailed, "Failed to add OPC parameter %s to group (%08x)!"},
    {&rsOPCNoShutdown, "Failed to acquire IOPCShutdown interface!"},
    {&rsOPCBadQuality, "Bad quality (%02x)!"},
    {&rsOPCUncertainQuality, "Uncertain quality (%02x)!"},
    {&rsOPCReadError, "Read error (%08x)!"},
    {&rsOPCEveryParameterFailed, "Every parameters poll failed!"},
    {&rsOPCSomeParametersFailed, "Some parameters poll failed"},
    {&rsOPCReadHistorianData, "Download historian data"},
    {&rsOPCHistorianPeriodCaption, "Time period"},
    {&rsOPCHistorianPeriodPrompt, "Enter time period for which you want to download historian data"},
    {&rsOPCHistorianDownloading, "Downloading historian data..."},
    {&rsOPCHistorianProcessing, "Processing historian data..."},
    {&rsOPCHistorianWriting, "Writting historian data to database..."},
    {&rsOPCHistorianCancelled, "Historian data download process was interrupted by user!"},
    {&rsOPCNoHDASyncRead, "The OPC server does not support the IOPCHDA_SyncRead historian data download interface!"},
    {&rsOPCNoHDAHandles, "Failed to get OPC parameter descriptors from the server!"},
    {&rsOPCHistorianDone, "Historian data downloading completed"},
    {&rsOPCHistorianPartlyDone, "Historian data downloading completed, but not successful for all parameters!"},
    {&rsOPCDeviceAliasName, "OPC device"},
    {&rsOPCDeviceAliasDescription, "Device from OPC server (OPC Data Access technology)."},
};

[[noreturn]] void Raise(HRESULT aResult) { throw std::runtime_error(OPCCallFailedText(aResult)); }

// Runs aCall on the main thread; its exception, or a main thread that did
// not take it in time, is raised here.
void OnMainThread(const std::function<void()>& aCall) {
  // The exception is carried over by hand, so that it does not unwind through the main thread's
  // own call handling.
  std::exception_ptr failure;
  const HRESULT r = CallOnMainThread([&] {
    try {
      aCall();
    } catch (...) {
      failure = std::current_exception();
    }
    return S_OK;
  });
  // Looked at before the result code, because the exception says more about what went wrong.
  if (failure) std::rethrow_exception(failure);
  if (Failed(r)) Raise(r);
}

// An empty variant counts as 0. Text must parse as a number or an exception is thrown, and every
// type not listed is read from the Integer member.
double VariantToFloat(const TVariant& aValue) {
  switch (aValue.Type) {
    case VT_EMPTY: return 0.0;
    case VT_R8:
    case VT_DATE: return aValue.Real;
    case VT_BSTR: {
      const auto parsed = TryParseDouble(UTF16ToUTF8(aValue.Text));
      if (!parsed) throw std::invalid_argument("The OPC value is not a number");
      return *parsed;
    }
    default: return static_cast<double>(aValue.Integer);
  }
}

int64_t VariantToInteger(const TVariant& aValue) {
  switch (aValue.Type) {
    case VT_EMPTY: return 0;
    case VT_R8:
    case VT_DATE: {
      // The limit lies a little under 2^63, about 9.223e18, so llround cannot overflow. NaN needs
      // the isfinite test, since it would pass any comparison of size.
      if (!std::isfinite(aValue.Real) || std::fabs(aValue.Real) >= 9.2e18)
        throw std::range_error("The OPC value is out of the integer range");
      // Rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(aValue.Real);
    }
    case VT_BSTR: {
      const auto parsed = TryParseInt64(UTF16ToUTF8(aValue.Text));
      if (!parsed) throw std::invalid_argument("The OPC value is not an integer");
      return *parsed;
    }
    default: return aValue.Integer;
  }
}

// The parameter's interface picks the conversion, not the type the server sent. A parameter with
// neither interface keeps its value without any error.
void StoreValue(TOPCParameter& aParameter, const TVariant& aValue) {
  if (auto* d = dynamic_cast<IDoubleParameter*>(&aParameter))
    d->SetValue(VariantToFloat(aValue));
  else if (auto* i = dynamic_cast<IIntegerParameter*>(&aParameter))
    i->SetValue(VariantToInteger(aValue));
}

// One item's result copied out of the server's arrays, so those can be freed before any parameter
// is touched.
struct TItemRead {
  TVariant Value;
  uint16_t Quality = 0;
  HRESULT Error = S_OK;
};

// The branches are chosen at compile time for each type the variant can hold: no value gives 0,
// text is parsed, and numbers are cast. Arrays are refused first, as a parameter holds a single
// value.
double UaValueToFloat(const ua::TUaValue& aValue) {
  if (aValue.IsArray) throw std::invalid_argument("The OPC value is an array");
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          const auto parsed = TryParseDouble(v);
          if (!parsed) throw std::invalid_argument("The OPC value is not a number");
          return *parsed;
        } else {
          // 64-bit integers beyond 2^53 are rounded to the nearest double here.
          return static_cast<double>(v);
        }
      },
      aValue.Data);
}

int64_t UaValueToInteger(const ua::TUaValue& aValue) {
  if (aValue.IsArray) throw std::invalid_argument("The OPC value is an array");
  return std::visit(
      [](const auto& v) -> int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          const auto parsed = TryParseInt64(v);
          if (!parsed) throw std::invalid_argument("The OPC value is not an integer");
          return *parsed;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) throw std::range_error("The OPC value is out of the integer range");
          return std::llround(v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // Without this test a larger unsigned value would come out negative.
          if (v > static_cast<uint64_t>(INT64_MAX)) throw std::range_error("The OPC value is out of the integer range");
          return static_cast<int64_t>(v);
        } else {
          return static_cast<int64_t>(v);
        }
      },
      aValue.Data);
}

void StoreUaValue(TOPCParameter& aParameter, const ua::TUaValue& aValue) {
  if (auto* d = dynamic_cast<IDoubleParameter*>(&aParameter))
    d->SetValue(UaValueToFloat(aValue));
  else if (auto* i = dynamic_cast<IIntegerParameter*>(&aParameter))
    i->SetValue(UaValueToInteger(aValue));
}

// A failed OPC UA call as the poll and the download report it: the same
// text for the same status, so an outage is journalled once.
[[noreturn]] void RaiseUa(const ua::EUaClientError& aError) {
  throw std::runtime_error(OPCUaCallFailedText(aError.Status()));
}

// Applies one item's outcome to its parameter: an item error, or the
// value by its DA quality.
template <class TStore>
void ApplyRead(TOPCParameter& p, bool aItemError, uint32_t aErrorCode, uint16_t aQuality, const TStore& aStore) {
  if (aItemError) {
    p.SetError(FillText(LoadResString(rsOPCReadError), {aErrorCode}));
    return;
  }
  // Drops the two limit bits and keeps quality and substatus, so 0x56 is reported as 54. The
  // switch then looks at the top two bits alone, here 0x40, uncertain.
  const uint32_t code = aQuality & 0xFC;
  switch (aQuality & 0xC0) {
    case 0xC0: aStore(); break;
    case 0x40:
      // The parameter decides whether an uncertain value is usable: either it is stored with a
      // warning, or it is left out and the same text becomes an error.
      if (p.AcceptUncertainQuality()) {
        aStore();
        p.SetWarningString(FillText(LoadResString(rsOPCUncertainQuality), {code}));
      } else {
        p.SetError(FillText(LoadResString(rsOPCUncertainQuality), {code}));
      }
      break;
    case 0x00: p.SetError(FillText(LoadResString(rsOPCBadQuality), {code})); break;
    // The remaining pattern, 0x80, sets neither a value nor an error.
    default: break;
  }
}

}  // namespace

// Maps an OPC UA status to a DA quality byte. False means that the status has no DA counterpart
// and is to be treated as an item error; aQuality is then not written.
bool UaStatusToOPCQuality(uint32_t aStatus, uint16_t& aQuality) {
  struct TRow {
    uint32_t Status;  // severity and sub-code (upper 16 bits)
    uint16_t Quality;
  };
  static constexpr TRow kRows[] = {
      {0x00000000, 0xC0}, {0x00960000, 0xD8},  // Good, Good_LocalOverride
      {0x40000000, 0x40}, {0x40900000, 0x44}, {0x40930000, 0x50}, {0x40940000, 0x54}, {0x40950000, 0x58},
      {0x80000000, 0x00}, {0x80890000, 0x04}, {0x808A0000, 0x08}, {0x808B0000, 0x0C}, {0x808C0000, 0x10},
      {0x80310000, 0x18}, {0x808D0000, 0x1C}, {0x80320000, 0x20},
  };
  // The lower half carries flags that would spoil the comparison with the table. Of these only the
  // limit bits are kept, as DA has the same two: 0x80890200 matches the row for 0x04 and, with
  // limit 2, gives 0x06.
  const uint32_t code = aStatus & 0xFFFF0000u;
  const uint16_t limit = static_cast<uint16_t>((aStatus >> 8) & 0x3);
  for (const TRow& row : kRows)
    if (row.Status == code) {
      aQuality = static_cast<uint16_t>(row.Quality | limit);
      return true;
    }
  // Other good and uncertain codes keep their severity; other bad ones are errors.
  if (ua::UaIsBad(aStatus)) return false;
  // For example, a good status missing from the table still gives 0xC0, so its value is stored
  // rather than refused.
  aQuality = static_cast<uint16_t>((ua::UaIsUncertain(aStatus) ? 0x40 : 0xC0) | limit);
  return true;
}

// The device's shutdown sink; the device lets it go when polling ends, after
// which a late notice reaches nothing.
class TDeviceOPCShutdownSink final : public TComObject<IOPCShutdown> {
 public:
  explicit TDeviceOPCShutdownSink(TDeviceOPC* aDevice) : FDevice(aDevice) {}
  // Called by the server. A null reason is passed on as empty text, and after Detach the notice is
  // accepted but goes nowhere.
  HRESULT ShutdownRequest(const char16_t* aReason) override {
    if (FDevice != nullptr) FDevice->ShutdownRequest(aReason == nullptr ? std::string() : UTF16ToUTF8(aReason));
    return S_OK;
  }
  void Detach() { FDevice = nullptr; }

 private:
  // Not owned. The server can hold a reference to the sink for longer than the device lives, so
  // the device has to call Detach before it goes.
  TDeviceOPC* FDevice;
};

TDeviceOPC::TDeviceOPC() = default;

// Covers a device destroyed while its sink is still connected; otherwise the sink would keep a
// dangling pointer.
TDeviceOPC::~TDeviceOPC() {
  if (FShutdownSink) FShutdownSink->Detach();
}

TDeviceType TDeviceOPC::DeviceType() {
  TDeviceType type;
  type.Identifier = StringToGUID("{0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}");
  type.CommunicationTerminals = {TCommunicationTerminalOPC::StaticClass()};
  // Offered where the OPC servers of other programs can be reached: COM
  // servers on Windows, OPC UA servers by their endpoint URL here.
  type.Platforms = pfWindows | pfLinux;
  return type;
}

std::vector<TDeviceAlias> TDeviceOPC::DeviceAliases() {
  return {TDeviceAlias::Create(0, LoadResString(rsOPCDeviceAliasName), LoadResString(rsOPCDeviceAliasDescription),
                               TDeviceFeatures())};
}

// Throws both when there is no terminal and when it is of another kind. Code that must cope with
// either, such as the end of polling, does its own dynamic_cast instead.
TCommunicationTerminalOPC& TDeviceOPC::CommunicationTerminalOPC() const {
  auto* terminal = dynamic_cast<TCommunicationTerminalOPC*>(FCommunicationTerminal.get());
  if (terminal == nullptr) throw std::runtime_error(LoadResString(rsOPCInvalidCommunicationInterface));
  return *terminal;
}

// The order of this list ties requests to answers: callers build their arrays from one such list
// and match results by index. Each must therefore keep its own list for the whole exchange and not
// ask for it again halfway.
std::vector<TOPCParameter*> TDeviceOPC::ActiveOPCParameters() const {
  std::vector<TOPCParameter*> list;
  for (TMeasuredParameter* p : MeasuredParameters())
    if (auto* opc = dynamic_cast<TOPCParameter*>(p); opc != nullptr && opc->Active()) list.push_back(opc);
  return list;
}

void TDeviceOPC::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TDevice::BuildDevice(aDeviceFeatures);
  InitializeDatabase();
}

// Connects, creates the group, adds the items, gets the read interface and subscribes to shutdown,
// in that order, since each step uses what came before. A failed call as a whole throws, while a
// refused item or a missing shutdown interface is only journalled.
void TDeviceOPC::StartPollOnMainThread() {
  TCommunicationTerminalOPC& terminal = CommunicationTerminalOPC();
  terminal.ConnectDA();
  const ComPtr<IOPCServer>& server = terminal.OPCDAServer();
  // Static, so it is seeded once for all devices. It needs no lock because this method runs on the
  // main thread.
  static std::mt19937 random(std::random_device{}());
  uint32_t revised = 0;
  // Cleared before the call, so a failed AddGroup leaves no old handle for EndPollOnMainThread to
  // remove.
  FOPCItemMgt.Reset();
  FOPCGroupHandle = 0;
  // The empty name leaves the naming to the server, so groups of several devices do not clash.
  if (const HRESULT r = server->AddGroup(u"", 1, 0xFFFFFFFF, random() % 0x7FFFFFFF, nullptr, nullptr, 0x7F,
                                         &FOPCGroupHandle, &revised, IOPCItemMgt::Iid,
                                         reinterpret_cast<IUnknown**>(FOPCItemMgt.Put()));
      Failed(r))
    Raise(r);

  const std::vector<TOPCParameter*> parameters = ActiveOPCParameters();
  std::vector<TOPCItemDef> items;
  for (TOPCParameter* p : parameters) items.push_back(p->OPCItemDefinition());
  TOPCItemResult* results = nullptr;
  HRESULT* errors = nullptr;
  const HRESULT added =
      FOPCItemMgt->AddItems(static_cast<uint32_t>(items.size()), items.data(), &results, &errors);
  // The definitions own their strings, and these are freed before the result is looked at so that
  // a throw does not leak them.
  for (TOPCItemDef& item : items) {
    TaskMemFree(const_cast<char16_t*>(item.szAccessPath));
    TaskMemFree(const_cast<char16_t*>(item.szItemID));
  }
  if (Failed(added)) Raise(added);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // One refused item does not stop the start: it is journalled under its name and the others
    // still get their server handles.
    if (errors != nullptr && Failed(errors[i])) {
      if (Journal != nullptr)
        Journal->JournalDeviceStartPollError(
            *this, FillText(LoadResString(rsOPCAddItemFailed),
                            {parameters[i]->ShortName(), static_cast<uint32_t>(errors[i])}));
    } else if (results != nullptr) {
      parameters[i]->SetOPCHandle(results[i].hServer);
    }
  }
  TaskMemFree(results);
  TaskMemFree(errors);

  // A second interface of the same group object. The polling thread reads through it, so its
  // absence fails the start.
  FOPCSyncIO.Reset();
  if (const HRESULT r = FOPCItemMgt.As(FOPCSyncIO); Failed(r)) Raise(r);

  // This value stands for no subscription, and EndPollOnMainThread tests for it before it calls
  // Unadvise.
  FShutdownRequestConnectionPointCookie = 0xFFFFFFFF;
  // A sink left from an earlier start may still be held by a server, so it is cut off before its
  // pointer is replaced.
  if (FShutdownSink) FShutdownSink->Detach();
  FShutdownSink = MakeCom<TDeviceOPCShutdownSink>(this);
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  // The calls depend on each other and stop at the first failure. Polling works without the
  // subscription; the device just gets no notice when the server goes down.
  if (Succeeded(server.As(container)) && Succeeded(container->FindConnectionPoint(IOPCShutdown::Iid, point.Put())) &&
      Succeeded(point->Advise(FShutdownSink->Unknown(), &cookie))) {
    FShutdownRequestConnectionPointCookie = cookie;
  } else if (Journal != nullptr) {
    Journal->JournalDeviceStartPollWarning(*this, LoadResString(rsOPCNoShutdown));
  }
}

// Every path calls the inherited OnStartPoll, including the one that then passes the failure on.
void TDeviceOPC::OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) {
  if (auto* terminal = dynamic_cast<TCommunicationTerminalOPC*>(FCommunicationTerminal.get());
      terminal != nullptr && terminal->IsUaEndpoint()) {
    // Nothing waits for the server here: the first poll connects, on the
    // polling thread.
    {
      std::lock_guard lock(FUaSessionLock);
      // A poll may still hold the old session through its own shared pointer. Aborting makes it
      // give up, and the object lives until that poll lets go.
      if (FUaSession) FUaSession->Abort();
      FUaSession = std::make_shared<ua::TUaClientSession>(terminal->UaSettings());
    }
    TDevice::OnStartPoll(aDeviceCommunicationThread);
    return;
  }
  try {
    OnMainThread([this] { StartPollOnMainThread(); });
  } catch (...) {
    TDevice::OnStartPoll(aDeviceCommunicationThread);
    throw;
  }
  TDevice::OnStartPoll(aDeviceCommunicationThread);
}

// One cached read for all active items. The result is false with a device error when every item
// failed, and true with a warning when only some did.
bool TDeviceOPC::ReadDevice() {
  if (const auto* terminal = dynamic_cast<TCommunicationTerminalOPC*>(FCommunicationTerminal.get());
      terminal != nullptr && terminal->IsUaEndpoint())
    return ReadDeviceUa();
  const std::vector<TOPCParameter*> parameters = ActiveOPCParameters();
  std::vector<uint32_t> handles;
  // Handles go out in the order of the parameters, so states[i] and errors[i] belong to
  // parameters[i].
  for (TOPCParameter* p : parameters) handles.push_back(p->OPCHandle());
  std::vector<TItemRead> reads(parameters.size());
  {
    // The group answers this thread from its cache: the poll waits for no
    // main thread. The device's own reference keeps it; only the end of
    // polling, on this thread, lets it go.
    IOPCSyncIO* io = FOPCSyncIO.Get();
    // There is no read interface when the start failed or polling has ended.
    if (io == nullptr) Raise(E_FAIL);
    TOPCItemState* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT r = io->Read(OPC_DS_CACHE, static_cast<uint32_t>(handles.size()), handles.data(), &states, &errors);
    if (Failed(r)) {
      // A failed call may still have returned arrays, so both are freed before the throw. The
      // count is 0 when there is no array to walk.
      FreeItemStates(states, states != nullptr ? static_cast<uint32_t>(handles.size()) : 0);
      TaskMemFree(errors);
      Raise(r);
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (states != nullptr) {
        reads[i].Value = states[i].vDataValue;
        reads[i].Quality = states[i].wQuality;
      }
      // If the server returns no error array, nothing is known of any item, so all count as
      // failed.
      reads[i].Error = errors != nullptr ? errors[i] : E_FAIL;
    }
    FreeItemStates(states, static_cast<uint32_t>(handles.size()));
    TaskMemFree(errors);
  }

  std::size_t failed = 0;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    TOPCParameter& p = *parameters[i];
    const TItemRead& read = reads[i];
    ApplyRead(p, Failed(read.Error), static_cast<uint32_t>(read.Error), read.Quality, [&] { StoreValue(p, read.Value); });
    if (p.Error()) ++failed;
  }
  // With no active parameters both counts are 0, so such a poll also ends as failed.
  if (failed == parameters.size()) {
    SetErrorString(LoadResString(rsOPCEveryParameterFailed));
    return false;
  }
  if (failed > 0) SetWarningString(LoadResString(rsOPCSomeParametersFailed));
  return true;
}

// The OPC UA counterpart of the cached read, with the same rules for device error and warning. It
// asks for the value attribute of each node in one request.
bool TDeviceOPC::ReadDeviceUa() {
  std::shared_ptr<ua::TUaClientSession> session;
  {
    std::lock_guard lock(FUaSessionLock);
    // Only the pointer is copied under the lock. Holding the lock during the read would make
    // OnEndPoll wait for the server instead of aborting the call.
    session = FUaSession;
  }
  if (!session) throw std::runtime_error(OPCUaCallFailedText(ua::kUaBadConnectionClosed));
  const std::vector<TOPCParameter*> parameters = ActiveOPCParameters();
  std::vector<ua::TUaReadItem> items;
  for (const TOPCParameter* p : parameters) items.push_back({p->ItemID(), ua::kUaAttributeValue});
  // One time-out a poll, whatever the server does: connecting again after
  // a broken link and the read share it.
  const TDeadline deadline = TDeadline::InMs(session->Settings().CallTimeoutMs);
  std::vector<ua::TUaDataValue> values;
  try {
    session->Connect(deadline);
    values = session->Read(items, deadline);
  } catch (const ua::EUaClientError& e) {
    // The device's error, not an exception: the poll cycle journals it when
    // it appears or changes, so an outage is one entry however long it lasts.
    SetErrorString(OPCUaCallFailedText(e.Status()));
    return false;
  }
  // Values are matched to parameters by position, so an answer of another length cannot be
  // assigned and is refused as a whole.
  if (values.size() != parameters.size()) throw std::runtime_error(OPCUaCallFailedText(ua::kUaBadDecodingError));

  std::size_t failed = 0;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    TOPCParameter& p = *parameters[i];
    uint16_t quality = 0;
    // A status without a DA quality becomes an item error, and the parameter's text then shows the
    // full OPC UA status rather than a quality.
    const bool itemError = !UaStatusToOPCQuality(values[i].Status, quality);
    ApplyRead(p, itemError, values[i].Status, quality, [&] { StoreUaValue(p, values[i].Value); });
    if (p.Error()) ++failed;
  }
  if (failed == parameters.size()) {
    SetErrorString(LoadResString(rsOPCEveryParameterFailed));
    return false;
  }
  if (failed > 0) SetWarningString(LoadResString(rsOPCSomeParametersFailed));
  return true;
}

// Undoes the start, and has to cope with one that stopped halfway: each step tests for what it
// needs. The read interface goes first, before its group is removed from the server.
void TDeviceOPC::EndPollOnMainThread() {
  FOPCSyncIO.Reset();
  TCommunicationTerminalOPC* terminal = dynamic_cast<TCommunicationTerminalOPC*>(FCommunicationTerminal.get());
  // A copy, not a reference: it keeps the server object alive for the calls below, whatever the
  // terminal does with its own pointer.
  const ComPtr<IOPCServer> server = terminal != nullptr ? terminal->OPCDAServer() : ComPtr<IOPCServer>();
  if (server && FOPCGroupHandle != 0) server->RemoveGroup(FOPCGroupHandle, 1);
  FOPCGroupHandle = 0;
  FOPCItemMgt.Reset();
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  if (server && FShutdownRequestConnectionPointCookie != 0xFFFFFFFF && Succeeded(server.As(container)) &&
      Succeeded(container->FindConnectionPoint(IOPCShutdown::Iid, point.Put())))
    point->Unadvise(FShutdownRequestConnectionPointCookie);
  FShutdownRequestConnectionPointCookie = 0xFFFFFFFF;
  // Resetting our reference may not destroy the sink, as the server can hold another, so the link
  // back to the device is cut first.
  if (FShutdownSink) FShutdownSink->Detach();
  FShutdownSink.Reset();
  if (terminal != nullptr) terminal->DisconnectDA();
}

// The session, not the terminal's present setting, shows which kind of poll was running. Moving it
// out under the lock also means that a later ReadDeviceUa finds none.
void TDeviceOPC::OnEndPoll() {
  std::shared_ptr<ua::TUaClientSession> session;
  {
    std::lock_guard lock(FUaSessionLock);
    session = std::move(FUaSession);
  }
  if (session) {
    // Ends a read under way at once; the server drops the session itself.
    session->Abort();
    TDevice::OnEndPoll();
    return;
  }
  try {
    // The group and the subscription were made on the main thread and are taken down there too. As
    // at the start, the inherited method runs even if this fails.
    OnMainThread([this] { EndPollOnMainThread(); });
  } catch (...) {
    TDevice::OnEndPoll();
    throw;
  }
  TDevice::OnEndPoll();
}

void TDeviceOPC::ShutdownRequest(const std::string& aReason) {
  if (Journal != nullptr) Journal->JournalOPCServerShutdown(*this, aReason);
  // Stopped first: a poll still under way would otherwise put its own
  // texts over the shutdown's.
  StopPolling();
  Panic(FillText(LoadResString(rsOPCServerShutdown), {aReason}));
  // This runs inside the server's call to the sink, so an exception from the notifications is
  // journalled instead of travelling back to the server.
  try {
    ProceedNotifications();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalDeviceNotificationsException(*this, e.what());
  }
}

// Returns only the items the server accepted. Each handle is paired with its parameter, because
// with gaps the position in the parameter list no longer identifies it.
std::vector<TDeviceOPC::THDAHandle> TDeviceOPC::GetHDAItemHandles(const std::vector<TOPCParameter*>& aParameters) {
  std::vector<THDAHandle> out;
  const ComPtr<IOPCHDA_Server>& server = CommunicationTerminalOPC().OPCHDAServer();
  std::vector<std::u16string> ids;
  std::vector<const char16_t*> texts;
  std::vector<uint32_t> clients;
  for (TOPCParameter* p : aParameters) ids.push_back(UTF8ToUTF16(p->ItemID()));
  // A separate loop on purpose: while ids was still growing, its strings could move, and pointers
  // taken from c_str would be left dangling.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    texts.push_back(ids[i].c_str());
    clients.push_back(aParameters[i]->GUID().D1);
  }
  uint32_t* handles = nullptr;
  HRESULT* errors = nullptr;
  const HRESULT r = server->GetItemHandles(static_cast<uint32_t>(ids.size()), texts.data(), clients.data(), &handles,
                                           &errors);
  if (Failed(r)) Raise(r);
  // Only a plain S_OK counts, so an item with any other success code is left out as well. Missing
  // arrays give an empty list.
  for (std::size_t i = 0; i < ids.size() && handles != nullptr && errors != nullptr; ++i)
    if (errors[i] == S_OK) out.push_back({aParameters[i], handles[i]});
  TaskMemFree(handles);
  TaskMemFree(errors);
  return out;
}

// Only the result of the whole call is reported. The errors of single items are freed unread,
// before a possible throw.
void TDeviceOPC::ReleaseHDAItemHandles(const std::vector<uint32_t>& aHandles) {
  HRESULT* errors = nullptr;
  const HRESULT r = CommunicationTerminalOPC().OPCHDAServer()->ReleaseItemHandles(
      static_cast<uint32_t>(aHandles.size()), aHandles.data(), &errors);
  TaskMemFree(errors);
  if (Failed(r)) Raise(r);
}

// What the rows need of each item's parameter, copied: the parameters may
// change while the rows are built on the worker.
struct TDeviceOPC::THistoryAnswer {
  // One item's settings and values. Columns keep the order of the request, so column i takes the
  // server's answer i.
  struct TColumn {
    std::string Measure, Comment;
    bool Double = false, Integer = false, AcceptUncertain = false;
    int32_t Decimal = 0;
    bool Failed = false;  // the item's read failed: it adds nothing
    std::vector<THistoryValue> Values;
  };
  std::vector<TColumn> Items;
  bool Partial = false;

  // Must run on the main thread, where parameters may be read without their changing. Decimal
  // stays 0 for a parameter without the double interface.
  void AddColumn(const TOPCParameter& p) {
    const auto* real = dynamic_cast<const IDoubleParameter*>(&p);
    TColumn column;
    column.Measure = p.MeasureFieldName();
    column.Comment = p.CommentFieldName();
    column.Double = real != nullptr;
    column.Integer = dynamic_cast<const IIntegerParameter*>(&p) != nullptr;
    column.AcceptUncertain = p.AcceptUncertainQuality();
    column.Decimal = real != nullptr ? real->Decimal() : 0;
    Items.push_back(std::move(column));
  }
};

// Reads the history through COM in one visit to the main thread and converts the raw arrays
// afterwards on the calling thread, so that a long answer does not hold up the windows.
void TDeviceOPC::GatherHistoryInProcess(int64_t aStart, int64_t aEnd, THistoryAnswer& aAnswer) {
  TCommunicationTerminalOPC& terminal = CommunicationTerminalOPC();
  // The server's answer is ours to free on any thread (task memory); only the
  // calls into the server run on the main thread.
  struct TRaw {
    std::size_t Count = 0;
    TOPCHDAItem* Values = nullptr;
    HRESULT* Errors = nullptr;
    // Frees the arrays however the method is left, also when the main thread's part throws after
    // the read.
    ~TRaw() {
      FreeHDAItems(Values, Values != nullptr ? static_cast<uint32_t>(Count) : 0);
      TaskMemFree(Errors);
    }
  } raw;
  OnMainThread([&] {
    terminal.ConnectHDA();
    // Declared after ConnectHDA, so a connection that failed is not disconnected.
    struct TDisconnect {
      TCommunicationTerminalOPC& Terminal;
      ~TDisconnect() { Terminal.DisconnectHDA(); }
    } disconnect{terminal};
    ComPtr<IOPCHDA_SyncRead> read;
    if (Failed(terminal.OPCHDAServer().As(read))) throw std::runtime_error(LoadResString(rsOPCNoHDASyncRead));
    const std::vector<TOPCParameter*> parameters = ActiveOPCParameters();
    std::vector<THDAHandle> items = GetHDAItemHandles(parameters);
    if (items.empty()) throw std::runtime_error(LoadResString(rsOPCNoHDAHandles));
    // Items the server did not know are missing from the answer. The download goes on without them
    // but reports itself as incomplete.
    if (items.size() < parameters.size()) aAnswer.Partial = true;
    std::vector<uint32_t> handles;
    for (const THDAHandle& h : items) handles.push_back(h.Handle);
    // Declared after disconnect and so destroyed before it: the handles are released while the
    // server is still connected.
    struct TRelease {
      TDeviceOPC& Device;
      const std::vector<uint32_t>& Handles;
      ~TRelease() {
        // A destructor that throws while another exception is under way would end the program, so
        // a failed release is ignored.
        try {
          Device.ReleaseHDAItemHandles(Handles);
        } catch (...) {
        }
      }
    } release{*this, handles};

    // The instants themselves travel: the zone's offset never shifts them.
    TOPCHDATime start{0, nullptr, FileTimeFromUnixMs((aStart + 500) / 1000 * 1000)};
    // Both limits are rounded to the nearest second: 1499 ms becomes 1000 and 1500 ms becomes
    // 2000.
    TOPCHDATime end{0, nullptr, FileTimeFromUnixMs((aEnd + 500) / 1000 * 1000)};
    // The two zeros ask for no limit on the number of values and for no bounding values outside
    // the period.
    const HRESULT r = read->ReadRaw(&start, &end, 0, 0, static_cast<uint32_t>(handles.size()), handles.data(),
                                    &raw.Values, &raw.Errors);
    // Set before the result is checked, so that arrays returned with a failure are freed in full.
    raw.Count = items.size();
    for (const THDAHandle& h : items) aAnswer.AddColumn(*h.Parameter);
    if (Failed(r)) Raise(r);
    // Another success code means that the server had reservations about some item, so the download
    // is not called complete.
    if (r != S_OK) aAnswer.Partial = true;
  });
  if (raw.Values == nullptr || raw.Errors == nullptr) throw std::runtime_error(LoadResString(rsOPCNoHDAHandles));
  for (std::size_t i = 0; i < aAnswer.Items.size(); ++i) {
    THistoryAnswer::TColumn& column = aAnswer.Items[i];
    column.Failed = Failed(raw.Errors[i]);
    if (column.Failed) continue;
    const TOPCHDAItem& item = raw.Values[i];
    column.Values.reserve(item.dwCount);
    for (uint32_t k = 0; k < item.dwCount; ++k) {
      THistoryValue v;
      v.TimeMs = UnixMsFromFileTime(item.pftTimeStamps[k]);
      v.Quality = item.pdwQualities[k];
      const TVariant& value = item.pvDataValues[k];
      // Only floating-point and signed integer values are taken over. A value of another type
      // keeps the default Kind but still carries its time and quality.
      if (value.Type == VT_R8) {
        v.Kind = THistoryValue::TKind::Real;
        v.Real = value.Real;
      } else if (value.Type == VT_I2 || value.Type == VT_I4 || value.Type == VT_I8) {
        v.Kind = THistoryValue::TKind::Integer;
        v.Integer = value.Integer;
      }
      column.Values.push_back(v);
    }
  }
}

namespace {

// The most values a download takes of one node: what a day of readings
// every second holds, twice over.
constexpr std::size_t kOPCUaHistoryValueCap = 200'000;

// The HDA quality of a history value of an OPC UA server: raw when the
// status says nothing of how the server made it (no calculated,
// interpolated, partial, extra or multiple values).
uint32_t UaHistoryQuality(uint32_t aStatus) {
  // A status of 0 gives 0x000400C0, raw and good. With 0x402 the information bits are valid and
  // the low five are not zero, so the result is 0x000800C0, which DownloadHistorianData skips
  // because it takes only values whose upper half is 0x0004.
  uint16_t quality = 0;
  if (!UaStatusToOPCQuality(aStatus, quality)) quality = 0;  // bad, no DA quality of its own
  const bool dataValueInfo = ((aStatus >> 10) & 0x3) == 0x1;
  const bool raw = !dataValueInfo || (aStatus & 0x1F) == 0;
  return (raw ? 0x00040000u : 0x00080000u) | quality;
}

}  // namespace

// Fills the same answer as the COM path, but the network calls run on the calling worker. It uses
// a session separate from the poll's, so a download and a poll do not share a connection.
void TDeviceOPC::GatherHistoryUa(int64_t aStart, int64_t aEnd, IProgress* aProgress, THistoryAnswer& aAnswer) {
  // A copy of what the download needs, taken where the model is changed
  // (the main thread), as the in-process road takes it.
  std::vector<std::string> nodes;
  ua::TUaClientSettings settings;
  OnMainThread([&] {
    settings = CommunicationTerminalOPC().UaSettings();
    for (const TOPCParameter* p : ActiveOPCParameters()) {
      nodes.push_back(p->ItemID());
      aAnswer.AddColumn(*p);
    }
  });
  if (nodes.empty()) throw std::runtime_error(LoadResString(rsOPCNoHDAHandles));
  // Its own session on this worker, closed at the end whatever happens.
  ua::TUaClientSession session(settings);
  const int timeout = session.Settings().CallTimeoutMs;
  std::vector<ua::TUaHistory> histories;
  try {
    session.Connect(TDeadline::InMs(timeout));
    // Each request of the download has its own time-out; a download of many
    // pages is bounded by the value cap.
    histories = session.HistoryReadRaw(nodes, (aStart + 500) / 1000 * 1000, (aEnd + 500) / 1000 * 1000,
                                       kOPCUaHistoryValueCap, TDeadline::InMs(timeout),
                                       [aProgress] { return aProgress != nullptr && aProgress->Cancelled(); });
  } catch (const ua::EUaClientError& e) {
    // Closed before the error is passed on, with half a second at most, so a dead link does not
    // delay the message for long.
    session.Close(TDeadline::InMs(500));
    // A cancel comes back from the session as a status. It is turned into the same text that a
    // cancel during processing gives.
    if (e.Status() == ua::kUaBadRequestCancelledByClient) throw std::runtime_error(LoadResString(rsOPCHistorianCancelled));
    RaiseUa(e);
  }
  session.Close(TDeadline::InMs(500));
  if (histories.size() != nodes.size()) throw std::runtime_error(OPCUaCallFailedText(ua::kUaBadDecodingError));
  std::size_t failed = 0;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    THistoryAnswer::TColumn& column = aAnswer.Items[i];
    const ua::TUaHistory& history = histories[i];
    // No data in the period is formally a bad status, yet it is a valid empty answer and must not
    // mark the column as failed.
    column.Failed = ua::UaIsBad(history.Status) && history.Status != ua::kUaBadNoData;
    if (column.Failed) {
      ++failed;
      continue;
    }
    column.Values.reserve(history.Values.size());
    for (const ua::TUaDataValue& value : history.Values) {
      THistoryValue v;
      // The time given by the source is preferred; 0 means that it was not supplied, and the
      // server's time is used.
      v.TimeMs = value.SourceTimeMs != 0 ? value.SourceTimeMs : value.ServerTimeMs;
      v.Quality = UaHistoryQuality(value.Status);
      if (const auto* real = std::get_if<double>(&value.Value.Data); real != nullptr && !value.Value.IsArray) {
        v.Kind = THistoryValue::TKind::Real;
        v.Real = *real;
      } else if (!value.Value.IsArray && (std::holds_alternative<int64_t>(value.Value.Data) ||
                                          std::holds_alternative<uint64_t>(value.Value.Data))) {
        v.Kind = THistoryValue::TKind::Integer;
        v.Integer = UaValueToInteger(value.Value);
      }
      column.Values.push_back(v);
    }
  }
  // When every node failed there is nothing to write, so this is an error rather than a partial
  // success.
  if (failed == histories.size()) throw std::runtime_error(LoadResString(rsOPCNoHDAHandles));
  if (failed > 0) aAnswer.Partial = true;
}

// Returns true when every item was read in full and false when some are missing. It throws when
// nothing could be read or the user cancels, and a cancel leaves the database unchanged.
bool TDeviceOPC::DownloadHistorianData(int64_t aStart, int64_t aEnd, IProgress* aProgress) {
  THistoryAnswer answer;
  if (CommunicationTerminalOPC().IsUaEndpoint())
    GatherHistoryUa(aStart, aEnd, aProgress, answer);
  else
    GatherHistoryInProcess(aStart, aEnd, answer);

  // The rows are built here, on the worker, so the progress window repaints
  // and its Cancel acts meanwhile.
  auto cancelled = [&] { return aProgress != nullptr && aProgress->Cancelled(); };
  // Keyed by second, so values of different items from the same second share one row. The map also
  // puts the rows in time order for writing.
  std::map<int64_t, TMeasuredData> rows;
  float total = 0;
  for (const auto& column : answer.Items)
    if (!column.Failed) total += static_cast<float>(column.Values.size());
  if (aProgress != nullptr) aProgress->ReinitializeIndicator(LoadResString(rsOPCHistorianProcessing), total);
  for (const auto& p : answer.Items) {
    if (p.Failed) continue;
    for (const THistoryValue& value : p.Values) {
      if (aProgress != nullptr) aProgress->IncrementProgress(1);
      if (cancelled()) throw std::runtime_error(LoadResString(rsOPCHistorianCancelled));
      const int64_t ms = value.TimeMs;
      // Rounds down to the whole second on both sides of 1970: 1999 gives 1000 and -1 gives -1000.
      // Looking the row up creates it, even if the value is then skipped.
      TMeasuredData& row = rows[(ms >= 0 ? ms / 1000 : (ms - 999) / 1000) * 1000];
      const uint32_t quality = value.Quality;
      // Raw values only: interpolated, extra or placeholder ones are not the server's readings.
      if ((quality >> 16) != 0x0004) continue;
      // Adds the value's cell to the row. The cell stays empty when the kind of the value does not
      // match the parameter's, so the row then records a missing value.
      auto measure = [&] {
        TDatabaseValue cell;
        if (p.Double && value.Kind == THistoryValue::TKind::Real) {
          if (std::isfinite(value.Real)) {
            cell = RoundToDecimal(value.Real, p.Decimal);
          } else {
            // Stored as a missing value with the reason, never as a "nan" text.
            row.push_back({p.Comment, LoadResString(rsValueIsNotFloatingPoint)});
          }
        } else if (p.Integer && value.Kind == THistoryValue::TKind::Integer) {
          cell = value.Integer;
        }
        row.push_back({p.Measure, cell});
      };
      const uint32_t code = quality & 0xFC;
      // Works as in the poll, but on the low byte: 0x00040054 is raw, its top bits 0x40 mean
      // uncertain, and the comment shows 54. That comment is written even when the parameter
      // refuses the value.
      switch (quality & 0xC0) {
        case 0xC0: measure(); break;
        case 0x40:
          if (p.AcceptUncertain) measure();
          row.push_back({p.Comment, FillText(LoadResString(rsOPCUncertainQuality), {code})});
          break;
        case 0x00: row.push_back({p.Comment, FillText(LoadResString(rsOPCBadQuality), {code})}); break;
        default: break;
      }
    }
  }

  if (aProgress != nullptr)
    aProgress->ReinitializeIndicator(LoadResString(rsOPCHistorianWriting), static_cast<float>(rows.size()));
  TSQLiteConnection* connection = FDConnection();
  if (connection == nullptr) throw std::runtime_error(LoadResString(rsOPCNoHDAHandles));
  // One transaction for all rows, so a cancel halfway leaves no part of the download behind.
  TSQLiteTransaction transaction(*connection);
  for (const auto& [time, cells] : rows) {
    if (aProgress != nullptr) aProgress->IncrementProgress(1);
    if (cancelled()) {
      transaction.Rollback();
      throw std::runtime_error(LoadResString(rsOPCHistorianCancelled));
    }
    // Rows stay empty when all their values were skipped, for instance because none was raw.
    if (!cells.empty()) WriteToDatabaseDownload(time, cells, TDataSource::dsAutomaticStatistic);
  }
  transaction.Commit();
  return !answer.Partial;
}

std::string HistorianDownloadMessage(bool aComplete) {
  return LoadResString(aComplete ? rsOPCHistorianDone : rsOPCHistorianPartlyDone);
}

TDeviceCommands TDeviceOPC::DeviceControlCommands() {
  TDeviceCommands commands = TDevice::DeviceControlCommands();
  TDeviceCommand item;
  item.Text = LoadResString(rsOPCReadHistorianData);
  item.ImageIndex = 0;
  // The action holds a plain pointer to the device, so the command must not be run after the
  // device is gone.
  item.Action = [this] { ReadHistorianDataMenuItemClick(); };
  commands.push_back(std::move(item));
  return commands;
}

// Asks for a period on the calling thread and then hands the download to a worker. Without a user
// interface, or when the user declines, nothing happens.
void TDeviceOPC::ReadHistorianDataMenuItemClick() {
  IDeviceCommandUserInterface* ui = DeviceCommandUserInterface();
  if (ui == nullptr) return;
  // Today, from 00:00:00 to 23:59:59 local time.
  std::tm day = UnixMsToLocalTm(NowUnixMs());
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  int64_t start = LocalTmToUnixMs(day);
  day.tm_hour = 23;
  day.tm_min = day.tm_sec = 59;
  int64_t end = LocalTmToUnixMs(day);
  // start and end go in as the suggested period and come back as the one chosen.
  if (!ui->InputDateTimePeriod(LoadResString(rsOPCHistorianPeriodCaption), LoadResString(rsOPCHistorianPeriodPrompt),
                               start, end))
    return;
  // The period is captured by value because this method returns before the worker is done. The
  // device and ui are captured as pointers and must outlive it.
  StartDeviceCommandWorker([this, ui, start, end] {
    // The window is made and freed on the main thread; the download runs
    // here, and its end is posted: the worker that recorded waits neither for
    // the main thread nor for the user to read the message.
    std::shared_ptr<IProgress> progress;
    // This call waits, since the download needs the finished window. The later ones are only
    // queued.
    Synchronize([&] { progress = ui->CreateProgress(Name(), LoadResString(rsOPCHistorianDownloading), 100, true); });
    bool complete = false;
    try {
      complete = DownloadHistorianData(start, end, progress.get());
    } catch (...) {
      // Moving the pointer into the queued call lets the last reference go on the main thread. The
      // exception then continues to whatever runs the worker.
      Queue([progress = std::move(progress)]() mutable { progress.reset(); });
      throw;
    }
    Queue([progress = std::move(progress), ui, complete]() mutable {
      // The progress window closes before the message appears, so it does not stay open behind it
      // until the user answers.
      progress.reset();
      ui->ShowMessage(HistorianDownloadMessage(complete));
    });
  });
}

void RegisterOPCClientClasses() {
  RegisterKinds({TCommunicationTerminalOPC::StaticClass(), TOPCDoubleParameter::StaticClass(),
                 TOPCIntegerParameter::StaticClass(), TDeviceOPC::StaticClass()});
}

}  // namespace mrl::opc
