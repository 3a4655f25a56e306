#pragma once
// The fake instrument behind the maker's serial ASCII protocol on the master
// end of a pty pair, so the real serial terminal (or a station) polls it:
// the shared serial simulator with the fake as its one instrument, answered
// in COM mode at device address 1 (unless set); other addresses get no reply.
// Stops within a second of its destruction.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "instruments/support/FakeTalvoInstrument.h"
#include "support/TalvoSimulator.h"

namespace mrl::itest {

class TTalvoSimulator : public test::TTalvoSimulator {
 public:
  explicit TTalvoSimulator(std::shared_ptr<TFakeTalvoInstrument> aInstrument, uint16_t aAddress = 1) {
    aInstrument->SetMode(TFakeTalvoInstrument::TMode::COM);
    AddInstrument(aAddress, std::move(aInstrument));
  }

  // Requests with a good checksum received so far.
  std::size_t Requests() const { return RequestCount(); }
};

// A lock folder and a configuration folder of the test's own; the device
// list is emptied at both ends (while the lock folder is still set).
class TTempFolders {
 public:
  const std::string& Config() const { return FConfig.Path(); }

 private:
  test::TTempLockFolder FLocks;
  test::TTempConfigFolder FConfig;
};

}  // namespace mrl::itest
