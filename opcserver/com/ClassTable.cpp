/*
 * Keeps one process-wide list of class entries behind a mutex, and runs calls on the main thread
 * within a time limit. Registering, removing, listing and name lookup work on the list under the
 * lock, while creation takes only the factory from it. Exceptions thrown by a factory or a queued
 * call come back as result codes.
 */
#include "opcserver/com/ClassTable.h"

#include <algorithm>
#include <mutex>

#include "platform/Deadline.h"
#include "platform/MainThread.h"

namespace mrl::com {

namespace {
std::mutex g_lock;
// Built at first use, so a registration made during static initialisation finds a ready vector.
// Callers hold g_lock.
std::vector<TClassEntry>& Table() {
  static std::vector<TClassEntry> table;
  return table;
}
}  // namespace

void RegisterComClass(TClassEntry aEntry) {
  std::lock_guard lock(g_lock);
  auto& table = Table();
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.Clsid == aEntry.Clsid; });
  if (it != table.end())
    *it = std::move(aEntry);
  else
    table.push_back(std::move(aEntry));
}

void UnregisterComClass(const TCLSID& aClsid) {
  std::lock_guard lock(g_lock);
  std::erase_if(Table(), [&](const auto& e) { return e.Clsid == aClsid; });
}

std::vector<TClassEntry> ComClasses() {
  std::lock_guard lock(g_lock);
  return Table();
}

HRESULT CreateComInstance(const TCLSID& aClsid, const TIID& aIid, void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  // The factory is copied and run after the lock is released: one that used this table itself
  // would otherwise lock g_lock twice.
  std::function<HRESULT(const TIID&, void**)> create;
  {
    std::lock_guard lock(g_lock);
    for (const auto& e : Table())
      if (e.Clsid == aClsid) create = e.Create;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  try {
    return create(aIid, aObject);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

bool ClsidFromProgID(const std::string& aProgID, TCLSID& aClsid) {
  std::lock_guard lock(g_lock);
  for (const auto& e : Table()) {
    if (e.ProgID != aProgID) continue;
    aClsid = e.Clsid;
    return true;
  }
  return false;
}

HRESULT CallOnMainThread(const std::function<HRESULT()>& aCall, int aTimeoutMs) {
  HRESULT result = E_ABORT;
  const bool ran = SynchronizeWithin(
      [&] {
        try {
          result = aCall();
        } catch (const std::bad_alloc&) {
          result = E_OUTOFMEMORY;
        } catch (...) {
          result = E_UNEXPECTED;
        }
      },
      TDeadline::InMs(aTimeoutMs), nullptr);
  // aCall may return E_ABORT itself, so that code alone does not prove a timeout.
  return ran ? result : E_ABORT;
}

}  // namespace mrl::com
