#!/usr/bin/env bash
# Configures the test command's sanitizer tree, build/test: clang with AddressSanitizer and UBSan, the benchmarks
# compiled (bench/run.sh runs them, optimised), the fuzz targets built over its product code, warnings as errors.
# scripts/test.sh and tests/fuzz/run.sh configure it here, so that both build the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE="address;undefined" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVO_BUILD_BENCH=ON -DKORVO_WERROR=ON
