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

if wants_help "$@"; then
    usage
    echo
    # bench.py needs the harness's libraries even for its help; before set-up they may be missing.
    /usr/bin/python3 scripts/bench.py --help 2>/dev/null ||
        echo "(bench.py's own options are listed once ./scripts/setup.sh test has run)"
    exit 0
fi

echo "bench.sh: checking the packages it needs (scripts/setup.sh test)"
./scripts/setup.sh test

echo "bench.sh: building build/windows/marrowlight.exe"
build_exe

exec /usr/bin/python3 scripts/bench.py "$@"
