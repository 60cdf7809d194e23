#!/bin/sh
# Builds the store's fuzz target with clang, replays the checked-in corpus, then fuzzes from a
# fixed seed (FUZZ_SEED, 1 by default) for FUZZ_RUNS inputs (15000): the same run every time,
# whatever the machine's speed, so a red CI means a change broke something; set another seed
# to explore further by hand. FUZZ_SECONDS (600) is only a safety net far above the usual
# time: a run that reaches it has not run its inputs and fails. New inputs go to a scratch
# corpus in the build folder, never into fuzz/corpus. Exits non-zero on the first crash or
# broken property.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-600}
runs=${FUZZ_RUNS:-15000}
seed=${FUZZ_SEED:-1}
build=build-fuzz

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --target store_fuzzer

# Each run writes its catalogue: memory-backed storage keeps that from dominating the run.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# libFuzzer's own time limit ends a run early and still reports success, so the cap is kept
# outside it: reaching it kills the run and fails.
capped() {
    status=0
    timeout --kill-after=10 "$seconds" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "fuzz.sh: the run reached its ${seconds} s cap before its inputs were done" >&2
        exit 1
    fi
    return "$status"
}

rm -rf "$build/found"
mkdir -p "$build/found" "$build/artifacts"
capped "$build/store_fuzzer" -runs=0 -artifact_prefix="$build/artifacts/" fuzz/corpus
# An input whose tag count reaches the filter's bound of 65,536 entries is listed in full
# several times over; on a loaded machine that alone took 14 s in this sanitised build. The
# per-input bound is there to catch a hang, not to time the store.
capped "$build/store_fuzzer" -seed="$seed" -runs="$runs" -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -dict=fuzz/store.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$build/found" fuzz/corpus
