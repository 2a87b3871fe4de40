#!/usr/bin/env bash
# Runs the end-to-end tests: the Windows build under 32-bit Wine on private
# Xvfb displays. Extra arguments go to pytest, e.g.
#   scripts/e2e.sh -k alt+F4
#   scripts/e2e.sh tests/e2e/test_smoke.py::test_program_keeps_running_without_input
# MARROWLIGHT_EXE overrides the program (default build/windows/marrowlight.exe).
set -euo pipefail
cd "$(dirname "$0")/.."

args=("$@")
has_path=0
for a in "${args[@]}"; do
    case "$a" in tests/*|./tests/*) has_path=1 ;; esac
done
if [ "$has_path" -eq 0 ]; then
    args=(tests/e2e "${args[@]}")
fi

exec pytest-3 -q -p no:cacheprovider "${args[@]}"
