#!/usr/bin/env bash
# Code hygiene: formatting, clang-tidy and cppcheck. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

program_sources=(app/*.cpp render/*.cpp main.cpp)
mapfile -t cpp_files < <(git ls-files -- '*.cpp' '*.h')

echo "lint: clang-format"
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "lint: clang-tidy"
# The program as the unit tests build it: compile commands against the platform stand-in.
cmake -S . -B build/tidy -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DMARROWLIGHT_SANITIZE=OFF >/dev/null
if ! tidy_output=$(clang-tidy --quiet -p build/tidy "${program_sources[@]}" 2>&1); then
    printf '%s\n' "$tidy_output" | grep -v -E '^[0-9]+ warnings (generated|treated as errors)' >&2
    echo "lint: clang-tidy found problems" >&2
    exit 1
fi

echo "lint: cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++17 --inline-suppr \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -I. -Itests/platform/include app render main.cpp

echo "lint: clean"
