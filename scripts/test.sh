#!/usr/bin/env bash
# Installs what is missing, builds (plain and with sanitizers) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" | tee ctest.log)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKSX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" | tee ctest.log)

if [ -f tests/fuzz/CMakeLists.txt ]; then
  CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKSX_FUZZ=ON -DKSX_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  ./tests/fuzz/run.sh build-fuzz
fi

# One closing line for both test runs (each failing run has stopped the script).
total=0
for log in build/ctest.log build-asan/ctest.log; do
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  total=$((total + ${n:-0}))
done
echo "tests: $total passed, 0 failed"
