/*
 * Keeps the advised sinks and the cookies that name them. Advise queries the sink before it locks,
 * and removal moves references out of the list, so a sink's own code, which may call back into the
 * point, does not run under FLock.
 */
#include "opcserver/com/ConnectionPoint.h"

namespace mrl::com {

HRESULT TConnectionPoint::GetConnectionInterface(TIID* aIid) {
  if (aIid == nullptr) return E_POINTER;
  *aIid = FSinkIid;
  return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* aSink, uint32_t* aCookie) {
  if (aCookie != nullptr) *aCookie = 0;
  if (aSink == nullptr || aCookie == nullptr) return E_POINTER;
  void* sink = nullptr;
  if (Failed(aSink->QueryInterface(FSinkIid, &sink)) || sink == nullptr) return CONNECT_E_CANNOTCONNECT;
  // The reference QueryInterface took is the connection's.
  ComPtr<IUnknown> held = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(sink));
  // held is declared before the lock, so a refusal below unlocks first and then releases the sink.
  std::lock_guard lock(FLock);
  if (FSingle && !FConnections.empty()) return CONNECT_E_ADVISELIMIT;
  const uint32_t cookie = FNextCookie++;
  // Zero is what Advise writes on failure, so after cookie 0xFFFFFFFF the counter goes on at 1.
  if (FNextCookie == 0) FNextCookie = 1;
  FConnections.push_back({cookie, std::move(held)});
  *aCookie = cookie;
  return S_OK;
}

HRESULT TConnectionPoint::Unadvise(uint32_t aCookie) {
  ComPtr<IUnknown> released;
  {
    std::lock_guard lock(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it) {
      if (it->Cookie != aCookie) continue;
      released = std::move(it->Sink);
      FConnections.erase(it);
      return S_OK;  // the sink is released outside the lock
    }
  }
  return CONNECT_E_NOCONNECTION;
}

std::size_t TConnectionPoint::Count() const {
  std::lock_guard lock(FLock);
  return FConnections.size();
}

void TConnectionPoint::Disconnect() {
  std::vector<TConnection> dropped;
  {
    std::lock_guard lock(FLock);
    dropped.swap(FConnections);
  }
}

}  // namespace mrl::com
