/*
 * Keeps byte images of an instrument's memory areas and answers reads, writes and identification
 * from them. Each exchange first goes through Record, which logs it and lets the failure rule
 * refuse it; for reads and writes Effective then turns the requested address into an image
 * position. Tests fill and inspect the same images through SetMemory, Memory and the helpers built
 * on them, which leave no trace in the log. One mutex guards the state, and the private helpers
 * expect the caller to hold it.
 */
#include "instruments/support/FakeTalvoInstrument.h"

#include <cstdio>

namespace mrl::itest {

std::string TExchange::Text() const {
  char head[64];
  if (Op == 'I') return "I";
  std::snprintf(head, sizeof head, "%c %c:%u", Op, Area, Address);
  std::string text = head;
  if (Op == 'R') return text + "+" + std::to_string(Count);
  text += "=";
  static const char digits[] = "0123456789ABCDEF";
  for (uint8_t b : Data) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

void TFakeTalvoInstrument::SetMode(TMode aMode) {
  std::lock_guard<std::mutex> lock(FMutex);
  FMode = aMode;
}

TFakeTalvoInstrument::TMode TFakeTalvoInstrument::Mode() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FMode;
}

void TFakeTalvoInstrument::SetPageCell(char aArea, uint32_t aAddress, TPage aKind) {
  std::lock_guard<std::mutex> lock(FMutex);
  FPageArea = aArea;
  FPageAddress = aAddress;
  FPageKind = aKind;
}

void TFakeTalvoInstrument::SetIdentification(const std::string& aText) {
  std::lock_guard<std::mutex> lock(FMutex);
  FIdentification = aText;
}

// Grows the area to fit and zero-fills any gap: 4 bytes at address 60 of an empty area make it 64
// bytes long.
void TFakeTalvoInstrument::SetMemory(char aArea, uint32_t aAddress, const std::vector<uint8_t>& aBytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<uint8_t>& area = FAreas[aArea];
  if (area.size() < aAddress + aBytes.size()) area.resize(aAddress + aBytes.size(), 0);
  std::copy(aBytes.begin(), aBytes.end(), area.begin() + aAddress);
}

std::vector<uint8_t> TFakeTalvoInstrument::Memory(char aArea, uint32_t aAddress, uint32_t aCount) const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<uint8_t> bytes(aCount, 0);
  auto it = FAreas.find(aArea);
  if (it == FAreas.end()) return bytes;
  // The sum is widened to 64 bits so that an address near the top of the range cannot wrap round
  // to the area's start in the bounds check.
  for (uint32_t i = 0; i < aCount; ++i)
    if (static_cast<uint64_t>(aAddress) + i < it->second.size()) bytes[i] = it->second[aAddress + i];
  return bytes;
}

// Bits count on from aAddress across bytes: bit 10 is mask 0x04 of the byte at aAddress + 1. No
// lock is taken here because Memory and SetMemory each take the non-recursive mutex.
void TFakeTalvoInstrument::SetBit(char aArea, uint32_t aAddress, int aBit, bool aValue) {
  std::vector<uint8_t> byte = Memory(aArea, aAddress + static_cast<uint32_t>(aBit / 8), 1);
  if (aValue)
    byte[0] |= static_cast<uint8_t>(1u << (aBit % 8));
  else
    byte[0] &= static_cast<uint8_t>(~(1u << (aBit % 8)));
  SetMemory(aArea, aAddress + static_cast<uint32_t>(aBit / 8), byte);
}

uint32_t TFakeTalvoInstrument::U32(char aArea, uint32_t aAddress) const {
  const std::vector<uint8_t> b = Memory(aArea, aAddress, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint16_t TFakeTalvoInstrument::U16(char aArea, uint32_t aAddress) const {
  const std::vector<uint8_t> b = Memory(aArea, aAddress, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

void TFakeTalvoInstrument::SetFailure(std::function<bool(const TExchange&, std::size_t)> aRule) {
  std::lock_guard<std::mutex> lock(FMutex);
  FFailure = std::move(aRule);
}

std::vector<TExchange> TFakeTalvoInstrument::Log() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLog;
}

std::vector<std::string> TFakeTalvoInstrument::LogTexts() const {
  std::vector<std::string> texts;
  for (const TExchange& e : Log()) texts.push_back(e.Text());
  return texts;
}

void TFakeTalvoInstrument::ClearLog() {
  std::lock_guard<std::mutex> lock(FMutex);
  FLog.clear();
}

uint64_t TFakeTalvoInstrument::Effective(char aArea, uint32_t aAddress) const {
  if (FMode == TMode::USB) return aAddress;
  const uint32_t low = aAddress & 0xFFFF;
  if (aArea != 'F') return low;
  uint32_t page = 0;
  auto it = FAreas.find(FPageArea);
  if (it != FAreas.end())
    for (int i = 0; i < 4; ++i)
      if (FPageAddress + i < it->second.size()) page |= static_cast<uint32_t>(it->second[FPageAddress + i]) << (8 * i);
  // A base offset of 0x10000 and a page number of 1 both put address 0x40 at 0x10040.
  const uint64_t base = FPageKind == TPage::BaseOffset ? page : static_cast<uint64_t>(page) << 16;
  return base + low;
}

// The rule runs with the mutex held, so it must not call the instrument's locking methods. A
// refused exchange is still logged and takes up an index, and ClearLog starts the indexes again at
// 0.
bool TFakeTalvoInstrument::Record(TExchange aExchange) {
  const std::size_t index = FLog.size();
  if (FFailure && FFailure(aExchange, index)) aExchange.Ok = false;
  FLog.push_back(aExchange);
  return FLog.back().Ok;
}

bool TFakeTalvoInstrument::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  std::lock_guard<std::mutex> lock(FMutex);
  // The log shows the address as the request carried it, before paging: in COM mode 0x10040 is
  // logged as 64.
  const uint32_t seen = FMode == TMode::COM ? (aAddr & 0xFFFF) : aAddr;
  if (!Record({'R', aMem, seen, aCount, {}})) return false;
  const uint64_t start = Effective(aMem, aAddr);
  const std::vector<uint8_t>& area = FAreas[aMem];
  for (uint32_t i = 0; i < aCount; ++i) aData[i] = start + i < area.size() ? area[start + i] : 0;
  return true;
}

bool TFakeTalvoInstrument::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  std::function<void(TFakeTalvoInstrument&, const TExchange&)> after;
  TExchange done;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const uint32_t seen = FMode == TMode::COM ? (aAddr & 0xFFFF) : aAddr;
    if (!Record({'W', aMem, seen, aCount, std::vector<uint8_t>(aData, aData + aCount)})) return false;
    const uint64_t start = Effective(aMem, aAddr);
    std::vector<uint8_t>& area = FAreas[aMem];
    if (area.size() < start + aCount) area.resize(start + aCount, 0);
    std::copy(aData, aData + aCount, area.begin() + static_cast<std::ptrdiff_t>(start));
    // The hook and the logged exchange are copied out so the hook can run unlocked; it may then
    // write memory itself or clear the log without disturbing this call.
    after = FAfterWrite;
    done = FLog.back();
  }
  if (after) after(*this, done);
  return true;
}

void TFakeTalvoInstrument::SetAfterWrite(std::function<void(TFakeTalvoInstrument&, const TExchange&)> aHook) {
  std::lock_guard<std::mutex> lock(FMutex);
  FAfterWrite = std::move(aHook);
}

bool TFakeTalvoInstrument::IDRead(std::string& aIDString) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Cleared first, so a refused identification leaves an empty string.
  aIDString.clear();
  if (!Record({'I', 0, 0, 0, {}})) return false;
  aIDString = FIdentification;
  return true;
}

}  // namespace mrl::itest
