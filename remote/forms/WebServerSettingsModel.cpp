/*
 * Keeps the web server's active flag and the port as typed text between Load and Store, parsing
 * the text anew at each call of Port.
 */
#include "remote/forms/WebServerSettingsModel.h"

#include <charconv>

#include "remote/web/WebServer.h"

namespace mrl {

namespace {
const TEnglishTwins kTwins{
    {&rsWebServerSettingsCaption, "Web server settings"},
    {&rsWebServerSettingsActive, "Active"},
    {&rsWebServerSettingsPort, "Port"},
};
}  // namespace

void TWebServerSettingsModel::Load(const TWebServer& aServer) {
  Active = aServer.ShouldBeActive();
  PortText = std::to_string(aServer.Port());
}

std::optional<uint16_t> TWebServerSettingsModel::Port() const {
  unsigned value = 0;
  const char* first = PortText.data();
  const char* last = first + PortText.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The number must fill the whole text: "80a" stops before its end, "-1" fails to parse as
  // unsigned, and "70000" parses but is out of range.
  if (error != std::errc() || end != last || PortText.empty() || value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void TWebServerSettingsModel::Store(TWebServer& aServer) const {
  aServer.SetShouldBeActive(Active);
  // Set before the listener is checked, so that a changed port shows up as a difference from
  // BoundPort.
  if (const std::optional<uint16_t> port = Port()) aServer.SetPort(*port);
  if (!Active)
    aServer.Deactivate();
  else if (!aServer.Listening() || aServer.BoundPort() != aServer.Port())
    aServer.Activate();
}

}  // namespace mrl
