#!/bin/sh
# Builds the store's fuzz target with clang, replays the checked-in corpus, then fuzzes from a
# fixed seed (FUZZ_SEED, 1 by default) for FUZZ_RUNS inputs (15000), within FUZZ_SECONDS (90):
# the same run every time, so a red CI means a change broke something; set another seed to
# explore further by hand. New inputs go to a scratch corpus in the build
# folder, never into fuzz/corpus. Exits non-zero on the first crash or broken property.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-90}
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

rm -rf "$build/found"
mkdir -p "$build/found" "$build/artifacts"
"$build/store_fuzzer" -runs=0 -artifact_prefix="$build/artifacts/" fuzz/corpus
"$build/store_fuzzer" -seed="$seed" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/store.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$build/found" fuzz/corpus
