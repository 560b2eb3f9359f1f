#!/usr/bin/env bash
# Installs what is needed, builds and stages the host with its modules and the stand-in libraries beside it
# (scripts/build.sh: build/stage), provisions the demonstration identity in the CryptoAPI stand-in's root when it is
# not there yet and the demonstration token in the soft token's root, and starts the staged host of the main edition
# serving ws://localhost:9000 (the endpoint of the user configuration, first copied from the default one) through
# scripts/serve.sh. It logs to its logs folder and to the console; Ctrl-C or a short message from a client ends it.
#   run.sh [--reset-demo] [host arguments...]
# --reset-demo replaces the demonstration identity and token with new ones before the host starts. The soft token's
# root is SOFTTOKEN_DIR, else $XDG_DATA_HOME/softtoken (~/.local/share/softtoken), which the host is given too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh build
exec bash scripts/serve.sh --tree=build "$@"
