// The serial port opens ptys raw and exclusive with the asked line settings, keeps port names inside /dev, and moves bytes both ways.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "platform/SerialPort.h"

namespace mrl {
namespace {

using TBytes = std::vector<uint8_t>;

// A pseudo-terminal pair stands in for a real line: the port under test opens the slave by Path
// while the test plays the device on Master. Keeping Slave open holds the line up while ports open
// and close, and both ends close with the object. If openpty fails, Path stays empty and the test
// stops at its first assertion.
struct TPty {
  int Master = -1, Slave = -1;
  std::string Path;
  TPty() {
    char name[128];
    if (::openpty(&Master, &Slave, name, nullptr, nullptr) == 0) Path = name;
  }
  ~TPty() {
    if (Master >= 0) ::close(Master);
    if (Slave >= 0) ::close(Slave);
  }
};

TEST(SerialPort, PortNamesStayInsideDev) {
  EXPECT_EQ(SerialPortPath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialPortPath("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(SerialPortPath(""), "");
  EXPECT_EQ(SerialPortPath("/etc/passwd"), "");
  // Starting with /dev/ is not enough: a .. component would climb back out, so the path is refused
  // and comes back empty.
  EXPECT_EQ(SerialPortPath("/dev/../etc/passwd"), "");
  EXPECT_EQ(SerialPortPath("../etc/passwd"), "");
  EXPECT_EQ(SerialPortPath("/dev/"), "");
}

TEST(SerialPort, OpensRawExclusiveWithTheLineSettings) {
  TPty pty;
  ASSERT_FALSE(pty.Path.empty());
  TSerialPort port;
  TSerialPort::TSettings s;
  s.Speed = 9600;
  s.DataBits = 7;
  s.Parity = TSerialPort::TParity::Even;
  s.StopBits = 2;
  // A pty refuses the DTR/RTS ioctls; the open succeeds all the same.
  ASSERT_TRUE(port.Open(pty.Path, s));
  // A pty keeps 8 data bits without parity whatever it is told; stop bits
  // and speed stick.
  termios tio{};
  ASSERT_EQ(::tcgetattr(port.Handle(), &tio), 0);
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
  int exclusive = 0;
  // TIOCGEXCL reads back the terminal's exclusive flag, which makes later opens by unprivileged
  // processes fail with EBUSY.
  ASSERT_EQ(::ioctl(port.Handle(), TIOCGEXCL, &exclusive), 0);
  EXPECT_TRUE(exclusive);

  s.DataBits = 8;
  s.Parity = TSerialPort::TParity::Odd;
  s.StopBits = 1;
  ASSERT_TRUE(port.Open(pty.Path, s));  // reopening closes the first handle
  ASSERT_EQ(::tcgetattr(port.Handle(), &tio), 0);
  // The first settings asked for two stop bits; asking for one has to clear CSTOPB, not just leave
  // it alone.
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  EXPECT_TRUE(port.CloseChecked());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.CloseChecked());
}

TEST(SerialPort, ARateTheLineCannotTakeFailsTheOpenNamingIt) {
  TPty pty;
  ASSERT_FALSE(pty.Path.empty());
  // The line starts at 9600; a device file asking 12345 must not leave it there.
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.Slave, &tio), 0);
  ::cfsetospeed(&tio, B9600);
  ::cfsetispeed(&tio, B9600);
  ASSERT_EQ(::tcsetattr(pty.Slave, TCSANOW, &tio), 0);
  // 12345 has no termios constant, 0 would be B0, which means hang up, and a negative number is no
  // rate.
  for (int speed : {12345, 0, -115200}) {
    TSerialPort port;
    TSerialPort::TSettings s;
    s.Speed = speed;
    EXPECT_FALSE(port.Open(pty.Path, s)) << speed;
    EXPECT_FALSE(port.IsOpen());
    // The text must still be there after the failed open and hold the number as given, such as
    // -115200 with its sign.
    EXPECT_NE(port.ErrorText().find(std::to_string(speed)), std::string::npos) << port.ErrorText();
  }
}

// ApplySettings works on a plain termios structure with no device, so data bits and parity, which
// a pty does not keep, can be checked here.
TEST(SerialPort, LineSettingsInTermios) {
  struct Case {
    int DataBits;
    TSerialPort::TParity Parity;
    int StopBits;
    tcflag_t Size;
    bool ParityOn, Odd, TwoStops;
  };
  const Case cases[] = {
      {8, TSerialPort::TParity::None, 1, CS8, false, false, false},
      {7, TSerialPort::TParity::Even, 2, CS7, true, false, true},
      {8, TSerialPort::TParity::Odd, 1, CS8, true, true, false},
      {7, TSerialPort::TParity::Odd, 2, CS7, true, true, true},
  };
  for (const auto& c : cases) {
    termios tio{};
    // Parity, two stop bits and flow control start switched on, so code that only sets bits would
    // fail: the first row needs PARENB, PARODD and CSTOPB cleared.
    tio.c_cflag = CRTSCTS | CS5 | PARENB | PARODD | CSTOPB;  // whatever the port had
    tio.c_lflag = ICANON | ECHO;
    tio.c_iflag = IXON | ICRNL;
    TSerialPort::TSettings s;
    s.Speed = 19200;
    s.DataBits = c.DataBits;
    s.Parity = c.Parity;
    s.StopBits = c.StopBits;
    TSerialPort::ApplySettings(tio, s);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.Size);
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.ParityOn);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.Odd);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.TwoStops);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(tio.c_iflag & (IXON | ICRNL));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B19200));
  }
}

TEST(SerialPort, RefusesWhatIsNoSerialLine) {
  TSerialPort port;
  EXPECT_FALSE(port.Open("null", {}));  // /dev/null is no terminal
  EXPECT_FALSE(port.Open("no-such-port-here", {}));
  EXPECT_FALSE(port.Open("", {}));
  EXPECT_FALSE(port.IsOpen());
  TBytes buffer;
  EXPECT_FALSE(port.Write(TBytes{1, 2, 3}));
  EXPECT_EQ(port.Read(buffer, 10, 0), 0u);
}

TEST(SerialPort, MovesBytesAndPurges) {
  TPty pty;
  TSerialPort port;
  ASSERT_TRUE(port.Open(pty.Path, {}));
  // ICRNL would turn 0x0D into 0x0A, ONLCR would put 0x0D before 0x0A, and IXON would take 0x11
  // and 0x13 as start and stop signals instead of data.
  const TBytes out{0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF};  // raw: no translation, no flow control
  ASSERT_TRUE(port.Write(out));
  uint8_t got[16];
  size_t n = 0;
  while (n < out.size()) {
    ssize_t r = ::read(pty.Master, got + n, sizeof got - n);
    ASSERT_GT(r, 0);
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(TBytes(got, got + n), out);

  ASSERT_EQ(::write(pty.Master, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  // The loop gathers partial reads, so it relies on Read adding to the vector.
  TBytes in;
  while (in.size() < out.size()) ASSERT_GT(port.Read(in, 64, 2000), 0u);
  EXPECT_EQ(in, out);

  ASSERT_EQ(::write(pty.Master, out.data(), 3), 3);
  ::tcdrain(pty.Master);
  TBytes one;
  // Reading one byte proves that input has arrived; the limit of 1 leaves two of the three for
  // Purge to discard.
  ASSERT_GT(port.Read(one, 1, 2000), 0u);  // the bytes are there...
  port.Purge();                            // ...and gone
  TBytes none;
  EXPECT_EQ(port.Read(none, 64, 0), 0u);
}

}  // namespace
}  // namespace mrl
