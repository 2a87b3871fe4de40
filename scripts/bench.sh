#!/usr/bin/env bash
# Builds the Windows exe and measures it under Wine on private virtual displays
# (scripts/bench.py): frame rates, CPU time, start-up and toggle times, memory
# and size, each beside a baseline. Prints the table and writes it to
# docs/benchmarks.md. Extra arguments go to bench.py (e.g. --runs 3).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

source scripts/common.sh
build_exe

exec /usr/bin/python3 scripts/bench.py "$@"
