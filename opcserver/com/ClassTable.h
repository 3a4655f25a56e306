#pragma once
// Activation within the process: each class registers its identity, its
// programmatic name and a factory; clients create instances by identity.
// Registration with the system has no meaning on this platform: only what
// is in this table can be reached.
#include <functional>
#include <string>
#include <vector>

#include "opcserver/com/ComObject.h"

namespace mrl::com {

struct TClassEntry {
  TCLSID Clsid;
  std::string ProgID;
  std::string Description;
  // Creates an object and asks it for aIid.
  std::function<HRESULT(const TIID& aIid, void** aObject)> Create;
  // An OPC DA server, as a server list names them to clients.
  bool OPCDAServer = false;
};

// Adds or replaces the class of that identity.
void RegisterComClass(TClassEntry aEntry);
void UnregisterComClass(const TCLSID& aClsid);
std::vector<TClassEntry> ComClasses();
// REGDB_E_CLASSNOTREG for an identity not in the table.
HRESULT CreateComInstance(const TCLSID& aClsid, const TIID& aIid, void** aObject);
template <class T>
HRESULT CreateComInstance(const TCLSID& aClsid, ComPtr<T>& aOut) {
  return CreateComInstance(aClsid, T::Iid, reinterpret_cast<void**>(aOut.Put()));
}
// The identity of a programmatic name; false when none has it.
bool ClsidFromProgID(const std::string& aProgID, TCLSID& aClsid);

// Every interface call runs on the thread that serves the main-thread
// queue, as the objects' state is the station's own. A call from another
// thread is queued there and waited for at most aTimeoutMs (E_ABORT when the
// main thread did not take it in time).
HRESULT CallOnMainThread(const std::function<HRESULT()>& aCall, int aTimeoutMs = 10000);

}  // namespace mrl::com
