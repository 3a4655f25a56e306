#include "communication/LinkErrors.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsUnsupportedBaudRate, "Port %s does not support %s baud!"},
};

}  // namespace

std::string UnsupportedBaudRateText(const std::string& aPort, int64_t aSpeed) {
  std::string text = LoadResString(rsUnsupportedBaudRate);
  const std::string values[] = {aPort, std::to_string(aSpeed)};
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

}  // namespace mrl
