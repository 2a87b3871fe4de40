#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the Windows exe with MinGW-w64 g++ (and
# the zip for Windows users) and with clang, runs the unit tests on the native build and the hygiene checks, then the
# end-to-end suite of the g++ exe under Wine (in parallel, each scenario on its own Xvfb),
# the fullscreen scenarios on a model of a user's own X desktop and on one of a Wayland
# session, the start-up smoke tests on the clang exe, the scene tests once more under Mesa's
# second software rasterizer (softpipe; llvmpipe is the default), the Direct3D tests once more
# on DXVK (Debian 13 and unstable), the soak's short form, and last the headless tour of run.sh.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

usage() {
    echo "usage: scripts/test.sh       installs what is missing (scripts/setup.sh test), builds and runs every test"
    echo "       scripts/test.sh --help print this and exit"
    echo "Stops at the first failure; see docs/testing.md for the stages and running some tests."
}
case "$#:${1:-}" in
    0:) ;;
    1:-h | 1:--help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac

step() { printf '\n== test.sh: %s\n' "$*"; }

step "setup"
./scripts/setup.sh test

build_windows() {
    cmake --preset windows >/dev/null
    cmake --build --preset windows
    cmake --build --preset windows --target package
}

step "Windows exe, MinGW-w64 g++, and its zip for Windows users"
with_build_lock build_windows

step "Windows exe, clang for the MinGW-w64 target"
cmake --preset windows-clang >/dev/null
cmake --build --preset windows-clang

step "unit tests (native, sanitizers, platform fake)"
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

step "hygiene: clang-format, clang-tidy, cppcheck; pyflakes3, shellcheck, vulture"
./scripts/lint.sh

step "end-to-end tests (the g++ exe under Wine on Xvfb, llvmpipe)"
./scripts/e2e.sh -m "not user_desktop and not wayland"

step "end-to-end tests on a user's X desktop (Xorg, dummy driver, each window manager; no Wine desktop)"
./scripts/e2e.sh -m user_desktop

step "end-to-end tests on a user's Wayland session (mutter and kwin, Xwayland; Wine 9 and later)"
./scripts/e2e.sh -m wayland

step "end-to-end smoke tests of the clang exe"
MARROWLIGHT_EXE=build/windows-clang/marrowlight.exe ./scripts/e2e.sh test_smoke.py

step "scene tests under the softpipe rasterizer (OpenGL and Direct3D, windowed and fullscreen)"
GALLIUM_DRIVER=softpipe ./scripts/e2e.sh -m scene

step "Direct3D tests on DXVK over lavapipe (dxvk-wine32 of Debian 13 and unstable; skipped where there is none)"
MARROWLIGHT_D3D9=dxvk ./scripts/e2e.sh -m direct3d

step "soak, short form: held F2 and F1 toggles, random input, memory beside a bare loop"
./scripts/soak.sh

step "the headless tour of run.sh (four configurations, pictures under out/)"
env -u DISPLAY ./scripts/run.sh

step "all tests passed"
