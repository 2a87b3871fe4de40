#!/usr/bin/env bash
# Builds the Windows exe and runs it under Wine.
#
# With a DISPLAY the program starts there and you answer its question and use
# F1, F2 and Esc yourself. Without one it is taken through a tour of its four
# configurations on a private virtual display (scripts/tour.py), which saves a
# picture of each under out/ and prints the frame rates and the exit code.
set -euo pipefail
# A program given relative to where run.sh was called from, before the cd.
if [ -n "${MARROWLIGHT_EXE:-}" ]; then
    MARROWLIGHT_EXE=$(realpath -m -- "$MARROWLIGHT_EXE")
    export MARROWLIGHT_EXE
fi
cd "$(dirname "$0")/.."
TOUR=scripts/tour.py

usage() {
    cat <<'EOF'
usage: scripts/run.sh [TOUR OPTIONS]
Installs what running needs (scripts/setup.sh run), builds build/windows/marrowlight.exe and
  with a DISPLAY   starts it there (F1 fullscreen/windowed, F2 OpenGL/Direct3D, Esc quits);
  without one      tours its four configurations on a private display (scripts/tour.py):
                   pictures under out/, frame rates, the program's exit code (1: a step failed).
MARROWLIGHT_EXE=PATH runs that program instead (nothing is built). Tour options (only without
a DISPLAY; DISPLAY= ./scripts/run.sh ... tours on a desktop too):
EOF
    if [ -x /usr/bin/python3 ]; then
        /usr/bin/python3 "$TOUR" --help | sed -n '/^options:/,$p'
    else
        echo "  (listed by $TOUR --help once set-up has installed python3)"
    fi
}

# Exits 2 on an option the tour does not know.
check_tour_options() {
    /usr/bin/python3 "$TOUR" --check-options "$@" || exit 2
}

source scripts/common.sh
if wants_help "$@"; then
    usage
    exit 0
fi
if [ $# -gt 0 ] && [ -n "${DISPLAY:-}" ]; then
    echo "run.sh: tour options ($*) apply only without a DISPLAY" >&2
    usage >&2
    exit 2
fi
# A wrong option is told before the set-up and the build, unless python3 comes with set-up.
checked=0
if [ -x /usr/bin/python3 ]; then
    check_tour_options "$@"
    checked=1
fi

echo "run.sh: checking the packages it needs (scripts/setup.sh run)"
./scripts/setup.sh run
[ "$checked" = 1 ] || check_tour_options "$@"

exe=${MARROWLIGHT_EXE:-build/windows/marrowlight.exe}
if [ -z "${MARROWLIGHT_EXE:-}" ]; then
    echo "run.sh: building $exe"
    build_exe
fi

if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no DISPLAY; touring $exe on a private virtual display"
    exec /usr/bin/python3 "$TOUR" "$@"
fi

echo "run.sh: starting $exe (F1 fullscreen/windowed, F2 OpenGL/Direct3D, Esc quits)"
# The one start for a user: the locale, quiet traces and Wine 10's memory remedy.
exec /usr/bin/python3 tools/winehost/userstart.py "$exe"
