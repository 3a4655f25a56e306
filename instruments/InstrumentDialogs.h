#pragma once
// The windows some instrument commands open: the desktop fills these at
// start-up; without them (the service, tests of the models) the commands
// that need one do nothing.
#include <functional>
#include <string>

namespace mrl {

struct TWiFiConfiguration;
class TDevice;
class IDataSource;

struct TInstrumentDialogs {
  // Edits the Wi-Fi settings in place; true on OK. Main thread.
  std::function<bool(TWiFiConfiguration&)> EditWiFiConfiguration;
  // The devices-on-air window of a data source (aDevice is the source as a
  // device). Main thread; returns when the window closes.
  std::function<void(TDevice& aDevice, IDataSource& aSource)> ShowDataSourceClients;
  // A read-only text window. Main thread.
  std::function<void(const std::string& aCaption, const std::string& aText)> ShowMemo;
};

void SetInstrumentDialogs(TInstrumentDialogs aDialogs);
// A copy: the desktop may set them again while a command runs.
TInstrumentDialogs InstrumentDialogs();

}  // namespace mrl
