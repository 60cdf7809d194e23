#!/bin/sh
# Builds both programs and starts one of them: `scripts/run.sh` starts the manager,
# `scripts/run.sh client` the client. The programs keep their files next to the executable,
# in build/manager/ and build/client/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOVARD_TESTS=OFF
cmake --build build
case "${1:-manager}" in
    manager) exec build/manager/lovard-manager ;;
    client) exec build/client/lovard-client ;;
    *) echo "usage: $0 [manager|client]" >&2; exit 2 ;;
esac
