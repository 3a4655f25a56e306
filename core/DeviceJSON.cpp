/*
 * Turns a device and its stored readings into compact JSON text. The three device documents share
 * one path: DeviceDocument builds the device's object, ChannelObject and ParameterObject fill in
 * the levels below, and a mask of parts passed down decides which keys each level gets. Every
 * object carries its id whatever the mask, so a reader can match values to a structure fetched
 * earlier. Statistic rows take a separate path and become one text per row. Both end in Serialize,
 * which writes the tree with its own number format. The only shared state is the device tree
 * lookup, which is set from outside.
 */
#include "core/DeviceJSON.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/Device.h"
#include "core/DeviceDatabase.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

using TJSON = nlohmann::ordered_json;

// Atomic, so it can be set while another thread builds a document. While it is null, documents
// carry no device tree keys.
std::atomic<TDevicesTreeFrameLookup> gDevicesTreeFrameLookup{nullptr};

// What a document holds of each object.
enum TParts : unsigned {
  jpStructure = 1u << 0,  // names, symbols, units, types and decimals
  jpPlace = 1u << 1,      // the device's terminal and device tree
  jpState = 1u << 2,      // flags, texts, time and values
};

// Compact text: no blanks between tokens, texts escaped as JSON requires and
// characters beyond ASCII as they are; floats in the station's invariant
// general form of 15 significant digits.
void WriteString(const std::string& aText, std::string& aOut) {
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // library's default would throw and lose the whole document.
  aOut += TJSON(aText).dump(-1, ' ', false, TJSON::error_handler_t::replace);
}

// Walks the tree recursively instead of calling the library's dump, whose floats are the shortest
// text that reads back exactly. The sum 0.1 + 0.2 is written here as 0.3, where dump gives
// 0.30000000000000004.
void Write(const TJSON& aValue, std::string& aOut) {
  switch (aValue.type()) {
    case TJSON::value_t::object: {
      aOut += '{';
      bool first = true;
      for (auto it = aValue.begin(); it != aValue.end(); ++it) {
        if (!first) aOut += ',';
        first = false;
        WriteString(it.key(), aOut);
        aOut += ':';
        Write(it.value(), aOut);
      }
      aOut += '}';
      break;
    }
    case TJSON::value_t::array: {
      aOut += '[';
      bool first = true;
      for (const TJSON& element : aValue) {
        if (!first) aOut += ',';
        first = false;
        Write(element, aOut);
      }
      aOut += ']';
      break;
    }
    case TJSON::value_t::string: WriteString(aValue.get_ref<const std::string&>(), aOut); break;
    case TJSON::value_t::boolean: aOut += aValue.get<bool>() ? "true" : "false"; break;
    case TJSON::value_t::number_integer: aOut += IntToStr(aValue.get<int64_t>()); break;
    // The library keeps unsigned numbers as a type of their own, and the ids from IdOf arrive
    // here.
    case TJSON::value_t::number_unsigned: aOut += UIntToStr(aValue.get<uint64_t>()); break;
    // NaN and infinities must be kept out by whoever builds the tree, as ParameterObject does.
    case TJSON::value_t::number_float: aOut += FloatToStrInvariant(aValue.get<double>()); break;
    default: aOut += "null"; break;
  }
}

std::string Serialize(const TJSON& aValue) {
  std::string out;
  Write(aValue, out);
  return out;
}

// The first 32-bit field of the GUID, unsigned.
uint64_t IdOf(const TGUID& aGUID) { return aGUID.D1; }

// A flag is written only when it is set, so a reader must take a missing key as false.
void AddFlag(TJSON& aObject, const char* aKey, bool aValue) {
  if (aValue) aObject[aKey] = true;
}

// An empty text is left out too: a missing key means there is no message.
void AddText(TJSON& aObject, const char* aKey, const std::string& aText) {
  if (!aText.empty()) aObject[aKey] = aText;
}

TJSON ParameterObject(const TParameter& aParameter, const TDevice& aDevice, unsigned aParts) {
  // These casts give null for an interface the parameter does not have. One that is neither double
  // nor integer gets no type and no value.
  const auto* numeric = dynamic_cast<const INumericParameter*>(&aParameter);
  const auto* real = dynamic_cast<const IDoubleParameter*>(&aParameter);
  const auto* integer = dynamic_cast<const IIntegerParameter*>(&aParameter);
  TJSON object = TJSON::object();
  object["id"] = IdOf(aParameter.GUID());
  if (aParts & jpStructure) {
    if (real != nullptr)
      object["type"] = "double";
    else if (integer != nullptr)
      object["type"] = "integer";
    object["name"] = aParameter.Name();
    object["symbol"] = aParameter.Symbol();
    if (numeric != nullptr) object["units"] = numeric->Units();
    object["description"] = aParameter.Description();
    if (real != nullptr) object["decimal"] = real->Decimal();
  }
  if (aParts & jpState) {
    AddFlag(object, "inactive", !aParameter.Active());
    AddFlag(object, "dormant", aParameter.Dormant());
    AddFlag(object, "error", aParameter.Error());
    AddText(object, "errorString", aParameter.ErrorString());
    AddText(object, "warningString", aParameter.WarningString());
    // The value appears only for an active parameter without error, and only once the device has
    // data; a timestamp of 0 means there is none yet. A reader must therefore expect objects
    // without a value.
    if (aParameter.IsActive() && !aParameter.IsError() && aDevice.CurrentDataTimestamp() != 0) {
      if (real != nullptr) {
        // NaN and infinities have no JSON form; such a value is no value.
        const double value = real->Value();
        if (std::isfinite(value)) object["value"] = value;
      } else if (integer != nullptr) {
        object["value"] = integer->Value();
      }
    }
  }
  return object;
}

TJSON ChannelObject(const TChannel& aChannel, const TDevice& aDevice, unsigned aParts) {
  TJSON object = TJSON::object();
  object["id"] = IdOf(aChannel.GUID());
  if (aParts & jpStructure) object["name"] = aChannel.Name();
  if (aParts & jpState) {
    AddFlag(object, "inactive", !aChannel.Active());
    AddFlag(object, "dormant", aChannel.Dormant());
    AddFlag(object, "error", aChannel.Error());
    AddText(object, "errorString", aChannel.ErrorString());
    AddText(object, "warningString", aChannel.WarningString());
  }
  TJSON parameters = TJSON::array();
  // The device is handed down because the timestamp that decides whether values are shown belongs
  // to it, not to the channel.
  for (const auto& parameter : aChannel.Parameters()) parameters.push_back(ParameterObject(*parameter, aDevice, aParts));
  object["parameters"] = std::move(parameters);
  return object;
}

std::string DeviceDocument(const TDevice& aDevice, unsigned aParts) {
  TJSON object = TJSON::object();
  object["id"] = IdOf(aDevice.GUID());
  if (aParts & jpStructure) {
    object["name"] = aDevice.Name();
    object["techNumber"] = aDevice.TechNumber();
  }
  if (aParts & jpPlace) {
    // A device without a terminal gives null here as well, and the key is left out.
    if (const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aDevice.CommunicationTerminal().get()))
      object["communicationTerminal"] = terminal->Description();
    TDevicesTreeFrameInfo frame;
    // The pointer is loaded once into a local, so the one tested is the one called even if another
    // thread replaces it in between. When the lookup returns false, the tree keys are left out.
    if (TDevicesTreeFrameLookup lookup = gDevicesTreeFrameLookup.load(); lookup != nullptr && lookup(aDevice, frame)) {
      object["devicesTreeName"] = frame.Caption;
      object["devicesTreeID"] = IdOf(frame.GUID);
    }
  }
  if (aParts & jpState) {
    AddFlag(object, "inactive", !aDevice.Active());
    // Only an active device can be stopped, that is, have no communication thread. An inactive one
    // is marked just inactive.
    AddFlag(object, "stopped", aDevice.Active() && aDevice.DeviceCommunicationThread() == nullptr);
    if (aDevice.CurrentDataTimestamp() != 0) object["timestamp"] = aDevice.CurrentDataTimestamp();
    AddFlag(object, "error", aDevice.Error());
    AddText(object, "errorString", aDevice.ErrorString());
    AddText(object, "warningString", aDevice.WarningString());
  }
  TJSON channels = TJSON::array();
  for (const auto& channel : aDevice.Channels()) channels.push_back(ChannelObject(*channel, aDevice, aParts));
  object["channels"] = std::move(channels);
  return Serialize(object);
}

}  // namespace

void SetDevicesTreeFrameLookup(TDevicesTreeFrameLookup aLookup) { gDevicesTreeFrameLookup.store(aLookup); }

std::string TDevice::FullJSON() const { return DeviceDocument(*this, jpStructure | jpPlace | jpState); }

// Without jpPlace, the terminal and the device tree are found only in the full document.
std::string TDevice::StructureJSON() const { return DeviceDocument(*this, jpStructure); }

// Names and units are left out; the ids tie these values to the structure document.
std::string TDevice::ValuesJSON() const { return DeviceDocument(*this, jpState); }

// Moves the data set's own cursor, which is why the set is not const, and leaves it behind the
// last row. The texts come in the set's current order, so an OrderBy has to be done before the
// call.
std::vector<std::string> TDevice::StatisticJSON(TStatisticDataSet& aFDQuery) const {
  const int timeField = aFDQuery.FieldIndex("DataDateTime");
  if (timeField < 0) throw std::invalid_argument("The statistic query has no DataDateTime column");
  const auto& fields = aFDQuery.Fields();
  std::vector<std::string> rows;
  for (aFDQuery.First(); !aFDQuery.Eof(); aFDQuery.Next()) {
    const std::size_t record = aFDQuery.RecNo();
    TJSON row = TJSON::object();
    // The cast is sound because a negative index was turned away above.
    row["timestamp"] = aFDQuery.AsInteger(record, static_cast<std::size_t>(timeField));
    TJSON parameters = TJSON::array();
    for (std::size_t field = 0; field < fields.size(); ++field) {
      const TParameter* parameter = fields[field].Parameter;
      // Columns without a parameter, such as the time itself, are not listed among the parameters.
      if (parameter == nullptr) continue;
      TJSON object = TJSON::object();
      object["id"] = IdOf(parameter->GUID());
      // A NULL cell keeps its object with the id alone, so each row lists the same parameters. A
      // double goes out as a JSON string: 1.5 with two decimals becomes "1.50" in quotes, while an
      // integer stays a number.
      if (!aFDQuery.IsNull(record, field)) {
        // A double goes as the text it was stored with, in its decimals.
        if (const auto* real = dynamic_cast<const IDoubleParameter*>(parameter))
          object["value"] = FormatFixed(aFDQuery.AsFloat(record, field), real->Decimal());
        else if (dynamic_cast<const IIntegerParameter*>(parameter) != nullptr)
          object["value"] = aFDQuery.AsInteger(record, field);
      }
      parameters.push_back(std::move(object));
    }
    row["parameters"] = std::move(parameters);
    rows.push_back(Serialize(row));
  }
  return rows;
}

}  // namespace mrl
