// A hostile instrument (any cell values, any failures, any archive bytes) never makes the block downloader read outside the archive it announced, allocate past its cap, or report a download with a hole as success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "instruments/DeviceDARBEN3F.h"
#include "instruments/ModelEngines.h"

namespace {

// Answers every exchange from the fuzz input: one byte says whether it
// succeeds, then the bytes of a read (zeros once the input is used up).
class THostileInstrument : public mrl::ICommunicationTerminalTalvo {
 public:
  THostileInstrument(const uint8_t* aData, std::size_t aSize, const mrl::TDownloadSpec& aSpec)
      : FData(aData), FSize(aSize), FSpec(aSpec) {}
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    if (aMem == 'F') {
      if (aCount == 0 || aCount > 128) std::abort();
      if (static_cast<uint64_t>(aAddr) + aCount > Announced) std::abort();
      FReadEnd = static_cast<uint64_t>(aAddr) + aCount;
    }
    if (!Next()) return false;
    for (uint32_t i = 0; i < aCount; ++i) aData[i] = FPos < FSize ? FData[FPos++] : 0;
    // What the instrument announced: its pointer before a wrap, its size
    // cell after one (the downloader reads one of the two).
    if (IsCell(FSpec.Pointer, aMem, aAddr, aCount) || IsCell(FSpec.FullSizeCell, aMem, aAddr, aCount)) {
      uint32_t cell = 0;
      std::memcpy(&cell, aData, 4);
      Announced = cell;
    }
    return true;
  }
  bool Write(char, uint32_t, const uint8_t*, uint32_t) override { return Next(); }
  bool IDRead(std::string& aIDString) override { return Next(); }

  uint64_t Announced = 0;  // the full size the instrument gave
  uint64_t FReadEnd = 0;

 private:
  static bool IsCell(const mrl::TCellSpec& aCell, char aMem, uint32_t aAddr, uint32_t aCount) {
    return aCell.Size == 4 && aCount == 4 && aMem == aCell.Area && aAddr == static_cast<uint32_t>(aCell.Address);
  }
  bool Next() { return FPos >= FSize || (FData[FPos++] & 0x0F) != 0; }
  const uint8_t* FData;
  std::size_t FSize;
  const mrl::TDownloadSpec& FSpec;
  std::size_t FPos = 0;
};

}  // namespace

// Input: terminal kind and overflow flag, then the instrument's answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const mrl::TDownloadSpec& spec = mrl::kDARBEN3F8Spec.Download;
  const auto kind = static_cast<mrl::TTerminalKind>(data[0] % 4);
  THostileInstrument instrument(data + 1, size - 1, spec);
  mrl::TTalvoBytes bytes;
  mrl::TByteArraySink sink(bytes);
  const mrl::TDownloadResult result =
      mrl::DownloadArchive(instrument, spec, kind, (data[0] & 0x10) != 0, sink, [](int aPercent) {
        if (aPercent < 0 || aPercent > 100) std::abort();
      });
  if (bytes.size() > spec.HardCap || bytes.size() > instrument.Announced) std::abort();
  if (result == mrl::TDownloadResult::Ok && bytes.size() != instrument.FReadEnd) std::abort();
  if (result != mrl::TDownloadResult::Ok && bytes.size() > instrument.FReadEnd) std::abort();
  return 0;
}
