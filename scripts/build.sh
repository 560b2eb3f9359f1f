#!/usr/bin/env bash
# The run command's build: configures and builds the optimised tree that the run command starts, both editions
# staged as installed (build/stage, build/stage-tavrin) with the stand-in programs the demonstration needs. The run
# command and the test command both build through here, so that CI builds what a user builds.
#   build.sh [--werror] [tree]          (the tree is build/ by default)
# Warnings are shown; --werror stops on them, as the test command's trees do. A user's build never does, so that
# another compiler's new warning cannot keep anyone from starting the host.
set -euo pipefail
cd "$(dirname "$0")/.."

werror=OFF
tree=build
for argument in "$@"; do
    case "$argument" in
        --werror) werror=ON ;;
        -*) echo "usage: build.sh [--werror] [tree]" >&2; exit 2 ;;
        *) tree=$argument ;;
    esac
done

# Optimised, with line tables only (-g1): a crash's backtrace still names files and lines, while full debug information
# took a fifth more of the build's time (322 s against 380 s cold on 2 cores) and made the staged host 251 MB instead
# of 71 MB.
optimised="-O2 -g1 -DNDEBUG"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF \
    -DKORVO_BUILD_STANDINS=ON -DKORVO_WERROR="$werror" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimised" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised"
cmake --build "$tree" --target stage capi-standin softtoken-admin --parallel "$(nproc)"
