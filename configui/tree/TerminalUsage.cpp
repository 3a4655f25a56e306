#include "configui/tree/TerminalUsage.h"

#include "platform/Crypto.h"

namespace mrl {

std::string HostPortUsageKey(const std::string& aHost, int aPort) { return aHost + ":" + std::to_string(aPort); }

std::string MRLMQTTUsageKey(const std::string& aHost, int aPort, const std::string& aUsername,
                            const std::string& aPassword) {
  return HostPortUsageKey(aHost, aPort) + ":" + aUsername + ":" + SHA1HexUpper(aPassword);
}

}  // namespace mrl
