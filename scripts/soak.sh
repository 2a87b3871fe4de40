#!/usr/bin/env bash
# Soaks the Windows exe under Wine (scripts/soak.py): held F2 and F1 toggles,
# seeded random input and the resident memory beside a bare re-creation loop,
# each in a Wine desktop of its own on a private virtual display.
#
#   scripts/soak.sh                 # short form, as scripts/test.sh runs it (about 1 minute)
#   scripts/soak.sh --full          # 1000 + 1000 toggles and 60 s of random input (about 8 minutes)
#   scripts/soak.sh --seed 1234     # replay the random input of an earlier run
#   scripts/soak.sh --help          # the other options
#
# MARROWLIGHT_EXE overrides the program (default build/windows/marrowlight.exe).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "soak.sh: checking the packages it needs (scripts/setup.sh)"
./scripts/setup.sh

source scripts/common.sh
echo "soak.sh: building build/windows/marrowlight.exe"
build_exe

exec /usr/bin/python3 scripts/soak.py "$@"
