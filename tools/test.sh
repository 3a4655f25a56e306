#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer + UndefinedBehaviorSanitizer
# (clang, so the libFuzzer targets build too) and runs the whole suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
# Each fuzz target takes a core for its whole run: a small machine gives each
# less time so the suite stays short.
fuzz_seconds=20
if [ "$jobs" -lt 4 ]; then fuzz_seconds=4; fi
CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DMRL_SANITIZE=ON -DMRL_FUZZ=ON -DMRL_TESTS=ON -DMRL_BENCH=ON -DMRL_TEST_ENDPOINTS=ON \
  -DMRL_TEST_CXX_FLAGS=-O0 -DMRL_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One "cpus" slot per core: the CPU-bound tests never outnumber the cores,
# while the few that mostly wait out time-outs run beside them.
cat > build-test/cpus.json <<JSON
{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": $jobs}]}]}
JSON
ctest --test-dir build-test --output-on-failure -j "$((jobs + 8))" \
  --resource-spec-file "$PWD/build-test/cpus.json" "$@"
