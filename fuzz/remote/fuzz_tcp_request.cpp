// Any request line a peer sends gets well-formed answer lines from the TCP JSON request handler, without a fault.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "communication/DeviceCalculator.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/devices/MeasuredParameters.h"
#include "remote/tcpjson/TCPServer.h"

namespace {

// Built by the lambda on the first call and kept until the process ends, so all inputs meet the
// same server, device and tree, and what one request changes can be seen by the next.
mrl::TTCPServer& Server() {
  static mrl::TTCPServer* server = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "mrl_fuzz_request_XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    mrl::SetConfigDirectoryOverride(folder);
    static std::string made = folder;
    // The handler captures nothing, because atexit takes a plain function, so it reaches the
    // folder through the static copy.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    auto device = std::make_unique<mrl::TDeviceCalculator>();
    device->SetTechNumber("00000001");
    auto channel = std::make_unique<mrl::TChannel>(device.get(), 7u);
    channel->Parameters().push_back(std::make_unique<mrl::TMeasuredDoubleParameter>(channel.get(), 70u));
    channel->Parameters().push_back(std::make_unique<mrl::TMeasuredIntegerParameter>(channel.get(), 71u));
    device->Channels().push_back(std::move(channel));
    device->InitializeDatabase();
    // The GUID is read before the move below, which leaves device null; the tree and the allowed
    // list both need it.
    const mrl::TGUID guid = device->GUID();
    mrl::Devices().Add(std::move(device));
    mrl::SetDevicesTreeFrames({{mrl::NewGUID(), "W", {guid}}});
    auto* s = new mrl::TTCPServer(0, "127.0.0.1");
    s->SetAllowedDevices({guid});
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const auto lines = Server().ProceedJSONRequest(request);
  // Even an empty request must give at least one line. An abort is how a broken expectation
  // reaches the fuzzer.
  if (lines.empty()) std::abort();
  for (const std::string& line : lines) {
    // With exceptions off, bad JSON comes back as a discarded value, which the next check turns
    // into an abort.
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("success")) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
