#!/usr/bin/env bash
# Installs what is needed, builds and stages the host with its modules (build/stage) and starts the staged host of
# the main edition serving ws://localhost:9000 (the endpoint of the user configuration, first copied from the default
# one). It logs to its logs folder and to the console; Ctrl-C or a short message from a client ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF
cmake --build build --target stage --parallel "$(nproc)"
exec build/stage/bin/korvo-host -P ws "$@"
