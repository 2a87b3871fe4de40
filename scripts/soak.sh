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

exec_harness_tool soak "$@"
