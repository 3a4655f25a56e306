// Fuzzes the OPC UA client's decoding of a server's answers: node ids,
// variants, data values, diagnostics and extension objects as the session
// reads them from responses, the first byte choosing which.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opcserver/client/UaClientCodec.h"

namespace {

using namespace mrl::ua;

void Decode(uint8_t aKind, TUaClientReader& r) {
  std::vector<uint8_t> body;
  switch (aKind % 6) {
    case 0: {
      // A node id that decodes prints and parses back to itself (but an
      // empty string or opaque id, which no item can name).
      const TUaClientNodeId id = r.ExpandedNodeId();
      if (id.Kind != TUaClientNodeId::TKind::Numeric && id.Kind != TUaClientNodeId::TKind::Guid && id.Text.empty()) break;
      TUaClientNodeId again;
      if (!ParseUaNodeId(UaNodeIdText(id), again) || UaNodeIdText(again) != UaNodeIdText(id)) __builtin_trap();
      break;
    }
    case 1: r.Variant(); break;
    case 2:
      for (std::size_t i = 0, n = r.ArrayLength(1); i < n; ++i) r.DataValue();
      break;
    case 3: r.DiagnosticInfo(); break;
    case 4: r.ExtensionObject(body); break;
    case 5:
      r.LocalizedText();
      r.QualifiedName();
      r.ByteString();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TUaClientReader r(data + 1, size - 1);
  try {
    Decode(data[0], r);
  } catch (const EUaDecodingError&) {
  }
  return 0;
}
