#!/usr/bin/env bash
# Builds the Windows exe and runs it under Wine.
#
# With a DISPLAY the program starts there and you answer its question and use
# F1, F2 and Esc yourself. Without one it is taken through a tour of its four
# configurations on a private virtual display (scripts/tour.py), which saves a
# picture of each under out/ and prints the frame rates and the exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "run.sh: checking the packages it needs (scripts/setup.sh)"
./scripts/setup.sh

source scripts/common.sh
exe=build/windows/marrowlight.exe
echo "run.sh: building $exe"
build_exe

if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no DISPLAY; touring $exe on a private virtual display"
    exec /usr/bin/python3 scripts/tour.py --out out
fi

echo "run.sh: starting $exe (F1 fullscreen/windowed, F2 OpenGL/Direct3D, Esc quits)"
# The one start for a user: the locale, quiet traces and Wine 10's memory remedy.
exec /usr/bin/python3 tools/winehost/userstart.py "$exe"
