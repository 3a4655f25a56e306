#include "opcserver/com/TaskMem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace mrl::com {

namespace {
// No answer the station gives comes near this; a caller asking for more
// (a count it made up) is refused as out of memory instead of taking the
// process's memory.
constexpr std::size_t kLargestBlock = std::size_t{1} << 30;
std::atomic<int64_t> g_outstanding{0};
std::mutex g_hookLock;
std::function<bool(std::size_t)> g_hook;
}  // namespace

void PopulateLargeBlock(void* aBlock, std::size_t aSize) {
  // Below this a block's pages come from memory already in use.
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  if (aBlock == nullptr || aSize < kLarge) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(aBlock) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(aBlock) + aSize) / page * page;
  // One call makes the pages at once instead of one fault each as they are
  // first written; a system that cannot leaves them to the faults.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void* TaskMemAlloc(std::size_t aSize) {
  {
    std::lock_guard lock(g_hookLock);
    if (g_hook && g_hook(aSize)) return nullptr;
  }
  if (aSize > kLargestBlock) return nullptr;
  void* block = std::malloc(aSize == 0 ? 1 : aSize);
  if (block != nullptr) g_outstanding.fetch_add(1);
  PopulateLargeBlock(block, aSize);
  return block;
}

void TaskMemFree(void* aBlock) {
  if (aBlock == nullptr) return;
  std::free(aBlock);
  g_outstanding.fetch_sub(1);
}

int64_t TaskMemOutstanding() { return g_outstanding.load(); }

void SetTaskMemFailureHook(std::function<bool(std::size_t)> aHook) {
  std::lock_guard lock(g_hookLock);
  g_hook = std::move(aHook);
}

char16_t* TaskMemString(std::u16string_view aText) {
  auto* block = static_cast<char16_t*>(TaskMemAlloc((aText.size() + 1) * sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  if (!aText.empty()) std::memcpy(block, aText.data(), aText.size() * sizeof(char16_t));
  block[aText.size()] = 0;
  return block;
}

}  // namespace mrl::com
