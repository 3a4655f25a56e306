#!/usr/bin/env bash
# Installs what is needed, builds the station and runs MRLService in the
# foreground with its configuration folder inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRL_TESTS=OFF -DMRL_BENCH=OFF
cmake --build build -j "$(nproc)"
exec build/service/MRLService -portable "$@"
