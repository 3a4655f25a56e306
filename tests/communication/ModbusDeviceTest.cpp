// Modbus terminals and the Modbus device: INI keys, registries, and polls against libmodbus over TCP and RTU.
#include <gtest/gtest.h>

#include <stdexcept>

#include "communication/ModbusDevice.h"
#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "core/Channel.h"
#include "communication/CommunicationClasses.h"
#include "core/CoreClasses.h"
#include "core/IniFiles.h"
#include "peers/MosquittoBroker.h"
#include "peers/PeerProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// The expected texts below are Russian and one test switches to English, so each test sets the
// language again instead of relying on the one before.
class ModbusDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommunicationClasses();
    TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
  }
};

TEST_F(ModbusDeviceTest, EveryKindIsRegistered) {
  const auto& terminals = CommunicationTerminalClasses();
  std::vector<std::string> names;
  for (auto c : terminals) names.push_back(c->ClassName);
  // The three kinds are checked as neighbours, starting from wherever the first one stands, so
  // other kinds may be registered before or after them.
  const auto at = std::find(names.begin(), names.end(), "TCommunicationTerminalModbusRTU");
  ASSERT_NE(at, names.end());
  // Keeps the two reads below inside the list. With the first name at index 5 of 8, 5 + 3 equals
  // the end and index 7 is the last one read.
  ASSERT_LE(at + 3, names.end());
  EXPECT_EQ(*(at + 1), "TCommunicationTerminalModbusASCII");
  EXPECT_EQ(*(at + 2), "TCommunicationTerminalModbusTCP");
  // The lower-case spelling shows that the lookup by class name ignores case.
  EXPECT_EQ(FindCommunicationTerminalClass("tcommunicationterminalmodbustcp"),
            TCommunicationTerminalModbusTCP::StaticClass());
  EXPECT_EQ(FindParameterClass(StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}")),
            TModbusDoubleParameter::StaticClass());
  EXPECT_EQ(FindParameterClass(StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}")),
            TModbusIntegerParameter::StaticClass());
  EXPECT_EQ(FindDeviceClass(StringToGUID("{9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}")),
            TDeviceModbusProtocol::StaticClass());
  const TDeviceType type = TDeviceModbusProtocol::DeviceType();
  // The vectors are compared element by element, so the order of the offered terminals counts too.
  EXPECT_EQ(type.CommunicationTerminals,
            (std::vector<TCommunicationTerminalClass>{TCommunicationTerminalModbusRTU::StaticClass(),
                                                      TCommunicationTerminalModbusASCII::StaticClass(),
                                                      TCommunicationTerminalModbusTCP::StaticClass()}));
  EXPECT_EQ(type.Platforms, 63);
  const auto aliases = TDeviceModbusProtocol::DeviceAliases();
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].Category, 0);
  EXPECT_EQ(aliases[0].Name, "Прибор с протоколом Modbus");
  EXPECT_TRUE(aliases[0].Features.Empty());
  // The texts are produced at each call, so the same static methods answer in the new language
  // without registering anything again.
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  EXPECT_EQ(TDeviceModbusProtocol::DeviceAliases()[0].Description, "Device with Modbus (RTU/ASCII/TCP) protocol support");
  EXPECT_EQ(TCommunicationTerminalModbusRTU::CommunicationTerminalName(), "COM-port (Modbus RTU)");
  EXPECT_EQ(TCommunicationTerminalModbusASCII().Description(), "[COM-port (Modbus ASCII)]");
  EXPECT_EQ(TCommunicationTerminalModbusTCP::CommunicationTerminalName(), "Ethernet (Modbus TCP)");
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
  EXPECT_EQ(TCommunicationTerminalModbusTCP::CommunicationTerminalName(), "Ethernet (Modbus TCP)");
  EXPECT_EQ(TCommunicationTerminalModbusRTU().Description(), "[COM-порт (Modbus RTU)]");
}

TEST_F(ModbusDeviceTest, TerminalIniKeys) {
  TMemIniFile ini;
  TCommunicationTerminalModbusRTU rtu;
  rtu.Save(ini, "CommunicationTerminal");
  // ReadSection gives the keys in the order they were written, so this fixes the order as well as
  // the names.
  EXPECT_EQ(ini.ReadSection("CommunicationTerminal"),
            (std::vector<std::string>{"Terminal", "DataBits", "Parity", "StopBits", "Port", "Speed", "SlaveID"}));
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalModbusRTU");
  // The file holds positions in the enumerations, not line values: further down a DataBits of 0
  // loads as Seven, which the line sees as 7.
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "DataBits", ""), "1");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Parity", ""), "0");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "StopBits", ""), "0");
  // The default "x" tells an empty stored port from a missing key, which would return "x".
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Port", "x"), "");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Speed", ""), "115200");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "SlaveID", ""), "1");

  // Parity 1 is Even, which the line sees as 2; values outside an
  // enumeration keep the setting.
  ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalModbusASCII");
  ini.WriteInteger("CommunicationTerminal", "Parity", 1);
  ini.WriteInteger("CommunicationTerminal", "DataBits", 0);
  ini.WriteInteger("CommunicationTerminal", "StopBits", 7);
  ini.WriteString("CommunicationTerminal", "Port", "ttyUSB1");
  // The ID is kept whole when loaded, although it does not fit in one byte; the narrowing happens
  // only when a request is built.
  ini.WriteInteger("CommunicationTerminal", "SlaveID", 257);
  // The Terminal key decides which class is created, so the section saved by the RTU terminal now
  // yields an ASCII one.
  auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
  auto* ascii = dynamic_cast<TCommunicationTerminalModbusASCII*>(loaded.get());
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->Parity(), TCommunicationTerminalModbusCOM::TParity::Even);
  EXPECT_EQ(TCommunicationTerminalModbusCOM::LineParity(ascii->Parity()), 2);
  EXPECT_EQ(TCommunicationTerminalModbusCOM::LineParity(TCommunicationTerminalModbusCOM::TParity::Odd), 1);
  EXPECT_EQ(ascii->DataBits(), TCommunicationTerminalModbusCOM::TDataBits::Seven);
  EXPECT_EQ(TCommunicationTerminalModbusCOM::LineDataBits(ascii->DataBits()), 7);
  EXPECT_EQ(ascii->StopBits(), TCommunicationTerminalModbusCOM::TStopBits::One);
  EXPECT_EQ(TCommunicationTerminalModbusCOM::LineStopBits(TCommunicationTerminalModbusCOM::TStopBits::Two), 2);
  EXPECT_EQ(ascii->PortName(), "ttyUSB1");
  EXPECT_EQ(ascii->SlaveID(), 257);

  TMemIniFile tcpIni;
  tcpIni.WriteString("T", "Terminal", "TCommunicationTerminalModbusTCP");
  // Only the host is given, so the port and the unit ID checked below are the defaults of a new
  // terminal.
  tcpIni.WriteString("T", "Host", "192.168.0.10");
  auto tcp = TCommunicationTerminal::LoadCommunicationTerminal(tcpIni, "T");
  auto* t = dynamic_cast<TCommunicationTerminalModbusTCP*>(tcp.get());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Port(), 1337);
  EXPECT_EQ(t->UnitID(), 1);
  EXPECT_EQ(t->Host(), "192.168.0.10");
  t->Save(tcpIni, "T");
  EXPECT_EQ(tcpIni.ReadSection("T"), (std::vector<std::string>{"Terminal", "Host", "Port", "UnitID"}));
}

TEST_F(ModbusDeviceTest, TextChecks) {
  // An empty text consists of no character at all, and this counts as false, as it does for the
  // digit check below.
  EXPECT_FALSE(ConsistsOfChar("", '\xFF'));
  EXPECT_TRUE(ConsistsOfChar("\xFF\xFF\xFF", '\xFF'));
  EXPECT_FALSE(ConsistsOfChar("\xFF\xFE", '\xFF'));
  EXPECT_TRUE(IsDigitString("00123"));
  EXPECT_FALSE(IsDigitString("12a"));
  EXPECT_FALSE(IsDigitString(" 12"));
  EXPECT_FALSE(IsDigitString(""));
}

// A device with one channel and the parameters that the tests add.
struct TModbusDeviceFixture {
  TDeviceModbusProtocol Device;
  // Points into the device's own channel list; the device owns the channel.
  TChannel* Channel;
  TModbusDeviceFixture() { Channel = Device.Channels().emplace_back(std::make_unique<TChannel>(&Device)).get(); }
  template <class T>
  T& Add(uint8_t aFunction, uint16_t aRegister, int aSize, bool aByte = true, bool aWord = false,
         bool aDWord = false) {
    // The channel owns the parameter through a pointer, so the returned reference stays valid
    // while further parameters are added.
    auto& p = static_cast<T&>(*Channel->Parameters().emplace_back(std::make_unique<T>(Channel)));
    p.InitializeParameter(aFunction, aRegister, aSize);
    p.SetByteSwap(aByte);
    p.SetWordSwap(aWord);
    p.SetDWordSwap(aDWord);
    return p;
  }
  // What the poll cycle does around ReadDevice.
  bool Poll() {
    // Errors and warnings are cleared first, so what a test reads after a poll comes from that
    // poll alone.
    Device.DropErrors();
    Device.DropWarnings();
    return Device.ReadDevice();
  }
};

TEST_F(ModbusDeviceTest, PollWithoutModbusTerminalOrParameters) {
  TModbusDeviceFixture f;
  // A terminal of the base class is set but is none of the Modbus kinds. The device answers with
  // an exception, not with an error text of its own.
  f.Device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminal>());
  try {
    f.Poll();
    // FAIL returns from the test and does not throw, so the handler below sees only what the poll
    // raised.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Некорректный интерфейс связи!");
  }
}

TEST_F(ModbusDeviceTest, ARateTheLineCannotTakeIsTheDevicesNamedError) {
  // Both pointers are converted to the common serial base, because the elements of the list must
  // have one type.
  for (auto terminal : {std::shared_ptr<TCommunicationTerminalModbusSerial>(std::make_shared<TCommunicationTerminalModbusRTU>()),
                        std::shared_ptr<TCommunicationTerminalModbusSerial>(std::make_shared<TCommunicationTerminalModbusASCII>())}) {
    TModbusDeviceFixture f;
    // Opening /dev/ptmx gives a pseudo-terminal without any hardware, so the open succeeds and the
    // rate is what gets refused.
    terminal->SetPort("/dev/ptmx");
    terminal->SetSpeed(12345);
    f.Device.SetCommunicationTerminal(terminal);
    f.Add<TModbusIntegerParameter>(3, 0, 2);
    EXPECT_FALSE(f.Poll());
    EXPECT_EQ(f.Device.ErrorString(), "Порт /dev/ptmx не поддерживает скорость 12345 бод!");
  }
}

#ifdef MRL_MODBUS_TEST_SERVER

// The parameters of the polls: what the libmodbus slave holds, as each kind
// decodes it.
struct TPolledParameters {
  TModbusIntegerParameter* Holding0;
  TModbusDoubleParameter* Float10;
  TModbusDoubleParameter* Double20;
  TModbusIntegerParameter* Signed30;
  TModbusIntegerParameter* Input5;
  TModbusIntegerParameter* Failing;
  TModbusIntegerParameter* OddSize;
  TModbusIntegerParameter* Coil;

  // Mixes readable and failing parameters in one channel, so a single poll shows that one
  // parameter's failure does not spoil the others.
  explicit TPolledParameters(TModbusDeviceFixture& f) {
    Holding0 = &f.Add<TModbusIntegerParameter>(3, 1, 2);
    // Four bytes take two registers, and eight bytes in the double below take four; the swap flags
    // set the order in which they are joined.
    Float10 = &f.Add<TModbusDoubleParameter>(3, 10, 4, true, true);
    // One decimal place is why the value is expected as the text "10.0".
    Float10->SetDecimal(1);
    Double20 = &f.Add<TModbusDoubleParameter>(3, 20, 8, true, true, true);
    Signed30 = &f.Add<TModbusIntegerParameter>(3, 30, 2);
    Input5 = &f.Add<TModbusIntegerParameter>(4, 5, 2);
    // Without this the 16-bit value 0x8005 would come out as -32763 instead of 32773.
    Input5->SetUnsigned(true);
    Failing = &f.Add<TModbusIntegerParameter>(3, 1001, 2);
    OddSize = &f.Add<TModbusIntegerParameter>(3, 2, 3);
    Coil = &f.Add<TModbusIntegerParameter>(1, 2, 1);
  }
  // The transport changes only what is expected of the coil; the other seven parameters must
  // behave alike over TCP and RTU.
  void ExpectValues(bool aOverTCP) const {
    EXPECT_EQ(Holding0->Value(), 258);
    EXPECT_EQ(Float10->ValueString(), "10.0");
    EXPECT_DOUBLE_EQ(Double20->Value(), 1234.5);
    // The register holds 0xFFFE, which is -2 as a signed 16-bit number.
    EXPECT_EQ(Signed30->Value(), -2);
    EXPECT_EQ(Input5->Value(), 0x8005);
    for (auto* p : {static_cast<TParameter*>(Holding0), static_cast<TParameter*>(Float10),
                    static_cast<TParameter*>(Double20), static_cast<TParameter*>(Signed30),
                    static_cast<TParameter*>(Input5)})
      EXPECT_FALSE(p->Error()) << p->ErrorString();
    EXPECT_TRUE(Failing->Error());
    // Code 4 came from the slave as a Modbus exception. The size error below has code 0, because
    // there the slave did answer and the reply was rejected on this side.
    EXPECT_EQ(Failing->ModbusErrorCode(), 4);
    EXPECT_EQ(Failing->ErrorString(), "Сбой устройства!");
    // One register asked for, two bytes back: not the size of the value.
    EXPECT_TRUE(OddSize->Error());
    EXPECT_EQ(OddSize->ModbusErrorCode(), 0);
    EXPECT_EQ(OddSize->ErrorString(), "Неверный размер!");
    if (aOverTCP) {
      EXPECT_FALSE(Coil->Error()) << Coil->ErrorString();
      EXPECT_EQ(Coil->Value(), 1);
    } else {
      EXPECT_TRUE(Coil->Error());
      EXPECT_EQ(Coil->ErrorString(), "Ошибка связи!");
    }
  }
};

TEST_F(ModbusDeviceTest, TCPDevicePollsStopsAndComesBack) {
  // The port is chosen here and not by the server, because the server must come back on the same
  // one after the restart.
  const uint16_t port = test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);
  test::TPeerProcess server;
  std::string rest;
  ASSERT_TRUE(server.Start({MRL_MODBUS_TEST_SERVER, "tcp", "600", portText}));
  ASSERT_TRUE(server.WaitForPrefix("READY ", rest)) << server.Output();

  TModbusDeviceFixture f;
  auto terminal = std::make_shared<TCommunicationTerminalModbusTCP>();
  terminal->SetHost("127.0.0.1");
  terminal->SetPort(port);
  f.Device.SetCommunicationTerminal(terminal);
  TPolledParameters p(f);

  // A poll counts as successful when at least one parameter was read; the failed ones only raise a
  // warning.
  EXPECT_TRUE(f.Poll());
  EXPECT_EQ(f.Device.WarningString(), "Опрос некоторых параметров завершился с ошибкой");
  EXPECT_EQ(f.Device.ErrorString(), "");
  p.ExpectValues(true);
  EXPECT_FALSE(terminal->Connected());  // closed between polls

  // Stopped: the connection fails, no parameter is touched and the poll cycle
  // gives its connection-error text.
  server.Stop();
  EXPECT_FALSE(f.Poll());
  EXPECT_EQ(f.Device.ErrorString(), "");
  // The value from the first poll survives the lost connection.
  EXPECT_EQ(p.Holding0->Value(), 258);

  // Back on the same port: the same device reads again.
  ASSERT_TRUE(server.Start({MRL_MODBUS_TEST_SERVER, "tcp", "600", portText}));
  ASSERT_TRUE(server.WaitForPrefix("READY ", rest)) << server.Output();
  EXPECT_TRUE(f.Poll());
  p.ExpectValues(true);

  // Without an open connection a read makes its own, the count in one byte:
  // 257 registers go out as 1.
  TBytes data;
  EXPECT_TRUE(terminal->Read(3, 0, data, 257));
  EXPECT_EQ(data, (TBytes{0x00, 0x01}));
}

TEST_F(ModbusDeviceTest, EveryParameterFailing) {
  test::TPeerProcess server;
  std::string rest;
  ASSERT_TRUE(server.Start({MRL_MODBUS_TEST_SERVER, "tcp"}));
  ASSERT_TRUE(server.WaitForPrefix("READY ", rest)) << server.Output();
  TModbusDeviceFixture f;
  auto terminal = std::make_shared<TCommunicationTerminalModbusTCP>();
  terminal->SetHost("127.0.0.1");
  // This server was started without a port, so it reports its own after READY.
  terminal->SetPort(static_cast<uint16_t>(std::stoi(rest)));
  f.Device.SetCommunicationTerminal(terminal);
  // No parameter at all fails too.
  EXPECT_FALSE(f.Poll());
  EXPECT_EQ(f.Device.ErrorString(), "Опрос всех параметров завершился с ошибкой!");
  auto& a = f.Add<TModbusIntegerParameter>(3, 500, 2);
  auto& b = f.Add<TModbusIntegerParameter>(3, 1002, 2);
  EXPECT_FALSE(f.Poll());
  EXPECT_EQ(f.Device.ErrorString(), "Опрос всех параметров завершился с ошибкой!");
  // The two slaves' answers differ: the first exception has a text of its own, while the second
  // has none and is shown as its code in hexadecimal.
  EXPECT_EQ(a.ErrorString(), "Недопустимый номер регистра!");
  EXPECT_EQ(b.ErrorString(), "Код ошибки Modbus: 0B!");
  // With one readable parameter added the two failing ones stay in place, and the same poll turns
  // from an error into a warning.
  auto& c = f.Add<TModbusIntegerParameter>(3, 0, 2);
  EXPECT_TRUE(f.Poll());
  EXPECT_EQ(f.Device.ErrorString(), "");
  EXPECT_EQ(f.Device.WarningString(), "Опрос некоторых параметров завершился с ошибкой");
  EXPECT_EQ(c.Value(), 1);
}

TEST_F(ModbusDeviceTest, RTUDevicePollsAndStopsAtASilentLine) {
  test::TPtyPair line;
  // A pair of linked pseudo-terminals acts as the cable: the slave opens end B and the device end
  // A.
  ASSERT_TRUE(line.Start());
  test::TPeerProcess server;
  std::string rest;
  ASSERT_TRUE(server.Start({MRL_MODBUS_TEST_SERVER, "rtu", line.B(), "1"}));
  ASSERT_TRUE(server.WaitForPrefix("READY", rest)) << server.Output();

  TModbusDeviceFixture f;
  auto terminal = std::make_shared<TCommunicationTerminalModbusRTU>();
  terminal->SetPort(line.A());
  terminal->SetSlaveID(257);  // a request carries the low byte: slave 1
  terminal->SetReplyTimeoutMs(test::kAnswerWaitMs);  // every request here is answered
  f.Device.SetCommunicationTerminal(terminal);
  TPolledParameters p(f);
  EXPECT_TRUE(f.Poll());
  EXPECT_EQ(f.Device.WarningString(), "Опрос некоторых параметров завершился с ошибкой");
  p.ExpectValues(false);
  EXPECT_FALSE(terminal->PortHandle().IsOpen());  // closed between polls

  // The slave gone: every parameter shows the connection error.
  server.Stop();
  // From here requests go unanswered, so the terminal returns to its normal timeout.
  terminal->SetReplyTimeoutMs(kModbusSerialReplyTimeoutMs);
  EXPECT_FALSE(f.Poll());
  // Unlike a stopped TCP server, the line itself can still be opened, so the failure shows at each
  // parameter and then as the device's error.
  EXPECT_EQ(f.Device.ErrorString(), "Опрос всех параметров завершился с ошибкой!");
  EXPECT_EQ(p.Holding0->ErrorString(), "Ошибка связи!");
  EXPECT_EQ(p.Holding0->Value(), 258);  // keeps its last value

  // A port that cannot be opened fails the poll before any parameter.
  terminal->SetPort("no-such-modbus-port");
  // The port fails to open, so the device's own error stays empty, as it does when a TCP
  // connection fails.
  EXPECT_FALSE(f.Poll());
  EXPECT_EQ(f.Device.ErrorString(), "");
}

#endif

}  // namespace
}  // namespace mrl
