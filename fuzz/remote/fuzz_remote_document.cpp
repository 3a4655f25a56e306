// Any answer or document a remote instance sends is applied to a remote device (mirror built, values and states copied) without a fault.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/Config.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"

namespace {

class TFuzzTerminal : public mrl::TCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TFuzzTerminal)
 public:
  static std::string CommunicationTerminalName() { return "fuzz"; }
  std::string Text;
  bool Enveloped = true;
};

mrl::TRemoteFetch Fetch(mrl::ICommunicationTerminal& aTerminal, bool) {
  auto& t = static_cast<TFuzzTerminal&>(aTerminal);
  mrl::TRemoteFetch f;
  f.Success = true;
  f.Text = t.Text;
  f.Enveloped = t.Enveloped;
  return f;
}

bool Init() {
  std::string folder = (std::filesystem::temp_directory_path() / "mrl_fuzz_document_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  mrl::SetConfigDirectoryOverride(folder);
  static std::string made = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  mrl::RegisterRemoteClasses();
  mrl::TRemoteDeviceTransport transport;
  transport.TerminalClass = TFuzzTerminal::StaticClass();
  transport.Poll = &Fetch;
  mrl::RegisterRemoteDeviceTransport(transport);
  return true;
}

}  // namespace

// Input: a flag byte (bit 0: a protocol answer line, else a bare document;
// bit 1: a second poll after the first), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Init();
  (void)ready;
  if (size < 1) return 0;
  auto terminal = std::make_shared<TFuzzTerminal>();
  terminal->Enveloped = (data[0] & 1) != 0;
  terminal->Text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  mrl::TDeviceMRLRemote device;
  device.SetPollPeriod(1000);
  device.SetCommunicationTerminal(terminal);
  const int polls = (data[0] & 2) ? 2 : 1;
  for (int i = 0; i < polls; ++i) {
    try {
      mrl::TMonitorLock lock(device.Monitor());
      device.PollDevice();
    } catch (const std::runtime_error&) {
      // JSON that is no object: the poll raises, as documented.
    }
  }
  return 0;
}
