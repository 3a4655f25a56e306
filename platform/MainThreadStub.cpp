// Temporary stand-in until the main-thread queue lands.
#include "platform/MainThread.h"

namespace mrl {
void SetMainThread() {}
}  // namespace mrl
