// Any bytes as a USB report, a UDP/Wi-Fi reply, a search datagram or a Bluetooth LE value must decode without a fault, writing no more than the room given and accepting only replies whose lengths fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "communication/TalvoFrames.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) std::abort();
}

constexpr uint8_t kGuard = 0xA5;

// A buffer of aRoom bytes with guard bytes behind it.
struct TRoom {
  explicit TRoom(std::size_t aRoom) : Room(aRoom), Bytes(aRoom + 16, kGuard) {}
  uint8_t* Data() { return Bytes.data(); }
  void CheckGuard() const {
    for (std::size_t i = Room; i < Bytes.size(); ++i) Check(Bytes[i] == kGuard);
  }
  std::size_t Room;
  std::vector<uint8_t> Bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  using namespace mrl;
  if (aSize < 2) return 0;
  // The first byte picks the count of the block the reply is taken for.
  const uint8_t count = aData[0];
  const uint8_t* reply = aData + 1;
  const std::size_t size = aSize - 1;
  const TTalvoFrame request(reply, reply + size);

  for (bool stream : {false, true}) {
    TRoom read(count);
    if (TalvoIPDecodeRead(reply, size, count, stream, read.Data()) == TTalvoDecode::Accepted)
      Check(size >= count + 4u && reply[0] == 0);
    read.CheckGuard();
    TalvoIPDecodeWrite(reply, size, stream);
    TRoom command(kTalvoIdentificationRoom);
    std::size_t length = 0;
    if (TalvoIPDecodeCommand(reply, size, stream, command.Data(), command.Room, length) == TTalvoDecode::Accepted)
      Check(length <= command.Room && size >= length + 8);
    command.CheckGuard();
  }
  std::string text;
  if (TalvoDecodeSearchReply(reply, size, text)) Check(size >= 8);

  for (bool checksum : {false, true}) {
    TRoom read(count);
    // Compared with another frame, so the echo check does not hide the rest.
    const TTalvoFrame other(size, 0x5A);
    TalvoUSBDecodeRead(other, reply, size, checksum, count, read.Data());
    read.CheckGuard();
    Check(TalvoUSBDecodeRead(request, reply, size, checksum, count, read.Data()) == TTalvoDecode::Echo);
    TalvoUSBDecodeWrite(other, reply, size, checksum);
    TRoom command(256);
    std::size_t length = 0;
    if (TalvoUSBDecodeCommand(other, reply, size, checksum, command.Data(), command.Room, length) ==
        TTalvoDecode::Accepted) {
      Check(length + 3 <= size);
      Check(TalvoUSBIdentificationText(command.Data(), length).size() <= 4 * length);
    }
    command.CheckGuard();
  }

  TRoom read(count);
  if (TalvoBLEDecodeRead(reply, size, count, read.Data()) == TTalvoDecode::Accepted) Check(size == count + 4u);
  read.CheckGuard();
  TalvoBLEDecodeWrite(reply, size);
  TRoom command(kTalvoBLECommandRoom);
  std::size_t length = 0;
  if (TalvoBLEDecodeCommand(reply, size, command.Data(), command.Room, length) == TTalvoDecode::Accepted)
    Check(length + 4 == size);
  command.CheckGuard();
  return 0;
}
