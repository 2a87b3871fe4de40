#!/usr/bin/env bash
# Soaks the Windows exe under Wine (scripts/soak.py): held F2 and F1 toggles,
# seeded random input and the resident memory beside a bare re-creation loop,
# each in a Wine desktop of its own on a private virtual display. Installs what
# is missing (scripts/setup.sh test) and builds the exe first; every argument
# goes to soak.py.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() {
    cat <<'EOF_USAGE'
usage: scripts/soak.sh [SOAK_OPTIONS]   set-up, build, then scripts/soak.py SOAK_OPTIONS
  scripts/soak.sh                 the short form, as scripts/test.sh runs it
  scripts/soak.sh --full          the long form
  scripts/soak.sh --seed 1234     replay the random input of an earlier run
  scripts/soak.sh --help          this, and soak.py's options
EOF_USAGE
}

if wants_help "$@"; then
    usage
    echo
    # soak.py needs the harness's libraries even for its help; before set-up they may be missing.
    /usr/bin/python3 scripts/soak.py --help 2>/dev/null ||
        echo "(soak.py's own options are listed once ./scripts/setup.sh test has run)"
    exit 0
fi

echo "soak.sh: checking the packages it needs (scripts/setup.sh test)"
./scripts/setup.sh test

echo "soak.sh: building build/windows/marrowlight.exe"
build_exe

exec /usr/bin/python3 scripts/soak.py "$@"
