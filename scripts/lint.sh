#!/usr/bin/env bash
# Hygiene of the program and of its tooling, strict on every system the project supports
# (any finding fails):
# - clang-format: every tracked C++ file (program, platform fake, unit tests, layout check);
# - clang-tidy: the program's sources and headers, with the checks .clang-tidy names;
# - cppcheck: the program's sources;
# - pyflakes3: the Python of the harness, the scripts and the end-to-end tests;
# - shellcheck: the shell scripts (settings in .shellcheckrc);
# - vulture: dead code in that Python, less the names .vulture-allow lists with their reasons.
# clang-tidy reads compile commands from build/tidy, which this script configures: that
# configures the unit-test tree too, so it needs GoogleTest (scripts/setup.sh test installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/lint.sh         run every check above (see the head of this file)"
    echo "       scripts/lint.sh --help  print this and exit"
}
case "$#:${1:-}" in
    0:) ;;
    1:-h | 1:--help) usage; exit 0 ;;
    *) echo "lint.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac

program_sources=(app/*.cpp render/*.cpp main.cpp)
PYTHON_DIRS=(tools scripts tests/e2e)
SHELL_SCRIPTS=(scripts/*.sh .ci/run)

# Tracked files matching the patterns; a copy of the tree without its git metadata falls
# back to finding them in the given folders.
tracked_files() {
    local dirs=$1 patterns=("${@:2}") names=() p
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- "${patterns[@]}"
    else
        for p in "${patterns[@]}"; do names+=(-o -name "${p##*/}"); done
        # shellcheck disable=SC2086  # dirs is a list of folder names
        find $dirs -type f \( "${names[@]:1}" \) | sort
    fi
}

# The names of .vulture-allow, comma-separated as vulture's --ignore-names takes them.
vulture_allowed() {
    sed -e 's/#.*//' .vulture-allow | awk 'NF { printf "%s%s", sep, $1; sep = "," }'
}

# The version a tool reports, for the log.
version_of() {
    "$@" --version 2>&1 | grep -o -m1 '[0-9][0-9.]*[0-9]' | head -n1
}

mapfile -t cpp_files < <(tracked_files "app render tests tools main.cpp" '*.cpp' '*.h')
mapfile -t py_files < <(tracked_files "${PYTHON_DIRS[*]}" "${PYTHON_DIRS[@]/%//*.py}")
if [ "${#cpp_files[@]}" -eq 0 ] || [ "${#py_files[@]}" -eq 0 ]; then
    echo "lint: no C++ or no Python files found" >&2
    exit 1
fi

echo "lint: clang-format $(version_of clang-format) (${#cpp_files[@]} files)"
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "lint: clang-tidy $(version_of clang-tidy)"
# Compile commands of the native build against the platform stand-in.
cmake -S . -B build/tidy -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DMARROWLIGHT_SANITIZE=OFF >/dev/null
if ! tidy_output=$(clang-tidy --quiet -p build/tidy "${program_sources[@]}" 2>&1); then
    printf '%s\n' "$tidy_output" | grep -v -E '^[0-9]+ warnings? (generated|treated as errors)' >&2
    echo "lint: clang-tidy found problems" >&2
    exit 1
fi

echo "lint: cppcheck $(version_of cppcheck)"
# Newer cppcheck (2.11 on) stops following branches in a long function unless told to, and
# fails on the notice it gives then. grep reads all of the help (no -q): one that stops at the
# first match ends cppcheck by SIGPIPE, and with pipefail the test then fails now and then.
cppcheck_depth=()
if cppcheck --help 2>/dev/null | grep -- --check-level >/dev/null; then
    cppcheck_depth=(--check-level=exhaustive)
fi
cppcheck --quiet --error-exitcode=1 --std=c++17 --inline-suppr "${cppcheck_depth[@]}" \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -I. -Itests/platform/include app render main.cpp

echo "lint: pyflakes3 $(version_of pyflakes3) (${#py_files[@]} files)"
pyflakes3 "${py_files[@]}"

echo "lint: shellcheck $(version_of shellcheck) (${#SHELL_SCRIPTS[@]} scripts)"
shellcheck -x "${SHELL_SCRIPTS[@]}"

echo "lint: vulture $(version_of vulture) (allowed: $(vulture_allowed))"
vulture --ignore-names "$(vulture_allowed)" "${py_files[@]}"

echo "lint: clean"
