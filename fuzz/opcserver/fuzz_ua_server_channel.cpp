// Fuzzes the server side of an opc.tcp connection: Hello, secure channel
// open, renew and close, and service requests, fed in pieces of any size.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "opcserver/ua/UaServerChannel.h"

namespace {

using namespace mrl::ua;

class TAnswering : public IUaServices {
 public:
  // A Read request is answered with one default result per node asked for, so three nodes give
  // three results. A Read body that fails to decode is caught here and ends unanswered, like a
  // request of any other type.
  void Call(const TUaCallContext&, const TUaRequest& aRequest, std::shared_ptr<TUaResponder> aResponder) override {
    try {
      if (aRequest.TypeId == TReadRequest::kTypeId) {
        const auto read = aRequest.Decode<TReadRequest>();
        TReadResponse response;
        response.Results.resize(read.NodesToRead.size());
        aResponder->Send(std::move(response));
        return;
      }
    } catch (const EUaError&) {
    }
    // Others are left for the responder's own fault when it goes.
  }
  void ChannelClosed(uint32_t) override {}
};

// Holds what a channel is given by pointer or reference. The entry point keeps one static
// instance, so the folder and the keys in it are set up once and each channel dies before them.
struct TWorld {
  TWorld() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/fuzz_ua_channel_XXXXXX";
    if (!::mkdtemp(folder)) ::abort();
    Folder = folder;
    Pki = std::make_unique<TUaPki>(Folder + "/pki",
                                   TUaApplicationNames{"urn:fuzz:server", "Fuzz", {"localhost"}});
    // Filled in through a non-const pointer first, then stored as a pointer to const, so channels
    // can share it but not change it.
    auto identity = std::make_shared<TUaServerIdentity>();
    identity->ApplicationUri = "urn:fuzz:server";
    identity->Certificate = Pki->Certificate()->Der();
    identity->PrivateKey = Pki->PrivateKey();
    identity->Endpoints.resize(2);
    Identity = identity;
    Settings.SecurityModes = {TMessageSecurityMode::None, TMessageSecurityMode::SignAndEncrypt};
    Settings.Limits.MaxChunkCount = 16;
    Settings.Limits.MaxMessageSize = 256 * 1024;
    Settings.MaxRequestsInFlight = 8;
    Settings.MaxPendingOutput = 1 << 20;
  }
  ~TWorld() { std::filesystem::remove_all(Folder); }
  std::string Folder;
  std::unique_ptr<TUaPki> Pki;
  std::shared_ptr<const TUaServerIdentity> Identity;
  TUaChannelSettings Settings;
  TAnswering Services;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWorld world;
  if (size == 0) return 0;
  // The channel id is fixed so that inputs can name their channel.
  TUaServerChannel channel(world.Settings, world.Identity, world.Pki.get(), &world.Services, "127.0.0.1",
                           [] { return 1u; });
  // The first byte sets the piece size: 0 feeds one byte at a time, 1 feeds 17, and 255 feeds
  // 4081. Small pieces split headers and bodies across calls.
  const std::size_t piece = 1 + static_cast<std::size_t>(data[0]) * 16;
  std::size_t at = 1;
  while (at < size) {
    // A piece is also cut to the room the channel has left. Without the break on zero the loop
    // would never end, because the position would stop moving.
    const std::size_t count = std::min({piece, size - at, channel.Room()});
    if (count == 0) break;
    if (!channel.Received(data + at, count)) break;
    at += count;
    // Answers are collected after each piece and the output is then dropped, as nobody reads it.
    // Left in place, it would pile up towards MaxPendingOutput.
    if (!channel.TakeAnswers()) break;
    channel.Output().clear();
  }
  // Reached after an early break too, so the time check also runs on a channel that has just
  // refused its input.
  channel.CheckTime();
  return 0;
}
