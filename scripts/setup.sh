#!/usr/bin/env bash
# Makes sure this Debian system (12 "bookworm" or 13 "trixie") has everything Marrowlight
# needs to build and to run all of its tests. What it may change on the machine, each only
# when it is missing:
# - adds the i386 architecture to dpkg (32-bit Wine needs it);
# - runs apt-get update and installs those of the packages below that are missing, without
#   recommends;
# - enables ru_RU.UTF-8 in /etc/locale.gen and runs locale-gen (Wine shows the program's
#   Windows-1251 texts right only under a Russian locale).
# When everything is present it only checks (well under a second) and needs no privileges;
# otherwise it needs root or sudo. Safe to run any number of times.
set -euo pipefail

LOCALE=ru_RU.UTF-8
APT_OPTS=(-q -y -o DPkg::Lock::Timeout=900 -o Dpkg::Use-Pty=0 --no-install-recommends)

# The same names on both releases (checked with apt-cache policy on each).
PACKAGES=(
    # build: native (unit tests) and cross (the Windows exe)
    g++ cmake ninja-build make clang
    g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
    googletest libgtest-dev libgmock-dev
    # 32-bit Wine with software OpenGL
    wine wine32:i386 wine64 libgl1:i386 libgl1-mesa-dri:i386
    # private X display; input, window queries and screenshots go through python3-xlib
    xvfb
    # test runner and the harness's libraries
    python3 python3-pytest python3-pytest-xdist python3-pytest-timeout python3-pil python3-xlib
    # code hygiene
    clang-format clang-tidy cppcheck
    locales file procps psmisc ca-certificates
)

# Whether dpkg has a package fully installed.
is_installed() {
    case "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true)" in
        ii*) return 0 ;;
        *) return 1 ;;
    esac
}

# Prints the packages of PACKAGES that are not installed.
missing_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        is_installed "$p" || printf '%s\n' "$p"
    done
}

# Whether the Russian UTF-8 locale is generated.
has_locale() {
    locale -a 2>/dev/null | grep -qix "${LOCALE/UTF-8/utf8}"
}

# Whether dpkg still lacks the i386 architecture.
need_i386() {
    ! dpkg --print-foreign-architectures | grep -qx i386
}

# Sets SUDO to what runs a command as root, or fails saying what needed it.
become_root() {
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=()
    elif command -v sudo >/dev/null 2>&1; then
        SUDO=(sudo)
    else
        echo "setup.sh: needs root or sudo to $1" >&2
        exit 1
    fi
}

LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

# Runs a command as root with its output kept aside, shown only when it fails.
run_as_root() {
    if ! "${SUDO[@]}" "$@" >>"$LOG" 2>&1; then
        cat "$LOG" >&2
        echo "setup.sh: failed: $*" >&2
        exit 1
    fi
}

install_packages() {
    local missing still
    mapfile -t missing < <(missing_packages)
    if [ "${#missing[@]}" -eq 0 ] && ! need_i386; then
        return 0
    fi
    become_root "install ${missing[*]:-the i386 architecture}"
    if need_i386; then
        echo "setup.sh: adding the i386 architecture"
        run_as_root dpkg --add-architecture i386
    fi
    echo "setup.sh: apt-get update"
    run_as_root apt-get "${APT_OPTS[@]}" update
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "setup.sh: installing ${missing[*]}"
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" install "${missing[@]}"
    mapfile -t still < <(missing_packages)
    if [ "${#still[@]}" -gt 0 ]; then
        echo "setup.sh: still missing after install: ${still[*]}" >&2
        exit 1
    fi
}

generate_locale() {
    has_locale && return 0
    become_root "generate the $LOCALE locale"
    echo "setup.sh: enabling $LOCALE in /etc/locale.gen and running locale-gen"
    if grep -q "^# *$LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
        run_as_root sed -i "s/^# *\($LOCALE UTF-8\)/\1/" /etc/locale.gen
    elif ! grep -q "^$LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
        echo "$LOCALE UTF-8" | run_as_root tee -a /etc/locale.gen
    fi
    run_as_root locale-gen
    if ! has_locale; then
        echo "setup.sh: could not generate the $LOCALE locale" >&2
        exit 1
    fi
}

install_packages
generate_locale
