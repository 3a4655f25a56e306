#pragma once
// Small assets of the model tests: archive bytes built record by record, the
// rows of a device's table read back, a pinned time zone, a progress
// recorder and a callback that cancels after N reports.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "communication/TalvoDevice.h"
#include "core/Device.h"
#include "instruments/support/FakeTalvoInstrument.h"

namespace mrl::itest {

// Archive bytes, appended in order.
class TArchiveBuilder {
 public:
  // A marker record of the DARBEN-3 F line: time 0, the battery byte at 4.
  TArchiveBuilder& Marker(uint8_t aBattery, int aSize = 8);
  // An 8-byte DARBEN-3 F record: time, i16 temperature x 10, u8 humidity,
  // i8 pressure - 700.
  TArchiveBuilder& Record8(uint32_t aTime, int16_t aTemperature10, uint8_t aHumidity, int8_t aPressure);
  // A hygrometer record: time, two i16 x 10.
  TArchiveBuilder& RecordTwoI16(uint32_t aTime, int16_t aFirst10, int16_t aSecond10);
  // A 16-byte record with a black-globe value at 8.
  TArchiveBuilder& Record16(uint32_t aTime, int16_t aTemperature10, uint8_t aHumidity, int16_t aGlobe10);
  // "TIME" with six calendar bytes, the u16 period and padding.
  TArchiveBuilder& Time(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, uint16_t aPeriod,
                        int aPadding = 0);
  TArchiveBuilder& Next();
  TArchiveBuilder& Bytes(const std::vector<uint8_t>& aBytes);
  TArchiveBuilder& U32(uint32_t aValue) { return Bytes(U32LE(aValue)); }
  TArchiveBuilder& U16(uint16_t aValue) { return Bytes(U16LE(aValue)); }
  TArchiveBuilder& F32(float aValue) { return Bytes(F32LE(aValue)); }
  const std::vector<uint8_t>& Data() const { return FData; }

 private:
  std::vector<uint8_t> FData;
};

// One stored row: its time, source and every non-NULL cell as text.
struct TRow {
  int64_t Time = 0;
  int Source = -1;
  std::map<std::string, std::string> Cells;
  // The cell of a column, "" when NULL or missing.
  std::string Cell(const std::string& aColumn) const;
  bool Has(const std::string& aColumn) const { return Cells.count(aColumn) != 0; }
};

// Reads the device's STATISTIC table, ordered by DataDateTime.
std::vector<TRow> ReadRows(const TDevice& aDevice);

// The temporary device database of a test device (in TTempFolders'
// configuration folder), read back as rows.
class TRowSink {
 public:
  explicit TRowSink(const TDevice& aDevice) : FDevice(aDevice) {}
  std::vector<TRow> Rows() const { return ReadRows(FDevice); }
  std::size_t Count() const { return Rows().size(); }

 private:
  const TDevice& FDevice;
};

// The wall-clock seconds of a local calendar time (for building records).
uint32_t Wall(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond);
// The UTC ms of a calendar time with a fixed offset east of UTC, in hours.
int64_t UtcMs(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aOffsetHours);

// Pins TZ for its lifetime.
class TTimeZoneGuard {
 public:
  explicit TTimeZoneGuard(const char* aZone);
  ~TTimeZoneGuard();

 private:
  std::string FOld;
  bool FHadOld = false;
};

struct TProgressRecorder {
  std::shared_ptr<std::vector<int>> Values = std::make_shared<std::vector<int>>();
  TTalvoProgressCallback Callback() const {
    auto values = Values;
    return [values](int aPercent) { values->push_back(aPercent); };
  }
};

// Cancels (throws) at the N-th report, as the progress window's Cancel does.
class ECancelled : public std::runtime_error {
 public:
  ECancelled() : std::runtime_error("cancelled") {}
};
TTalvoProgressCallback CancelAfter(int aReports, std::shared_ptr<std::vector<int>> aSeen = nullptr);

// Cells of one column of a table of another process's database; empty while
// the database is not there or busy.
std::vector<std::string> Column(const std::filesystem::path& aFile, const std::string& aSQL);

}  // namespace mrl::itest
