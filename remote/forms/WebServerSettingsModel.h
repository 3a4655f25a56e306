#pragma once
// The rules of the web server's settings dialog, without widgets: the
// active flag and the port as typed, when OK may be pressed, and what OK
// does to the server. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

class TWebServer;

MRL_RESOURCESTRING(rsWebServerSettingsCaption, "Настройки веб-сервера");
MRL_RESOURCESTRING(rsWebServerSettingsActive, "Активен");
MRL_RESOURCESTRING(rsWebServerSettingsPort, "Порт");

class TWebServerSettingsModel {
 public:
  void Load(const TWebServer& aServer);
  // Sets the flag and the port. Listening follows at once: stopped when the
  // server should not run, (re)started when it does not listen yet or
  // listens on another port; a listener already on that port is left alone.
  void Store(TWebServer& aServer) const;

  bool Active = false;
  std::string PortText;

  // The port typed: a whole number from 1 to 65535; none otherwise.
  std::optional<uint16_t> Port() const;
  bool PortValid() const { return Port().has_value(); }
  bool PortEnabled() const { return Active; }
  bool CanAccept() const { return PortValid(); }
};

}  // namespace mrl
