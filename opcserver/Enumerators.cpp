/*
 * Walks lists of strings and of interface pointers for COM clients, with a position that Next and
 * Skip advance and Reset returns to the start. SkipIn holds the end-of-list rule for both kinds.
 * Clone copies the list along with the position, so the two enumerators then move independently.
 */
#include "opcserver/Enumerators.h"

#include "opcserver/com/TaskMem.h"

namespace mrl::opc {

using namespace com;

namespace {
// The sum is taken in 64 bits, so a huge count can't wrap round and pass the test. With 5 elements
// and position 3, skipping 2 gives position 5 and S_OK; skipping 3 also stops at 5 but returns
// S_FALSE.
HRESULT SkipIn(uint32_t& aNextIndex, std::size_t aSize, uint32_t aCount) {
  if (static_cast<uint64_t>(aNextIndex) + aCount <= aSize) {
    aNextIndex += aCount;
    return S_OK;
  }
  aNextIndex = static_cast<uint32_t>(aSize);
  return S_FALSE;
}
}  // namespace

void TEnumString::Delete(std::size_t aIndex) {
  if (aIndex < FStringList.size()) FStringList.erase(FStringList.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

HRESULT TEnumString::Next(uint32_t aCount, char16_t** aElements, uint32_t* aFetched) {
  if (aFetched != nullptr) *aFetched = 0;
  if (aCount < 1) return E_INVALIDARG;
  if (aElements == nullptr) return E_POINTER;
  uint32_t copied = 0;
  while (copied < aCount && FNextIndex < FStringList.size()) {
    char16_t* text = TaskMemString(FStringList[FNextIndex]);
    if (text == nullptr) {
      // What was handed out so far goes back: the caller gets nothing.
      for (uint32_t i = 0; i < copied; ++i) TaskMemFree(std::exchange(aElements[i], nullptr));
      // The loop advanced once per copied string, so this returns to where the call began.
      FNextIndex -= copied;
      return E_OUTOFMEMORY;
    }
    aElements[copied++] = text;
    ++FNextIndex;
  }
  if (aFetched != nullptr) *aFetched = copied;
  // A short result is still a success: 2 strings left and 5 asked for give 2 and S_FALSE.
  return copied == aCount ? S_OK : S_FALSE;
}

HRESULT TEnumString::Skip(uint32_t aCount) { return SkipIn(FNextIndex, FStringList.size(), aCount); }

HRESULT TEnumString::Reset() {
  FNextIndex = 0;
  return S_OK;
}

HRESULT TEnumString::Clone(IEnumString** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  try {
    *aEnum = MakeCom<TEnumString, IEnumString>(FStringList, FNextIndex).Detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

TEnumUnknown::TEnumUnknown(const std::vector<IUnknown*>& aList, uint32_t aNextIndex) : FNextIndex(aNextIndex) {
  for (IUnknown* e : aList) Add(e);
}

void TEnumUnknown::Add(IUnknown* aElement) { FList.emplace_back(aElement); }

HRESULT TEnumUnknown::Next(uint32_t aCount, IUnknown** aElements, uint32_t* aFetched) {
  if (aFetched != nullptr) *aFetched = 0;
  if (aCount < 1) return E_INVALIDARG;
  if (aElements == nullptr) return E_POINTER;
  uint32_t copied = 0;
  while (copied < aCount && FNextIndex < FList.size()) {
    // A null element is handed out as null and still counts as fetched.
    IUnknown* e = FList[FNextIndex++].Get();
    if (e != nullptr) e->AddRef();
    aElements[copied++] = e;
  }
  if (aFetched != nullptr) *aFetched = copied;
  return copied == aCount ? S_OK : S_FALSE;
}

HRESULT TEnumUnknown::Skip(uint32_t aCount) { return SkipIn(FNextIndex, FList.size(), aCount); }

HRESULT TEnumUnknown::Reset() {
  FNextIndex = 0;
  return S_OK;
}

HRESULT TEnumUnknown::Clone(IEnumUnknown** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  try {
    // Raw pointers are enough here: FList keeps the elements alive while the clone's constructor
    // takes references of its own.
    std::vector<IUnknown*> list;
    for (const auto& e : FList) list.push_back(e.Get());
    *aEnum = MakeCom<TEnumUnknown, IEnumUnknown>(list, FNextIndex).Detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace mrl::opc
