#pragma once
// The GULMA-5 thermoanemometers with air velocity R:0 and temperature R:4:
//   TDeviceGULMA556  two-line display, USB: status word R:26, a TIME/NEXT
//                    archive from F:512, a manual store of 16-byte records
//                    at F:0 (at most 32), period, clock, clears
//   TDeviceGULMA559  no display, serial line: current values and the
//                    status byte R:27 only
// Tables in instruments/DeviceGULMA5.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kGULMA553Spec;
extern const TModelSpec kGULMA556Spec;
extern const TModelSpec kGULMA559Spec;

class TDeviceGULMA556 : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceGULMA556, kGULMA556Spec)
 public:
  TDeviceGULMA556();
  // R:0, 28 bytes; bits 10, 11 end the poll; bit 8 warns; sensor bits.
  bool ReadDevice() override;
  // R:20 := 0; bit 8 of R:26 cleared when set.
  bool ClearStatistic() override;
  // I:6150 records of 16 bytes from F:0; more than the 512-byte store
  // holds is a download error.
  bool DownloadStore(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // One manual row per record with a valid clock; after an invalid clock
  // the time is unknown until the next valid one.
  bool ParseStore(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool ClearStore() override;

  static constexpr uint32_t kStoreBytes = 512;
  static constexpr uint32_t kStoreRecord = 16;
};

class TDeviceGULMA559 : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceGULMA559, kGULMA559Spec)
 public:
  // R:0 (8 bytes), then the status byte R:27.
  bool ReadDevice() override;
};

// The GULMA-5-53: current values, and up to 255 velocity points stored by
// hand (count R:26, f32 points from I:4222) that are read and listed, not
// stored; no clock.
class TDeviceGULMA553 : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceGULMA553, kGULMA553Spec)
 public:
  TDeviceCommands DeviceControlCommands() override;
  bool ReadDevice() override;
  bool HasClock() const override { return false; }
  // R:26 := 0.
  bool ClearStore() override;
  // R:26 (the count), I:4222 (2 bytes, unused), then 4 bytes a point from
  // I:4222 in 128-byte blocks.
  bool DownloadManualPoints(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
  // "Точка №k v м/с" per whole point, joined by line breaks; v with the
  // velocity parameter's decimals (2 without it) and aDecimalSeparator.
  std::string ManualPointsText(const TTalvoBytes& aData, char aDecimalSeparator) const;
  // The read command's work: the text, or an exception with the command's
  // error text (a failed read, no points).
  std::string ReadManualPoints(const TTalvoProgressCallback& aProgress, char aDecimalSeparator);
};

extern const TModelSpec kGULMA553Spec;

MRL_RESOURCESTRING(rsGULMA553Name, "ГУЛМА-5-53");
MRL_RESOURCESTRING(rsGULMA553Sentence,
                   "представляющий собой портативный прибор в чёрном металлическом корпусе с однострочным "
                   "жидкокристаллическим сегментным индикатором.");
MRL_RESOURCESTRING(rsReadManualStatistic, "Прочитать данные ручной статистики из внутренней памяти прибора");
MRL_RESOURCESTRING(rsReadManualStatisticQuestion, "Прочитать данные ручной статистики из внутренней памяти прибора?");
MRL_RESOURCESTRING(rsReadManualStatisticError, "Ошибка чтения данных ручной статистики из внутренней памяти прибора!");
MRL_RESOURCESTRING(rsReadingManualPoints, "Загрузка данных...");
MRL_RESOURCESTRING(rsReadManualPointsCancelled,
                   "Процесс чтения данных ручной статистики из внутренней памяти прерван пользователем!");
MRL_RESOURCESTRING(rsManualPoint, "Точка №");
MRL_RESOURCESTRING(rsMetresPerSecond, "м/с");
MRL_RESOURCESTRING(rsManualStatisticCaption, "Данные ручной статистики");
MRL_RESOURCESTRING(rsGULMA556Name, "ГУЛМА-5-56");
MRL_RESOURCESTRING(rsGULMA559Name, "ГУЛМА-5-59");
MRL_RESOURCESTRING(rsGULMA556Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
                   "жидкокристаллическим сегментным индикатором.");
MRL_RESOURCESTRING(rsGULMA559Sentence, "представляющий собой портативный прибор в чёрном металлическом корпусе без индикатора.");
MRL_RESOURCESTRING(rsGULMA559Note, "С разъёмом РС-4 или РС-7.");

}  // namespace mrl
