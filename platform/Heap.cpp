#include "platform/Heap.h"

#include <malloc.h>

namespace mrl {

void BoundHeapRetention() {
  // Either setting alone turns glibc's sliding thresholds off; both are set
  // so that neither keeps its default by accident.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMappedBlockBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptTopBytes));
}

}  // namespace mrl
