#!/usr/bin/env bash
# Measures the Windows exe under Wine on private virtual displays (scripts/bench.py):
# frame rates, CPU time, start-up and toggle times, memory and size, each beside a
# baseline of the same run. Installs what is missing (scripts/setup.sh test) and
# builds the exe first; every argument goes to bench.py.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() {
    cat <<'EOF_USAGE'
usage: scripts/bench.sh [BENCH_OPTIONS]   set-up, build, then scripts/bench.py BENCH_OPTIONS
  scripts/bench.sh                writes this system's section of docs/benchmarks.md
  scripts/bench.sh --help         this, and bench.py's options
EOF_USAGE
}

exec_harness_tool bench "$@"
