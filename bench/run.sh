#!/usr/bin/env bash
# Builds the benchmarks without sanitizers (optimised as the run command builds, build/benchmarks), runs each, and prints one table of our time over
# the reference's (openssl, Beast, raw RapidJSON, xmllint; the preview's GUI time over its aim) with the aims and the memory notes. Each benchmark's own output is
# kept in build/benchmarks/results/<name>.log.
#   bash bench/run.sh [benchmark ...]     (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

all=(codec_bench json_bench host_bench capi_message_bench capi_sign_bench hash_bench host_sign_bench
     host_token_sign_bench xml_bench host_xml_sign_bench preview_bench)
benches=("${@:-${all[@]}}")
for bench in "${benches[@]}"; do
    [[ " ${all[*]} " == *" $bench "* ]] || { echo "run.sh: no benchmark named $bench (one of: ${all[*]})" >&2; exit 2; }
done

build=build/benchmarks
# Warnings are shown, never fatal here: the test command's trees stop on them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_BENCH=ON -DKORVO_WERROR=OFF > /dev/null
cmake --build "$build" --target "${benches[@]}"

results="$build/results"
mkdir -p "$results"
rows=()
for bench in "${benches[@]}"; do
    echo "== $bench" >&2
    program=$(find "$build/bench" -maxdepth 1 -type f -name "$bench" -perm -u+x | head -n 1)
    if ! "$program" > "$results/$bench.log" 2>&1; then
        echo "run.sh: $bench failed, see $results/$bench.log" >&2
        rows+=("$bench"$'\t'"failed"$'\t'"-"$'\t'"-"$'\t'"see $results/$bench.log")
        continue
    fi
    while IFS= read -r row; do
        rows+=("$row")
    done < <(sed -n 's/^table\t//p' "$results/$bench.log")
done

{
    printf 'measured\tagainst\tours/theirs\taim\tmemory\n'
    printf '%s\n' "${rows[@]}"
} | column -t -s $'\t'
