/*
 * Joins two fixed name lists into process steps: the start list gives the order of adding, and a
 * name's index in the stop list becomes its stop rank.
 */
#include "service/ServiceSubsystems.h"

#include <algorithm>

namespace mrl {

const std::vector<std::string>& ServiceStartOrder() {
  static const std::vector<std::string> order = {
      "users",        "sound client", "e-mail client", "GSM client", "Telegram client", "MQTT exporter",
      "threads",      "journal",      "devices",       "web server", "TCP server",
  };
  return order;
}

const std::vector<std::string>& ServiceStopOrder() {
  static const std::vector<std::string> order = {
      "TCP server",      "web server",    "devices", "threads", "sound client", "e-mail client",
      "GSM client",      "Telegram client", "MQTT exporter", "journal", "users",
  };
  return order;
}

void AddServiceSubsystems(TProcessSteps& aSteps, const std::map<std::string, TServiceSubsystem>& aSubsystems) {
  const std::vector<std::string>& stop = ServiceStopOrder();
  for (const std::string& name : ServiceStartOrder()) {
    const auto it = aSubsystems.find(name);
    // Subsystems the map lacks are skipped without a gap in the ranks' order; a map name outside
    // the start list is never added.
    if (it == aSubsystems.end()) continue;
    // "users" starts first but gets rank 10, while "TCP server" starts last and gets rank 0.
    const int rank = static_cast<int>(std::find(stop.begin(), stop.end(), name) - stop.begin());
    aSteps.Add(name, it->second.Start, it->second.Stop, rank);
  }
}

}  // namespace mrl
