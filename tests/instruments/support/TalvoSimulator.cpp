/*
 * Plays an instrument on a serial line: a thread reads ASCII requests from the master side of a
 * pseudo-terminal and answers them from the fake instrument. Run cuts the incoming bytes into
 * frames at carriage returns, HandleFrame checks each one and carries it out, and Send writes the
 * reply. The destructor stops and joins the thread before closing the descriptors it uses.
 * TTempFolders, separately, gives a test its own configuration and lock folders and an empty
 * device list.
 */
#include "instruments/support/TalvoSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/PortLock.h"
#include "communication/TalvoProtocol.h"
#include "core/Config.h"
#include "core/Device.h"
#include "platform/Text.h"

namespace mrl::itest {

namespace {

// aOk is only ever cleared, so a caller can parse several fields and test it once. Lowercase
// digits are rejected; "0040" gives 64.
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

std::string HexBytes(const std::vector<uint8_t>& aData) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : aData) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace

TTalvoSimulator::TTalvoSimulator(std::shared_ptr<TFakeTalvoInstrument> aInstrument, uint16_t aAddress)
    : FInstrument(std::move(aInstrument)), FAddress(aAddress) {
  FInstrument->SetMode(TFakeTalvoInstrument::TMode::COM);
  char name[128];
  if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0) {
    FMaster = FSlave = -1;
    return;
  }
  FPortName = name;
  termios tio{};
  if (::tcgetattr(FSlave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(FSlave, TCSANOW, &tio);
  }
  ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  // Without the pipe, poll ignores the negative descriptor, and an idle thread sees FStop only
  // when its one-second wait ends.
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) FWake[0] = FWake[1] = -1;
  FThread = std::thread([this] { Run(); });
}

TTalvoSimulator::~TTalvoSimulator() {
  FStop = true;
  if (FWake[1] >= 0) {
    const char c = 1;
    (void)!::write(FWake[1], &c, 1);
  }
  if (FThread.joinable()) FThread.join();
  for (int fd : {FMaster, FSlave, FWake[0], FWake[1]})
    if (fd >= 0) ::close(fd);
}

// The master is non-blocking, so a full buffer is waited on for up to a second at a time; if it
// stays full, the rest of the reply is dropped.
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
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    return;
  }
}

// A frame "$0001RF004010" plus two checksum characters asks address 1 for 16 bytes of F from
// 0x0040; the reply text is "!0001RF" and 32 hex digits. Bad sums and other addresses get no
// answer, while an unknown command gets "?".
void TTalvoSimulator::HandleFrame(const std::string& aFrame) {
  if (aFrame.size() < 3 || aFrame[0] != '$') return;
  const std::string request = aFrame.substr(0, aFrame.size() - 2);
  if (aFrame.substr(aFrame.size() - 2) != TalvoChecksum(request)) return;
  ++FRequests;
  bool ok = true;
  const int address = Hex(request, 1, 4, ok);
  if (!ok || address != FAddress) return;
  // The address has parsed, so request holds at least five characters and both substr calls start
  // in range.
  const std::string head = request.substr(1, 6);
  const std::string command = request.substr(5);
  std::string reply;
  if (command == "IR") {
    std::string id;
    reply = FInstrument->IDRead(id) ? "!" + head + UTF8ToCP1251(id) : std::string();
  } else if (command.size() >= 8 && (command[0] == 'R' || command[0] == 'W')) {
    const char area = command[1];
    const uint32_t addr = static_cast<uint32_t>(Hex(command, 2, 4, ok));
    const uint32_t count = static_cast<uint32_t>(Hex(command, 6, 2, ok));
    if (!ok || count == 0) {
      reply = "?" + head;
    } else if (command[0] == 'R') {
      std::vector<uint8_t> bytes(count);
      if (command.size() == 8 && FInstrument->Read(area, addr, bytes.data(), count))
        reply = "!" + head + HexBytes(bytes);
    } else if (command.size() == 8 + 2u * count) {
      // Two digits a byte follow the 8-character head: a 2-byte write is 12 characters long.
      std::vector<uint8_t> bytes(count);
      for (uint32_t i = 0; i < count && ok; ++i) bytes[i] = static_cast<uint8_t>(Hex(command, 8 + 2 * i, 2, ok));
      if (ok && FInstrument->Write(area, addr, bytes.data(), count)) reply = "!" + head;
    } else {
      reply = "?" + head;
    }
  } else {
    reply = "?" + head;
  }
  // A failed exchange of the instrument keeps silent, as a broken line does.
  if (!reply.empty()) Send(TalvoFrame(reply));
}

void TTalvoSimulator::Run() {
  std::string pending;
  char buffer[1024];
  while (!FStop) {
    pollfd fds[2] = {{FMaster, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, 1000);
    if (FStop) return;
    if (r < 0 && errno != EINTR) return;
    if (r <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
      // Starts from the last '$' before the return, so noise or an abandoned request ahead of it
      // is dropped; bytes after the return stay in pending for the next pass.
      const std::size_t start = pending.rfind('$', cr);
      if (start != std::string::npos) HandleFrame(pending.substr(start, cr - start));
      pending.erase(0, cr + 1);
    }
    if (pending.size() > 4096) pending.clear();
  }
}

TTempFolders::TTempFolders() {
  std::string config = (std::filesystem::temp_directory_path() / "mrl-iconfig-XXXXXX").string();
  if (::mkdtemp(config.data()) != nullptr) FConfig = config;
  std::string locks = (std::filesystem::temp_directory_path() / "mrl-ilocks-XXXXXX").string();
  if (::mkdtemp(locks.data()) != nullptr) FLocks = locks;
  SetConfigDirectoryOverride(FConfig);
  SetExchangeLockDirectoryOverride(FLocks);
  Devices().Clear();
}

TTempFolders::~TTempFolders() {
  // Devices go while their folders are still in force, before the overrides are lifted.
  Devices().Clear();
  SetConfigDirectoryOverride("");
  SetExchangeLockDirectoryOverride("");
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!FConfig.empty()) std::filesystem::remove_all(FConfig, ec);
  if (!FLocks.empty()) std::filesystem::remove_all(FLocks, ec);
}

}  // namespace mrl::itest
