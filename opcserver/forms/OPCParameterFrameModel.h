#pragma once
// The OPC parameter's settings frame without its widgets: the item
// identifier and the uncertain-quality flag, and what its two buttons show
// of the device's server, browsed live: the item identifiers of a flat
// server, or the tree of a hierarchical one, and an item's properties.
#include <cstdint>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "opcserver/client/OPCClientDevice.h"

namespace mrl::opc {

struct TOPCBrowseItem {
  std::string Text;
  std::string ItemID;  // leaves only
  bool Selectable = false;
  uint32_t Color = 0xFF000000;  // branches half-transparent black
  std::vector<TOPCBrowseItem> Children;
};

// What a browse found: the item identifiers of a flat server, or the tree
// of a hierarchical one.
struct TOPCBrowseResult {
  bool Hierarchical = false;
  std::vector<std::string> Items;
  std::vector<TOPCBrowseItem> Tree;
};

struct TOPCParameterFrameModel {
  std::string ItemID;
  bool AcceptUncertainQuality = false;
  const TDeviceOPC* Device = nullptr;
  std::vector<uint16_t> VarTypes;  // of the parameter class the frame is set up for

  void GetSettings(const TOPCParameter& aParameter);
  void SetSettings(TOPCParameter& aParameter) const;
  bool ValidateSettings() const { return !ItemID.empty(); }
  bool PropertiesEnabled() const { return !ItemID.empty(); }

  // Flat servers: the item identifiers, one per row. Hierarchical ones:
  // empty, and the tree comes from Tree(). Both connect and disconnect the
  // device's terminal; failures throw with their text.
  bool Hierarchical() const;
  std::vector<std::string> FlatItems() const;
  std::vector<TOPCBrowseItem> Tree() const;
  // The one the server's organisation asks for, on one connection.
  TOPCBrowseResult Browse() const;
  // "description: value [type]" per property read without error.
  std::vector<std::string> PropertyLines() const;
};

MRL_RESOURCESTRING(rsOPCParameterItemIDLabel, "Идентификатор параметра в OPC-сервере");
MRL_RESOURCESTRING(rsOPCParameterPropertiesHint, "Показать свойства OPC-параметра");
MRL_RESOURCESTRING(rsOPCParameterFindButton, "Найти параметр");
MRL_RESOURCESTRING(rsOPCParameterAcceptUncertain, "Принимать значения с неопределённым качеством");
MRL_RESOURCESTRING(rsOPCParameterAcceptUncertainHint,
                   "Принимать как валидный результат чтения, для которого стоит флаг OPC_QUALITY_UNCERTAIN");
MRL_RESOURCESTRING(rsOPCParameterWindowsOnly, "Технология OPC доступна только в ОС Windows!");
MRL_RESOURCESTRING(rsOPCNoBrowseInterface,
                   "OPC-сервер не поддерживает интерфейс IOPCBrowseServerAddressSpace просмотра своей структуры!");
MRL_RESOURCESTRING(rsOPCNoPropertiesInterface,
                   "OPC-сервер не поддерживает интерфейс IOPCItemProperties просмотра свойств его элементов!");
MRL_RESOURCESTRING(rsOPCNoProperties, "Этот элемент не имеет свойств!");
MRL_RESOURCESTRING(rsOPCServerContents, "Содержимое OPC-сервера");
MRL_RESOURCESTRING(rsOPCItemIdentifier, "Идентификатор элемента");
MRL_RESOURCESTRING(rsOPCItemProperties, "Свойства элемента OPC-сервера");

}  // namespace mrl::opc
