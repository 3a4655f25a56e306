#pragma once
// Instruments whose statistic archive is the tagged stream ("TIME" headers,
// data records, a "NEXT" end mark) and which are reached over a serial port:
//   TDeviceDARBEN3F8Legacy  DARBEN-3 F 8 built before 2019; decoded only
//                           with firmware major 4
//   TDeviceDARBEN3FR        DARBEN-3 F-R; an invalid header fails the parse
//   TDeviceBlockVEDUS96     VEDUS-9/6 two-channel thermometer-controller:
//                           two firmware generations, 8-byte records, a
//                           decimals trailer, serial blocks of 32 bytes
//   TDeviceSUVAL8LRB        SUVAL-8 panel: one channel per used input
// VEDUS-9/6 and SUVAL-8 clear their archive with a handshake: recording is
// disabled, the erase started and the instrument's "done" waited for, with
// waits of 500 ms on the command worker through an injectable waiter.
// Tables in instruments/DeviceTaggedArchive.cpp.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F8LegacySpec;
extern const TModelSpec kDARBEN3FRSpec;
extern const TModelSpec kBlockVEDUS96Spec;
extern const TModelSpec kSUVAL8LRBSpec;

// A model whose poll is one read of its values block with the status word
// inside it.
class TSingleBlockModelDevice : public TModelDevice {
 public:
  bool ReadDevice() override;
};

// R:16 := 0, R:18 := 10, I:0 bit 15 set, R:14 bit 8 cleared.
class TDeviceDARBEN3FSerial : public TSingleBlockModelDevice {
 public:
  bool ClearStatistic() override;
};

class TDeviceDARBEN3F8Legacy : public TDeviceDARBEN3FSerial {
  MRL_MODEL_CLASS(TDeviceDARBEN3F8Legacy, kDARBEN3F8LegacySpec)
};

class TDeviceDARBEN3FR : public TDeviceDARBEN3FSerial {
  MRL_MODEL_CLASS(TDeviceDARBEN3FR, kDARBEN3FRSpec)
};

// The waits of a clear handshake. The default sleeps the calling thread (the
// command worker); tests step a clock instead.
using THandshakeWait = std::function<void(int aMilliseconds)>;

// The cells of a clear handshake.
struct TClearHandshakeSpec {
  TCellSpec Config;      // recording enabled while RecordingBit is set
  int RecordingBit = 6;
  TCellSpec Erase;       // written EraseStart; reads Done when the erase ended
  uint32_t EraseStart = 0xFFFF;
  uint32_t Done = 2;
  TCellSpec Pointer;     // written 0
  TCellSpec Status;      // OverflowBit cleared
  int OverflowBit = 2;
  int WaitMs = 500;
};

enum class TClearOutcome : uint8_t {
  Done,                 // erased, recording enabled again
  Failed,               // an exchange failed before the wait
  TimedOutReenabled,    // never done; recording enabled again
  TimedOutDisabled,     // never done; recording could not be enabled again
  ReenableFailed,       // done, but the write enabling recording failed
};

// Reads the configuration, starts the erase, disables recording, resets the
// pointer and the overflow bit, then reads the erase cell up to three times
// (a wait after the second and the third wrong value). When the instrument
// never reports done, recording is enabled again as far as the exchange
// allows, so the instrument does not silently stop recording.
TClearOutcome RunClearHandshake(ICommunicationTerminalTalvo& aTerminal, const TClearHandshakeSpec& aSpec,
                                const THandshakeWait& aWait);

class THandshakeClearDevice : public TSingleBlockModelDevice {
 public:
  bool ClearStatistic() override;
  void SetHandshakeWait(THandshakeWait aWait);
  // The text of the last failed clear ("" after a clear that succeeded).
  std::string LastClearError() const;
  TClearOutcome LastClearOutcome() const;

 protected:
  // The cells of this instrument's handshake; false when they cannot be
  // known (the version unreadable).
  virtual bool HandshakeSpec(TClearHandshakeSpec& aSpec) = 0;

 private:
  mutable std::mutex FMutex;
  THandshakeWait FWait;
  std::string FLastClearError;
  TClearOutcome FLastClearOutcome = TClearOutcome::Done;
};

class TDeviceBlockVEDUS96 : public THandshakeClearDevice {
  MRL_MODEL_CLASS(TDeviceBlockVEDUS96, kBlockVEDUS96Spec)
 public:
  // Channels "Канал 1" (R:0) and "Канал 2" (R:4), their parameters fluid.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // A serial terminal reads in blocks of 32 bytes, whatever it held.
  void OnCommunicationTerminalChanged() override;

 protected:
  bool HandshakeSpec(TClearHandshakeSpec& aSpec) override;
};

class TDeviceSUVAL8LRB : public THandshakeClearDevice {
  MRL_MODEL_CLASS(TDeviceSUVAL8LRB, kSUVAL8LRBSpec)
 public:
  // I:4096 bit 2: "Канал 1" at R:0; bit 3: "Канал 2" at R:4.
  bool InitializeDevice() override;

 protected:
  bool HandshakeSpec(TClearHandshakeSpec& aSpec) override;
};

MRL_RESOURCESTRING(rsDARBEN3F8LegacyName, "ДАРБЕН-3 Ф 8 (модель выпуска до 2019 года)");
MRL_RESOURCESTRING(rsDARBEN3F8ZLegacyName, "ДАРБЕН-3 Ф 8-З (модель выпуска до 2019 года)");
MRL_RESOURCESTRING(rsDARBEN3FRName, "ДАРБЕН-3 Ф-Р");
MRL_RESOURCESTRING(rsDARBEN3FLegacyNote, "Снятая с производства модель, выпускавшаяся до 2019 года.");
MRL_RESOURCESTRING(rsDARBEN3FLegacySentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsDARBEN3FRSentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с сегментный светодиодным "
                   "индикатором.");
MRL_RESOURCESTRING(rsFRStatisticParseError, "Ошибка распознавания статистики!");

MRL_RESOURCESTRING(rsVEDUS96Name, "ВЕДУС-9/6");
MRL_RESOURCESTRING(rsPanelBlockSentence,
                   "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
                   "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/8).");
MRL_RESOURCESTRING(rsPanelBlackCaseNote, "Блок индикации выполнен в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsPanelLEDNote, "Блок индикации имеет светодиодные сегментные индикаторы.");
MRL_RESOURCESTRING(rsVEDUS96OutputsNote,
                   "Блок индикации имеет 2 реле/оптосимистора, либо 2 токовых выхода, либо 1 реле/оптосимистор и 1 "
                   "токовый выход, либо не имеет выходных устройств.");
MRL_RESOURCESTRING(rsCurrentOutput1Failed, "Токовый выход 1 неисправен!");
MRL_RESOURCESTRING(rsCurrentOutput2Failed, "Токовый выход 2 неисправен!");
MRL_RESOURCESTRING(rsBlockSensorConnectionOrSettings, "Ошибка подключения датчика или неверные настройки!");

MRL_RESOURCESTRING(rsSUVAL83Name, "СУВАЛ-8/3-Ж-Л (24 В)");
MRL_RESOURCESTRING(rsSUVAL86Name, "СУВАЛ-8/6-Ж-Л (24 В)");
MRL_RESOURCESTRING(rsSUVAL8OutputsNote, "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход.");
MRL_RESOURCESTRING(rsSUVAL8SupplyNote, "Блок индикации имеет питание 12..24 В.");

// Why a clear handshake failed, for the user.
MRL_RESOURCESTRING(rsClearNotConfirmedReenabled,
                   "Прибор не подтвердил очистку архива. Запись архива снова включена.");
MRL_RESOURCESTRING(rsClearNotConfirmedDisabled,
                   "Прибор не подтвердил очистку архива. Запись архива не удалось включить снова!");
MRL_RESOURCESTRING(rsClearReenableFailed, "Архив очищен, но запись архива не удалось включить снова!");

inline constexpr int kDARBEN3FLegacyFeaturePressure = 0;

}  // namespace mrl
