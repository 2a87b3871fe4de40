#!/usr/bin/env bash
# Builds the Windows exe and runs it under Wine on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
exe=build/windows/marrowlight.exe

if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no DISPLAY. Run it from a desktop session, or start a virtual display:" >&2
    echo "  Xvfb :99 -screen 0 1024x768x24 & DISPLAY=:99 ./scripts/run.sh" >&2
    exit 1
fi

# The texts are Windows-1251; Wine shows them right only under a Russian locale.
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
echo "run.sh: starting $exe (F1 fullscreen/windowed, F2 OpenGL/Direct3D, Esc quits)"
exec wine "$exe"
