#!/usr/bin/env bash
# Installs every Debian package needed to build Marrowlight and run all of its
# tests (unit tests natively, end-to-end tests under 32-bit Wine on Xvfb).
# Idempotent: when everything is already present it only checks and exits.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup.sh: must run as root (or with sudo available)" >&2
    exit 1
fi

APT_OPTS=(-q -y -o DPkg::Lock::Timeout=900 -o Dpkg::Use-Pty=0 --no-install-recommends)

PACKAGES=(
    # build: native (unit tests) and cross (the Windows exe)
    g++ cmake ninja-build make pkg-config clang
    g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
    googletest libgtest-dev libgmock-dev
    # 32-bit Wine with software OpenGL
    wine wine32:i386 wine64 libgl1:i386 libgl1-mesa-dri:i386
    # private X display, input and screenshots
    xvfb xauth xdotool x11-utils x11-apps imagemagick
    # test runner and helpers
    python3 python3-pytest python3-pil
    # code hygiene
    clang-format clang-tidy cppcheck
    locales file procps psmisc ca-certificates
)

missing_packages() {
    local p status
    for p in "${PACKAGES[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
        case "$status" in
            ii*) ;;
            *) printf '%s\n' "$p" ;;
        esac
    done
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
    NEED_UPDATE=1
fi

mapfile -t MISSING < <(missing_packages)
if [ "${#MISSING[@]}" -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
    echo "setup.sh: installing ${MISSING[*]:-(architecture i386)}"
    LOG=$(mktemp)
    trap 'rm -f "$LOG"' EXIT
    run_logged() {
        if ! "$@" >>"$LOG" 2>&1; then
            cat "$LOG" >&2
            echo "setup.sh: failed: $*" >&2
            exit 1
        fi
    }
    run_logged "${SUDO[@]}" apt-get "${APT_OPTS[@]}" update
    if [ "${#MISSING[@]}" -gt 0 ]; then
        run_logged "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get "${APT_OPTS[@]}" install "${MISSING[@]}"
    fi
    mapfile -t STILL < <(missing_packages)
    if [ "${#STILL[@]}" -gt 0 ]; then
        echo "setup.sh: still missing after install: ${STILL[*]}" >&2
        exit 1
    fi
fi

# Wine shows the program's Windows-1251 texts correctly only under a Russian locale.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    if [ -f /etc/locale.gen ] && grep -q '^# *ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
        "${SUDO[@]}" sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'ru_RU.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${SUDO[@]}" locale-gen >/dev/null
    if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
        echo "setup.sh: could not generate the ru_RU.UTF-8 locale" >&2
        exit 1
    fi
fi
