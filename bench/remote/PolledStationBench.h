#pragma once
// What the remote servers' latency benchmarks share: a station of 100
// calculator devices polled every second in a configuration folder of its
// own, loopback clients making one connection per request, and the
// percentiles of their replies' times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCPUs.h"
#include "communication/CommunicationClasses.h"
#include "communication/DeviceCalculator.h"
#include "core/CalculatedParameters.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/PollingThread.h"
#include "platform/MainThread.h"

namespace mrl::bench {

using SteadyClock = std::chrono::steady_clock;

struct TBenchOptions {
  double Seconds = 3;  // per level
  int CPUs = 2;        // the process is pinned to the first ones allowed
};

// --seconds=S and --cpus=C.
inline TBenchOptions ParseBenchOptions(int argc, char** argv) {
  TBenchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) options.Seconds = std::max(1.0, std::atof(a.c_str() + 10));
    if (a.rfind("--cpus=", 0) == 0) options.CPUs = std::atoi(a.c_str() + 7);
  }
  return options;
}

// Where a reply ends: at its first line (the JSON server) or when the server
// closes the connection (HTTP with "Connection: close").
enum class TReplyEnd { Line, Close };

// Why an exchange failed, so a level's failures can be told apart (the
// server turning a connection away, the listen queue, a client time-out).
enum class TFailure { Socket, Connect, Send, Reset, Closed, Timeout, OtherReceive, Count };
inline const char* FailureName(TFailure aFailure) {
  static const char* const names[] = {"socket", "connect", "send", "reset", "closed", "time-out", "receive"};
  return names[static_cast<int>(aFailure)];
}

struct TExchange {
  int64_t Micros = -1;  // -1 on failure
  TFailure Failure = TFailure::Socket;
  int Errno = 0;
};

// One request on a connection of its own.
inline TExchange Exchange(uint16_t aPort, const std::string& aRequest, TReplyEnd aEnd) {
  const auto t0 = SteadyClock::now();
  TExchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.Errno = errno;
    return result;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Closed with a reset, so the many short connections leave no TIME_WAIT.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // Every exchange is bounded (connect, send and each receive), so a level
  // ends even when the server stops answering.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(aPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    result.Failure = TFailure::Connect;
    result.Errno = errno;
  } else if (::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(aRequest.size())) {
    result.Failure = TFailure::Send;
    result.Errno = errno;
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) {
        result.Errno = errno;
        result.Failure = errno == ECONNRESET                      ? TFailure::Reset
                         : (errno == EAGAIN || errno == EWOULDBLOCK) ? TFailure::Timeout
                                                                    : TFailure::OtherReceive;
        break;
      }
      const bool ended = aEnd == TReplyEnd::Close ? n == 0 : n > 0 && std::find(buffer, buffer + n, '\n') != buffer + n;
      if (ended) {
        result.Micros = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - t0).count();
        break;
      }
      if (n == 0) {
        result.Failure = TFailure::Closed;
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

struct TFigures {
  double P50 = 0, P99 = 0;  // ms
  std::size_t Count = 0, Failed = 0;
  std::array<std::size_t, static_cast<std::size_t>(TFailure::Count)> Failures{};  // by kind

  // "reset 12, time-out 3" (empty when none failed).
  std::string FailureText() const {
    std::string text;
    for (std::size_t k = 0; k < Failures.size(); ++k) {
      if (Failures[k] == 0) continue;
      if (!text.empty()) text += ", ";
      text += std::string(FailureName(static_cast<TFailure>(k))) + " " + std::to_string(Failures[k]);
    }
    return text;
  }
};

inline double Percentile(std::vector<int64_t>& aValues, double aFraction) {
  if (aValues.empty()) return 0;
  const std::size_t k = std::min(aValues.size() - 1, static_cast<std::size_t>(aFraction * (aValues.size() - 1) + 0.5));
  std::nth_element(aValues.begin(), aValues.begin() + static_cast<std::ptrdiff_t>(k), aValues.end());
  return static_cast<double>(aValues[k]) / 1000.0;
}

// aClients clients for aSeconds, each sending aRequest(n) (n counts on from
// the client's index) on a connection of its own, one after the other.
inline TFigures Load(uint16_t aPort, int aClients, double aSeconds, TReplyEnd aEnd,
                     const std::function<std::string(unsigned)>& aRequest) {
  std::vector<std::vector<int64_t>> samples(static_cast<std::size_t>(aClients));
  std::array<std::atomic<std::size_t>, static_cast<std::size_t>(TFailure::Count)> failures{};
  const auto end = SteadyClock::now() + std::chrono::duration<double>(aSeconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < aClients; ++c)
    threads.emplace_back([&, c] {
      unsigned n = static_cast<unsigned>(c);
      while (SteadyClock::now() < end) {
        const TExchange e = Exchange(aPort, aRequest(n++), aEnd);
        if (e.Micros < 0)
          ++failures[static_cast<std::size_t>(e.Failure)];
        else
          samples[static_cast<std::size_t>(c)].push_back(e.Micros);
      }
    });
  // The main thread serves its queue meanwhile, as MRLService does, until
  // the last client's last exchange (each bounded) is over.
  while (SteadyClock::now() < end) WaitAndCheckSynchronize(std::chrono::milliseconds(20));
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    for (auto& t : threads) t.join();
    joined.store(true);
  });
  WaitUntil([&] { return joined.load(); }, std::chrono::seconds(60));
  joiner.join();
  std::vector<int64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  TFigures f;
  f.Count = all.size();
  for (std::size_t k = 0; k < failures.size(); ++k) {
    f.Failures[k] = failures[k].load();
    f.Failed += f.Failures[k];
  }
  f.P50 = Percentile(all, 0.50);
  f.P99 = Percentile(all, 0.99);
  return f;
}

// 100 calculator devices of ten parameters each, polled every second and
// writing their statistic, in a temporary configuration folder; technical
// numbers 10000000 and on. Ready when constructed (every device polled once).
class TPolledStation {
 public:
  static constexpr int Devices = 100;

  TPolledStation(const char* aName, const TBenchOptions& aOptions) {
    PinToCPUs(aOptions.CPUs);
    SetMainThread();
    RegisterCommunicationClasses();
    FFolder = (std::filesystem::temp_directory_path() / (std::string(aName) + "_XXXXXX")).string();
    if (::mkdtemp(FFolder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    SetConfigDirectoryOverride(FFolder);
    for (int d = 0; d < Devices; ++d) {
      auto device = std::make_unique<TDeviceCalculator>();
      device->SetName("Calculator " + std::to_string(d));
      device->SetTechNumber(std::to_string(10000000 + d));
      device->SetPollPeriod(1000);
      device->SetWriteStatistic(true);
      device->SetAutostart(true);
      device->Channels().push_back(std::make_unique<TChannel>(device.get()));
      TChannel& channel = *device->Channels().back();
      for (int p = 0; p < 10; ++p) {
        channel.Parameters().push_back(std::make_unique<TCalculatedDoubleParameter>(&channel));
        auto& parameter = static_cast<TCalculatedDoubleParameter&>(*channel.Parameters().back());
        parameter.SetName("P" + std::to_string(p));
        parameter.SetDecimal(2);
        parameter.SetFormula(std::to_string(p) + "+0.5");
      }
      device->InitializeDatabase();
      mrl::Devices().Add(std::move(device));
    }
    StartDevices();
    WaitUntil([] { return false; }, std::chrono::seconds(2));
  }
  ~TPolledStation() {
    for (TDevice* device : mrl::Devices().Snapshot()) device->StopPolling();
    mrl::Devices().Clear();
    DeviceCommunicationThreads().Clear();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  TPolledStation(const TPolledStation&) = delete;
  TPolledStation& operator=(const TPolledStation&) = delete;

  const std::string& Folder() const { return FFolder; }

 private:
  std::string FFolder;
};

}  // namespace mrl::bench
