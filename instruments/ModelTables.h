#pragma once
// An instrument model as constant tables: its type record, its aliases, its
// parameters with their memory bindings, its status rules, its record-period
// and clock cells, its archive download layout and its archive decoder. The
// shared engines (instruments/ModelEngines.h, instruments/ArchiveEngines.h)
// and the model base (instruments/ModelDevice.h) run these tables; only what
// no table expresses is written as code in the model's own class.
//
// Adding a model:
//   1. In the family's file (or a new instruments/Device<Family>.cpp), write
//      its resource texts (designations, sentence, notes) with their English
//      twins in the unit's TEnglishTwins, then one `inline constexpr
//      TModelSpec` that points at the tables (families share theirs).
//   2. Declare the class in the family header:
//        class TDeviceXYZ : public TModelDevice /* or a family base */ {
//          MRL_MODEL_CLASS(TDeviceXYZ, kDeviceXYZSpec)
//        };
//      and override only what the tables cannot say (a clear sequence, a
//      hand-made status order, channels read from the instrument).
//   3. Add one line `MRL_INSTRUMENT_MODEL(TDeviceXYZ)` to the list in
//      instruments/InstrumentClasses.cpp, in registry order. The registry
//      conformance test walks that list, so the new model is checked at once.
//
// Everything here is constant and shared by every thread; nothing is owned.
#include <cstdint>
#include <span>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"
#include "core/ParameterTypes.h"

namespace mrl {

// ---------------------------------------------------------------------------
// Type record and aliases

using TTerminalClassGetter = TCommunicationTerminalClass (*)();

struct TModelTypeSpec {
  const char* Identifier;  // braced GUID text
  std::span<const TTerminalClassGetter> Terminals;
  std::span<const int32_t> PIDs;
  std::span<const int32_t> MajorVersions;
  bool Discontinued = false;
  uint8_t Platforms = 63;
};

struct TModelAliasSpec {
  int32_t Category;
  const TResourceString* Name;
  const TResourceString* Kind;      // the family's description text
  const TResourceString* Sentence;  // the model's own sentence
  std::span<const TResourceString* const> Notes;  // each after CR LF
  std::span<const int> Features;
  bool TrailingLineBreak = false;  // the description ends with CR LF
  // The name is "designation (Formula)" when set; the formula is the same in
  // every language.
  const char* Formula = nullptr;
};

// ---------------------------------------------------------------------------
// Parameters

// When a parameter (or a preset alternative) applies.
struct TModelCondition {
  enum class TKind : uint8_t {
    Always,
    Feature,    // feature Value is in the alias's features (BuildDevice)
    ConfigBit,  // bit Value of the configuration word read at initialisation
    StatusBit,  // bit Value of the status word read at initialisation
    Firmware,   // firmware major version equals Value
  };
  TKind Kind = TKind::Always;
  int Value = 0;
  bool Negated = false;  // holds when the test fails
};
inline constexpr TModelCondition kAlways{};
constexpr TModelCondition WhenFeature(int aFeature) { return {TModelCondition::TKind::Feature, aFeature}; }
constexpr TModelCondition WhenConfigBit(int aBit) { return {TModelCondition::TKind::ConfigBit, aBit}; }
constexpr TModelCondition WhenStatusBit(int aBit) { return {TModelCondition::TKind::StatusBit, aBit}; }
constexpr TModelCondition UnlessConfigBit(int aBit) { return {TModelCondition::TKind::ConfigBit, aBit, true}; }
constexpr TModelCondition WhenFirmware(int aMajor) { return {TModelCondition::TKind::Firmware, aMajor}; }

struct TModelParameterSpec {
  enum class TKind : uint8_t { Double, Integer, Calculated };
  TKind Kind;
  // The preset (TDoubleParameterType or TIntegerParameterType ordinal).
  uint8_t Preset;
  // Binding: area, byte address, byte size, kept in the archive. Calculated
  // parameters have none (area 0).
  char Area = 0;
  int32_t Address = -1;
  int32_t Size = 0;
  bool StatisticAvailable = true;
  TModelCondition Condition = kAlways;
  // Polynomial coefficients of an integer parameter (empty: 0 and 1).
  std::span<const int64_t> Coefficients = {};
  // Another preset when this condition holds.
  TModelCondition AlternativeWhen = {TModelCondition::TKind::Always, -1};
  uint8_t AlternativePreset = 0;
  // Calculated: the formula over X0, X1, ... bound to the parameters at these
  // addresses, in order.
  const char* Formula = nullptr;
  std::span<const int32_t> Variables = {};
  // An integer read unsigned from memory.
  bool Unsigned = false;
  // A second condition that must hold as well.
  TModelCondition AndWhen = kAlways;
};

constexpr TModelParameterSpec DoubleAt(TDoubleParameterType aPreset, char aArea, int32_t aAddress, int32_t aSize,
                                       TModelCondition aCondition = kAlways) {
  TModelParameterSpec s{TModelParameterSpec::TKind::Double, static_cast<uint8_t>(aPreset)};
  s.Area = aArea;
  s.Address = aAddress;
  s.Size = aSize;
  s.Condition = aCondition;
  return s;
}
constexpr TModelParameterSpec IntegerAt(TIntegerParameterType aPreset, char aArea, int32_t aAddress, int32_t aSize,
                                        TModelCondition aCondition = kAlways,
                                        std::span<const int64_t> aCoefficients = {}) {
  TModelParameterSpec s{TModelParameterSpec::TKind::Integer, static_cast<uint8_t>(aPreset)};
  s.Area = aArea;
  s.Address = aAddress;
  s.Size = aSize;
  s.Condition = aCondition;
  s.Coefficients = aCoefficients;
  return s;
}
constexpr TModelParameterSpec Calculated(TDoubleParameterType aPreset, const char* aFormula,
                                         std::span<const int32_t> aVariables, TModelCondition aCondition) {
  TModelParameterSpec s{TModelParameterSpec::TKind::Calculated, static_cast<uint8_t>(aPreset)};
  s.StatisticAvailable = false;
  s.Formula = aFormula;
  s.Variables = aVariables;
  s.Condition = aCondition;
  return s;
}

// ---------------------------------------------------------------------------
// Status rules, tested in table order: every device error first, then every
// warning; a set error bit ends the poll. A parameter fault puts only the
// parameter at Address in error.

struct TStatusRule {
  enum class TKind : uint8_t { DeviceError, Warning, ParameterFault };
  int Bit;
  TKind Kind;
  const TResourceString* Text;
  int32_t Address = -1;  // ParameterFault only
};
constexpr TStatusRule DeviceErrorBit(int aBit, const TResourceString& aText) {
  return {aBit, TStatusRule::TKind::DeviceError, &aText};
}
constexpr TStatusRule WarningBit(int aBit, const TResourceString& aText) {
  return {aBit, TStatusRule::TKind::Warning, &aText};
}
constexpr TStatusRule FaultBit(int aBit, int32_t aAddress, const TResourceString& aText) {
  return {aBit, TStatusRule::TKind::ParameterFault, &aText, aAddress};
}

// A memory location.
struct TCellSpec {
  char Area = 0;  // 0: none
  int32_t Address = 0;
  int32_t Size = 0;
};

// The poll: the status word, then one block of current values.
struct TPollSpec {
  TCellSpec Status;
  TCellSpec Values;  // area, first byte, byte count
  std::span<const TStatusRule> Rules;
};

// ---------------------------------------------------------------------------
// Record period and clock

struct TPeriodSpec {
  TCellSpec Cell;            // 0 area: no period
  int UnitsPerSecond = 1;    // 1 (seconds), 2 (half seconds) or 4 (quarter seconds)
  uint32_t Cap = 65535;      // largest value the cell takes
  // The instrument counts whole seconds in its units: the cell reads as
  // round(value / units) seconds and is written as units * round(seconds).
  bool WholeSeconds = false;
};

struct TClockSpec {
  enum class TForm : uint8_t { None, Unix1970, Unix2000, SixBytes };
  TForm Form = TForm::None;
  TCellSpec Cell;
};

// ---------------------------------------------------------------------------
// Archive download

struct TDownloadSpec {
  enum class TFullSize : uint8_t { Constant, Cell, CellMinus512 };
  enum class TPage : uint8_t { None, BaseOffset, PageNumber };
  TCellSpec Status;        // read first; holds the overflow bit
  int OverflowBit = -1;    // bit of Status
  TCellSpec Pointer;       // bytes written so far
  TFullSize FullSizeKind = TFullSize::Cell;
  TCellSpec FullSizeCell;  // Cell / CellMinus512
  uint32_t FullSizeConstant = 0;
  char ArchiveArea = 'F';
  // Block size per terminal kind (serial, USB, Bluetooth LE, any other).
  uint32_t BlockCOM = 64;
  uint32_t BlockUSB = 128;
  uint32_t BlockBLE = 64;
  uint32_t BlockOther = 64;
  // Serial terminals address 16 bits: the 64 KiB page of a read is selected
  // through this cell first.
  TPage PageKind = TPage::None;
  TCellSpec PageCell;
  // Without a page cell a serial terminal reaches only the first 64 KiB: a
  // larger archive is refused there rather than read aliased.
  bool RefuseSerialAbove64K = false;
  // No archive is larger; a bigger size read from the instrument is an error.
  uint32_t HardCap = 16u << 20;
  // The archive's first byte in its area (byte k of the archive is read at
  // ArchiveBase + k).
  uint32_t ArchiveBase = 0;
  // Appended after the archive bytes when TrailerCell can be read: the 8
  // tag bytes, then the cell's bytes (an unreadable cell appends nothing).
  const char* Trailer = nullptr;
  TCellSpec TrailerCell;
};

// ---------------------------------------------------------------------------
// Archive decoders (the engines' own parameter tables)

// Engine A: fixed records with a u32 time; time 0 marks a marker record that
// carries a byte (the battery charge) for the data records after it.
struct TArchiveAField {
  enum class TType : uint8_t { I16, U16, U8, I8 };
  int32_t Offset;
  TType Type;
  int32_t Divisor;     // the value is raw / Divisor (1: an integer parameter's raw value)
  int32_t FaultRaw;    // this raw value marks the value faulty
  int32_t Address;     // the parameter the field goes to
  bool Integer = false;  // an integer parameter (its coefficients applied)
  // Added to a floating-point value after the division (a pressure stored
  // as its difference from 700 mmHg).
  int32_t Bias = 0;
  // Engine B: the value is raw / 10^decimals instead of raw / Divisor, the
  // decimals taken from the archive's trailer (the n-th such field of the
  // table, the n-th byte) or else from the parameter's own Decimal.
  bool Decimals = false;
};
struct TArchiveASpec {
  int32_t RecordSize = 8;
  // Record size while the parameter at ExtendedWhenAddress exists (-1: never).
  int32_t ExtendedRecordSize = 0;
  int32_t ExtendedWhenAddress = -1;
  int32_t MarkerSize = 8;
  int32_t MarkerByteOffset = 4;
  int32_t MarkerAddress = -1;  // the integer parameter the marker byte goes to
  uint8_t MarkerNone = 255;    // marker byte meaning "no value"
  std::span<const TArchiveAField> Fields;
  const TResourceString* FaultText;
  bool Epoch2000 = false;
  // Each field is checked to lie inside the data; a record that does not fit
  // stops the decoding with what was written.
  bool CheckEachField = false;
  // True whatever was decoded (else true only when a row time was decoded).
  bool AlwaysTrue = false;
  // A marker record is read only when all of its MarkerSize bytes lie inside
  // the data (else its byte alone suffices).
  bool WholeMarker = false;
  // The marker byte goes to a floating-point parameter at MarkerAddress
  // when no integer one is there, and then only while its units are "%".
  bool MarkerToPercentDouble = false;
};

// Engine B: a stream of "TIME" headers, data records and a "NEXT" end mark.
struct TArchiveBSpec {
  // KeepTime: the previous time goes on; Fail: raise InvalidHeaderText;
  // ForgetTime: the time is unknown until the next valid header, so the
  // records in between give no rows instead of stale times.
  enum class TInvalidHeader : uint8_t { KeepTime, Fail, ForgetTime };
  enum class TAtNext : uint8_t { ReturnTrue, ResultOfTime };
  // Header after the 4 tag bytes: six calendar bytes, then the u16 period,
  // then HeaderPadding unused bytes.
  int32_t HeaderPadding = 0;
  int UnitsPerSecond = 1;  // period unit: 1, 2 (half seconds) or 4
  // Data record: fields as in engine A (no markers, no fault values unless
  // FaultRaw is in range); its length, plus ExtraSize while the parameter at
  // ExtraWhenAddress exists.
  int32_t RecordSize = 4;
  int32_t ExtraSize = 0;
  int32_t ExtraWhenAddress = -1;
  std::span<const TArchiveAField> Fields;
  const TResourceString* FaultText = nullptr;
  TAtNext AtNext = TAtNext::ReturnTrue;
  TInvalidHeader InvalidHeader = TInvalidHeader::KeepTime;
  const TResourceString* InvalidHeaderText = nullptr;  // the exception's text (Fail)
  // The record holds only the fields whose parameter the device has, one
  // after another in table order (their Offset unused); a device with none
  // of them decodes nothing.
  bool PackedPresentFields = false;
  // The header's period is round(raw / units) whole seconds (halves to even).
  bool PeriodWholeSeconds = false;
  // The 8-byte tag of a download trailer (TDownloadSpec::Trailer) whose
  // bytes after it are the Decimals fields' decimals; null: none.
  const char* Trailer = nullptr;
};

// Engine C: fixed records of f32 values (NaN = faulty) or of f32 values
// with a status byte each, and a u32 time.
struct TArchiveCField {
  int32_t Offset;          // f32
  int32_t Address;         // the parameter
  int32_t StatusOffset = -1;  // the value's status byte (-1: NaN marks a fault)
};
struct TArchiveCSpec {
  int32_t RecordSize;
  int32_t TimeOffset;
  bool Epoch2000 = true;
  std::span<const TArchiveCField> Fields;
  // Texts of status-byte bits 0..7 (null: the bit is not a fault).
  std::span<const TResourceString* const> StatusTexts = {};
  const TResourceString* FaultText = nullptr;  // NaN faults
  bool ProgressBeforeRecord = false;
  // Record times that mark an empty slot: such a record gives no row. When
  // set, the result is true only when a row was written.
  std::span<const uint32_t> NoRowTimes = {};
};

// Engine D: records that are images of the instrument's working memory; each
// floating-point parameter's value lies at its own Address, its status byte
// at StatusBase + round(Address / 4).
struct TArchiveDSpec {
  int32_t RecordSize;
  int32_t TimeOffset;
  bool Epoch2000 = true;
  int32_t StatusBase;
  uint8_t StatusMask = 0xFF;  // bits that mark a fault
  std::span<const TResourceString* const> StatusTexts;  // bits 0..7
};

struct TArchiveSpec {
  enum class TEngine : uint8_t { None, A, B, C, D };
  TEngine Engine = TEngine::None;
  const TArchiveASpec* A = nullptr;
  const TArchiveBSpec* B = nullptr;
  const TArchiveCSpec* C = nullptr;
  const TArchiveDSpec* D = nullptr;
};

// ---------------------------------------------------------------------------

// A firmware generation with its own download or decoder.
struct TFirmwareVariant {
  int Major;  // -1: any major (an entry for every other version)
  int MinorFirst = 0;
  int MinorLast = 0x7FFFFFFF;
  const TDownloadSpec* Download = nullptr;  // null: the model's
  const TArchiveSpec* Archive = nullptr;    // null: the model's
  // Cells a hand-written clear sequence uses in this generation.
  TCellSpec Pointer;
  TCellSpec Erase;
  // This generation's status rules and clock (a model's own poll and clock
  // read them; empty or null: the model's).
  std::span<const TStatusRule> Rules = {};
  const TClockSpec* Clock = nullptr;
};

struct TModelSpec {
  const char* ClassName;
  TModelTypeSpec Type;
  std::span<const TModelAliasSpec> Aliases;
  // Texts the unit owns that must have English twins (the unit's own
  // messages; designations, sentences and notes are taken from Aliases).
  std::span<const TResourceString* const> OwnTexts;
  // Built in BuildDevice from the alias's features, or in InitializeDevice
  // from the instrument's configuration.
  bool BuildOnInitialize = false;
  TCellSpec InitConfig;  // read at initialisation (ConfigBit conditions)
  TCellSpec InitStatus;  // read at initialisation (StatusBit conditions)
  std::span<const TModelParameterSpec> Parameters;
  TPollSpec Poll;
  TPeriodSpec Period;
  TClockSpec Clock;
  TDownloadSpec Download;
  TArchiveSpec Archive;
  // Firmware generations with their own download or decoder, chosen after
  // the version is known (EnsureVersion): the first entry that matches. When
  // an entry names a download (a decoder), a version no entry matches
  // downloads (decodes) nothing; else the tables above serve every version.
  std::span<const TFirmwareVariant> Firmware = {};
};

inline const TFirmwareVariant* FindFirmwareVariant(const TModelSpec& aSpec, int aMajor, int aMinor) {
  for (const TFirmwareVariant& v : aSpec.Firmware)
    if ((v.Major < 0 || v.Major == aMajor) && aMinor >= v.MinorFirst && aMinor <= v.MinorLast) return &v;
  return nullptr;
}

}  // namespace mrl
