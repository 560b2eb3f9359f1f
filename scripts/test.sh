#!/usr/bin/env bash
# Installs what is needed, checks the formatting and that JSON is read by the one parser alone, builds the whole tree
# with AddressSanitizer and UBSan (the fuzz targets included) and runs every test, then runs the concurrency suites
# again under ThreadSanitizer, then replays every fuzz target's corpus beside the newcomer's path
# (tests/scripts/newcomer.sh) on the tree the run command builds. Every tree built here stops on warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/check-json-readers.sh

jobs=$(nproc)
# Most suites spend their time waiting on child programs, sockets and time-outs, so on a small machine the tests run
# with more jobs than cores.
test_jobs=$((jobs < 4 ? 4 : jobs))
export CTEST_OUTPUT_ON_FAILURE=1

# The benchmarks are compiled here, so that bench/run.sh cannot rot unseen; bench/run.sh runs them, optimised.
# clang builds this tree: it compiles the test code in under half the time GCC takes, which is most of the test
# command's time on a small machine; GCC, the compiler of a user's build, builds the ThreadSanitizer tree and the run
# command's tree below, warnings as errors in both. The fuzz targets link this tree's product libraries, which carry
# libFuzzer's coverage: no tree of their own compiles the product again.
bash scripts/configure-test-tree.sh
cmake --build build/test --parallel "$jobs"

# While the suites run they leave most of the CPU idle: the ThreadSanitizer tree and the run command's own tree
# (scripts/build.sh, optimised, as a user builds it) are built then, a little below the suites' priority: a suite that
# wants the CPU gets three times the share of each build job, while against other work on a busy machine the builds keep
# a quarter share (at the lowest priority they had next to none and waited out the suites). Their output goes to a log,
# printed when a build fails.
mkdir -p build/tsan
(
    renice -n 5 -p "$BASHPID" >/dev/null
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=thread \
        -DKORVO_BUILD_BENCH=OFF -DKORVO_WERROR=ON
    cmake --build build/tsan --parallel "$jobs" --target korvo_concurrency_tests
    bash scripts/build.sh --werror build/release
) >build/tsan/background-build.log 2>&1 &
background=$!

# A process and every process below it.
process_tree() {
    echo "$1"
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        process_tree "$child"
    done
}

suites=0
(cd build/test && ctest --parallel "$test_jobs" --timeout 600) | tee build/test/ctest.log || suites=$?

# The suites are done: the builds left get a full share of the CPU again. Only root may raise a priority; anyone
# else's builds go on as they were.
# shellcheck disable=SC2046
renice -n 0 -p $(process_tree "$background") >/dev/null 2>&1 || true

echo "Waiting for the ThreadSanitizer and run command builds (log: build/tsan/background-build.log)"
built=0
wait "$background" || built=$?
if [ "$built" -ne 0 ]; then
    tail -n 100 build/tsan/background-build.log
    echo "The ThreadSanitizer or run command build failed"
fi
[ "$suites" -eq 0 ] && [ "$built" -eq 0 ] || exit 1

(cd build/tsan && ctest --parallel "$test_jobs" -L concurrency --timeout 600) | tee build/tsan/ctest.log

# What a new user does first: the run command's tree serves, signs the README's message and lists the token. It
# mostly waits on the host, so it runs beside the fuzzing.
bash tests/scripts/newcomer.sh build/release >build/release/newcomer.log 2>&1 &
newcomer=$!

# Every fuzz target over its corpus, each input once, which keeps the reproducers of what was found: a regression
# fails here. Finding is the long run's job (tests/fuzz/run.sh --long, before a release): ten seconds of exploring each
# target here cost the test command over a minute and were a sliver of what the long run explores.
fuzzed=0
bash tests/fuzz/run.sh --replay || fuzzed=$?

walked=0
wait "$newcomer" || walked=$?
cat build/release/newcomer.log
[ "$fuzzed" -eq 0 ] && [ "$walked" -eq 0 ] || exit 1

# The ten slowest suites of both runs, read from ctest's own result lines ("Test #12: name .... Passed 4.52 sec").
echo "Ten slowest suites (seconds):"
for tree in test tsan; do
    sed -nE "s/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 ${tree}:\1/p" "build/$tree/ctest.log"
done | sort -rn | head -10
