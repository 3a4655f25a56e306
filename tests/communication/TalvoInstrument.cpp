/*
 * Plays a measuring instrument in memory and answers framed requests for it over UDP and TCP
 * sockets. TTalvoInstrument holds five byte areas, an identification, a request log and one fault
 * setting, all under one mutex. Each Answer method parses its own frame layout, logs the request,
 * takes the fault, builds the reply and then spoils it as the fault demands. The two socket
 * simulators each run one thread that passes received frames to AnswerIP and carries out the
 * silence, delay, pieces or drop it returns. A pipe wakes those threads, and destructors join them
 * before closing descriptors.
 */
#include "communication/TalvoInstrument.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Text.h"
#include "support/TestChecksums.h"

namespace mrl::test {

namespace {

// The lowest byte comes first. The top byte is widened to unsigned before its shift, because
// shifting a set high bit in a plain int would reach the sign.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// The position in the list is the command code of the area: F is 1, written with code 0x01 and
// read with 0x81. Any other letter gives -1.
int AreaNumber(char aArea) {
  static const char kAreas[] = "RFIPD";
  for (int i = 0; i < 5; ++i)
    if (kAreas[i] == aArea) return i;
  return -1;
}

void SendAll(int aFd, const uint8_t* aData, std::size_t aSize) {
  std::size_t done = 0;
  while (done < aSize) {
    // A send may take only part of the data, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program.
    const ssize_t n = ::send(aFd, aData + done, aSize - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{aFd, POLLOUT, 0};
      // A full socket gets up to a second to drain before the rest of the reply is given up.
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    return;
  }
}

}  // namespace

// Five areas of 65,536 zero bytes each, so a 16-bit offset cannot fall outside.
TTalvoInstrument::TTalvoInstrument() : FAreas(5, std::vector<uint8_t>(0x10000, 0)) {}

// Takes no lock itself; callers hold FMutex. The remainder keeps the index within the five areas.
std::vector<uint8_t>& TTalvoInstrument::Area(uint8_t aNumber) { return FAreas[aNumber % 5]; }

void TTalvoInstrument::SetMemory(char aArea, uint32_t aOffset, const std::vector<uint8_t>& aBytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto& area = Area(static_cast<uint8_t>(AreaNumber(aArea)));
  // Offsets wrap at the end of the area: two bytes written at 0xFFFF land at 0xFFFF and 0x0000.
  for (std::size_t i = 0; i < aBytes.size(); ++i) area[(aOffset + i) & 0xFFFF] = aBytes[i];
}

// Returns a copy made under the lock, since a simulator thread may be writing meanwhile. aArea has
// to be one of the five known letters.
std::vector<uint8_t> TTalvoInstrument::Memory(char aArea, uint32_t aOffset, std::size_t aCount) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto& area = FAreas[AreaNumber(aArea) % 5];
  std::vector<uint8_t> result(aCount);
  for (std::size_t i = 0; i < aCount; ++i) result[i] = area[(aOffset + i) & 0xFFFF];
  return result;
}

void TTalvoInstrument::SetIdentification(const std::vector<std::string>& aParts) {
  std::lock_guard<std::mutex> lock(FMutex);
  FIdentification.clear();
  for (const std::string& part : aParts) {
    // Lengths in replies count CP1251 bytes, one per character: "ДАРБЕН-3" takes 8 and its closing
    // zero makes 9.
    const std::string bytes = UTF8ToCP1251(part);
    FIdentification.insert(FIdentification.end(), bytes.begin(), bytes.end());
    FIdentification.push_back(0);
  }
}

// All four settings change under one lock, so a request never meets a new fault with an old count
// or delay.
void TTalvoInstrument::SetFault(TFault aFault, int aCount, int aDelayMs, std::size_t aPiece) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFault = aFault;
  FFaultCount = aCount;
  FDelayMs = aDelayMs;
  FPiece = aPiece;
}

void TTalvoInstrument::SetAfterWrite(std::function<void(TTalvoInstrument&, char, uint32_t)> aHook) {
  std::lock_guard<std::mutex> lock(FMutex);
  FAfterWrite = std::move(aHook);
}

std::vector<TTalvoInstrument::TRequest> TTalvoInstrument::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

void TTalvoInstrument::ClearRequests() {
  std::lock_guard<std::mutex> lock(FMutex);
  FRequests.clear();
}

bool TTalvoInstrument::WaitForRequests(std::size_t aCount, std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(FMutex);
  // True as soon as the log holds aCount entries, false if the time runs out first. Entries from
  // before the call count too, so a test clears the log beforehand to wait for new ones.
  return FChanged.wait_for(lock, aTimeout, [&] { return FRequests.size() >= aCount; });
}

// Must be called with FMutex held. It wakes WaitForRequests, which checks the log size again.
void TTalvoInstrument::Log(const TRequest& aRequest) {
  FRequests.push_back(aRequest);
  FChanged.notify_all();
}

TTalvoInstrument::TFault TTalvoInstrument::TakeFault(int& aDelay, std::size_t& aPiece) {
  const TFault fault = FFault;
  aDelay = FDelayMs;
  aPiece = FPiece;
  // A positive count is used up by one per logged request: with 2, the second call still returns
  // the fault and then resets it to None. With 0 or less the fault stays until it is replaced.
  if (FFaultCount > 0 && --FFaultCount == 0) FFault = TFault::None;
  return fault;
}

TTalvoInstrument::TAnswer TTalvoInstrument::AnswerIP(const uint8_t* aFrame, std::size_t aSize) {
  TAnswer answer;
  // The head takes 8 bytes: offset in 0 to 3, count in 4 and 5, command in 6. Anything shorter is
  // ignored without a log entry and without using up a fault.
  if (aSize < 8) {
    answer.Silent = true;
    return answer;
  }
  std::unique_lock<std::mutex> lock(FMutex);
  const uint32_t addr = Get32(aFrame);
  const uint32_t count = aFrame[4] | (aFrame[5] << 8);
  const uint8_t code = aFrame[6];
  bool written = false;
  Log({code, addr, count});
  int delay = 0;
  std::size_t piece = 0;
  const TFault fault = TakeFault(delay, piece);
  TFrameBytes& reply = answer.Bytes;
  if (code == 0x8F) {
    TFrameBytes id = FIdentification;
    if (fault == TFault::LongReply) id.resize(300, 'X');
    // The head of this reply is 8 bytes with the length in bytes 4 and 5, low byte first. The long
    // reply of 300 is 0x012C, sent as 0x2C, 0x01.
    reply = {0, 0, 0, 0, static_cast<uint8_t>(id.size()), static_cast<uint8_t>(id.size() >> 8), 0, 0};
    reply.insert(reply.end(), id.begin(), id.end());
  } else if ((code & 0x80) && (code & 0x7F) < 5) {
    // A read is answered by four status bytes and the data, so 4 bytes asked for make a reply of
    // 8. The identify command 0x8F cannot land here, as 0x0F is not below 5.
    reply = {0, 0, 0, 0};
    const auto& area = Area(code & 0x7F);
    for (uint32_t i = 0; i < count; ++i) reply.push_back(area[(addr + i) & 0xFFFF]);
  } else if (code < 5 && aSize == 8 + count) {
    // The frame must hold exactly the announced data behind its head; otherwise the last branch
    // answers with status 1 and the memory stays as it was.
    auto& area = Area(code);
    for (uint32_t i = 0; i < count; ++i) area[(addr + i) & 0xFFFF] = aFrame[8 + i];
    reply = {0, 0, 0, 0};
    written = true;
  } else {
    reply = {1, 0, 0, 0};
  }
  // Faults touch the finished reply, not the memory: a write whose answer is silenced or dropped
  // has still taken place.
  switch (fault) {
    case TFault::Silent: answer.Silent = true; break;
    case TFault::BadStatus: reply[0] = 1; break;
    case TFault::Short: reply.pop_back(); break;
    case TFault::Late: answer.DelayMs = delay; break;
    case TFault::Pieces: answer.DelayMs = delay; answer.Piece = piece; break;
    case TFault::Surplus: reply.insert(reply.end(), {0xEE, 0xEE, 0xEE}); break;
    case TFault::Drop: answer.Drop = true; break;
    default: break;
  }
  if (written && FAfterWrite) {
    const auto hook = FAfterWrite;
    // The hook is copied and the lock released before the call, because a hook that uses SetMemory
    // would otherwise wait for this same mutex forever. The reply goes out after the hook returns.
    lock.unlock();
    hook(*this, "RFIPD"[code], addr);
  }
  return answer;
}

TTalvoInstrument::TAnswer TTalvoInstrument::AnswerUSB(const TFrameBytes& aReport, bool aCheckSum) {
  TAnswer answer;
  const std::size_t length = aReport.size();
  // Offset in bytes 1 to 4, command in 5, count in 6, data from 7 and the checksum behind it. Byte
  // 0 belongs to no sum.
  if (length < 9) {
    answer.Silent = true;
    return answer;
  }
  std::lock_guard<std::mutex> lock(FMutex);
  const uint32_t addr = Get32(aReport.data() + 1);
  const uint8_t code = aReport[5];
  const uint8_t n = aReport[6];
  Log({code, addr, n});
  int delay = 0;
  std::size_t piece = 0;
  const TFault fault = TakeFault(delay, piece);
  TFrameBytes& reply = answer.Bytes;
  // The reply is as long as the request report, and what is not filled in stays zero.
  reply.assign(length, 0);
  const bool read = (code & 0x80) && (code & 0x7F) < 5;
  // A read announces a count but carries no data, so its checksum stands at byte 7; a write of 4
  // bytes has it at byte 11.
  const std::size_t dataSize = read ? 0 : n;
  // The length is tested first, so a count too large for the report is a bad sum and not a read
  // past its end. aCheckSum concerns the reply alone; the request is checked either way.
  const bool goodSum = 7 + dataSize < length && aReport[7 + dataSize] == BinarySum(aReport.data() + 1, 6 + dataSize);
  reply[1] = goodSum ? 0 : 2;
  if (code == 0x8F) {
    TFrameBytes id = FIdentification;
    // Three bytes in front and one checksum behind leave length - 4 for the text.
    if (id.size() > length - 4) id.resize(length - 4);
    // The long reply only claims a length that cannot fit; the report itself does not grow.
    const std::size_t m = fault == TFault::LongReply ? length : id.size();
    reply[2] = static_cast<uint8_t>(m);
    std::memcpy(reply.data() + 3, id.data(), id.size());
    if (aCheckSum && 3 + m < length) reply[3 + m] = BinarySum(reply.data() + 2, 1 + m);
  } else if (read) {
    const auto& area = Area(code & 0x7F);
    // With checksums the data starts one byte later, and the sum over byte 2 and the n data bytes
    // follows at 3 + n.
    const std::size_t at = aCheckSum ? 3 : 2;
    for (uint32_t i = 0; i < n && at + i < length; ++i) reply[at + i] = area[(addr + i) & 0xFFFF];
    if (aCheckSum && 3 + n < length) reply[3 + n] = BinarySum(reply.data() + 2, 1u + n);
  } else if (code < 5) {
    auto& area = Area(code);
    for (uint32_t i = 0; i < n && 7 + i < length; ++i) area[(addr + i) & 0xFFFF] = aReport[7 + i];
    if (aCheckSum) reply[3] = BinarySum(reply.data() + 1, 2);
  }
  switch (fault) {
    case TFault::Silent: answer.Silent = true; break;
    case TFault::BadStatus: reply[1] = 1; break;
    // One flipped bit spoils the sum of a read or write reply. For an identification byte 3 is the
    // first character, so the text no longer fits its sum. Without checksums the status byte is
    // hit instead.
    case TFault::BadChecksum: reply[aCheckSum ? (read ? 3 + n : 3) : 1] ^= 1; break;
    case TFault::Echo: reply = aReport; break;
    default: break;
  }
  return answer;
}

TTalvoInstrument::TAnswer TTalvoInstrument::AnswerBLE(const uint8_t* aFrame, std::size_t aSize) {
  TAnswer answer;
  // Byte 1 has to give the length of the whole frame. The shortest one has 9 bytes: 8 of head and
  // the checksum.
  if (aSize < 9 || aFrame[0] != 0x21 || aFrame[1] != aSize) {
    answer.Silent = true;
    return answer;
  }
  std::lock_guard<std::mutex> lock(FMutex);
  const uint32_t addr = Get32(aFrame + 2);
  const uint8_t code = aFrame[6];
  const uint8_t n = aFrame[7];
  Log({code, addr, n});
  int delay = 0;
  std::size_t piece = 0;
  const TFault fault = TakeFault(delay, piece);
  TFrameBytes& reply = answer.Bytes;
  const bool read = (code & 0x80) && (code & 0x7F) < 5;
  reply = {0x21, 0, 0};
  if (code == 0x8F) {
    TFrameBytes id = FIdentification;
    if (fault == TFault::LongReply) id.resize(300, 'X');
    reply.insert(reply.end(), id.begin(), id.end());
  } else if (read) {
    const auto& area = Area(code & 0x7F);
    for (uint32_t i = 0; i < n; ++i) reply.push_back(area[(addr + i) & 0xFFFF]);
  } else if (code < 5 && aSize == 9u + n) {
    auto& area = Area(code);
    for (uint32_t i = 0; i < n; ++i) area[(addr + i) & 0xFFFF] = aFrame[8 + i];
  } else {
    reply[1] = 1;
  }
  // The sum runs from byte 2 and leaves out the status in byte 1, so the BadStatus fault below
  // changes the status while the sum still fits.
  reply.push_back(BinarySum(reply.data() + 2, reply.size() - 2));
  switch (fault) {
    case TFault::Silent: answer.Silent = true; break;
    case TFault::BadStatus: reply[1] = 1; break;
    case TFault::BadChecksum: reply.back() ^= 1; break;
    // The byte before the checksum goes and the old sum stays, so the reply is one byte short but
    // still ends in its checksum.
    case TFault::Short: reply.erase(reply.end() - 2); break;
    default: break;
  }
  return answer;
}

// --- UDP

TTalvoUDPSimulator::TTalvoUDPSimulator(TTalvoInstrument& aInstrument, const std::string& aAddress, uint16_t aPort)
    : FInstrument(aInstrument) {
  // Non-blocking, because poll can report a datagram that is then discarded, and recvfrom must not
  // hang the thread where the pipe cannot wake it.
  FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(aPort);
  ::inet_pton(AF_INET, aAddress.c_str(), &a.sin_addr);
  const int one = 1;
  ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  if (::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(FSocket);
    // A failed bind leaves no socket and no thread; the destructor skips negative descriptors.
    FSocket = -1;
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
  // With port 0 the system picks a free one, so the real number is read back.
  FPort = ntohs(a.sin_port);
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The thread starts last, when the socket and the pipe it polls are ready.
  FThread = std::thread([this] { Run(); });
}

TTalvoUDPSimulator::~TTalvoUDPSimulator() {
  // Any byte in the pipe ends Run. Closing comes after the join, since the thread would otherwise
  // poll descriptors that are closed or already reused.
  if (FWake[1] >= 0) (void)!::write(FWake[1], "x", 1);
  if (FThread.joinable()) FThread.join();
  for (int fd : {FSocket, FWake[0], FWake[1]})
    if (fd >= 0) ::close(fd);
}

void TTalvoUDPSimulator::Run() {
  for (;;) {
    // Rebuilt each turn with empty results, so an interrupted poll leaves nothing set and the loop
    // just starts over.
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    uint8_t buffer[2048];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = ::recvfrom(FSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n <= 0) continue;
    const auto answer = FInstrument.AnswerIP(buffer, static_cast<std::size_t>(n));
    // UDP has no connection to drop, so a drop looks the same as silence.
    if (answer.Silent || answer.Drop) continue;
    // The wait holds up this one thread; datagrams that arrive meanwhile queue in the socket.
    if (answer.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.DelayMs));
    ::sendto(FSocket, answer.Bytes.data(), answer.Bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
  }
}

// --- TCP

TTalvoTCPSimulator::TTalvoTCPSimulator(TTalvoInstrument& aInstrument) : FInstrument(aInstrument) {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // No port is set, so the system chooses one, reachable from this machine only.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, 8) != 0) {
    ::close(FListener);
    FListener = -1;
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  FThread = std::thread([this] { Run(); });
}

TTalvoTCPSimulator::~TTalvoTCPSimulator() {
  if (FWake[1] >= 0) (void)!::write(FWake[1], "x", 1);
  if (FThread.joinable()) FThread.join();
  for (int fd : {FListener, FWake[0], FWake[1]})
    if (fd >= 0) ::close(fd);
}

int TTalvoTCPSimulator::Connections() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FAccepted;
}

void TTalvoTCPSimulator::Restart() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Set before the wake-up byte is written; the other way round the thread could clear the flag
    // first and the wait below would run its full five seconds. The listener stays open, so
    // clients can reconnect to the same port.
    FRestart = true;
  }
  (void)!::write(FWake[1], "r", 1);
  // Until the simulator thread has closed them.
  std::unique_lock<std::mutex> lock(FMutex);
  FRestarted.wait_for(lock, std::chrono::seconds(5), [this] { return !FRestart; });
}

void TTalvoTCPSimulator::Run() {
  // Maps each open socket to the bytes received from it but not yet answered.
  std::map<int, TFrameBytes> connections;
  auto closeAll = [&] {
    for (auto& c : connections) ::close(c.first);
    connections.clear();
  };
  for (;;) {
    // Entry 0 is the listener, entry 1 the pipe, and the connections follow from index 2.
    std::vector<pollfd> fds = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    for (auto& c : connections) fds.push_back({c.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char c = 0;
      (void)!::read(FWake[0], &c, 1);
      if (c == 'x') break;
      // The sockets are closed before the flag is cleared, so Restart does not return early to a
      // connection still open. The list built above is stale afterwards, hence a new turn.
      closeAll();
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FRestart = false;
      }
      FRestarted.notify_all();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Creates an empty buffer for the new socket, which is first polled on the next turn.
        connections[fd];
        std::lock_guard<std::mutex> lock(FMutex);
        ++FAccepted;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int fd = fds[i].fd;
      uint8_t chunk[2048];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero means the peer has closed, a negative result an error; either way the half-received
      // request is thrown away.
      if (n <= 0) {
        ::close(fd);
        connections.erase(fd);
        continue;
      }
      TFrameBytes& pending = connections[fd];
      pending.insert(pending.end(), chunk, chunk + n);
      bool dropped = false;
      // TCP keeps no frame borders: one chunk may hold several requests or part of one, so whole
      // frames are taken off the front and a remainder waits for the next chunk.
      while (pending.size() >= 8 && !dropped) {
        const uint32_t count = pending[4] | (pending[5] << 8);
        const uint8_t code = pending[6];
        // A read has a count but no data behind its head, a write has both: reading 128 bytes
        // takes a frame of 8, writing 200 one of 208.
        const std::size_t size = (code < 5 || (code == 0x8F && count > 0)) ? 8 + count : 8;
        if (pending.size() < size) break;
        const auto answer = FInstrument.AnswerIP(pending.data(), size);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        if (answer.Drop) {
          ::close(fd);
          // This destroys the buffer that pending refers to, so the loop is left at once without
          // looking at it again.
          connections.erase(fd);
          dropped = true;
          break;
        }
        // The request is used up and the connection stays open, so the client sees only a missing
        // answer.
        if (answer.Silent) continue;
        if (answer.Piece == 0) {
          if (answer.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.DelayMs));
          SendAll(fd, answer.Bytes.data(), answer.Bytes.size());
        } else {
          // The pause comes between pieces, not before the first. A reply of 44 bytes in pieces of
          // 3 goes out as 14 full pieces and one of 2, with 14 pauses.
          for (std::size_t at = 0; at < answer.Bytes.size(); at += answer.Piece) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.DelayMs));
            SendAll(fd, answer.Bytes.data() + at, std::min(answer.Piece, answer.Bytes.size() - at));
          }
        }
      }
    }
  }
  closeAll();
}

}  // namespace mrl::test
