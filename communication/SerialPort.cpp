/*
 * Drives a terminal line as a raw, non-blocking byte stream with time limits. Open turns a port
 * name into a path under /dev, claims the line, applies the settings and leaves the descriptor in
 * fd_, which the other calls share; while fd_ is negative they fail or do nothing. Write and Read
 * try the system call first and poll for the rest of their deadline only when it moves no bytes.
 */
#include "communication/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mrl {

namespace {

// B0 stands for a rate missing from this table. ApplySettings has to test for it, because B0 as an
// output speed hangs up the line.
speed_t SpeedConstant(int aSpeed) {
  switch (aSpeed) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return B0;
  }
}

// Never negative, since poll takes a negative timeout as "wait forever". A remainder under 1 ms is
// cut to 0 and counts as expired.
int RemainingMs(std::chrono::steady_clock::time_point aDeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      aDeadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string SerialPortPath(const std::string& aPortName) {
  if (aPortName.empty()) return {};
  // Open passes the path as a C string, which would end at an embedded NUL and name another file
  // than the one checked here.
  if (aPortName.find('\0') != std::string::npos) return {};
  std::string path = aPortName[0] == '/' ? aPortName : "/dev/" + aPortName;
  if (path.compare(0, 5, "/dev/") != 0 || path.size() == 5) return {};
  // No way back out of /dev.
  size_t start = 5;
  // Compares whole components: "/dev/a/../b" yields "a", then ".." and is refused, while "a..b"
  // passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return {};
    start = end + 1;
  }
  return path;
}

TSerialPort::~TSerialPort() { Close(); }

void TSerialPort::ApplySettings(::termios& tio, const TSettings& aSettings) {
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // CSIZE is a field of several bits and cfmakeraw leaves CS8 in it, so it has to be cleared
  // before a smaller size is or-ed in.
  tio.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
  switch (aSettings.DataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  if (aSettings.Parity == TParity::Odd) tio.c_cflag |= PARENB | PARODD;
  if (aSettings.Parity == TParity::Even) tio.c_cflag |= PARENB;
  if (aSettings.StopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // Lets read return at once, possibly with 0 bytes; the waiting is left to poll in Read.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = SpeedConstant(aSettings.Speed);
  if (speed != B0) {
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
  }
}

bool TSerialPort::Open(const std::string& aPortName, const TSettings& aSettings) {
  // The old port goes first, so a failed Open leaves the object closed rather than on the previous
  // line.
  Close();
  const std::string path = SerialPortPath(aPortName);
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!::isatty(fd)) {
    ::close(fd);
    return false;
  }
  // Exclusive like a Windows port: a second open of the line fails.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;

  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ApplySettings(tio, aSettings);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  // DTR and RTS off; a pseudo-terminal refuses these, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

bool TSerialPort::Close() {
  if (fd_ < 0) return false;
  (void)::ioctl(fd_, TIOCNXCL);
  const bool ok = ::close(fd_) == 0;
  // Reset even when close failed: Linux has released the number by then, and a second close could
  // hit an unrelated file.
  fd_ = -1;
  return ok;
}

void TSerialPort::Purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

// One deadline covers the whole buffer, looked at only when write takes nothing. True means the
// kernel accepted every byte, not that the line has sent them; false may come after part of the
// data went out.
bool TSerialPort::Write(const uint8_t* aData, size_t aSize, int aTimeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  size_t done = 0;
  while (done < aSize) {
    ssize_t n = ::write(fd_, aData + done, aSize - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLOUT, 0};
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

// Returns after the first bytes that arrive, at most 512 per call, so a caller wanting a longer
// message must loop. A closed port, a timeout and an error all give 0.
size_t TSerialPort::Read(std::vector<uint8_t>& aBuffer, size_t aMax, int aTimeoutMs) {
  if (fd_ < 0 || aMax == 0) return 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs > 0 ? aTimeoutMs : 0);
  for (;;) {
    uint8_t chunk[512];
    const size_t want = aMax < sizeof chunk ? aMax : sizeof chunk;
    ssize_t n = ::read(fd_, chunk, want);
    if (n > 0) {
      aBuffer.insert(aBuffer.end(), chunk, chunk + n);
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    int left = RemainingMs(deadline);
    if (left == 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    if ((p.revents & POLLIN) == 0) return 0;  // hang-up or error with nothing to read
  }
}

}  // namespace mrl
