#pragma once
// A Modbus TCP device whose slave is not there (port 1 on loopback): every
// poll is a connection error, which is what the notification tests of the
// programs watch. The caller appends the device's notification sections.
#include <string>

namespace mrl {

inline constexpr const char* kUnreachableDevice = "{0000B001-0000-4000-8000-000000000001}";

inline std::string UnreachableModbusDevice() {
  return "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=Насос\r\nTechNumber=N-7\r\n"
         "PollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
         "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=1\r\n"
         "UnitID=1\r\n\r\n"
         "[Channel0]\r\nGUID={0000B001-0000-4000-8000-0000000000C0}\r\nName=Регистры\r\nActive=1\r\n\r\n"
         "[Channel0_Parameter0]\r\nIdentifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\n"
         "GUID={0000B001-0000-4000-8000-0000000000A0}\r\nName=H0\r\nActive=1\r\nFunction=3\r\nRegister=0\r\n"
         "Size=2\r\n\r\n";
}

}  // namespace mrl
