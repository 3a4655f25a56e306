/*
 * Keeps one atomic count that object constructors raise and destructors lower by one.
 */
#include "opcserver/com/ComObject.h"

namespace mrl::com {

namespace {
std::atomic<int64_t> g_live{0};
}

int64_t LiveComObjects() { return g_live.load(); }

namespace detail {
void CountObject(int aDelta) { g_live.fetch_add(aDelta); }
}  // namespace detail

}  // namespace mrl::com
