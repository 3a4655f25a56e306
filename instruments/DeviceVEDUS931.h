#pragma once
// The VEDUS-9/31 sixteen-channel thermometer-controller (serial only):
// sixteen fixed temperature channels built on the first poll, three fault
// masks a poll, and an archive of variable-size records kept first in a
// buffer of area P and then in 32 KiB pages of area F. The download walks
// those regions and appends a "NEXTINFO" trailer with the configuration the
// parse needs, so the bytes decode on their own.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kBlockVEDUS931Spec;

// Where the archive stands, as the instrument reports it.
struct TVEDUS931Archive {
  uint32_t A = 0;  // KiB of the P-area buffer (I:234)
  uint32_t B = 0;  // 32 KiB pages of area F (R:749)
  uint32_t L = 6;  // record size
  uint32_t W = 0;  // write offset in the current region (R:46)
  uint32_t C = 0;  // current region (R:48): 0, 1 the buffer, 2 + n page n
  bool Overflowed = false;  // R:49 bit 0
};

// The record size of a channel mask and the eight configuration bytes.
uint32_t VEDUS931RecordSize(uint16_t aMask, std::span<const uint8_t> aConfig);
// Whole records only: a page holds 32768 div L of them.
uint64_t VEDUS931Capacity(const TVEDUS931Archive& aArchive);
uint64_t VEDUS931RecordCount(const TVEDUS931Archive& aArchive);
// Where record n of the walk lies: its area and address; nothing once the
// walk has passed the last page.
struct TVEDUS931Location {
  char Area;
  uint32_t Address;
};
// The locations of the first aCount records in storage order (fewer when the
// regions end first).
std::vector<TVEDUS931Location> VEDUS931Walk(const TVEDUS931Archive& aArchive, uint64_t aCount);
// The factor of a resolution code, in single precision.
float VEDUS931Factor(uint8_t aCode);

inline constexpr char kVEDUS931Marker[] = "NEXTINFO";
inline constexpr std::size_t kVEDUS931TrailerSize = 28;

class TDeviceBlockVEDUS931 : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceBlockVEDUS931, kBlockVEDUS931Spec)
 public:
  bool InitializeDevice() override;
  bool ReadDevice() override;
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  // False, nothing stored, without the trailer.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  bool SynchronizeClock() override;
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsVEDUS931Name, "ВЕДУС-9/31");
MRL_RESOURCESTRING(rsVEDUS931Sentence,
                   "представляющий собой стационарный настольный блок индикации в чёрном пластиковом корпусе со "
                   "светодиодным индикатором.");
MRL_RESOURCESTRING(rsVEDUS931Outputs, "Блок индикации имеет 8 реле, либо 8 оптосимисторов, либо не имеет выходных устройств.");
MRL_RESOURCESTRING(rsVEDUS931Temperature, "Температура");
MRL_RESOURCESTRING(rsVEDUS931MemoryDamaged, "Память прибора повреждена!");
MRL_RESOURCESTRING(rsVEDUS931SensorSettings, "Ошибка подключения датчика или неверные настройки!");
MRL_RESOURCESTRING(rsVEDUS931InvalidSensorType, "Неверный тип датчика!");
MRL_RESOURCESTRING(rsVEDUS931AboveNSC, "Измеренное значение превысило НСХ!");
MRL_RESOURCESTRING(rsVEDUS931InvalidChannel, "Неверная конфигурация канал в MRL!");
MRL_RESOURCESTRING(rsVEDUS931SerialRange,
                   "Архив лежит за пределами 16-битных адресов последовательного порта и не может быть загружен.");

}  // namespace mrl
