/*
 * Turns an eight-bit DA quality into an OPC UA status code. The sub-status picks the code from a
 * table, an unlisted one falls back to its main quality, and the limit bits are added last.
 */
#include "opcserver/uaserver/UaQuality.h"

namespace mrl::ua {

TStatusCode UaStatusFromQuality(uint8_t aQuality) {
  using namespace status;
  TStatusCode code = Bad;
  // Masking with 0xFC drops the two limit bits, so 0xC3 is looked up as 0xC0.
  switch (aQuality & 0xFC) {
    case 0x00: code = Bad; break;
    case 0x04: code = BadConfigurationError; break;
    case 0x08: code = BadNotConnected; break;
    case 0x0C: code = BadDeviceFailure; break;
    case 0x10: code = BadSensorFailure; break;
    case 0x14: code = UncertainNoCommunicationLastUsableValue; break;
    case 0x18: code = BadNoCommunication; break;
    case 0x1C: code = BadOutOfService; break;
    case 0x20: code = BadWaitingForInitialData; break;
    case 0x40: code = Uncertain; break;
    case 0x44: code = UncertainLastUsableValue; break;
    case 0x50: code = UncertainSensorNotAccurate; break;
    case 0x54: code = UncertainEngineeringUnitsExceeded; break;
    case 0x58: code = UncertainSubNormal; break;
    case 0xC0: code = Good; break;
    case 0xD8: code = GoodLocalOverride; break;
    default:
      switch (aQuality & 0xC0) {
        case 0xC0: code = Good; break;
        case 0x40: code = Uncertain; break;
        default: code = Bad; break;  // 0x80 is no main quality: not a good one
      }
  }
  // The limit bits move up to bits 8 and 9: quality 0xC1 gives Good with 0x100 set.
  return code | (static_cast<TStatusCode>(aQuality & 0x03) << 8);
}

}  // namespace mrl::ua
