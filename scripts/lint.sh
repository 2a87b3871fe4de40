#!/usr/bin/env bash
# Code hygiene, strict on every system the project supports (any finding fails):
# - clang-format: every tracked C++ file (program, platform fake, unit tests, layout check);
# - clang-tidy: the program's sources and headers, with the checks .clang-tidy names;
# - cppcheck: the program's sources.
# clang-tidy reads compile commands from build/tidy, which this script configures: that
# configures the unit-test tree too, so it needs GoogleTest (scripts/setup.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

program_sources=(app/*.cpp render/*.cpp main.cpp)

# Tracked C++ files; a copy of the tree without its git metadata falls back to the folders they live in.
cpp_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- '*.cpp' '*.h'
    else
        find app render tests main.cpp -type f \( -name '*.cpp' -o -name '*.h' \) | sort
    fi
}

mapfile -t cpp_files < <(cpp_files)
if [ "${#cpp_files[@]}" -eq 0 ]; then
    echo "lint: no C++ files found" >&2
    exit 1
fi

echo "lint: clang-format ($(clang-format --version | grep -o 'version [0-9.]*'), ${#cpp_files[@]} files)"
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "lint: clang-tidy ($(clang-tidy --version | grep -o 'version [0-9.]*'))"
# Compile commands of the native build against the platform stand-in.
cmake -S . -B build/tidy -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DMARROWLIGHT_SANITIZE=OFF >/dev/null
if ! tidy_output=$(clang-tidy --quiet -p build/tidy "${program_sources[@]}" 2>&1); then
    printf '%s\n' "$tidy_output" | grep -v -E '^[0-9]+ warnings? (generated|treated as errors)' >&2
    echo "lint: clang-tidy found problems" >&2
    exit 1
fi

echo "lint: cppcheck ($(cppcheck --version))"
cppcheck --quiet --error-exitcode=1 --std=c++17 --inline-suppr \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -I. -Itests/platform/include app render main.cpp

echo "lint: clean"
