#pragma once
// A maker's instrument for the model tests, built from memory images of its
// areas R, I, F and P. It answers ICommunicationTerminalTalvo directly, under
// the real terminal classes (TFakeTerminal<...>), and behind the serial
// protocol through TTalvoSimulator. In COM mode it sees only the low 16 bits
// of an address, as a serial request carries them, and takes the F area's
// page from its page cell; in USB mode addresses are whole. Every exchange
// goes to a log; a failure rule makes chosen exchanges fail.
//
// Thread-safe: the simulator thread and the test thread may use it at once.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/TalvoTerminal.h"

namespace mrl::itest {

// Little-endian helpers for building images and records.
inline std::vector<uint8_t> U32LE(uint32_t aValue) {
  return {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8), static_cast<uint8_t>(aValue >> 16),
          static_cast<uint8_t>(aValue >> 24)};
}
inline std::vector<uint8_t> U16LE(uint16_t aValue) {
  return {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)};
}
inline std::vector<uint8_t> F32LE(float aValue) {
  uint32_t bits;
  std::memcpy(&bits, &aValue, 4);
  return U32LE(bits);
}

struct TExchange {
  char Op;    // 'R' read, 'W' write, 'I' identification
  char Area;  // 0 for 'I'
  uint32_t Address;  // as the instrument saw it
  uint32_t Count;
  std::vector<uint8_t> Data;  // written bytes
  bool Ok = true;
  std::string Text() const;  // "R F:64+64", "W R:60=00000100"
};

class TFakeTalvoInstrument : public ICommunicationTerminalTalvo {
 public:
  enum class TMode { COM, USB };
  enum class TPage { BaseOffset, PageNumber };

  explicit TFakeTalvoInstrument(TMode aMode = TMode::USB) : FMode(aMode) {}

  void SetMode(TMode aMode);
  TMode Mode() const;
  // The page cell (R:60, a base offset, unless set otherwise).
  void SetPageCell(char aArea, uint32_t aAddress, TPage aKind);
  void SetIdentification(const std::string& aText);

  void SetMemory(char aArea, uint32_t aAddress, const std::vector<uint8_t>& aBytes);
  std::vector<uint8_t> Memory(char aArea, uint32_t aAddress, uint32_t aCount) const;
  void SetU32(char aArea, uint32_t aAddress, uint32_t aValue) { SetMemory(aArea, aAddress, U32LE(aValue)); }
  void SetU16(char aArea, uint32_t aAddress, uint16_t aValue) { SetMemory(aArea, aAddress, U16LE(aValue)); }
  void SetF32(char aArea, uint32_t aAddress, float aValue) { SetMemory(aArea, aAddress, F32LE(aValue)); }
  void SetBit(char aArea, uint32_t aAddress, int aBit, bool aValue);
  uint32_t U32(char aArea, uint32_t aAddress) const;
  uint16_t U16(char aArea, uint32_t aAddress) const;

  // The exchange fails when the rule says so (aIndex: 0-based position of
  // the exchange in the log).
  void SetFailure(std::function<bool(const TExchange&, std::size_t aIndex)> aRule);
  void ClearFailure() { SetFailure({}); }
  // Runs after each successful write, outside the instrument's lock (what
  // the firmware does with a written cell, such as dropping acknowledged
  // records).
  void SetAfterWrite(std::function<void(TFakeTalvoInstrument&, const TExchange&)> aHook);

  std::vector<TExchange> Log() const;
  std::vector<std::string> LogTexts() const;
  void ClearLog();

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;

 private:
  // The image address an exchange reaches (COM truncation and paging).
  uint64_t Effective(char aArea, uint32_t aAddress) const;
  bool Record(TExchange aExchange);

  mutable std::mutex FMutex;
  TMode FMode;
  char FPageArea = 'R';
  uint32_t FPageAddress = 60;
  TPage FPageKind = TPage::BaseOffset;
  std::string FIdentification = "DARBEN-3 r1.0";
  std::map<char, std::vector<uint8_t>> FAreas;
  std::function<bool(const TExchange&, std::size_t)> FFailure;
  std::function<void(TFakeTalvoInstrument&, const TExchange&)> FAfterWrite;
  std::vector<TExchange> FLog;
};

// A real terminal class whose exchanges reach the fake instrument, so the
// models see the terminal kind they check for (block sizes, paging).
template <class Base>
class TFakeTerminal : public Base {
 public:
  explicit TFakeTerminal(std::shared_ptr<TFakeTalvoInstrument> aInstrument) : FInstrument(std::move(aInstrument)) {}
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    return FInstrument->Read(aMem, aAddr, aData, aCount);
  }
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override {
    return FInstrument->Write(aMem, aAddr, aData, aCount);
  }
  bool IDRead(std::string& aIDString) override { return FInstrument->IDRead(aIDString); }

 private:
  std::shared_ptr<TFakeTalvoInstrument> FInstrument;
};
using TFakeCOMTerminal = TFakeTerminal<TCommunicationTerminalTalvoCOM>;
using TFakeUSBTerminal = TFakeTerminal<TCommunicationTerminalTalvoUSB>;
using TFakeBLETerminal = TFakeTerminal<TCommunicationTerminalTalvoBLE>;

}  // namespace mrl::itest
