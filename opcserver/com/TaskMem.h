#pragma once
// Memory handed across an interface: the callee allocates, the caller frees.
// A hook lets tests make an allocation fail; the count of blocks not yet
// freed shows what a caller or the server leaked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mrl::com {

// nullptr when the block cannot be had (or the hook refuses it).
void* TaskMemAlloc(std::size_t aSize);
void TaskMemFree(void* aBlock);
// Blocks allocated and not freed.
int64_t TaskMemOutstanding();
// Returns true to refuse an allocation of that size; an empty hook refuses none.
void SetTaskMemFailureHook(std::function<bool(std::size_t)> aHook);

// Makes the pages of a large block (a megabyte or more) in one go, before it
// is written: a history answer of a million entries would otherwise take a
// page fault per page. Task memory blocks get it; other large buffers of the
// server may ask for it too.
void PopulateLargeBlock(void* aBlock, std::size_t aSize);

// A NUL-terminated UTF-16 copy in task memory, nullptr when out of memory.
char16_t* TaskMemString(std::u16string_view aText);
// Typed arrays of aCount elements, value-initialised; nullptr when out of memory.
template <class T>
T* TaskMemArray(std::size_t aCount) {
  if (aCount == 0) aCount = 1;
  if (aCount > SIZE_MAX / sizeof(T)) return nullptr;
  T* block = static_cast<T*>(TaskMemAlloc(aCount * sizeof(T)));
  if (block != nullptr)
    for (std::size_t i = 0; i < aCount; ++i) new (block + i) T();
  return block;
}

}  // namespace mrl::com
