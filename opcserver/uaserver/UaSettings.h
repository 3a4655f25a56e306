#pragma once
// The OPC UA endpoint's own settings, "opcua.ini" in the configuration
// folder, apart from the four switches of the object model's file.
#include <cstdint>
#include <string>

namespace mrl::ua {

// The message security modes a client may choose; Sign and SignAndEncrypt
// use Basic256Sha256.
enum TUaSecurityModeFlag : uint32_t { umNone = 1, umSign = 2, umSignAndEncrypt = 4 };

struct TUaSettings {
  bool Active = false;
  uint16_t Port = 4840;
  uint32_t SecurityModes = umSignAndEncrypt;
  bool AllowAnonymous = false;

  bool operator==(const TUaSettings&) const = default;
};

// The list as written: "None,Sign,SignAndEncrypt" in this order.
std::string SecurityModesText(uint32_t aModes);
// Unknown names are skipped, case ignored; nothing known gives the default.
uint32_t ParseSecurityModes(const std::string& aText);

// The process's endpoint settings; the OPC server step loads them.
TUaSettings& UaSettings();
// "opcua.ini" in the configuration folder (made when missing).
std::string UaSettingsConfigFile();
TUaSettings LoadUaSettings(const std::string& aFile);
void SaveUaSettings(const std::string& aFile, const TUaSettings& aSettings);
void LoadUaSettings();
void SaveUaSettings();

}  // namespace mrl::ua
