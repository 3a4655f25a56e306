// Fuzzes the topic rules: validation of filters and names, level extraction and the matcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/mqtt/MqttPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first newline parts the name from the filter: "a/b\n+/b" gives "a/b" and "+/b". Without
  // one, the whole input is the name and the filter is "#".
  const std::size_t split = input.find('\n');
  const std::string name = input.substr(0, split);
  const std::string filter = split == std::string::npos ? "#" : input.substr(split + 1);
  bool validName = true, validFilter = true;
  try {
    mrl::MQTTValidateTopicName(name);
  } catch (const mrl::EMQTTProtocolViolation&) {
    validName = false;
  }
  try {
    mrl::MQTTValidateTopicFilter(filter);
  } catch (const mrl::EMQTTProtocolViolation&) {
    validFilter = false;
  }
  // Called even when the name or filter was refused above, so the matcher must cope with invalid
  // text as well.
  const bool match = mrl::MQTTTopicNameMatchesTopicFilter(name, filter);
  // A valid name always matches itself and "#".
  if (validName && (!mrl::MQTTTopicNameMatchesTopicFilter(name, name) || !mrl::MQTTTopicNameMatchesTopicFilter(name, "#")))
    __builtin_trap();
  (void)match;
  (void)validFilter;
  std::string level;
  // The same four indexes are asked of every name, so one with two levels, such as "a/b", is also
  // asked for levels it does not have.
  for (int i = 0; i < 4; ++i) mrl::MQTTGetSubTopic(name, i, level);
  return 0;
}
