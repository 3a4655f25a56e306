#pragma once
// Moved to platform/ with the other links; kept so code written against the
// old place still builds.
#include "platform/PortLock.h"
