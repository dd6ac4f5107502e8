#!/bin/bash
# Builds the fuzz targets of the declaration scanner and the scratch-pad
# reader with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time. Exits non-zero on a finding.
#   run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS_FOR_DECLARATIONS SECONDS_FOR_SCRATCHPAD]
set -u
src=$(cd "$1" && pwd)
work=$2
declSeconds=${3:-35}
padSeconds=${4:-25}
CXX=${FUZZ_CXX:-clang++}
if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "run_fuzz.sh: $CXX not found; install clang to run the fuzz targets" >&2
    exit 77
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -I"$src" -I"$src/tests/fuzz")
core=("$src/resources/declarations.cpp" "$src/resources/scratchpad.cpp" "$src/resources/tokens.cpp"
      "$src/resources/chain.cpp" "$src/resources/rewrite.cpp" "$src/base/DEBUGMSG.cpp" "$src/base/fields.cpp"
      "$src/base/tokens.cpp" "$src/base/decimal.cpp"
      "$src/tests/fuzz/fuzz_stubs.cpp")
"$CXX" "${flags[@]}" -o "$work/fuzz_declarations" "$src/tests/fuzz/fuzz_declarations.cpp" "${core[@]}" &
p1=$!
"$CXX" "${flags[@]}" -o "$work/fuzz_scratchpad" "$src/tests/fuzz/fuzz_scratchpad.cpp" "${core[@]}" &
p2=$!
wait $p1 || { echo "run_fuzz.sh: building fuzz_declarations failed" >&2; exit 1; }
wait $p2 || { echo "run_fuzz.sh: building fuzz_scratchpad failed" >&2; exit 1; }

# Seeds: the hand-written declaration file, with and without a scratch-pad.
seeds=$work/seeds
rm -rf "$seeds" "$work/corpus-decl" "$work/corpus-pad"
mkdir -p "$seeds/decl" "$seeds/pad" "$work/corpus-decl" "$work/corpus-pad" "$work/findings"
fixture=$src/tests/fixtures/resources/handwritten.txt
cp "$fixture" "$seeds/decl/handwritten"
record=$'\nEvent: ResourceDefinition - Informational \n1   7   (PercentSwapSpaceUsed)   (_Total)   (Pct)   -2   \n'
disk=$'\nEvent: ResourceDefinition - Informational \n2   8   (LogicalDisk)   (/dev/hda1 /)   (PercentFreeSpaceUsed)   -2   \n'
{ cat "$fixture"; printf '@@@@%s%s' "$record" "$disk"; } > "$seeds/decl/with-pad"
printf '%s%s' "$record" "$disk" > "$seeds/pad/two-records"
printf '%s' "${record%)*}" > "$seeds/pad/cut"

run() {
    local target=$1 seconds=$2 corpus=$3 seedDir=$4
    echo "run_fuzz.sh: running $target for $seconds s"
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "./$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=8192 -dict="$src/tests/fuzz/declarations.dict" \
        -artifact_prefix="$work/findings/$target-" -print_final_stats=1 "$corpus" "$seedDir" \
        >"$work/$target.log" 2>&1)
    local rc=$?
    tail -n 15 "$work/$target.log"
    if [ $rc -ne 0 ]; then
        echo "run_fuzz.sh: $target found a fault (exit $rc); input saved in $work/findings" >&2
        grep -m1 -A30 -E "ERROR|FUZZ_CHECK|runtime error" "$work/$target.log" >&2
        return 1
    fi
}
# Every run writes its files here: memory-backed where the machine has it.
rundir=$(mktemp -d /dev/shm/vatix-fuzz-XXXXXX 2>/dev/null || mktemp -d "$work/run-XXXXXX")
trap 'rm -rf "$rundir"' EXIT
export VATIX_FUZZ_DIR=$rundir
status=0
run fuzz_declarations "$declSeconds" "$work/corpus-decl" "$seeds/decl" || status=1
run fuzz_scratchpad "$padSeconds" "$work/corpus-pad" "$seeds/pad" || status=1
exit $status
