#!/usr/bin/env bash
# Builds the Windows exe and measures it under Wine on private virtual displays
# (scripts/bench.py): frame rates, CPU time, start-up and toggle times, memory
# and size, each beside a baseline of the same run (the frame cap, minimal
# programs that draw the same scene or only re-create the window and back end,
# an empty WinMain). Prints the table and writes it into this system's section
# of docs/benchmarks.md. Takes about 10 minutes. Extra arguments go to bench.py
# (e.g. --runs 3, --toggles 200, --no-arena-check, --md FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

source scripts/common.sh
build_exe

exec /usr/bin/python3 scripts/bench.py "$@"
