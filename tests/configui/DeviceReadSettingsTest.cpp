// Guards the read-settings pages: request previews byte for byte, size and mask rules, byte order, polynomials.
#include <gtest/gtest.h>

#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/DeviceFormsFixture.h"
#include "configui/device/MeasuredParameterSettings.h"
#include "core/TalvoParameter.h"

namespace mrl::configui::test {
namespace {

TEST_F(DeviceForms, TalvoPreviewFollowsTheDevicesTerminal) {
  // The same read is framed per terminal. The COM text ends in the low byte of the sum of its
  // characters: "$0001RR000004" adds up to 0x2AD, hence AD. The USB bytes end in a sum that starts
  // from 0xFF: 0xFF + 0x10 + 0x80 + 0x04 = 0x193, hence 93. UDP and WiFi put the size before the
  // area code and carry no sum, and BLE has no preview at all.
  struct Case {
    std::shared_ptr<TCommunicationTerminal> terminal;
    int address;
    std::string expected;
  } cases[] = {
      {std::make_shared<TCommunicationTerminalTalvoCOM>(), 0, "$0001RR000004AD<0x0D>"},
      {std::make_shared<TCommunicationTerminalTalvoUSB>(), 16, "0x10 0x00 0x00 0x00 0x80 0x04 0x93 "},
      {std::make_shared<TCommunicationTerminalTalvoUDP>(), 16, "0x10 0x00 0x00 0x00 0x04 0x00 0x80 0x00 "},
      {std::make_shared<TCommunicationTerminalTalvoWiFi>(), 16, "0x10 0x00 0x00 0x00 0x04 0x00 0x80 0x00 "},
      {std::make_shared<TCommunicationTerminalTalvoBLE>(), 16, ""},
  };
  for (auto& c : cases) {
    TFormTestDevice device;
    device.SetCommunicationTerminal(c.terminal);
    TTalvoParameterSettingsModel model;
    model.ApplyRestrictions(&device);
    // Both calls are needed: the device supplies the terminal that decides the framing, the class
    // supplies the value kind that decides which sizes are allowed.
    model.ApplyRestrictions(TTalvoDoubleParameter::StaticClass());
    // A lower-case letter is accepted and requested as area R. The size is not set here, so the 4
    // in the expected requests is the one the model starts with.
    model.SetMemoryText("r");
    model.SetAddress(c.address);
    EXPECT_EQ(model.ViewState()["ExampleEdit"].Text, c.expected) << c.terminal->ClassName();
  }
}

TEST(DeviceReadSettings, TalvoRequestsCarryTheAreaCodeAndTheirChecks) {
  // The address of the device and of the memory are four hex digits each, the size two. The
  // characters before the check add up to 0x2CD, of which CD is kept.
  EXPECT_EQ(TalvoSerialRequestText(0x12, 'F', 0x1A2B, 8), "$0012RF1A2B08CD<0x0D>");
  // The address goes out low byte first and its bytes add up to 0x0A. With the start value 0xFF,
  // the area code 0x84 and the size 2 that makes 0x18F, cut to 0x8F by the cast.
  EXPECT_EQ(TalvoUSBRequestBytes('D', 0x01020304, 2),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x84, 0x02, static_cast<uint8_t>(0xFF + 0x0A + 0x84 + 2)}));
  // Here the size takes two bytes, low byte first, and the area code follows it.
  EXPECT_EQ(TalvoUDPRequestBytes('Q', 1, 8), (std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 'Q' | 0x80, 0}));
}

TEST_F(DeviceForms, ModbusPreviewFollowsTheDevicesTerminal) {
  // Four bytes are two registers, so every Modbus request ends its data with 00 02. RTU appends
  // the CRC low byte first. ASCII appends the two's complement of the byte sum: 01 + 03 + 02 = 06
  // gives FA. TCP has no check but a header whose length 6 counts the bytes after it. A terminal
  // of another protocol leaves the preview empty.
  struct Case {
    std::shared_ptr<TCommunicationTerminal> terminal;
    std::string expected;
  } cases[] = {
      {std::make_shared<TCommunicationTerminalModbusRTU>(), "0x01 0x03 0x00 0x00 0x00 0x02 0xC4 0x0B "},
      {std::make_shared<TCommunicationTerminalModbusASCII>(), ":010300000002FA<0x0D><0x0A>"},
      {std::make_shared<TCommunicationTerminalModbusTCP>(),
       "0x00 0x00 0x00 0x00 0x00 0x06 0x01 0x03 0x00 0x00 0x00 0x02 "},
      {std::make_shared<TCommunicationTerminalTalvoCOM>(), ""},
  };
  for (auto& c : cases) {
    TFormTestDevice device;
    device.SetCommunicationTerminal(c.terminal);
    TModbusParameterSettingsModel model;
    model.ApplyRestrictions(&device);
    model.ApplyRestrictions(TModbusDoubleParameter::StaticClass());
    model.SetFunction(3);
    model.SetRegister(0);
    model.SetSize(4);
    EXPECT_EQ(model.ViewState()["PollExampleEdit"].Text, c.expected) << c.terminal->ClassName();
  }
}

TEST_F(DeviceForms, SizeRulesDependOnTheValueKind) {
  // Size 3 is refused for both kinds, and size 2 divides them: an integer may take it, a double
  // may not.
  struct Case {
    TParameterClass cls;
    int size;
    bool allowed;
  } cases[] = {
      {TTalvoDoubleParameter::StaticClass(), 2, false}, {TTalvoDoubleParameter::StaticClass(), 4, true},
      {TTalvoDoubleParameter::StaticClass(), 8, true},  {TTalvoDoubleParameter::StaticClass(), 3, false},
      {TTalvoIntegerParameter::StaticClass(), 1, true}, {TTalvoIntegerParameter::StaticClass(), 2, true},
      {TTalvoIntegerParameter::StaticClass(), 3, false}, {TModbusDoubleParameter::StaticClass(), 2, false},
      {TModbusIntegerParameter::StaticClass(), 3, false}, {TModbusIntegerParameter::StaticClass(), 8, true},
  };
  auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
  TFormTestDevice device;
  device.SetCommunicationTerminal(com);
  for (const auto& c : cases) {
    std::unique_ptr<TMeasuredParameterSettingsModel> model;
    // The class name's prefix picks the settings model, so both families run through the same base
    // interface below.
    if (std::string(c.cls->ClassName).rfind("TTalvo", 0) == 0)
      model = std::make_unique<TTalvoParameterSettingsModel>();
    else
      model = std::make_unique<TModbusParameterSettingsModel>();
    model->ApplyRestrictions(&device);
    model->ApplyRestrictions(c.cls);
    model->SetSize(c.size);
    EXPECT_EQ(model->Valid(), c.allowed) << c.cls->ClassName << " " << c.size;
    // The colour of the size box has to agree with Valid(), since it is how the user sees the
    // refusal.
    EXPECT_EQ(model->ViewState()["SizeSpinBox"].Color, ValidityColor(c.allowed)) << c.cls->ClassName;
  }
  // A refused size empties the preview.
  TTalvoParameterSettingsModel talvo;
  talvo.ApplyRestrictions(&device);
  talvo.ApplyRestrictions(TTalvoDoubleParameter::StaticClass());
  // Confirms that a preview exists before the size changes; otherwise the empty one below would
  // prove nothing.
  EXPECT_FALSE(talvo.RequestExample().empty());
  talvo.SetSize(2);
  EXPECT_TRUE(talvo.RequestExample().empty());
}

TEST_F(DeviceForms, TalvoMemoryAndMaskAreCheckedAndStoredAsTheProtocolNeedsThem) {
  TTalvoParameterSettingsModel model;
  model.ApplyRestrictions(TTalvoIntegerParameter::StaticClass());
  // Nothing, two letters, and one letter that takes two bytes in UTF-8: a memory area has to be
  // exactly one single-byte character.
  for (const char* text : {"", "RR", "Я"}) {
    model.SetMemoryText(text);
    EXPECT_FALSE(model.Valid()) << text;
  }
  // The letter is turned to upper case when it is set, so the stored area and the shown text
  // agree.
  model.SetMemoryText("f");
  EXPECT_EQ(model.MemoryText(), "F");
  EXPECT_TRUE(model.Valid());
  model.SetMaskText("00ff");
  EXPECT_EQ(model.MaskText(), "00FF");
  // An empty mask is an error to correct, not a request for the default mask.
  model.SetMaskText("");
  EXPECT_FALSE(model.Valid());
  EXPECT_EQ(model.ViewState()["MaskEdit"].Color, kTextRed);
  model.SetMaskText("00FF");
  model.SetSize(2);
  model.SetUnsigned(true);
  model.SetRightShift(3);

  TTalvoIntegerParameter parameter(nullptr);
  model.SetSettings(parameter);
  EXPECT_EQ(parameter.Memory(), 'F');
  // The mask text is hexadecimal: 00FF is stored as 255.
  EXPECT_EQ(parameter.Mask(), 255u);
  EXPECT_EQ(parameter.Size(), 2);
  EXPECT_TRUE(parameter.Unsigned());
  EXPECT_EQ(parameter.RightShift(), 3);

  // Size 8 leaves no room for a sign flag; going back leaves it unchecked.
  model.SetSize(8);
  EXPECT_FALSE(model.Unsigned());
  EXPECT_FALSE(model.ViewState()["UnsignedCheckBox"].Enabled);
  model.SetSize(4);
  EXPECT_TRUE(model.ViewState()["UnsignedCheckBox"].Enabled);
  EXPECT_FALSE(model.ViewState()["UnsignedCheckBox"].Checked);

  TTalvoParameterSettingsModel defaults;
  defaults.ApplyRestrictions(TTalvoIntegerParameter::StaticClass());
  TTalvoIntegerParameter stored(nullptr);
  // Zero is put in first so that the all-ones mask read back must come from the untouched model,
  // whose default lets all 64 bits through.
  stored.SetMask(0);
  defaults.SetSettings(stored);
  EXPECT_EQ(stored.Mask(), UINT64_MAX);
}

TEST_F(DeviceForms, IntegerRowsShowOnlyForIntegerClasses) {
  TTalvoParameterSettingsModel model;
  model.ApplyRestrictions(TTalvoDoubleParameter::StaticClass());
  EXPECT_FALSE(model.ViewState()["MaskEdit"].Visible);
  EXPECT_FALSE(model.ViewState()["UnsignedCheckBox"].Visible);
  // The same model is restricted again, so the rows have to follow the latest class and not the
  // first one.
  model.ApplyRestrictions(TTalvoIntegerParameter::StaticClass());
  EXPECT_TRUE(model.ViewState()["MaskEdit"].Visible);
  EXPECT_TRUE(model.ViewState()["RightShiftSpinBox"].Visible);
}

TEST_F(DeviceForms, ModbusSwapsFollowTheSizeAndReorderTheSample) {
  TModbusParameterSettingsModel model;
  model.ApplyRestrictions(TModbusIntegerParameter::StaticClass());
  model.SetSize(4);
  // The sample is four bytes long for size 4. Word swap exchanges its two-byte halves and byte
  // swap exchanges the bytes within each half, which the next expectations show one at a time.
  EXPECT_EQ(model.ByteOrderExample(), "0x01 0x23 0x45 0x67 ");
  model.SetWordSwap(true);
  EXPECT_EQ(model.ByteOrderExample(), "0x45 0x67 0x01 0x23 ");
  model.SetWordSwap(false);
  model.SetByteSwap(true);
  EXPECT_EQ(model.ByteOrderExample(), "0x23 0x01 0x67 0x45 ");

  struct Case {
    int size;
    bool byteSwap, wordSwap, dwordSwap;
  } cases[] = {{1, false, false, false}, {2, true, false, false}, {4, true, true, false}, {8, true, true, true}};
  for (const auto& c : cases) {
    // Every round starts from size 8 with all three swaps on, because shrinking clears the swaps
    // that no longer fit. What is left after the final SetSize is what that size permits: 4 loses
    // the double-word swap, 2 also the word swap, 1 all of them.
    model.SetSize(8);
    model.SetByteSwap(true);
    model.SetWordSwap(true);
    model.SetDWordSwap(true);
    model.SetSize(c.size);
    auto s = model.ViewState();
    EXPECT_EQ(s["ByteSwapCheckBox"].Enabled, c.byteSwap) << c.size;
    EXPECT_EQ(s["WordSwapCheckBox"].Enabled, c.wordSwap) << c.size;
    EXPECT_EQ(s["DWordSwapCheckBox"].Enabled, c.dwordSwap) << c.size;
    EXPECT_EQ(model.ByteSwap(), c.byteSwap);
    EXPECT_EQ(model.WordSwap(), c.wordSwap);
    EXPECT_EQ(model.DWordSwap(), c.dwordSwap);
  }
  model.SetSize(1);
  EXPECT_EQ(model.ByteOrderExample(), "0x01 ");
  // A register number beyond 16 bits is clamped to 65535, not wrapped round to 4464.
  model.SetRegister(70000);
  EXPECT_EQ(model.Register(), 65535);
}

TEST_F(DeviceForms, ModbusSizeOneAsksForOneRegister) {
  TFormTestDevice device;
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusRTU>());
  TModbusParameterSettingsModel model;
  model.ApplyRestrictions(&device);
  model.ApplyRestrictions(TModbusIntegerParameter::StaticClass());
  model.SetFunction(4);
  model.SetRegister(0x0102);
  model.SetSize(1);
  // A register holds two bytes, so plain halving of size 1 would ask for none. The expected
  // request therefore names a count of 1, for device address 1 and function 4.
  const TBytes expected = ModbusRTURequest(1, 4, 0x0102, 1);
  EXPECT_EQ(model.RequestExample(), BytesText(expected));
}

TEST(DeviceReadSettings, PolynomialKeepsTwoToSixCoefficientsWithoutTrailingZeros) {
  // A coefficient's position is its power of x, so zeros between others must stay: {0, 0, 0, 4} is
  // 4x³. Only the zeros after the last non-zero coefficient are dropped.
  EXPECT_EQ(PolynomialFromEntries(std::array<double, 6>{1, 2, 0, 0, 0, 3}), (std::vector<double>{1, 2, 0, 0, 0, 3}));
  EXPECT_EQ(PolynomialFromEntries(std::array<double, 6>{1, 2, 0, 0, 0, 0}), (std::vector<double>{1, 2}));
  EXPECT_EQ(PolynomialFromEntries(std::array<double, 6>{0, 0, 0, 4, 0, 0}), (std::vector<double>{0, 0, 0, 4}));
  EXPECT_EQ(PolynomialFromEntries(std::array<int64_t, 6>{0, 0, 5, 0, 0, 0}), (std::vector<int64_t>{0, 0, 5}));

  // The second argument is the number of decimals for doubles; the integer overload takes none.
  // Zero terms inside the polynomial are still written out.
  EXPECT_EQ(PolynomialCaption(std::vector<double>{0, 1}, 2), "0.00 + 1.00 • x");
  EXPECT_EQ(PolynomialCaption(std::vector<double>{1.5, 2, 0, 3}, 1), "1.5 + 2.0 • x + 0.0 • x² + 3.0 • x³");
  EXPECT_EQ(PolynomialCaption(std::vector<int64_t>{-3, 2}), "-3 + 2 • x");
}

TEST_F(DeviceForms, DecimalsOfTheIdentityPageRenderTheCaption) {
  TModbusParameterSettingsModel model;
  model.ApplyRestrictions(TModbusDoubleParameter::StaticClass());
  model.SetDecimal(3);
  // With no coefficients given, the caption shows the identity 0 + 1 • x, rendered with the
  // decimals just set.
  EXPECT_EQ(model.ViewState()["PolynomialCoefficientsButton"].Text, "0.000 + 1.000 • x");
  TTalvoDoubleParameter source(nullptr);
  source.SetDecimal(1);
  source.SetPolynomialCoefficients({2, 4});
  TTalvoParameterSettingsModel talvo;
  talvo.ApplyRestrictions(source);
  // The caption joins two settings of the source: one decimal and the coefficients {2, 4} give
  // "2.0 + 4.0 • x".
  talvo.GetSettings(source);
  EXPECT_EQ(talvo.PolynomialText(), "2.0 + 4.0 • x");
}

}  // namespace
}  // namespace mrl::configui::test
