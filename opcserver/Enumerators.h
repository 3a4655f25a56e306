/*
 * Declares the COM interfaces of two list enumerators and the classes that implement them. The
 * server fills an object through its constructor or Add, and a client then reads it through Next,
 * Skip, Reset and Clone. Each object owns its list and its read position.
 */
#pragma once
// The two enumerators the server hands to clients: of strings (copied into
// task memory for the caller) and of interface pointers (each handed out
// with a reference of its own).
#include <cstdint>
#include <string>
#include <vector>

#include "opcserver/com/ComObject.h"

namespace mrl::opc {

// Iid and the order of the virtual methods are the standard COM contract: clients call by slot, so
// a method moved or inserted would break them.
struct IEnumString : com::IUnknown {
  static constexpr com::TIID Iid{0x00000101, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual com::HRESULT Next(uint32_t aCount, char16_t** aElements, uint32_t* aFetched) = 0;
  virtual com::HRESULT Skip(uint32_t aCount) = 0;
  virtual com::HRESULT Reset() = 0;
  virtual com::HRESULT Clone(IEnumString** aEnum) = 0;
};

struct IEnumUnknown : com::IUnknown {
  static constexpr com::TIID Iid{0x00000100, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual com::HRESULT Next(uint32_t aCount, com::IUnknown** aElements, uint32_t* aFetched) = 0;
  virtual com::HRESULT Skip(uint32_t aCount) = 0;
  virtual com::HRESULT Reset() = 0;
  virtual com::HRESULT Clone(IEnumUnknown** aEnum) = 0;
};

class TEnumString final : public com::TComObject<IEnumString> {
 public:
  TEnumString() = default;
  explicit TEnumString(std::vector<std::u16string> aStrings, uint32_t aNextIndex = 0)
      : FStringList(std::move(aStrings)), FNextIndex(aNextIndex) {}
  void Add(std::u16string aString) { FStringList.push_back(std::move(aString)); }
  void Delete(std::size_t aIndex);
  std::size_t Count() const { return FStringList.size(); }
  // Refers to the list inside the object, so it is valid only while the enumerator lives.
  const std::vector<std::u16string>& Items() const { return FStringList; }

  com::HRESULT Next(uint32_t aCount, char16_t** aElements, uint32_t* aFetched) override;
  com::HRESULT Skip(uint32_t aCount) override;
  com::HRESULT Reset() override;
  com::HRESULT Clone(IEnumString** aEnum) override;

 private:
  std::vector<std::u16string> FStringList;
  // Index of the next element to hand out; once it reaches the list's size, Next gives nothing and
  // returns S_FALSE.
  uint32_t FNextIndex = 0;
};

class TEnumUnknown final : public com::TComObject<IEnumUnknown> {
 public:
  TEnumUnknown() = default;
  explicit TEnumUnknown(const std::vector<com::IUnknown*>& aList, uint32_t aNextIndex = 0);
  void Add(com::IUnknown* aElement);
  std::size_t Count() const { return FList.size(); }

  com::HRESULT Next(uint32_t aCount, com::IUnknown** aElements, uint32_t* aFetched) override;
  com::HRESULT Skip(uint32_t aCount) override;
  com::HRESULT Reset() override;
  com::HRESULT Clone(IEnumUnknown** aEnum) override;

 private:
  // Each ComPtr keeps its element alive while it is listed, whatever the code that added it does
  // with its own reference.
  std::vector<com::ComPtr<com::IUnknown>> FList;
  uint32_t FNextIndex = 0;
};

}  // namespace mrl::opc
