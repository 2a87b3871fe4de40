#!/usr/bin/env bash
# Runs the end-to-end tests: the Windows build under 32-bit Wine, each scenario
# on its own private Xvfb display and prefix copy, in parallel (pytest-xdist).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/e2e.sh [PYTEST ARGUMENTS]
Runs the end-to-end tests of build/windows/marrowlight.exe under Wine (set-up first:
./scripts/setup.sh test; the exe: cmake --preset windows && cmake --build --preset windows).
A test file may be given as tests/e2e/NAME.py, NAME.py or an absolute path, e.g.
  scripts/e2e.sh test_smoke.py
  scripts/e2e.sh tests/e2e/test_smoke.py::test_program_keeps_running_without_input
  scripts/e2e.sh -m scene -n 4
Workers (one Wine and one Xvfb each): as many as the usable CPUs, the available memory and
the room in the temp folder allow (tools/winehost/workers.py), unless -n is given.
MARROWLIGHT_EXE overrides the program. Other options: pytest-3 --help.
Exit code: pytest's; 2 for a wrong argument.
EOF
}

source scripts/common.sh
if wants_help "$@"; then
    usage
    exit 0
fi
if ! command -v pytest-3 >/dev/null ||
    ! /usr/bin/python3 -c 'import xdist, pytest_timeout, Xlib, PIL, psutil' 2>/dev/null; then
    echo "e2e.sh: the test tools (pytest-3 and its plugins) are not installed: run ./scripts/setup.sh test" >&2
    exit 1
fi

args=()
workers_given=0
for a in "$@"; do
    file=${a%%::*}
    if [[ "$a" != -* && "$file" == *.py && ! -e "$file" && -e "tests/e2e/$file" ]]; then
        a="tests/e2e/$a"
    fi
    case "$a" in -n | -n* | --numprocesses | --numprocesses=*) workers_given=1 ;; esac
    args+=("$a")
done
if [ "$workers_given" = 0 ]; then
    workers=$(/usr/bin/python3 tools/winehost/workers.py --explain)
    args=(-n "$workers" "${args[@]}")
fi

# pytest.ini at the root: tests/e2e, tools/ on the path, a time limit per test.
status=0
pytest-3 -q "${args[@]}" || status=$?
if [ "$status" = 4 ]; then # pytest's usage error
    exit 2
fi
exit "$status"
