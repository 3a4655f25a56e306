#pragma once
// Call-backs to clients: a client advises a sink (an object answering the
// sink interface) and gets a cookie; the server calls every advised sink.
// A single-sink point refuses a second advise. Disconnect drops every sink
// at once, as a server going down must.
#include <cstdint>
#include <mutex>
#include <vector>

#include "opcserver/com/ComObject.h"

namespace mrl::com {

struct IConnectionPoint : IUnknown {
  static constexpr TIID Iid{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT GetConnectionInterface(TIID* aIid) = 0;
  virtual HRESULT Advise(IUnknown* aSink, uint32_t* aCookie) = 0;
  virtual HRESULT Unadvise(uint32_t aCookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr TIID Iid{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT FindConnectionPoint(const TIID& aIid, IConnectionPoint** aPoint) = 0;
};

class TConnectionPoint final : public TComObject<IConnectionPoint> {
 public:
  TConnectionPoint(const TIID& aSinkIid, bool aSingleSink) : FSinkIid(aSinkIid), FSingle(aSingleSink) {}

  HRESULT GetConnectionInterface(TIID* aIid) override;
  HRESULT Advise(IUnknown* aSink, uint32_t* aCookie) override;
  HRESULT Unadvise(uint32_t aCookie) override;

  // The advised sinks, each with a reference of the caller's: the server
  // calls them outside the point's lock.
  template <class Sink>
  std::vector<ComPtr<Sink>> Sinks() const {
    std::vector<ComPtr<Sink>> out;
    std::lock_guard lock(FLock);
    for (const auto& c : FConnections) out.push_back(ComPtr<Sink>(static_cast<Sink*>(c.Sink.Get())));
    return out;
  }
  std::size_t Count() const;
  void Disconnect();

 private:
  struct TConnection {
    uint32_t Cookie;
    ComPtr<IUnknown> Sink;  // holds the sink interface's own pointer
  };
  const TIID FSinkIid;
  const bool FSingle;
  mutable std::mutex FLock;
  std::vector<TConnection> FConnections;
  uint32_t FNextCookie = 1;
};

}  // namespace mrl::com
