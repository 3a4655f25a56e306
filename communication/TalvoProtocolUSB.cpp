/*
 * Finds USB HID instruments by their technological number and runs read, write and identify
 * operations on them. An operation first tries the path cached for the number and searches the HID
 * devices when that path is missing or does not open. The search learns a device's number from its
 * identification or, failing that, from a memory cell chosen by product id. A successful operation
 * by number stores the path and parameters for the next one. Device traffic runs under a lock
 * named after the path, while the cache has a separate lock that is not held during traffic.
 */
#include "communication/TalvoProtocolUSB.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "communication/LinkErrors.h"
#include "communication/TalvoExchange.h"
#include "communication/TalvoFrames.h"
#include "platform/Hidraw.h"
#include "platform/PortLock.h"
#include "platform/Text.h"

namespace mrl {

namespace {

thread_local std::string tLastUSBError;

struct TUSBCache {
  std::shared_mutex Lock;
  // Keyed by the number the caller asked for, which may be the any-number value, not by the number
  // a device reported.
  std::map<std::string, TUSBConnInfo> Records;
};

TUSBCache& Cache() {
  static TUSBCache* cache = new TUSBCache;  // lives to the end of the process
  return *cache;
}

// Searches and operations both take their lock name from here, so they exclude each other on the
// same path.
std::string LockName(const std::string& aPath) { return "USB_" + std::to_string(ExchangePathHash(aPath)); }

// Splits the product ids in two ranges: 0x1001 works with a checksum, 0x0001 without.
bool CheckSumMode(uint16_t aPID) { return aPID >= 0x1000; }

// An open maker's device with its report length.
struct TOpenDevice {
  std::unique_ptr<THidDevice> Device;
  uint16_t PID = 0;
  std::size_t ReportLength = 0;
};

// Sets the error text only when the opening itself fails. A foreign vendor or an unusable report
// gives false without a text, so a scan passes over such devices quietly.
bool OpenDevice(const std::string& aPath, TOpenDevice& aOpen) {
  if (aPath.empty()) return false;
  std::string error;
  aOpen.Device = HidBackend().Open(aPath, error);
  if (!aOpen.Device) {
    // A refusal for lack of rights is recognised only by the wording of the backend's message; if
    // that wording changes, the raw error is shown instead.
    tLastUSBError = error.find("permission denied") != std::string::npos ? HidAccessDeniedText(aPath) : error;
    return false;
  }
  uint16_t vendor = 0;
  std::vector<uint8_t> descriptor;
  // The order matters: Info fills the vendor and the product id before the vendor is compared, and
  // the descriptor is read only from a device of the maker.
  if (!aOpen.Device->Info(vendor, aOpen.PID) || vendor != kTalvoUSBVendor ||
      !aOpen.Device->ReportDescriptor(descriptor)) {
    aOpen.Device.reset();
    return false;
  }
  aOpen.ReportLength = HidFeatureReportLength(descriptor.data(), descriptor.size());
  // A report of 9 bytes or less holds no block: such a device is not used.
  if (TalvoUSBBlockLength(aOpen.ReportLength) == 0) {
    aOpen.Device.reset();
    return false;
  }
  return true;
}

// The session borrows the link and must not outlive it. The report length comes from the link, so
// both agree on it.
TTalvoSession USBSession(THidrawLink& aLink, const std::string& aPath, bool aCheckSum) {
  TTalvoSession session;
  session.Link = &aLink;
  session.Resource = LockName(aPath);
  session.ReportLength = aLink.ReportLength();
  session.CheckSum = aCheckSum;
  return session;
}

// The identification command into a 256-byte buffer: the text after the
// length byte.
bool Identify(THidrawLink& aLink, const std::string& aPath, bool aCheckSum, std::string& aText) {
  TTalvoSession session = USBSession(aLink, aPath, aCheckSum);
  uint8_t buffer[256] = {};
  std::size_t length = 0;
  if (!TalvoExchangeCommand(TalvoUSBTransport(), session, kTalvoIdentifyCommand, nullptr, 0, buffer, sizeof buffer,
                            length))
    return false;
  aText = TalvoUSBIdentificationText(buffer, length);
  return true;
}

// Where the products keep their number in area I when identification fails.
struct TNumberCell {
  // Either id selects the row; a product with a single id has it entered twice.
  uint16_t PIDs[2];
  uint16_t Address;
  // At most 16, the size of the buffer in ReadTechNumber that receives the cell.
  uint8_t Bytes;
  enum { Bytes8, UTF16, Either } Kind;
};
constexpr TNumberCell kNumberCells[] = {
    {{0x0001, 0x1001}, 0x1FEA, 8, TNumberCell::Bytes8},  {{0x0002, 0x1002}, 0x190C, 16, TNumberCell::UTF16},
    {{0x0003, 0x1003}, 0x1930, 16, TNumberCell::Either}, {{0x0005, 0x100D}, 0x190C, 16, TNumberCell::UTF16},
    {{0x0006, 0x100C}, 0x1952, 16, TNumberCell::UTF16},  {{0x0007, 0x1007}, 0x1926, 16, TNumberCell::UTF16},
    {{0x0008, 0x1008}, 0x193C, 16, TNumberCell::UTF16},  {{0x0009, 0x0009}, 0x190C, 16, TNumberCell::UTF16},
    {{0x000A, 0x100A}, 0x1840, 16, TNumberCell::UTF16},  {{0x000B, 0x100B}, 0x196A, 16, TNumberCell::UTF16},
    {{0x100E, 0x100E}, 0x1952, 16, TNumberCell::UTF16},  {{0x1015, 0x1015}, 0x0000, 8, TNumberCell::Bytes8},
};

// Ends at the first zero byte or after aCount bytes, so a field filled to its end needs no
// terminator.
std::string EightBit(const uint8_t* aData, std::size_t aCount) {
  std::string text;
  for (std::size_t i = 0; i < aCount && aData[i] != 0; ++i) text += static_cast<char>(aData[i]);
  return text;
}

// Reads little-endian units, so aData must hold 2 x aChars bytes. The bytes 0x31 0x00 give the
// unit 0x0031, "1"; a unit of 0x80 or more becomes "?" and keeps its place in the text.
std::string FromUTF16(const uint8_t* aData, std::size_t aChars) {
  std::string text;
  for (std::size_t i = 0; i < aChars; ++i) {
    const uint16_t unit = static_cast<uint16_t>(aData[2 * i] | (aData[2 * i + 1] << 8));
    if (unit == 0) break;
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text.substr(0, 8);
}

// Takes no lock itself: the caller already holds the one of aPath. An empty result means that
// neither the identification nor a cell gave a number.
std::string ReadTechNumber(THidrawLink& aLink, const std::string& aPath, uint16_t aPID) {
  std::string text;
  if (Identify(aLink, aPath, CheckSumMode(aPID), text)) {
    const std::string number = TalvoTechNumberOf(text);
    if (!number.empty()) return number;
  }
  for (const TNumberCell& cell : kNumberCells) {
    // The first row with the id decides: every path below returns, so no second cell is tried
    // after a failed read.
    if (cell.PIDs[0] != aPID && cell.PIDs[1] != aPID) continue;
    TTalvoSession session = USBSession(aLink, aPath, CheckSumMode(aPID));
    uint8_t bytes[16] = {};
    if (!TalvoExchangeRead(TalvoUSBTransport(), session, 'I', cell.Address, bytes, cell.Bytes)) return {};
    switch (cell.Kind) {
      case TNumberCell::Bytes8: return EightBit(bytes, 8);
      case TNumberCell::UTF16: return FromUTF16(bytes, 8);
      // The second byte tells the encodings apart: 0x31 0x32 is 8-bit text starting "12", while
      // 0x31 0x00 is the UTF-16 unit for "1".
      case TNumberCell::Either: return bytes[1] != 0 ? EightBit(bytes, 8) : FromUTF16(bytes, 8);
    }
  }
  return {};
}

bool PIDMatches(uint16_t aWanted, uint16_t aPID) { return aWanted == 0 || aWanted == kTalvoAnyPID || aWanted == aPID; }

// Runs aBody on the device of the number: the cached path first, then a fresh
// search when it no longer opens; the cache learns the path that worked.
template <class F>
bool WithUSB(const std::string& aTechNumber, F&& aBody) {
  tLastUSBError.clear();
  TUSBConnInfo info;
  {
    // The record is copied and the shared lock released at the end of this block. Still holding it
    // at the write lock below would deadlock this thread.
    std::shared_lock<std::shared_mutex> read(Cache().Lock);
    auto it = Cache().Records.find(aTechNumber);
    if (it != Cache().Records.end()) info = it->second;
  }
  bool ok = false;
  bool opened = false;
  // The first pass uses the cached path and is skipped when there is none; the second searches.
  // Once a device has opened, the loop ends even if aBody fails, so a failed exchange is not
  // repeated here.
  for (int pass = 0; pass < 2 && !opened; ++pass) {
    if (pass == 1) {
      // No path lock is held at this point, which matters because FindUSBDevice locks each path it
      // tries.
      const TUSBConnInfo found = FindUSBDevice(aTechNumber, kTalvoAnyPID);
      if (found.ciPath.empty()) break;
      info.ciPath = found.ciPath;
      info.ciCheckSum = found.ciCheckSum;
      info.ciPID = found.ciPID;
      // A search for any number leaves ciTechNumber empty, so the requested value is entered
      // instead.
      info.ciTechNumber = found.ciTechNumber.empty() ? aTechNumber : found.ciTechNumber;
    }
    if (info.ciPath.empty()) continue;
    TExchangeLock lock(LockName(info.ciPath));
    TOpenDevice open;
    if (!OpenDevice(info.ciPath, open)) continue;
    opened = true;
    // Taken afresh from the opened device, so the session does not depend on a cached checksum
    // mode or block length.
    info.ciCheckSum = CheckSumMode(open.PID);
    info.ciPID = open.PID;
    info.ciBlockLength = static_cast<uint16_t>(TalvoUSBBlockLength(open.ReportLength));
    // The link takes over the device, leaving open.Device null. It is declared after the lock and
    // so ends before the lock is released.
    THidrawLink link(std::move(open.Device), open.ReportLength);
    TTalvoSession session = USBSession(link, info.ciPath, info.ciCheckSum);
    ok = aBody(session, link, info);
  }
  // A failed operation leaves the cache as it was, so the next call starts with the same cached
  // path.
  if (ok) {
    if (info.ciTechNumber.empty()) info.ciTechNumber = aTechNumber;
    std::unique_lock<std::shared_mutex> write(Cache().Lock);
    Cache().Records[aTechNumber] = info;
  }
  return ok;
}

}  // namespace

const std::string& LastUSBError() { return tLastUSBError; }

void ClearUSBCache() {
  std::unique_lock<std::shared_mutex> write(Cache().Lock);
  Cache().Records.clear();
}

// The first match in the backend's order wins, and an empty ciPath means none was found. Each
// device is locked and open only for its own turn in the loop.
TUSBConnInfo FindUSBDevice(const std::string& aTechNumber, uint16_t aPID) {
  for (const std::string& path : HidBackend().DevicePaths()) {
    TExchangeLock lock(LockName(path));
    TOpenDevice open;
    if (!OpenDevice(path, open) || !PIDMatches(aPID, open.PID)) continue;
    TUSBConnInfo info;
    info.ciPath = path;
    info.ciCheckSum = CheckSumMode(open.PID);
    info.ciPID = open.PID;
    info.ciBlockLength = static_cast<uint16_t>(TalvoUSBBlockLength(open.ReportLength));
    THidrawLink link(std::move(open.Device), open.ReportLength);
    // For the any-number value no number is read, so the first usable device with a fitting
    // product id is returned without any exchange.
    if (aTechNumber != kTalvoAnyTechNumber) {
      info.ciTechNumber = ReadTechNumber(link, path, open.PID);
      if (info.ciTechNumber != aTechNumber) continue;
    }
    return info;
  }
  return {};
}

std::vector<TUSBConnInfo> FindUSBDevices(uint16_t aPID) {
  std::vector<TUSBConnInfo> found;
  for (const std::string& path : HidBackend().DevicePaths()) {
    TExchangeLock lock(LockName(path));
    TOpenDevice open;
    // Unlike in FindUSBDevice, 0 is no wildcard here: it matches only a device whose product id is
    // 0.
    if (!OpenDevice(path, open) || !(aPID == kTalvoAnyPID || aPID == open.PID)) continue;
    TUSBConnInfo info;
    info.ciPath = path;
    info.ciCheckSum = CheckSumMode(open.PID);
    info.ciPID = open.PID;
    info.ciBlockLength = static_cast<uint16_t>(TalvoUSBBlockLength(open.ReportLength));
    THidrawLink link(std::move(open.Device), open.ReportLength);
    info.ciTechNumber = ReadTechNumber(link, path, open.PID);
    // A device whose number cannot be read is left out of the list, so each record returned has a
    // number.
    if (!info.ciTechNumber.empty()) found.push_back(info);
  }
  std::sort(found.begin(), found.end(),
            [](const TUSBConnInfo& a, const TUSBConnInfo& b) { return a.ciTechNumber < b.ciTechNumber; });
  return found;
}

bool ExchangeUSBRead(const std::string& aTechNumber, char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  uint8_t area = 0;
  // Checked before WithUSB, so a refused call starts no search and leaves the thread's last error
  // text unchanged.
  if (!TalvoAreaNumber(aMem, true, area) || aData == nullptr || aCount == 0) return false;
  return WithUSB(aTechNumber, [&](TTalvoSession& s, THidrawLink&, TUSBConnInfo&) {
    return TalvoExchangeRead(TalvoUSBTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeUSBWrite(const std::string& aTechNumber, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount) {
  uint8_t area = 0;
  if (!TalvoAreaNumber(aMem, true, area) || aData == nullptr || aCount == 0) return false;
  return WithUSB(aTechNumber, [&](TTalvoSession& s, THidrawLink&, TUSBConnInfo&) {
    return TalvoExchangeWrite(TalvoUSBTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeUSBIDRead(const std::string& aTechNumber, std::string& aIDString) {
  aIDString.clear();
  return WithUSB(aTechNumber, [&](TTalvoSession&, THidrawLink& aLink, TUSBConnInfo& aInfo) {
    // Identify builds its own session, from the path and checksum mode that WithUSB has just
    // entered in aInfo.
    return Identify(aLink, aInfo.ciPath, aInfo.ciCheckSum, aIDString);
  });
}

// aPath and aCheckSum are tried as given and replaced after a search; they keep the found values
// even if the identification then fails. The cache is neither read nor written.
bool ExchangeUSBIDReadByPath(const std::string& aTechNumber, uint16_t aPID, std::string& aPath, bool& aCheckSum,
                             std::string& aIDString) {
  aIDString.clear();
  tLastUSBError.clear();
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      const TUSBConnInfo found = FindUSBDevice(aTechNumber, aPID);
      if (found.ciPath.empty()) return false;
      aPath = found.ciPath;
      aCheckSum = found.ciCheckSum;
    }
    TExchangeLock lock(LockName(aPath));
    TOpenDevice open;
    // Only a failed opening, including that of an empty path, leads to the search; a failed
    // identification ends the call.
    if (!OpenDevice(aPath, open)) continue;
    THidrawLink link(std::move(open.Device), open.ReportLength);
    // In the first pass the checksum mode is the caller's and is not derived from the opened
    // device, so path and mode must belong together.
    return Identify(link, aPath, aCheckSum, aIDString);
  }
  return false;
}

}  // namespace mrl
