/*
 * Turns a configured port name and line settings into an open raw terminal descriptor, and closes,
 * flushes and wraps it for callers that count in milliseconds. Opening checks the name and the
 * rate before it touches the device, then claims the line, sets it and reads the rate back. The
 * descriptor is shared state: -1 means closed, and a failed open leaves it so with an error text
 * set.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mrl {

namespace {

// B0 doubles as the mark for an unknown rate, so only exact matches pass: 9600 gives B9600, while
// 9601 and 0 both give B0.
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

}  // namespace

std::string SerialPortPath(const std::string& aPortName) {
  if (aPortName.empty()) return {};
  // The system call stops at a NUL, so the path opened would differ from the one checked here.
  if (aPortName.find('\0') != std::string::npos) return {};
  std::string path = aPortName[0] == '/' ? aPortName : "/dev/" + aPortName;
  if (path.compare(0, 5, "/dev/") != 0 || path.size() == 5) return {};
  // No way back out of /dev.
  size_t start = 5;
  // Checks whole components: "/dev/a/../b" is refused at its second part, while a name such as
  // "a..b" passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return {};
    start = end + 1;
  }
  return path;
}

bool SerialSpeedKnown(int aSpeed) { return SpeedConstant(aSpeed) != B0; }

TSerialPort::~TSerialPort() { Close(); }

void TSerialPort::ApplySettings(::termios& tio, const TSettings& aSettings) {
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // The size bits must be cleared first: cfmakeraw has set CS8, and CS7 merged into it would still
  // read as CS8.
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
  // With both at zero a read returns at once with whatever has arrived, so the terminal adds no
  // wait of its own.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = SpeedConstant(aSettings.Speed);
  if (speed != B0) {
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
  }
}

bool TSerialPort::Open(const std::string& aPortName, const TSettings& aSettings) {
  // Open() without arguments passes name_ itself. Name and settings are stored before any check,
  // so that call can retry after a failure.
  if (&aPortName != &name_) name_ = aPortName;
  settings_ = aSettings;
  Close();
  ClearTimedOut();
  const std::string path = SerialPortPath(aPortName);
  if (path.empty()) {
    SetError("no such serial port: \"" + aPortName + "\"");
    return false;
  }
  // A rate the line cannot be set to would leave it at its old speed and
  // every reply garbled: refuse the open instead, naming the rate.
  if (!SerialSpeedKnown(aSettings.Speed)) {
    SetError("unsupported baud rate " + std::to_string(aSettings.Speed) + " for " + path);
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier, as CLOCAL is not set yet; O_NOCTTY keeps
  // the line from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetError(path + ": " + std::strerror(errno));
    return false;
  }
  // A path inside /dev can still be something else: /dev/null opens but stops here.
  if (!::isatty(fd)) {
    ::close(fd);
    SetError(path + " is not a serial port");
    return false;
  }
  // Exclusive like a Windows port: a second open of the line fails.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    SetError(path + " is in use");
    return false;
  }
  // From here on Close() owns the descriptor; the failures above close it themselves.
  fd_ = fd;
  terminal_ = true;

  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ApplySettings(tio, aSettings);
    ::tcsetattr(fd, TCSANOW, &tio);
    // The rate must have taken: read it back.
    termios check{};
    if (::tcgetattr(fd, &check) == 0 && ::cfgetospeed(&check) != SpeedConstant(aSettings.Speed)) {
      SetError("the line " + path + " refused baud rate " + std::to_string(aSettings.Speed));
      Close();
      return false;
    }
  }
  // DTR and RTS off; a pseudo-terminal refuses these, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

bool TSerialPort::CloseChecked() {
  if (fd_ < 0) return false;
  (void)::ioctl(fd_, TIOCNXCL);
  const bool ok = ::close(fd_) == 0;
  // Reset even when close reports an error, since Linux has released the number by then and a
  // second close could hit another file.
  fd_ = -1;
  return ok;
}

void TSerialPort::Purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

bool TSerialPort::Write(const uint8_t* aData, size_t aSize, int aTimeoutMs) {
  return Write(aData, aSize, TDeadline::InMs(aTimeoutMs)) == TLinkStatus::Ok;
}

size_t TSerialPort::Read(std::vector<uint8_t>& aBuffer, size_t aMax, int aTimeoutMs) {
  // The buffer may already hold bytes: growing from 3 to 8 returns 5.
  const size_t before = aBuffer.size();
  if (Read(aBuffer, aMax, TDeadline::InMs(aTimeoutMs)) != TLinkStatus::Ok) return 0;
  return aBuffer.size() - before;
}

}  // namespace mrl
