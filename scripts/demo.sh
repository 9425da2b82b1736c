#!/usr/bin/env bash
# Installs what is missing, builds, and runs the bundled example job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kessave kesload
exec ./examples/run-demo.sh build
