/*
 * Plays serial instruments on the master end of a pseudo-terminal pair. A worker thread in Run
 * cuts the incoming bytes into frames ending in CR and passes them to HandleFrame, which checks
 * the checksum, records the request, gets a reply text from Answer and sends it in the form the
 * current fault asks for. Tests fill the instruments, faults and hook from their own threads, and
 * FMutex guards that shared state; sleeping, sending and the hook happen outside the lock. The two
 * folder classes at the end point the configuration and lock directories at temporary folders
 * while an object of theirs lives.
 */
#include "support/TalvoSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/PortLock.h"
#include "communication/CommunicationClasses.h"
#include "core/Config.h"
#include "core/Device.h"
#include "communication/TalvoProtocol.h"
#include "communication/TalvoTerminal.h"
#include "platform/Text.h"
#include "support/TestChecksums.h"

namespace mrl::test {

namespace {

// Reads exactly aDigits upper-case hex digits; a lower-case letter or a text that ends early is an
// error. aOk is cleared on error and never set, so the caller starts it at true and may check it
// once after several calls. "00FF" gives 15 * 16 + 15 = 255.
int Hex(const std::string& aText, std::size_t aPos, std::size_t aDigits, bool& aOk) {
  int value = 0;
  for (std::size_t i = 0; i < aDigits; ++i) {
    if (aPos + i >= aText.size()) {
      aOk = false;
      return 0;
    }
    const char c = aText[aPos + i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      aOk = false;
      return 0;
    }
    value = value * 16 + d;
  }
  return value;
}

std::string HexBytes(const uint8_t* aData, std::size_t aCount) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < aCount; ++i) {
    text += digits[aData[i] >> 4];
    text += digits[aData[i] & 15];
  }
  return text;
}

}  // namespace

TTalvoSimulator::TTalvoSimulator() {
  char name[128];
  // On failure no thread starts and both ends stay -1, which Ready reports and the destructor
  // skips.
  if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0) {
    FMaster = FSlave = -1;
    return;
  }
  FPortName = name;
  termios tio{};
  // Raw mode keeps the terminal layer from echoing replies back as requests and from turning the
  // closing CR into a newline.
  if (::tcgetattr(FSlave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(FSlave, TCSANOW, &tio);
  }
  ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  // Without the pipe the thread still stops: poll ignores a negative descriptor, and Run looks at
  // FStop after its one-second timeout.
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    FWake[0] = FWake[1] = -1;
  }
  FThread = std::thread([this] { Run(); });
}

TTalvoSimulator::~TTalvoSimulator() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  if (FWake[1] >= 0) {
    const char c = 1;
    (void)!::write(FWake[1], &c, 1);
  }
  // The thread uses the descriptors until it ends, so they are closed after the join.
  if (FThread.joinable()) FThread.join();
  for (int fd : {FMaster, FSlave, FWake[0], FWake[1]})
    if (fd >= 0) ::close(fd);
}

void TTalvoSimulator::AddInstrument(uint16_t aAddress, const std::string& aIdentification) {
  std::lock_guard<std::mutex> lock(FMutex);
  FInstruments[aAddress].Identification = UTF8ToCP1251(aIdentification);
}

void TTalvoSimulator::AddInstrument(uint16_t aAddress, std::shared_ptr<ICommunicationTerminalTalvo> aModel) {
  std::lock_guard<std::mutex> lock(FMutex);
  FInstruments[aAddress].Model = std::move(aModel);
}

// Makes the 64 KB image of an area at its first use, filled with zeros. The caller holds FMutex.
std::vector<uint8_t>& TTalvoSimulator::Area(TInstrument& aInstrument, char aArea) {
  auto& area = aInstrument.Areas[aArea];
  if (area.empty()) area.assign(0x10000, 0);
  return area;
}

void TTalvoSimulator::SetMemory(uint16_t aAddress, char aArea, uint32_t aOffset, const std::vector<uint8_t>& aBytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto& area = Area(FInstruments[aAddress], aArea);
  // Offsets wrap at 64 KB: the byte after 0xFFFF lands at 0.
  for (std::size_t i = 0; i < aBytes.size(); ++i) area[(aOffset + i) & 0xFFFF] = aBytes[i];
}

std::vector<uint8_t> TTalvoSimulator::Memory(uint16_t aAddress, char aArea, uint32_t aOffset,
                                             std::size_t aCount) const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<uint8_t> result(aCount, 0);
  auto it = FInstruments.find(aAddress);
  if (it == FInstruments.end()) return result;
  auto area = it->second.Areas.find(aArea);
  if (area == it->second.Areas.end()) return result;
  for (std::size_t i = 0; i < aCount; ++i) result[i] = area->second[(aOffset + i) & 0xFFFF];
  return result;
}

void TTalvoSimulator::SetSpeed(uint16_t aAddress, uint32_t aSpeed) {
  std::lock_guard<std::mutex> lock(FMutex);
  FInstruments[aAddress].Speed = aSpeed;
}

// Reads the speed the port's user has set on the slave end, which shares its settings with FSlave.
// A speed outside the table gives 0, and an instrument with a set speed then stays silent.
uint32_t TTalvoSimulator::LineSpeed() const {
  termios tio{};
  if (::tcgetattr(FSlave, &tio) != 0) return 0;
  static const std::pair<speed_t, uint32_t> kSpeeds[] = {
      {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
  const speed_t speed = ::cfgetospeed(&tio);
  for (const auto& [code, baud] : kSpeeds)
    if (code == speed) return baud;
  return 0;
}

void TTalvoSimulator::SetFault(TFault aFault, int aCount, int aDelayMs) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFault = aFault;
  FFaultCount = aCount;
  FDelayMs = aDelayMs;
}

void TTalvoSimulator::SetPieceSize(std::size_t aSize) {
  std::lock_guard<std::mutex> lock(FMutex);
  // A size of 0 would keep the loop for TFault::Pieces from ever moving on.
  FPieceSize = aSize > 0 ? aSize : 1;
}

std::vector<std::string> TTalvoSimulator::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

std::size_t TTalvoSimulator::RequestCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests.size();
}

void TTalvoSimulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(FMutex);
  FRequests.clear();
}

// Counts what FRequests holds since the last ClearRequests. A request is recorded before its reply
// goes out, so true does not mean that the reply has been sent.
bool TTalvoSimulator::WaitForRequests(std::size_t aCount, std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(FMutex);
  return FChanged.wait_for(lock, aTimeout, [&] { return FRequests.size() >= aCount; });
}

void TTalvoSimulator::SetRequestHook(std::function<void(const std::string&)> aHook) {
  std::lock_guard<std::mutex> lock(FMutex);
  FHook = std::move(aHook);
}

void TTalvoSimulator::Send(const std::string& aBytes) {
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::write(FMaster, aBytes.data() + done, aBytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{FMaster, POLLOUT, 0};
      // The master end does not block, so a full buffer is waited out for up to a second; after
      // that the rest of the bytes is dropped.
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    return;
  }
}

// The reply text (without checksum and CR) of a well-formed request; aReply
// false when the instrument keeps silent.
std::string TTalvoSimulator::Answer(const std::string& aRequest, uint32_t aLineSpeed, bool& aReply) {
  // The caller holds FMutex. For "$0001IR" the address is 1, the head "0001IR" and the command
  // "IR".
  aReply = false;
  bool ok = true;
  const uint16_t address = static_cast<uint16_t>(Hex(aRequest, 1, 4, ok));
  if (!ok) return {};
  auto it = FInstruments.find(address);
  // An instrument registered at 0xFFFF itself goes first. The map is sorted by address, so the
  // search finds the lowest match.
  if (it == FInstruments.end() && address == 0xFFFF)
    it = std::find_if(FInstruments.begin(), FInstruments.end(),
                      [&](const auto& aEntry) { return aEntry.second.Speed != 0 && aEntry.second.Speed == aLineSpeed; });
  if (it == FInstruments.end()) return {};
  if (it->second.Speed != 0 && it->second.Speed != aLineSpeed) return {};
  TInstrument& instrument = it->second;
  aReply = true;
  const std::string head = aRequest.substr(1, 6);  // address and command letters
  const std::string command = aRequest.substr(5);
  if (instrument.Model) return ModelAnswer(*instrument.Model, head, command, aReply);
  if (command == "IR") return "!" + head + instrument.Identification;
  // "RF001004" reads 4 bytes from 0x0010 of area F; a write has the same eight characters and then
  // two digits for each byte.
  if (command.size() >= 8 && (command[0] == 'R' || command[0] == 'W')) {
    const char area = command[1];
    const int addr = Hex(command, 2, 4, ok);
    const int count = Hex(command, 6, 2, ok);
    if (!ok || count == 0) return "?" + head;
    auto& memory = Area(instrument, area);
    if (command[0] == 'R') {
      if (command.size() != 8) return "?" + head;
      std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) bytes[i] = memory[(addr + i) & 0xFFFF];
      return "!" + head + HexBytes(bytes.data(), bytes.size());
    }
    if (command.size() != 8 + 2u * static_cast<std::size_t>(count)) return "?" + head;
    for (int i = 0; i < count; ++i) {
      const int value = Hex(command, 8 + 2 * i, 2, ok);
      if (!ok) return "?" + head;
      memory[(addr + i) & 0xFFFF] = static_cast<uint8_t>(value);
    }
    return "!" + head;
  }
  return "?" + head;
}

// Runs under FMutex, so a model must not call the simulator's locking methods from here: the mutex
// is not recursive. An empty reply means silence, which is how a failed model call comes out.
std::string TTalvoSimulator::ModelAnswer(ICommunicationTerminalTalvo& aModel, const std::string& aHead,
                                         const std::string& aCommand, bool& aReply) {
  std::string reply;
  bool ok = true;
  if (aCommand == "IR") {
    std::string id;
    if (aModel.IDRead(id)) reply = "!" + aHead + UTF8ToCP1251(id);
  } else if (aCommand.size() >= 8 && (aCommand[0] == 'R' || aCommand[0] == 'W')) {
    const char area = aCommand[1];
    const uint32_t addr = static_cast<uint32_t>(Hex(aCommand, 2, 4, ok));
    const uint32_t count = static_cast<uint32_t>(Hex(aCommand, 6, 2, ok));
    if (!ok || count == 0) {
      reply = "?" + aHead;
    } else if (aCommand[0] == 'R') {
      std::vector<uint8_t> bytes(count);
      if (aCommand.size() == 8 && aModel.Read(area, addr, bytes.data(), count))
        reply = "!" + aHead + HexBytes(bytes.data(), bytes.size());
    } else if (aCommand.size() == 8 + 2u * count) {
      std::vector<uint8_t> bytes(count);
      for (uint32_t i = 0; i < count && ok; ++i) bytes[i] = static_cast<uint8_t>(Hex(aCommand, 8 + 2 * i, 2, ok));
      if (ok && aModel.Write(area, addr, bytes.data(), count)) reply = "!" + aHead;
    } else {
      reply = "?" + aHead;
    }
  } else {
    reply = "?" + aHead;
  }
  aReply = !reply.empty();
  return reply;
}

void TTalvoSimulator::HandleFrame(const std::string& aFrame) {
  // aFrame: "$...cs" without the CR.
  if (aFrame.size() < 3 || aFrame[0] != '$') return;
  const std::string request = aFrame.substr(0, aFrame.size() - 2);
  // A frame with a wrong checksum is dropped before it is recorded, so it does not count as a
  // request.
  if (aFrame.substr(aFrame.size() - 2) != SerialSum(request)) return;

  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.push_back(request);
    // The copy lets the hook run without the lock, so it may call the simulator's own methods.
    hook = FHook;
  }
  FChanged.notify_all();
  if (hook) hook(request);

  bool reply = false;
  std::string text;
  TFault fault;
  int delay;
  std::size_t piece;
  const uint32_t lineSpeed = LineSpeed();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    text = Answer(request, lineSpeed, reply);
    if (!reply) return;
    fault = FFault;
    delay = FDelayMs;
    piece = FPieceSize;
    // The count goes down just for requests that get this far, with a reply to spoil: a count of 2
    // spoils two replies, then the fault is cleared. Zero or less is not counted down.
    if (FFaultCount > 0 && --FFaultCount == 0) FFault = TFault::None;
  }
  std::string frame = SerialFrame(text);
  switch (fault) {
    case TFault::None:
      Send(frame);
      break;
    case TFault::Silent:
      break;
    case TFault::BadChecksum: {
      std::string sum = SerialSum(text);
      // Changes the last digit whatever it was: "3A" becomes "30" and "30" becomes "31".
      sum[1] = sum[1] == '0' ? '1' : '0';
      Send(text + sum + "\r");
      break;
    }
    case TFault::Refuse:
      Send(SerialFrame("?" + text.substr(1)));
      break;
    case TFault::Late:
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      Send(frame);
      break;
    case TFault::Split:
      Send(frame.substr(0, frame.size() / 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      Send(frame.substr(frame.size() / 2));
      break;
    case TFault::Garbage:
      Send("\x01#%*~ " + frame + "\x7F*#");
      break;
    case TFault::OpenLine:
      Send(std::string(16, '\xFF'));
      break;
    case TFault::Pieces:
      // A frame of 20 bytes in pieces of 8 goes out as 8, 8 and 4, with two pauses.
      for (std::size_t at = 0; at < frame.size(); at += piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        Send(frame.substr(at, piece));
      }
      break;
  }
}

void TTalvoSimulator::Run() {
  std::string pending;
  char buffer[1024];
  for (;;) {
    pollfd fds[2] = {{FMaster, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, 1000);
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FStop) return;
    }
    if (r < 0 && errno != EINTR) return;
    if (r <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
      // The last '$' before the CR starts the frame, so noise or a request broken off before it is
      // skipped.
      const std::size_t start = pending.rfind('$', cr);
      if (start != std::string::npos) HandleFrame(pending.substr(start, cr - start));
      pending.erase(0, cr + 1);
    }
    // Keeps bytes that never bring a CR from piling up.
    if (pending.size() > 4096) pending.clear();
  }
}

TTempConfigFolder::TTempConfigFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl-config-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  SetConfigDirectoryOverride(FPath);
  Devices().Clear();
}

TTempConfigFolder::~TTempConfigFolder() {
  // The devices go while the override is still in force, and the folder is deleted last. The error
  // code keeps a failed deletion from throwing out of the destructor.
  Devices().Clear();
  SetConfigDirectoryOverride("");
  std::error_code ec;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
}

void RegisterTalvoTestKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCommunicationClasses();
  });
}

TTempLockFolder::TTempLockFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl-locks-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  SetExchangeLockDirectoryOverride(FPath);
}

TTempLockFolder::~TTempLockFolder() {
  SetExchangeLockDirectoryOverride("");
  std::error_code ec;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
}

}  // namespace mrl::test
