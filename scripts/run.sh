#!/usr/bin/env bash
# Installs what is needed, builds and stages the host with its modules and the stand-in libraries beside it
# (build/stage), provisions the demonstration identity in the CryptoAPI stand-in's root when it is not there yet
# and the demonstration token in the soft token's root (scripts/provision-demo.sh), and starts the staged host of the main edition serving ws://localhost:9000 (the
# endpoint of the user configuration, first copied from the default one). It logs to its logs folder and to the
# console; Ctrl-C or a short message from a client ends it.
#   run.sh [--reset-demo] [host arguments...]
# --reset-demo replaces the demonstration identity and token with new ones before the host starts. The soft token's
# root is SOFTTOKEN_DIR, else $XDG_DATA_HOME/softtoken (~/.local/share/softtoken), which the host is given too.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=()
host=()
for argument in "$@"; do
    case "$argument" in
        --reset-demo) demo=(--reset) ;;
        *) host+=("$argument") ;;
    esac
done

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF \
    -DKORVO_BUILD_STANDINS=ON
cmake --build build --target stage capi-standin softtoken-admin --parallel "$(nproc)"
export SOFTTOKEN_DIR="${SOFTTOKEN_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/softtoken}"
bash scripts/provision-demo.sh "${demo[@]}" --program=build/standins/bin/capi-standin \
    --softtoken-admin=build/standins/bin/softtoken-admin
exec build/stage/bin/korvo-host -P ws "${host[@]}"
