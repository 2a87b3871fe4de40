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

# The texts are Windows-1251; Wine shows them right only under a Russian locale.
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
echo "run.sh: starting $exe (F1 fullscreen/windowed, F2 OpenGL/Direct3D, Esc quits)"
exec wine "$exe"
