#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan, in the test command's tree build/test, which
# it configures as scripts/test.sh does when it is not there) and runs each one for the given seconds (600 by default)
# over its seed corpus, with its dictionary. Fails when a target finds something: the input is kept in
# build/fuzz/findings, and the target's log is printed.
#
#   bash tests/fuzz/run.sh [seconds] [target...]    run all targets, or the ones named
#   bash tests/fuzz/run.sh --replay [target...]     run each input of the tree's corpus once (the test command's step:
#                                                   a reproducer of anything found fails it; finding is the long run's)
#   bash tests/fuzz/run.sh --long [target...]       the run before a release: ten minutes for each XML and preview
#                                                   target, five for the others, then the inputs each one tried
#   bash tests/fuzz/run.sh --seeds                  renew the seed corpus (tests/fuzz/corpus/<target>/seed-*)
#   bash tests/fuzz/run.sh --build [target...]      only build them (the test command builds them with the rest of
#                                                   its tree)
#
# KORVO_FUZZ_JOBS targets run at a time (2 by default; the machine is shared). Each target's new inputs go to
# build/fuzz/work/<target>, so the tree's corpus only changes when a finding's reproducer is added to it by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tree=$root/build/test
targets_dir=$tree/tests/fuzz
# Where the runs work: the targets' new inputs, findings, logs and private folders.
build=$root/build/fuzz

# The dictionary of each target, by the format of its input; the DER and code-page targets have no keywords.
declare -A dictionaries=(
    [fuzz_message]=json [fuzz_config]=json [fuzz_chunk_store]=json [fuzz_csr]=json [fuzz_output_journal]=json
    [fuzz_xml_document]=xml [fuzz_smev]=xml [fuzz_xml_verify]=xml [fuzz_xpath]=xpath
)
all_targets=(fuzz_codecs fuzz_codepage fuzz_preview_lines fuzz_message fuzz_config fuzz_chunk_store fuzz_output_journal
             fuzz_certificate fuzz_cms fuzz_tsp fuzz_csr fuzz_xml_document fuzz_smev fuzz_xml_verify fuzz_xpath
             fuzz_ws_goodbye)
# The long run's time per target: the XML readers and the preview have the most paths to find, the others five
# minutes.
declare -A long_seconds=(
    [fuzz_xml_document]=600 [fuzz_smev]=600 [fuzz_xml_verify]=600 [fuzz_xpath]=600 [fuzz_preview_lines]=600
)
long_default=300

seeds=false
build_only=false
long=false
replay=false
seconds=600
if [ "${1:-}" = "--seeds" ]; then
    seeds=true
    shift
elif [ "${1:-}" = "--build" ]; then
    build_only=true
    shift
elif [ "${1:-}" = "--long" ]; then
    long=true
    shift
elif [ "${1:-}" = "--replay" ]; then
    replay=true
    seconds=0
    shift
elif [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
jobs=${KORVO_FUZZ_JOBS:-2}

# Each target with its seconds, the longest first so that the jobs end close together.
plan=()
for target in "${targets[@]}"; do
    if $long; then
        plan+=("${long_seconds[$target]:-$long_default} $target")
    else
        plan+=("$seconds $target")
    fi
done
mapfile -t plan < <(printf '%s\n' "${plan[@]}" | sort -s -k1,1nr)

[ -f "$tree/CMakeCache.txt" ] || bash scripts/configure-test-tree.sh >/dev/null
if $seeds; then
    cmake --build "$tree" --parallel "$(nproc)" --target fuzz_seeds
    "$targets_dir/fuzz_seeds" "$root/tests/fuzz/corpus" "$root"
    exit 0
fi
cmake --build "$tree" --parallel "$(nproc)" --target "${targets[@]}"
if $build_only; then exit 0; fi

mkdir -p "$build/findings" "$build/logs"
# One target: its own working corpus first (where libFuzzer writes), the tree's seeds second. A slow input is a
# finding too (-timeout), as is one that takes more memory than a browser's message may cost (-rss_limit_mb).
fuzz_one() {
    local target=$1 seconds=$2
    local dict=${dictionaries[$target]:-}
    local args=(-timeout=25 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/findings/$target-")
    if [ "$seconds" -eq 0 ]; then
        args+=(-runs=0)
    else
        args+=(-max_total_time="$seconds")
        # The JSON targets' deep-nesting seeds are about 1 MB, deeper than any stack when replayed whole; exploring,
        # libFuzzer cuts them to the inputs' largest size, 4 KiB as their other seeds give (still thousands of levels,
        # far past the parser's bound), so that the inputs it tries stay small and many.
        [ "$dict" != json ] || args+=(-max_len=4096)
    fi
    [ -z "$dict" ] || args+=(-dict="$root/tests/fuzz/dict/$dict.dict")
    mkdir -p "$build/work/$target"
    # The target's private folder goes below a temporary folder of its own, removed afterwards: libFuzzer ends a
    # process without its exit handlers.
    local tmp="$build/tmp/$target"
    rm -rf "$tmp" && mkdir -p "$tmp"
    local status=0
    (cd "$build" && TMPDIR="$tmp" "$targets_dir/$target" "${args[@]}" "$build/work/$target" \
        "$root/tests/fuzz/corpus/$target") \
        >"$build/logs/$target.log" 2>&1 || status=$?
    rm -rf "$tmp"
    if [ "$status" -eq 0 ]; then
        # The last status line: executions, coverage (cov: edges, ft: features) and executions per second.
        local done_line
        done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$target.log" | tail -1 || true)
        printf '%-18s ok    %s\n' "$target" "${done_line:-"(no status line)"}"
    else
        printf '%-18s FOUND something: log follows, input in %s\n' "$target" "$build/findings"
        tail -n 80 "$build/logs/$target.log"
        return 1
    fi
}
export -f fuzz_one
export build root targets_dir
export dictionaries_text
dictionaries_text=$(declare -p dictionaries)

if $long; then
    echo "fuzzing ${#targets[@]} targets for 5 or 10 minutes each (the long run), ${jobs} at a time"
elif $replay; then
    echo "replaying the corpus of ${#targets[@]} targets, ${jobs} at a time"
else
    echo "fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
fi
status=0
printf '%s\n' "${plan[@]}" |
    xargs -P "$jobs" -n 2 bash -c 'eval "$dictionaries_text"; fuzz_one "$2" "$1"' _ || status=$?

# The figures the README quotes for the last clean long run: each target's seconds and the inputs it tried.
if $long; then
    echo "long run $( [ "$status" -eq 0 ] && echo clean || echo "FOUND something" ), $(date -u +%Y-%m-%d):"
    for entry in "${plan[@]}"; do
        read -r target_seconds target <<<"$entry"
        inputs=$(grep -oE '^#[0-9]+[[:space:]]+DONE' "$build/logs/$target.log" 2>/dev/null | tail -1 | grep -oE '[0-9]+' ||
                 true)
        printf '  %-18s %4s s  %s inputs\n' "$target" "$target_seconds" "${inputs:-?}"
    done
fi
exit "$status"
