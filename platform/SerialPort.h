#pragma once
// A serial port for request/response exchanges: raw 8-bit transfer, exclusive
// open, line settings applied once at open, reads that never block longer
// than asked. Serial transports of the station (Modbus RTU and ASCII, the
// maker's serial protocol) share it.
//
// It is the serial link under the protocols (a byte stream). One object
// belongs to one polling thread at a time; it holds no lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Link.h"

struct termios;

namespace mrl {

// The device path of a configured port name: a bare name (ttyUSB0) lives in
// /dev; an absolute path must stay inside /dev. Empty when the name is empty
// or would leave /dev.
std::string SerialPortPath(const std::string& aPortName);

// The speed constant of a baud rate termios knows exactly; false for any
// other rate.
bool SerialSpeedKnown(int aSpeed);

class TSerialPort : public TDescriptorLink {
 public:
  enum class TParity { None, Odd, Even };
  struct TSettings {
    int Speed = 115200;  // baud; a rate termios does not know fails the open
    int DataBits = 8;    // 5 to 8
    TParity Parity = TParity::None;
    int StopBits = 1;    // 1 or 2
  };

  // Raw mode with the settings, on top of what the port had.
  static void ApplySettings(::termios& aTio, const TSettings& aSettings);

  TSerialPort() : TDescriptorLink(-1, TLinkFraming::Stream) {}
  TSerialPort(std::string aPortName, const TSettings& aSettings)
      : TDescriptorLink(-1, TLinkFraming::Stream), name_(std::move(aPortName)), settings_(aSettings) {}
  ~TSerialPort() override;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Closes a port left open, then opens the named port exclusively and
  // applies the settings. A baud rate the line cannot be set to exactly fails
  // the open, naming the rate in ErrorText(); other settings a device refuses
  // (a pty has no DTR or RTS) are tolerated.
  bool Open(const std::string& aPortName, const TSettings& aSettings);
  // The link's open, with the name and settings it was made with.
  bool Open() override { return Open(name_, settings_); }
  void Close() override { (void)CloseChecked(); }
  bool CloseChecked();

  // Drops everything received and not yet sent.
  void Purge() override;
  using TDescriptorLink::Read;
  using TDescriptorLink::Write;
  // Writes all bytes, waiting at most aTimeoutMs for the driver to take them.
  bool Write(const uint8_t* aData, size_t aSize, int aTimeoutMs = 1000);
  bool Write(const std::vector<uint8_t>& aData, int aTimeoutMs = 1000) {
    return Write(aData.data(), aData.size(), aTimeoutMs);
  }
  // Appends what has arrived, waiting at most aTimeoutMs for the first byte
  // (0: only what is there already). Returns the number of bytes appended; 0
  // on time-out or error.
  size_t Read(std::vector<uint8_t>& aBuffer, size_t aMax, int aTimeoutMs);

 private:
  std::string name_;
  TSettings settings_;
};

}  // namespace mrl
