/*
 * Builds error texts by putting values into the %s placeholders of the translated strings.
 */
#include "communication/LinkErrors.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsUnsupportedBaudRate, "Port %s does not support %s baud!"},
    {&rsHidAccessDenied, "No access to device %s: the program's group needs access to the maker's HID devices!"},
};

}  // namespace

std::string HidAccessDeniedText(const std::string& aPath) {
  std::string text = LoadResString(rsHidAccessDenied);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aPath);
  return text;
}

std::string UnsupportedBaudRateText(const std::string& aPort, int64_t aSpeed) {
  std::string text = LoadResString(rsUnsupportedBaudRate);
  // Filled in this order, so each translation must name the port before the rate.
  const std::string values[] = {aPort, std::to_string(aSpeed)};
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    // Continues after the inserted text, so a %s inside the port name is not taken for the next
    // placeholder.
    at += value.size();
  }
  return text;
}

}  // namespace mrl
