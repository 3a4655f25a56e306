#pragma once
// Counted objects and interfaces in the manner OPC clients expect of them:
// every interface answers QueryInterface, AddRef and Release; an object
// lives while its count is above zero and frees itself at zero. ComPtr holds
// one reference. Interfaces are abstract classes carrying their identity as
// `static constexpr TIID Iid`.
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "opcserver/com/Result.h"
#include "platform/Guid.h"

namespace mrl::com {

using TIID = TGUID;
using TCLSID = TGUID;

struct IUnknown {
  static constexpr TIID Iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT QueryInterface(const TIID& aIid, void** aObject) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Objects alive in the process, for the tests' leak checks.
int64_t LiveComObjects();

namespace detail {
void CountObject(int aDelta);
}

// The base of every object: the count, and QueryInterface over the listed
// interfaces (the first one also answers IUnknown). A subclass may add
// interfaces of its own by overriding QueryInterfaceExtra.
template <class First, class... Rest>
class TComObject : public First, public Rest... {
 public:
  TComObject() { detail::CountObject(1); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  HRESULT QueryInterface(const TIID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid == IUnknown::Iid) {
      *aObject = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!Find<First, Rest...>(aIid, aObject)) {
      *aObject = QueryInterfaceExtra(aIid);
      if (*aObject == nullptr) return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return FCount.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = FCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  uint32_t RefCount() const { return FCount.load(); }
  IUnknown* Unknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  ~TComObject() override { detail::CountObject(-1); }
  virtual void* QueryInterfaceExtra(const TIID&) { return nullptr; }

 private:
  template <class I, class... More>
  bool Find(const TIID& aIid, void** aObject) {
    if (aIid == I::Iid) {
      *aObject = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return Find<More...>(aIid, aObject);
    return false;
  }

  std::atomic<uint32_t> FCount{0};
};

// One reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference.
  explicit ComPtr(T* aPointer) : FPointer(aPointer) {
    if (FPointer != nullptr) FPointer->AddRef();
  }
  ComPtr(const ComPtr& aOther) : ComPtr(aOther.FPointer) {}
  ComPtr(ComPtr&& aOther) noexcept : FPointer(std::exchange(aOther.FPointer, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr aOther) noexcept {
    std::swap(FPointer, aOther.FPointer);
    return *this;
  }
  // Takes over a reference the caller already owns (an out parameter's).
  static ComPtr Attach(T* aPointer) {
    ComPtr p;
    p.FPointer = aPointer;
    return p;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(FPointer, nullptr); }
  void Reset() {
    if (FPointer != nullptr) std::exchange(FPointer, nullptr)->Release();
  }
  T* Get() const { return FPointer; }
  T* operator->() const { return FPointer; }
  explicit operator bool() const { return FPointer != nullptr; }
  // For out parameters: releases what is held first.
  T** Put() {
    Reset();
    return &FPointer;
  }
  template <class U>
  HRESULT As(ComPtr<U>& aOut) const {
    if (FPointer == nullptr) return E_POINTER;
    return FPointer->QueryInterface(U::Iid, reinterpret_cast<void**>(aOut.Put()));
  }

 private:
  T* FPointer = nullptr;
};

// A new object held by a ComPtr of one of its interfaces.
template <class Object, class Interface = Object, class... Args>
ComPtr<Interface> MakeCom(Args&&... aArgs) {
  return ComPtr<Interface>(static_cast<Interface*>(new Object(std::forward<Args>(aArgs)...)));
}

}  // namespace mrl::com
