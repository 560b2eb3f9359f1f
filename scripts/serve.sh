#!/usr/bin/env bash
# The run command's last steps over a tree that scripts/build.sh made: provisions the demonstration identity in the
# CryptoAPI stand-in's root when it is not there yet and the demonstration token in the soft token's root
# (scripts/provision-demo.sh), then starts the staged host of the main edition with the endpoint of the user
# configuration (first copied from the default one: ws://localhost:9000).
#   serve.sh [--tree=<tree>] [--reset-demo] [host arguments...]      (the tree is build/ by default)
# The soft token's root is SOFTTOKEN_DIR, else $XDG_DATA_HOME/softtoken (~/.local/share/softtoken), which the host is
# given too.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=build
demo=()
host=()
for argument in "$@"; do
    case "$argument" in
        --tree=*) tree=${argument#--tree=} ;;
        --reset-demo) demo=(--reset) ;;
        *) host+=("$argument") ;;
    esac
done

export SOFTTOKEN_DIR="${SOFTTOKEN_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/softtoken}"
bash scripts/provision-demo.sh "${demo[@]}" --program="$tree/standins/bin/capi-standin" \
    --softtoken-admin="$tree/standins/bin/softtoken-admin"
exec "$tree/stage/bin/korvo-host" -P ws "${host[@]}"
