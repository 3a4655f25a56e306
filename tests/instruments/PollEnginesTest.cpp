// Does a poll whose status cell lies inside its value block read the block once, take the status from it, and refuse a table whose status cell lies elsewhere without an exchange?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communication/TalvoDeviceErrorStrings.h"
#include "core/LanguageManager.h"
#include "instruments/ModelEngines.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"

namespace mrl {
namespace {

using itest::TFakeTalvoInstrument;

// Drives ReadValueBlockWithStatus() with a one-parameter table and a 16-byte value block, moving
// the status cell from case to case. Each case gets a new device and a new fake instrument, then
// compares the result, the exchanges and the texts left on device and parameter. A cell that does
// not fit in the block must be refused before anything is sent.
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(TDoubleParameterType::dptTemperatureCelsiusOne, 'R', 0, 4),
};
constexpr TStatusRule kRules[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    FaultBit(1, 0, rsSensorFailure),
};

TEST(InstrumentPollEngines, TheStatusCellIsTakenFromInsideTheValueBlock) {
  itest::TTempFolders folders;
  struct TCase {
    const char* Name;
    TCellSpec Status;
    int StatusBit;  // set in the status cell; -1 for none
    bool Ok;
    std::vector<std::string> Exchanges;
    bool ValueSet;
    std::string DeviceError;
    std::string ParameterError;
  };
  const std::string flash = LoadResString(rsFlashMemoryFailure);
  const std::string sensor = LoadResString(rsSensorFailure);
  // The block covers R:0 to R:15. A 4-byte cell at 12 ends exactly at 16 and fits, while one at 14
  // would end at 18 and is refused. Bit 15 fails the poll, whereas bit 1 faults only the parameter
  // and the poll still succeeds.
  const TCase cases[] = {
      {"a good poll", {'R', 8, 4}, -1, true, {"R R:0+16"}, true, "", ""},
      {"a device error", {'R', 8, 4}, 15, false, {"R R:0+16"}, false, flash, ""},
      {"a parameter fault", {'R', 8, 4}, 1, true, {"R R:0+16"}, false, "", sensor},
      {"the status cell at the block's end", {'R', 12, 4}, -1, true, {"R R:0+16"}, true, "", ""},
      {"the status cell past the block's end", {'R', 14, 4}, -1, false, {}, false, "", ""},
      {"the status cell in another area", {'I', 8, 4}, -1, false, {}, false, "", ""},
  };
  for (const TCase& c : cases) {
    auto device = itest::NewBareDevice({{'D', 0}});
    TFakeTalvoInstrument instrument(TFakeTalvoInstrument::TMode::USB);
    instrument.SetMemory('R', 0, std::vector<uint8_t>(16, 0));
    instrument.SetF32('R', 0, 21.5f);
    // The bit is counted from the cell's own address, and -1 leaves the zeroed status as it is.
    if (c.StatusBit >= 0) instrument.SetBit('R', static_cast<uint32_t>(c.Status.Address), c.StatusBit, true);
    instrument.ClearLog();
    const TPollSpec poll{c.Status, {'R', 0, 16}, kRules};

    EXPECT_EQ(ReadValueBlockWithStatus(*device, instrument, poll, kParameters), c.Ok) << c.Name;
    EXPECT_EQ(instrument.LogTexts(), c.Exchanges) << c.Name;
    EXPECT_EQ(device->ErrorString(), c.DeviceError) << c.Name;
    TTalvoDoubleParameter* p = itest::FindDouble(*device, 0);
    ASSERT_NE(p, nullptr);
    // Compared as a condition, since cases with a fault or a refusal only require that 21.5 does
    // not show.
    EXPECT_EQ(p->Value() == 21.5, c.ValueSet) << c.Name;
    EXPECT_EQ(p->ErrorString(), c.ParameterError) << c.Name;
  }
}

}  // namespace
}  // namespace mrl
