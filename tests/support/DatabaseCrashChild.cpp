// Writes real-time rows of a test device into the database under the given
// configuration folder until it is killed, and reports each committed
// DataDateTime on the given descriptor (8 bytes each). Started by the crash
// test of the device database; it carries on after the newest stored row.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "core/Config.h"
#include "platform/Sqlite.h"
#include "support/TestKinds.h"

int main(int argc, char** argv) {
  using namespace mrl;
  using namespace mrl::dbtest;
  if (argc != 4) {
    std::cerr << "usage: database_crash_child <configuration folder> <descriptor> <device GUID>\n";
    return 2;
  }
  try {
    SetConfigDirectoryOverride(argv[1]);
    const int fd = std::atoi(argv[2]);
    // The same device in every run: its GUIDs follow from the one given.
    TTestDevice device;
    TGUID guid = StringToGUID(argv[3]);
    device.SetGUIDForTests(guid);
    TTestChannel* channel = device.AddChannel();
    channel->SetGUIDForTests((++guid.D1, guid));
    std::vector<TTestDoubleParameter*> parameters;
    for (int i = 0; i < 20; ++i) {
      parameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(channel));
      parameters.back()->SetGUIDForTests((++guid.D1, guid));
      parameters.back()->SetDecimal(2);
    }
    device.InitializeDatabase();
    std::optional<int64_t> newest = device.FDConnection()->QueryInt64("SELECT MAX(DataDateTime) FROM STATISTIC");
    int64_t t = newest ? *newest + 1000 : 1700000000000;
    for (int64_t n = 0;; ++n, t += 1000) {
      device.SetPollTime(t);
      for (std::size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->SetValue(std::sin(static_cast<double>(n + static_cast<int64_t>(i))) * 100.0);
      device.WriteToDatabaseRealTime();
      const char* p = reinterpret_cast<const char*>(&t);
      std::size_t left = sizeof t;
      while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;  // the reader is gone
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
