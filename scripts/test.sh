#!/usr/bin/env bash
# Installs what is missing, builds (plain and with sanitizers) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKSX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

if [ -f tests/fuzz/CMakeLists.txt ]; then
  CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKSX_FUZZ=ON -DKSX_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  ./tests/fuzz/run.sh build-fuzz
fi
