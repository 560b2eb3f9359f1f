#!/usr/bin/env bash
# Installs what is needed, builds the host and its modules and starts the host of the main edition.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)"
exec build/bin/korvo-host "$@"
