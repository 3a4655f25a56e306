#pragma once
// The serial instrument simulator lives with the shared test support; this
// name stays for the benchmarks that include it.
#include "support/TalvoSimulator.h"
