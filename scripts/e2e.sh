#!/usr/bin/env bash
# Runs the end-to-end tests: the Windows build under 32-bit Wine, each scenario
# on its own private Xvfb display and prefix copy, in parallel (pytest-xdist).
# Extra arguments go to pytest; a test file may be given as tests/e2e/NAME.py,
# NAME.py or an absolute path, e.g.
#   scripts/e2e.sh test_smoke.py
#   scripts/e2e.sh tests/e2e/test_smoke.py::test_program_keeps_running_without_input
#   scripts/e2e.sh -m scene -n 4
# MARROWLIGHT_EXE overrides the program (default build/windows/marrowlight.exe).
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
for a in "$@"; do
    file=${a%%::*}
    if [[ "$a" != -* && "$file" == *.py && ! -e "$file" && -e "tests/e2e/$file" ]]; then
        a="tests/e2e/$a"
    fi
    args+=("$a")
done

# pytest.ini at the root: tests/e2e, tools/ on the path, a time limit per test.
exec pytest-3 -q -n auto "${args[@]}"
