#!/usr/bin/env bash
# Builds the Windows exe and measures it under Wine on private virtual displays
# (scripts/bench.py): frame rates, CPU time, start-up and toggle times, memory
# and size, each beside a baseline. Prints the table and writes it to
# docs/benchmarks.md. Extra arguments go to bench.py (e.g. --runs 3).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "bench.sh: failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}
quietly cmake --preset windows
quietly cmake --build --preset windows

exec /usr/bin/python3 scripts/bench.py "$@"
