#!/usr/bin/env bash
# Installs what is needed, builds the station and runs the desktop program
# TalvoMirelon with its configuration folder inside the build tree (needs a
# display; QT_QPA_PLATFORM=offscreen runs it without one).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRL_TESTS=OFF -DMRL_BENCH=OFF
cmake --build build -j "$(nproc)" --target TalvoMirelon
exec build/shell/TalvoMirelon -portable "$@"
