/*
 * Mirrors a device of another instance: its channels and parameters are created locally and filled
 * from the JSON documents a transport fetches. A transport is chosen by the class of the
 * communication terminal. ReadDevice builds the structure until FInitialized is set, and then
 * copies values by matching ids. SynchronizeStructure runs the same build on request under the
 * device's monitor. SynchronizeAndParseStatistic downloads stored rows into a temporary SQLite
 * file, parses them there and then writes them to the device's database. Transports must be
 * registered before devices are used.
 */
#include "remote/devices/DeviceMRLRemote.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/Sqlite.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/MeasuredParameters.h"
#include "remote/devices/RemoteConnection.h"
#include "remote/tcpjson/JSONRequest.h"
#include "remote/tcpjson/TCPServer.h"

namespace mrl {

namespace {

using TJSON = nlohmann::json;

const TEnglishTwins kTwins{
    {&rsRemoteDeviceAliasName, "Remote deivce (Talvo Mirelon)"},
    {&rsRemoteDeviceAliasDescription, "Device of any type from Talvo Mirelon on remote computer."},
    {&rsRemoteInvalidInterface, "Invalid communication interface!"},
    {&rsRemoteConnectionError, "Error connecting to remote computer!"},
    {&rsRemoteInvalidJSON, "Invalid JSON!"},
    {&rsRemoteTimestampNotFound, "Timestamp not found!"},
    {&rsRemoteInitializeError, "Failed to initialize the device!"},
    {&rsRemoteDataFrom, "Data from %s!"},
    {&rsRemoteDeviceInactive, "Remote device is inactive!"},
    {&rsRemoteDeviceStopped, "Remote device is stopped!"},
    {&rsRemoteElementNotFound, "Data for this element was not found on the remote device!"},
    {&rsRemoteChannelInactive, "Remote channel is inactive!"},
    {&rsRemoteParameterInactive, "Remote parameter is inactive!"},
    {&rsRemoteInvalidValue, "Invalid value!"},
    {&rsRemoteStructureChanged, "The structure of the remote device has changed!"},
    {&rsRemoteUnknownError, "Unknown error!"},
    {&rsRemoteStructureSyncError, "Device structure synchronization error!"},
    {&rsRemoteStructureSynchronized, "Device structure successfully synchronized"},
    {&rsRemoteSynchronizing, "Synchronizing statistics..."},
    {&rsRemoteSyncInterrupted, "Statistics synchronization process was interrupted by user!"},
    {&rsRemoteSyncError, "Statistics synchronization error!"},
    {&rsRemoteNoData, "The remote device does not contain data for entered period!"},
    {&rsRemoteParsing, "Parsing data..."},
    {&rsRemoteParseError, "Error parsing remote statistics data!"},
    {&rsRemoteStatisticSynchronized, "Statistics data was successfully synchronized"},
    {&rsRemoteSynchronizeStructureCommand, "Synchronize device structure"},
    {&rsRemoteSynchronizeStatisticCommand, "Synchronize statistics"},
    {&rsRemoteStructureTooLarge, "The remote device's structure is too large: not every channel and parameter is mirrored!"},
};

// The columns a mirror may give its database (a channel takes one, a
// parameter two). SQLite refuses a table of more than 2,000, and each added
// column costs a rewrite of the whole schema, so a budget near that limit
// made the first poll of a large mirror take most of a minute.
constexpr std::size_t kMirrorColumnBudget = 1000;

// Created on first use, so registration does not depend on the order in which static objects are
// built. There is no lock: registrations have to be finished before other threads search the list.
std::vector<TRemoteDeviceTransport>& Transports() {
  static std::vector<TRemoteDeviceTransport> transports;
  return transports;
}

// --- reading documents -------------------------------------------------------

// An unreadable text gives a discarded value; JSON that is no object throws,
// as a wrong document shape is a fault of the peer the poll reports.
// A peer's document is read with the TCP JSON server's bounds: nesting is
// refused while parsing, before it costs memory, and a text longer than an
// answer line may be is not parsed at all.
TJSON ParseObject(const std::string& aText) {
  // The length is tested before parsing so that an oversized text costs no parsing work.
  if (aText.size() > RemoteAnswerLineLimit) return TJSON(TJSON::value_t::discarded);
  TJSON value;
  try {
    value = tcpjson::ParseRequest(aText, TTCPServerLimits{}.MaxJSONDepth);
  } catch (const tcpjson::ERequestError&) {
    return TJSON(TJSON::value_t::discarded);
  }
  if (!value.is_discarded() && !value.is_object()) throw std::runtime_error("Invalid class typecast");
  return value;
}

// Accepts whole numbers from 0 to 4294967295 and leaves aId untouched otherwise. The range test
// comes before the cast, because 4294967296 would otherwise wrap to 0 and match a wrong element.
bool ReadId(const TJSON& aObject, uint32_t& aId) {
  if (!aObject.is_object()) return false;
  auto it = aObject.find("id");
  if (it == aObject.end() || !it->is_number_integer()) return false;
  // Unsigned values are read as such, since one above the signed 64-bit range would turn negative
  // if read as signed.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > 0xFFFFFFFFull) return false;
    aId = static_cast<uint32_t>(v);
    return true;
  }
  const int64_t v = it->get<int64_t>();
  if (v < 0 || v > 0xFFFFFFFFll) return false;
  aId = static_cast<uint32_t>(v);
  return true;
}

// A missing key counts as false, and so does a value of another type, such as 1 or the text
// "true".
bool Flag(const TJSON& aObject, const char* aKey) {
  auto it = aObject.find(aKey);
  return it != aObject.end() && it->is_boolean() && it->get<bool>();
}

bool HasKey(const TJSON& aObject, const char* aKey) { return aObject.find(aKey) != aObject.end(); }

std::string Text(const TJSON& aObject, const char* aKey) {
  auto it = aObject.find(aKey);
  if (it == aObject.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Returns a reference into aObject, so that document must outlive its use. The shared empty array
// lets callers loop without testing for a missing or mistyped key.
const TJSON& Array(const TJSON& aObject, const char* aKey) {
  static const TJSON empty = TJSON::array();
  auto it = aObject.find(aKey);
  return (it != aObject.end() && it->is_array()) ? *it : empty;
}

// The elements of an array by "id", the first of each id; built once per
// document so that matching stays linear however large the peer's document.
class TIdIndex {
 public:
  // The index stores pointers into the array, so the document must stay alive and unchanged while
  // the index is used. Elements without a usable id are left out.
  explicit TIdIndex(const TJSON& aArray) {
    for (const TJSON& element : aArray) {
      uint32_t id;
      if (ReadId(element, id)) FById.emplace(id, &element);
    }
  }
  const TJSON* Find(uint32_t aId) const {
    auto it = FById.find(aId);
    return it == FById.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<uint32_t, const TJSON*> FById;
};

// The mirror's measured parameters of a channel by id, the first of each.
std::unordered_map<uint32_t, TParameter*> MeasuredById(const TChannel& aChannel) {
  std::unordered_map<uint32_t, TParameter*> byId;
  for (const auto& parameter : aChannel.Parameters())
    if (dynamic_cast<TMeasuredParameter*>(parameter.get()) != nullptr) byId.emplace(parameter->GUID().D1, parameter.get());
  return byId;
}

// Refuses what int64_t cannot hold, such as 9223372036854775808, and also reals, even 5.0. Except
// on success aOut keeps its value.
bool ReadInt64(const TJSON& aValue, int64_t& aOut) {
  if (aValue.is_number_unsigned()) {
    if (aValue.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    aOut = static_cast<int64_t>(aValue.get<uint64_t>());
    return true;
  }
  if (aValue.is_number_integer()) {
    aOut = aValue.get<int64_t>();
    return true;
  }
  return false;
}

// The document's error state replaces the element's when present.
template <class T>
void TakeTexts(T& aElement, const TJSON& aRemote) {
  // An absent key leaves the element's text or state alone, while a present one replaces it, even
  // with false or an empty text.
  if (HasKey(aRemote, "error")) aElement.SetError(Flag(aRemote, "error"));
  if (HasKey(aRemote, "errorString")) aElement.SetErrorString(Text(aRemote, "errorString"));
  if (HasKey(aRemote, "warningString")) aElement.SetWarningString(Text(aRemote, "warningString"));
}

// A number in invariant notation: [sign] digits [. digits] [e [sign] digits].
bool InvariantNumber(const std::string& aText, TDatabaseValue& aValue) {
  // Checks the whole text before converting it. "12" becomes an integer and "1.5e3" the real 1500,
  // while "12abc", ".5" and "1e" are refused.
  std::size_t i = 0;
  const std::size_t n = aText.size();
  if (i < n && (aText[i] == '+' || aText[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < n && aText[i] >= '0' && aText[i] <= '9') ++i;
  if (i == digits) return false;
  bool integral = true;
  if (i < n && aText[i] == '.') {
    integral = false;
    ++i;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') ++i;
  }
  if (i < n && (aText[i] == 'e' || aText[i] == 'E')) {
    integral = false;
    ++i;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  if (i != n) return false;
  if (integral) {
    // Digits that do not fit an int64_t fall through to the conversion below and are stored as a
    // real.
    if (const std::optional<int64_t> v = TryParseInt64(aText)) {
      aValue = *v;
      return true;
    }
  }
  const std::optional<double> v = TryParseDouble(aText);
  // An exponent too large for a double, as in "1e999", must not reach the database as infinity.
  if (!v || !std::isfinite(*v)) return false;
  aValue = *v;
  return true;
}

// --- the Ethernet transport --------------------------------------------------

TRemoteFetch EthernetFetch(ICommunicationTerminal& aTerminal, const std::string& aType) {
  TRemoteFetch fetch;
  // Tells the reader that the document sits under "data", next to a "success" flag.
  fetch.Enveloped = true;
  auto* ethernet = dynamic_cast<ICommunicationTerminalMRLEthernet*>(&aTerminal);
  fetch.Success = ethernet != nullptr && ethernet->Data(fetch.Text, aType);
  if (!fetch.Success) fetch.FailureText = LoadResString(rsRemoteConnectionError);
  return fetch;
}

// The build needs names, types and units, so "full" is requested until the mirror is initialized;
// after that "values" is requested.
TRemoteFetch EthernetPoll(ICommunicationTerminal& aTerminal, bool aInitialized) {
  return EthernetFetch(aTerminal, aInitialized ? "values" : "full");
}

TRemoteFetch EthernetStructure(ICommunicationTerminal& aTerminal) { return EthernetFetch(aTerminal, "structure"); }

// --- the staging database of a stored-data synchronisation -------------------

class TStaging {
 public:
  TStaging() {
    // mkstemp replaces the six X characters in place and creates the file, so two synchronisations
    // get different names. The descriptor is not needed further, because SQLite opens the file by
    // its path.
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_sync_XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("Cannot create the synchronisation staging file");
    ::close(fd);
    FPath = pattern;
    FConnection = std::make_unique<TSQLiteConnection>(FPath);
    FConnection->ExecuteScript(
        "CREATE TABLE lines (n INTEGER PRIMARY KEY, line TEXT NOT NULL);"
        "CREATE TABLE cells (ts INTEGER NOT NULL, col INTEGER NOT NULL, ival INTEGER, fval REAL)");
  }
  ~TStaging() {
    // The database is closed before its files are deleted. The companion files SQLite may create
    // go too, and the error code form keeps a failed removal from throwing out of the destructor.
    FConnection.reset();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(FPath + suffix, ec);
  }
  TSQLiteConnection& Connection() { return *FConnection; }

 private:
  std::string FPath;
  std::unique_ptr<TSQLiteConnection> FConnection;
};

class ESyncCancelled : public std::runtime_error {
 public:
  ESyncCancelled() : std::runtime_error(LoadResString(rsRemoteSyncInterrupted)) {}
};

}  // namespace

// ---------------------------------------------------------------------------

void RegisterRemoteDeviceTransport(const TRemoteDeviceTransport& aTransport) { Transports().push_back(aTransport); }

// Compares classes for identity, so a terminal needs a transport registered for its own class. The
// pointer refers into the vector and would dangle if a later registration made it grow.
const TRemoteDeviceTransport* FindRemoteDeviceTransport(const ICommunicationTerminal* aTerminal) {
  const TCommunicationTerminalClass terminalClass = CommunicationTerminalClassOf(aTerminal);
  if (terminalClass == nullptr) return nullptr;
  for (const TRemoteDeviceTransport& t : Transports())
    if (t.TerminalClass == terminalClass) return &t;
  return nullptr;
}

TDeviceType TDeviceMRLRemote::DeviceType() {
  TDeviceType type;
  type.Identifier = StringToGUID("{18D6A374-A751-461E-BC65-E6E8472578C5}");
  // The list is read at the time of the call, so a transport registered later is missing from a
  // type already handed out.
  for (const TRemoteDeviceTransport& t : Transports()) type.CommunicationTerminals.push_back(t.TerminalClass);
  type.Platforms = AllDevicePlatforms;
  return type;
}

std::vector<TDeviceAlias> TDeviceMRLRemote::DeviceAliases() {
  return {TDeviceAlias(0, LoadResString(rsRemoteDeviceAliasName), LoadResString(rsRemoteDeviceAliasDescription), {})};
}

// Stored-data download depends on this interface, so a terminal of another transport may be polled
// and still raise here.
ICommunicationTerminalMRLEthernet& TDeviceMRLRemote::CommunicationTerminalMRLEthernet() const {
  auto* ethernet = dynamic_cast<ICommunicationTerminalMRLEthernet*>(FCommunicationTerminal.get());
  if (ethernet == nullptr) throw std::runtime_error(LoadResString(rsRemoteInvalidInterface));
  return *ethernet;
}

TChannel* TDeviceMRLRemote::FindChannelByID(uint32_t aId) const {
  for (const auto& channel : FChannels)
    if (channel->GUID().D1 == aId) return channel.get();
  return nullptr;
}

TParameter* TDeviceMRLRemote::FindChannelParameterByID(const TChannel& aChannel, uint32_t aId) const {
  // A calculated parameter can carry the same id, so the type is tested as well as the number.
  for (const auto& parameter : aChannel.Parameters())
    if (parameter->GUID().D1 == aId && dynamic_cast<TMeasuredParameter*>(parameter.get()) != nullptr)
      return parameter.get();
  return nullptr;
}

TParameter* TDeviceMRLRemote::FindParameterByID(uint32_t aId) const {
  // Where two channels use the same parameter id, the earlier channel's parameter is returned.
  for (const auto& channel : FChannels)
    if (TParameter* parameter = FindChannelParameterByID(*channel, aId)) return parameter;
  return nullptr;
}

// Returns false with an error text when the answer, its age or the remote state makes the poll
// unusable. A missing or invalid element marks just that channel or parameter, and the poll still
// succeeds.
bool TDeviceMRLRemote::ReadDevice() {
  struct TReading {
    const TDeviceCommunicationThread*& Thread;
    // Runs on every way out, exceptions included, so a later BuildStructure does not compare
    // against the thread of a finished read.
    ~TReading() { Thread = nullptr; }
  } reading{FReadingThread};
  FReadingThread = DeviceCommunicationThread();
  const TRemoteDeviceTransport* transport = FindRemoteDeviceTransport(FCommunicationTerminal.get());
  if (transport == nullptr || transport->Poll == nullptr) {
    AppendErrorString(LoadResString(rsRemoteInvalidInterface));
    return false;
  }
  const TRemoteFetch fetch = transport->Poll(*FCommunicationTerminal, FInitialized);
  if (!fetch.Success) {
    AppendErrorString(fetch.FailureText);
    return false;
  }
  TJSON answer = ParseObject(fetch.Text);
  TJSON document;
  if (fetch.Enveloped) {
    if (answer.is_discarded() || !answer.contains("success") || !answer["success"].is_boolean()) {
      AppendErrorString(LoadResString(rsRemoteInvalidJSON));
      return false;
    }
    auto data = answer.find("data");
    // An envelope must report success and carry an object. Otherwise the peer's own error text is
    // shown, or the invalid JSON message when it sent none.
    if (!(answer["success"].get<bool>() && data != answer.end() && data->is_object())) {
      const std::string error = Text(answer, "error");
      AppendErrorString(error.empty() ? LoadResString(rsRemoteInvalidJSON) : error);
      return false;
    }
    document = std::move(*data);
  } else {
    if (answer.is_discarded()) {
      AppendErrorString(LoadResString(rsRemoteInvalidJSON));
      return false;
    }
    document = std::move(answer);
    int64_t timestamp = 0;
    auto it = document.find("timestamp");
    // A bare document must carry its time as a whole number, because that time dates the database
    // row of this poll.
    if (it == document.end() || !ReadInt64(*it, timestamp)) {
      AppendErrorString(LoadResString(rsRemoteTimestampNotFound));
      return false;
    }
    FCurrentDataTimestamp = timestamp;
  }

  // An interrupted build also ends here. FInitialized is then still false, so the next poll
  // fetches the full document and continues.
  if (!FInitialized && !BuildStructure(document)) {
    AppendErrorString(LoadResString(rsRemoteInitializeError));
    return false;
  }
  // Data older than one poll period counts as an error. With a period of 60000 ms and a present
  // time of 1000000, a timestamp of 930000 lies below the limit of 940000 and is reported.
  if (FCurrentDataTimestamp < NowUnixMs() - FPollPeriod)
    AppendErrorString(LoadResString(rsRemoteDataFrom, {UnixMsToLocalText(FCurrentDataTimestamp)}));
  if (Flag(document, "inactive")) AppendErrorString(LoadResString(rsRemoteDeviceInactive));
  if (Flag(document, "stopped")) AppendErrorString(LoadResString(rsRemoteDeviceStopped));
  // Tested after the three checks above, so that their reasons appear together in one text.
  if (!FErrorString.empty()) return false;

  // The row written for this poll carries the data's own time.
  FDatabaseTimestamp = FCurrentDataTimestamp;
  FError = Flag(document, "error");
  FErrorString = Text(document, "errorString");
  FWarningString = Text(document, "warningString");
  // The remote device's own error ends the read before the channels are touched, with the peer's
  // texts already taken over.
  if (FError) return false;

  const TJSON& channels = Array(document, "channels");
  const TIdIndex remoteChannels(channels);
  // Keyed by the address of the remote channel and filled on first use, so the value copy and the
  // structure check share one index per channel. The addresses hold because the document is not
  // changed any more.
  std::unordered_map<const TJSON*, TIdIndex> remoteParameters;
  auto parametersOf = [&](const TJSON& aRemote) -> const TIdIndex& {
    auto it = remoteParameters.find(&aRemote);
    if (it == remoteParameters.end()) it = remoteParameters.emplace(&aRemote, TIdIndex(Array(aRemote, "parameters"))).first;
    return it->second;
  };
  for (const auto& channel : FChannels) {
    const TJSON* remote = remoteChannels.Find(channel->GUID().D1);
    if (remote == nullptr) channel->SetErrorString(LoadResString(rsRemoteElementNotFound));
    // The error state follows the text, so a text already present also makes the channel be
    // skipped.
    channel->SetError(!channel->ErrorString().empty());
    // A channel not found has just been given an error text, so remote is not null below this
    // line.
    if (channel->Error()) continue;
    if (Flag(*remote, "inactive")) channel->SetWarningString(LoadResString(rsRemoteChannelInactive));
    // An inactive remote channel becomes dormant here as well, and the parameters of a dormant
    // channel are not updated.
    channel->SetDormant(Flag(*remote, "inactive") || Flag(*remote, "dormant"));
    if (channel->Dormant()) continue;
    TakeTexts(*channel, *remote);
    const TIdIndex& parameters = parametersOf(*remote);
    for (const auto& parameter : channel->Parameters()) {
      // Calculated parameters are this station's own; they have no remote twin.
      if (dynamic_cast<TMeasuredParameter*>(parameter.get()) == nullptr) continue;
      const TJSON* source = parameters.Find(parameter->GUID().D1);
      if (source == nullptr) parameter->SetErrorString(LoadResString(rsRemoteElementNotFound));
      parameter->SetError(!parameter->ErrorString().empty());
      if (parameter->Error()) continue;
      if (Flag(*source, "inactive")) parameter->SetWarningString(LoadResString(rsRemoteParameterInactive));
      parameter->SetDormant(Flag(*source, "inactive") || Flag(*source, "dormant"));
      if (parameter->Dormant()) continue;
      TakeTexts(*parameter, *source);
      // With an error taken over from the peer, the value is not read, and the parameter keeps its
      // previous one.
      if (!parameter->Error()) {
        auto value = source->find("value");
        if (auto* real = dynamic_cast<TMeasuredDoubleParameter*>(parameter.get())) {
          if (value != source->end() && value->is_number())
            real->SetValue(value->get<double>());
          else
            parameter->SetErrorString(LoadResString(rsRemoteInvalidValue));
        } else if (auto* integer = dynamic_cast<TMeasuredIntegerParameter*>(parameter.get())) {
          // The integer kind accepts whole JSON numbers within int64_t; 7.5 gives the invalid
          // value text, whereas the real kind takes any number.
          int64_t v = 0;
          if (value != source->end() && ReadInt64(*value, v))
            integer->SetValue(v);
          else
            parameter->SetErrorString(LoadResString(rsRemoteInvalidValue));
        }
      }
      // A text alone is enough for an error, whether it came from the peer or from the value check
      // above, even if the peer sent "error" as false.
      if (!parameter->ErrorString().empty()) parameter->SetError(true);
    }
  }

  // The structure check: mirror elements the document lacks, then remote
  // elements the mirror lacks.
  bool changed = false;
  for (const auto& channel : FChannels) {
    const TJSON* remote = remoteChannels.Find(channel->GUID().D1);
    if (remote == nullptr) {
      changed = true;
      break;
    }
    const TIdIndex& parameters = parametersOf(*remote);
    for (const auto& parameter : channel->Parameters())
      if (dynamic_cast<TMeasuredParameter*>(parameter.get()) != nullptr && parameters.Find(parameter->GUID().D1) == nullptr)
        changed = true;
    if (changed) break;
  }
  if (!changed && HasKey(document, "channels")) {
    std::unordered_map<uint32_t, TChannel*> localChannels;
    for (const auto& channel : FChannels) localChannels.emplace(channel->GUID().D1, channel.get());
    for (const TJSON& remote : channels) {
      uint32_t id;
      if (!ReadId(remote, id)) continue;
      auto local = localChannels.find(id);
      if (local == localChannels.end()) {
        changed = true;
        break;
      }
      // Holds measured parameters only, so a calculated one with the same id does not hide a
      // remote parameter the mirror lacks.
      const auto localParameters = MeasuredById(*local->second);
      for (const TJSON& parameter : Array(remote, "parameters")) {
        uint32_t pid;
        if (ReadId(parameter, pid) && localParameters.find(pid) == localParameters.end()) changed = true;
      }
      if (changed) break;
    }
  }
  // A change is only a warning: the copied values stay valid, and the mirror is not rebuilt here.
  if (changed) AppendWarningString(LoadResString(rsRemoteStructureChanged));
  return true;
}

bool TDeviceMRLRemote::ParseStructure(const std::string& aDocument) {
  const TJSON document = ParseObject(aDocument);
  if (document.is_discarded()) return false;
  return BuildStructure(document);
}

bool TDeviceMRLRemote::BuildStructure(const nlohmann::json& document) {
  // A stop of the polling thread ends the build between two columns; what
  // was built stays and the next read goes on from there.
  // (A stop first detaches the device from its thread, then waits for the
  // poll; so the thread is taken when the read began.)
  const TDeviceCommunicationThread* thread = FReadingThread != nullptr ? FReadingThread : DeviceCommunicationThread();
  // Without a thread the build cannot be interrupted.
  auto stopping = [this, thread] {
    return thread != nullptr && (thread->Terminated() || DeviceCommunicationThread() != thread);
  };
  std::size_t columns = 0;
  // Counts what the mirror already uses: 3 channels with 10 parameters each take 3 + 60 = 63
  // columns. Calculated parameters are counted too.
  for (const auto& channel : FChannels) columns += 1 + 2 * channel->Parameters().size();
  bool capped = false;
  bool interrupted = false;
  // One transaction for all the columns: a commit (and its sync) per column
  // made a large mirror take minutes.
  std::optional<TSQLiteTransaction> transaction;
  if (TSQLiteConnection* connection = FDConnection()) transaction.emplace(*connection);
  std::unordered_map<uint32_t, TChannel*> channels;
  // New channels are added to this map as well, so an id repeated in the document updates the same
  // channel instead of creating a second one.
  for (const auto& channel : FChannels) channels.emplace(channel->GUID().D1, channel.get());
  for (const TJSON& remote : Array(document, "channels")) {
    // The inner loop can only leave itself, so a stop is carried to the outer loop here.
    if (interrupted) break;
    uint32_t id;
    if (!ReadId(remote, id)) continue;
    TChannel* channel = channels.count(id) ? channels[id] : nullptr;
    std::unique_ptr<TChannel> created;
    if (channel == nullptr) {
      if (columns + 1 > kMirrorColumnBudget) {
        capped = true;
        // Goes on instead of stopping, because later entries may belong to channels that already
        // exist and still need their names and parameters updated.
        continue;
      }
      // The new channel belongs to this local pointer until it joins FChannels, so an exception on
      // the way frees it.
      created = std::make_unique<TChannel>(this, id);
      channel = created.get();
    }
    std::unordered_map<uint32_t, TParameter*> parameters = MeasuredById(*channel);
    channel->SetName(HasKey(remote, "name") ? Text(remote, "name") : LoadResString(rsChannel1));
    for (const TJSON& source : Array(remote, "parameters")) {
      uint32_t pid;
      if (!ReadId(source, pid) || !HasKey(source, "type")) continue;
      const std::string type = Text(source, "type");
      // The mirror has classes for these two types; parameters of another type are not created.
      if (type != "double" && type != "integer") continue;
      TParameter* parameter = parameters.count(pid) ? parameters[pid] : nullptr;
      std::unique_ptr<TParameter> made;
      if (parameter == nullptr) {
        // Tested just before something new is created, since updating existing parameters adds no
        // columns.
        if (stopping()) {
          interrupted = true;
          break;
        }
        // A new channel's own column is not in the count yet, hence the extra 1. An empty mirror
        // takes one channel with 499 parameters, 1 + 998 = 999 columns; the 500th would need 1001.
        if (columns + (created ? 1 : 0) + 2 > kMirrorColumnBudget) {
          capped = true;
          continue;
        }
        if (type == "double")
          made = std::make_unique<TMeasuredDoubleParameter>(channel, pid);
        else
          made = std::make_unique<TMeasuredIntegerParameter>(channel, pid);
        parameter = made.get();
      }
      parameter->SetName(Text(source, "name"));
      parameter->SetSymbol(Text(source, "symbol"));
      parameter->SetDescription(Text(source, "description"));
      if (auto* numeric = dynamic_cast<INumericParameter*>(parameter)) numeric->SetUnits(Text(source, "units"));
      if (auto* real = dynamic_cast<TMeasuredDoubleParameter*>(parameter)) {
        int64_t decimal = 0;
        auto it = source.find("decimal");
        // A missing, negative or too large number of decimals becomes 0, which also replaces an
        // earlier setting.
        if (it != source.end() && ReadInt64(*it, decimal) && decimal >= 0 && decimal <= 340)
          real->SetDecimal(static_cast<int32_t>(decimal));
        else
          real->SetDecimal(0);
      }
      if (made) {
        // Moving the owner does not move the object, so the plain pointer stays valid. The
        // parameter joins its channel before its columns are added, and the map entry makes a
        // repeated id update it.
        channel->Parameters().push_back(std::move(made));
        parameters.emplace(pid, parameter);
        parameter->AddColumns();
        columns += 2;
      }
    }
    // Runs after an interruption too, so a channel whose parameters were partly built is kept
    // together with them.
    if (created) {
      FChannels.push_back(std::move(created));
      channels.emplace(id, channel);
      channel->AddColumn();
      columns += 1;
    }
  }
  if (transaction) transaction->Commit();
  // The flag keeps repeated builds of this object from filling the journal with the same message.
  if (capped && !FStructureCapJournalled) {
    FStructureCapJournalled = true;
    if (Journal != nullptr) Journal->JournalDevicePollException(*this, LoadResString(rsRemoteStructureTooLarge));
  }
  // After a stop the flag keeps its old value, and the false result tells the caller that the
  // mirror may be incomplete.
  if (!interrupted) FInitialized = true;
  SaveDevice();
  SynchronizedAttachVisualDelegates();
  return !interrupted;
}

namespace {

TRemoteDeviceCommandForms& CommandForms() {
  static TRemoteDeviceCommandForms forms;
  return forms;
}

}  // namespace

void SetRemoteDeviceCommandForms(TRemoteDeviceCommandForms aForms) { CommandForms() = std::move(aForms); }

TDeviceCommands TDeviceMRLRemote::DeviceControlCommands() {
  TDeviceCommands commands = TDevice::DeviceControlCommands();
  const TRemoteDeviceCommandForms& forms = CommandForms();
  // The two commands are offered together or not at all, so both forms must be set.
  if (!forms.SynchronizeStructure || !forms.SynchronizeStatistic) return commands;
  TDeviceCommand structure;
  structure.Text = LoadResString(rsRemoteSynchronizeStructureCommand);
  structure.ImageIndex = 8;
  // The action holds its own copy of the form, so replacing the forms later does not affect it. It
  // also holds this device by pointer and must not outlive it.
  structure.Action = [this, run = forms.SynchronizeStructure] { run(*this); };
  commands.push_back(std::move(structure));
  TDeviceCommand statistic;
  statistic.Text = LoadResString(rsRemoteSynchronizeStatisticCommand);
  statistic.ImageIndex = 7;
  statistic.Action = [this, run = forms.SynchronizeStatistic] { run(*this); };
  commands.push_back(std::move(statistic));
  return commands;
}

// Fetches and checks the answer before taking the monitor, so a slow peer does not hold the lock.
// Problems are raised as exceptions, unlike in ReadDevice, which collects texts.
void TDeviceMRLRemote::SynchronizeStructure(const TUser* aUser) {
  const TRemoteDeviceTransport* transport = FindRemoteDeviceTransport(FCommunicationTerminal.get());
  if (transport == nullptr || transport->Structure == nullptr)
    throw std::runtime_error(LoadResString(rsRemoteInvalidInterface));
  const TRemoteFetch fetch = transport->Structure(*FCommunicationTerminal);
  if (!fetch.Success) throw std::runtime_error(fetch.FailureText);
  if (fetch.Text.empty()) throw std::runtime_error(LoadResString(rsRemoteUnknownError));
  TJSON answer = ParseObject(fetch.Text);
  if (answer.is_discarded()) throw std::runtime_error(LoadResString(rsRemoteInvalidJSON));
  std::string document;
  if (fetch.Enveloped) {
    auto data = answer.find("data");
    if (!(Flag(answer, "success") && data != answer.end() && data->is_object()))
      throw std::runtime_error(LoadResString(rsRemoteInvalidJSON));
    // Turned back into text because ParseStructure accepts a whole document as a string.
    document = data->dump();
  } else {
    document = answer.dump();
  }
  {
    TMonitorLock lock(FMonitor);
    if (!ParseStructure(document)) throw std::runtime_error(LoadResString(rsRemoteStructureSyncError));
  }
  if (Journal != nullptr) Journal->JournalRemoteDeviceStructureSynchronized(*this, aUser);
}

bool TDeviceMRLRemote::RetrieveStatistic(int64_t aStart, int64_t aEnd,
                                         const std::function<void(const std::string&)>& aRow,
                                         const TRowProgress& aProgress) {
  return CommunicationTerminalMRLEthernet().Archive(aStart, aEnd, aRow, aProgress);
}

// False means the row has no usable time or parameter list. A single bad element is skipped and
// the remaining cells are kept. A text that is valid JSON but no object raises an exception from
// ParseObject.
bool TDeviceMRLRemote::ParseStatisticRow(const std::string& aLine, int64_t& aTimestamp,
                                         std::vector<TStatisticCell>& aCells) {
  aCells.clear();
  const TJSON line = ParseObject(aLine);
  if (line.is_discarded()) return false;
  auto data = line.find("data");
  if (data == line.end() || !data->is_object()) return false;
  auto timestamp = data->find("timestamp");
  auto parameters = data->find("parameters");
  if (timestamp == data->end() || !ReadInt64(*timestamp, aTimestamp) || parameters == data->end() ||
      !parameters->is_array())
    return false;
  for (const TJSON& element : *parameters) {
    uint32_t id;
    if (!ReadId(element, id)) continue;
    auto value = element.find("value");
    if (value == element.end()) continue;
    // Read as text either way; no value text ever reaches a statement.
    std::string text;
    if (value->is_string())
      text = value->get<std::string>();
    else if (value->is_number())
      text = value->dump();
    else
      continue;
    TDatabaseValue cell;
    // Numbers and number texts pass the same check, so "21.5" and 21.5 give the same cell.
    if (InvariantNumber(text, cell)) aCells.push_back({id, std::move(cell)});
  }
  return true;
}

// The slow download and the parsing work on the staging file, so the device's own database is not
// written until the rows are ready. A failure or a cancel leaves as an exception.
void TDeviceMRLRemote::SynchronizeAndParseStatistic(int64_t aStart, int64_t aEnd, const TSyncProgress& aProgress,
                                                    const std::atomic<bool>& aCancel, const TUser* aUser) {
  auto show = [&](const TResourceString& aText, int aPercent) {
    // Throwing is how a cancel gets out of a running download: the exception passes through the
    // progress callback and ends the archive call.
    if (aCancel.load()) throw ESyncCancelled();
    if (aProgress) aProgress(LoadResString(aText), aPercent);
  };

  // The measure columns by remote id, as the mirror is now.
  std::vector<std::string> columns;
  std::unordered_map<uint32_t, int64_t> columnOf;
  {
    // The column names are copied under the lock, which is released before the long download
    // begins.
    TMonitorLock lock(FMonitor);
    for (const auto& channel : FChannels)
      for (const auto& parameter : channel->Parameters()) {
        if (dynamic_cast<TMeasuredParameter*>(parameter.get()) == nullptr) continue;
        if (parameter->MeasureFieldSQLSchema().empty()) continue;
        // The stored number is the position the name takes in columns: the first parameter gets 0,
        // the next 1. A repeated id adds neither a number nor a name, so both stay in step.
        if (columnOf.emplace(parameter->GUID().D1, static_cast<int64_t>(columns.size())).second)
          columns.push_back(parameter->MeasureFieldName());
      }
  }

  // Declared before the statements and transactions that use it, so it is destroyed after them.
  TStaging staging;
  TSQLiteConnection& stage = staging.Connection();

  // 1. Download into the staging database.
  int64_t lines = 0;
  {
    TSQLiteTransaction transaction(stage);
    // SQLite numbers the rows itself through n, which lets the next step read the lines in the
    // order they arrived.
    TSQLiteStatement insert = stage.Prepare("INSERT INTO lines (line) VALUES (?1)");
    const bool retrieved = RetrieveStatistic(
        aStart, aEnd,
        [&](const std::string& aLine) {
          insert.Bind(1, aLine);
          insert.Execute();
          ++lines;
        },
        [&](int aPercent) { show(rsRemoteSynchronizing, aPercent); });
    // Tested before the result, so a cancelled download is reported as cancelled and not as a
    // failure or an empty period.
    if (aCancel.load()) throw ESyncCancelled();
    if (!retrieved) throw std::runtime_error(LoadResString(rsRemoteSyncError));
    // Besides telling the user, this guarantees a divisor above zero for the percentage below.
    if (lines == 0) throw std::runtime_error(LoadResString(rsRemoteNoData));
    transaction.Commit();
  }

  // 2. Parse the lines into cells of the staging database.
  show(rsRemoteParsing, 0);
  {
    TSQLiteTransaction transaction(stage);
    TSQLiteStatement read = stage.Prepare("SELECT line FROM lines ORDER BY n");
    TSQLiteStatement cell = stage.Prepare("INSERT INTO cells (ts, col, ival, fval) VALUES (?1, ?2, ?3, ?4)");
    int64_t done = 0;
    std::vector<TStatisticCell> cells;
    int shown = 0;
    while (read.Step()) {
      int64_t timestamp = 0;
      // A line that cannot be read adds no cells but still counts as done, so the progress reaches
      // 100.
      if (ParseStatisticRow(read.ColumnText(0), timestamp, cells)) {
        for (const TStatisticCell& c : cells) {
          auto it = columnOf.find(c.Id);
          // The peer may send parameters the mirror does not have; they have no column to go to.
          if (it == columnOf.end()) continue;
          cell.Bind(1, timestamp).Bind(2, it->second);
          // One of the two value columns is filled and the other is null, which lets the last step
          // tell integers from reals.
          if (const auto* i = std::get_if<int64_t>(&c.Value)) {
            cell.Bind(3, *i).BindNull(4);
          } else {
            cell.BindNull(3).Bind(4, std::get<double>(c.Value));
          }
          cell.Execute();
        }
      }
      ++done;
      const int percent = static_cast<int>(done * 100 / lines);
      // Reports when the whole percentage changes: with 200 lines, that is at every second line. A
      // set cancel flag forces the call, which then throws.
      if (percent != shown || aCancel.load()) {
        shown = percent;
        show(rsRemoteParsing, percent);
      }
    }
    transaction.Commit();
  }
  if (aCancel.load()) throw ESyncCancelled();

  // 3. One short transaction adds the rows whose time is not stored yet.
  TSQLiteConnection* target = FDConnection();
  if (target == nullptr) throw std::runtime_error(LoadResString(rsRemoteParseError));
  {
    // Sorting by time brings the cells of one moment together, even from separate lines, so they
    // form one row. The rowid keeps their arrival order.
    TSQLiteStatement read = stage.Prepare("SELECT ts, col, ival, fval FROM cells ORDER BY ts, rowid");
    TSQLiteTransaction transaction(*target);
    TMeasuredData row;
    int64_t rowTime = 0;
    bool open = false;
    auto flush = [&] {
      // On the first call nothing has been collected yet, so nothing is written.
      if (open) WriteToDatabaseDownload(rowTime, row, TDataSource::dsAutomaticStatistic);
      row.clear();
    };
    while (read.Step()) {
      const int64_t timestamp = read.ColumnInt64(0);
      // The open flag is needed because 0 could be a real timestamp and would look like the
      // initial rowTime. Cells at 1000, 1000 and 2000 give one row of two cells, then one of a
      // single cell.
      if (!open || timestamp != rowTime) {
        flush();
        rowTime = timestamp;
        open = true;
      }
      // The name comes from the local mirror and not from the peer's data.
      const std::string& column = columns[static_cast<std::size_t>(read.ColumnInt64(1))];
      if (!read.IsNull(2))
        row.push_back({column, read.ColumnInt64(2)});
      else
        row.push_back({column, read.ColumnDouble(3)});
    }
    // The loop writes a row when the next time begins, so the last row is written here.
    flush();
    transaction.Commit();
  }
  if (Journal != nullptr) Journal->JournalRemoteDeviceStatisticSynchronized(*this, aStart, aEnd, aUser);
}

void TDeviceMRLRemote::OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) {
  // A transport need not have this hook. When present, it runs before the base class starts the
  // poll.
  if (const TRemoteDeviceTransport* t = FindRemoteDeviceTransport(FCommunicationTerminal.get());
      t != nullptr && t->StartPoll != nullptr)
    t->StartPoll(*FCommunicationTerminal);
  TDevice::OnStartPoll(aDeviceCommunicationThread);
}

void TDeviceMRLRemote::OnEndPoll() {
  if (const TRemoteDeviceTransport* t = FindRemoteDeviceTransport(FCommunicationTerminal.get());
      t != nullptr && t->EndPoll != nullptr)
    t->EndPoll(*FCommunicationTerminal);
  TDevice::OnEndPoll();
}

void TDeviceMRLRemote::SaveDevice(TMemIniFile& aMemIniFile) const {
  TDevice::SaveDevice(aMemIniFile);
  aMemIniFile.WriteBool("MRLRemote", "Initialized", FInitialized);
}

void TDeviceMRLRemote::LoadDevice(const TMemIniFile& aMemIniFile) {
  TDevice::LoadDevice(aMemIniFile);
  // Restoring the flag lets a loaded device go on with "values" instead of fetching the full
  // document again.
  FInitialized = aMemIniFile.ReadBool("MRLRemote", "Initialized", FInitialized);
}

void TDeviceMRLRemote::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TDevice::BuildDevice(aDeviceFeatures);
  InitializeDatabase();
}

void TDeviceMRLRemote::Assign(const TDevice& aDevice) {
  TDevice::Assign(aDevice);
  // A device of another kind has no such flag, so the present one stays.
  if (const auto* remote = dynamic_cast<const TDeviceMRLRemote*>(&aDevice)) FInitialized = remote->FInitialized;
}

void RegisterDeviceMRLRemote() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The parameter and terminal classes come first, and the transport precedes the device class
    // because DeviceType lists the registered transports.
    RegisterMeasuredParameters();
    RegisterCommunicationTerminalMRLEthernet();
    TRemoteDeviceTransport ethernet;
    ethernet.TerminalClass = TCommunicationTerminalMRLEthernet::StaticClass();
    ethernet.Poll = &EthernetPoll;
    ethernet.Structure = &EthernetStructure;
    RegisterRemoteDeviceTransport(ethernet);
    RegisterDeviceClass(TDeviceMRLRemote::StaticClass());
  });
}

}  // namespace mrl
