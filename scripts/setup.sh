#!/usr/bin/env bash
# Makes sure this system has what Marrowlight needs, in one of two parts:
#   run   what ./scripts/run.sh needs: the MinGW-w64 cross-compiler, CMake and Ninja, Wine
#         that runs 32-bit programs, with software OpenGL, Xvfb and the harness's Python
#         libraries;
#   test  the run part and what the tests, the soak and the benchmarks add: the native
#         compilers and GoogleTest, pytest, and the C++, Python and shell linters.
# It first checks that the system is one it supports, on amd64: Debian 12 or 13, whose Wine
# runs 32-bit programs with 32-bit libraries (the i386 architecture is added for them), or
# Debian unstable, whose wine64 is a WoW64 build that runs them with none (the run part adds
# no architecture; the test part adds i386 for DXVK's 32-bit DLLs, which are Windows files).
# Debian testing shares unstable's os-release; while it has no Wine package it stops saying
# so. On any other system it installs nothing: the run part goes on when the commands it
# needs are there already (RUN_COMMANDS), and otherwise it stops, changing nothing, naming
# what is missing. Then, each only when it is missing, it adds the i386 architecture (for a
# part with an i386 package), runs apt-get update and installs the missing packages without
# recommends, and enables the ru_RU.UTF-8 locale (Wine shows the program's Windows-1251 texts
# right only under a Russian locale). It needs root or sudo only for those; when everything is
# present it only checks. Safe to run any number of times.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: scripts/setup.sh [--check] [run|test]
  run      install what ./scripts/run.sh needs (only what is missing; the default)
  test     the run part and what ./scripts/test.sh, soak.sh and bench.sh add
  --check  change nothing: list what the part still lacks, exit 1 if anything
  -h, --help   print this and exit
Supported, amd64: Debian 12 "bookworm" and Debian 13 "trixie" (32-bit Wine: i386 is added)
and Debian unstable "sid" (WoW64 Wine: i386 only for the test part's DXVK); Debian testing
once it has Wine again.
Elsewhere the run part only checks for the commands it needs: wine that runs 32-bit
programs, the MinGW-w64 i686 compilers, cmake, ninja, Xvfb, python3 with Xlib and PIL.
EOF
}

SUPPORTED_RELEASES=(12 13)  # by VERSION_ID; Debian testing and unstable have none
SUPPORTED_ARCH=amd64
LOCALE=ru_RU.UTF-8
OS_RELEASE=${OS_RELEASE_FILE:-/etc/os-release}  # another file only to try other systems
APT_OPTS=(-q -y -o DPkg::Lock::Timeout=900 -o Dpkg::Use-Pty=0 --no-install-recommends)

# The same names on both releases (checked with apt-cache policy on each).
RUN_PACKAGES=(
    # the Windows exe and the box reader: MinGW-w64 for i686 (windres too), CMake, Ninja
    cmake ninja-build g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
    # Wine's own fonts (only recommended by libwine): Marlett draws the caption buttons of the
    # frames and boxes Wine draws itself (without it they read "0 1 r"), Tahoma their texts;
    # tools/winehost/userstart.py names their folder in every prefix, as this Wine misses it
    fonts-wine
    # the private X display of the tour; windows, keys and screenshots through python3-xlib
    xvfb python3 python3-xlib python3-pil
    # xmessage: the installed command's box saying why it cannot start, where no notification
    # service answers (a desktop without one: openbox, icewm)
    x11-utils
    # the harness's view of Wine's processes (which one runs the exe, its threads, CPU and
    # memory): every session, the tour's too, imports winehost.process, which uses psutil
    python3-psutil
    locales
)
# Wine with software OpenGL, and what Wine's X driver loads at run time on a user's own X
# desktop (only recommended by libwine): XRandR switches the screen to 640x480 and back, and
# needs Xrender; without them Wine falls back to XF86VidMode and aborts at the first mode
# change on Xorg. XInput2: Wine 10 confines the pointer to a fullscreen window through it, and
# without it the program's thread stops there (the fullscreen scene is never drawn).
# XComposite: on a Wayland session Wine 9 and later draw the scaled fullscreen scene (OpenGL,
# and Direct3D through wined3d) off the screen, in a redirected child window; without it in a
# GLX pixmap, saying "XComposite is not available, using GLXPixmap hack" (the same frames,
# rate and CPU were measured both ways; on an X desktop it goes unused). Left out, as this
# program does without them: Xcursor (Wine draws the arrow as a core cursor), Xinerama (RandR
# gives the monitors); Xfixes and Xxf86vm come with Mesa.
# Debian 12 and 13: 32-bit Wine and the 32-bit libraries it loads; the program is 32-bit, so
# wine64 (about 0.9 GB with its 64-bit libraries) is not needed: wine's dependency is met by
# wine32 alone.
RUN_WINE_32=(
    wine wine32:i386 libgl1:i386 libgl1-mesa-dri:i386
    libxrandr2:i386 libxrender1:i386 libxi6:i386 libxcomposite1:i386
)
# Debian unstable: wine64 is a WoW64 build, which runs 32-bit programs through its 64-bit
# libraries (32-bit Wine does not install beside Pillow in unstable at times: the two pull in
# one library at different versions for amd64 and i386).
RUN_WINE_WOW64=(
    wine wine64 libgl1 libgl1-mesa-dri
    libxrandr2 libxrender1 libxi6 libxcomposite1
)
TEST_PACKAGES=(
    # the native unit tests and the clang build of the exe
    g++ clang googletest libgtest-dev libgmock-dev
    # the end-to-end runner; the exe's version resource read by pefile; desktop-file-validate
    # for the menu entry that scripts/install.sh writes
    python3-pytest python3-pytest-xdist python3-pytest-timeout python3-pefile desktop-file-utils
    # a user's X desktop for the end-to-end tests: Xorg on the dummy driver (its RandR modes
    # switch as a real screen's do), the window managers users run (tools/winehost/
    # userdesktop.py's WINDOW_MANAGERS; marco's schemas come with mate-settings-daemon-common,
    # muffin's with cinnamon-settings-daemon) and a session bus of their own for them
    xserver-xorg-core xserver-xorg-video-dummy openbox xfwm4 metacity mutter kwin-x11
    marco mate-settings-daemon-common muffin cinnamon-settings-daemon icewm dbus-daemon
    # hygiene of the program and of the tooling
    clang-format clang-tidy cppcheck pyflakes3 vulture shellcheck
    # the fresh minimal systems of scripts/fresh.sh, which CI runs after test.sh
    debootstrap
)
# Debian 13's test part adds a user's Wayland session for the end-to-end tests (tools/winehost/
# wayland.py's COMPOSITORS): Xwayland, which makes the mutter above GNOME's session (headless,
# in dbus-run-session), and kwin's Wayland compositor, Plasma's session beside kwin-x11 (whose
# libraries it shares). Its Wine 10 fakes the mode change there; Debian 12's Wine 8 cannot, so
# only the start's message is tested there.
# It adds DXVK too, Direct3D 9 over Vulkan as many users have it in their Wine prefix, for the
# Direct3D tests' second run (MARROWLIGHT_D3D9=dxvk): its Wine libraries, the dxvk-setup that
# puts them into a prefix, and Mesa's 32-bit Vulkan drivers, lavapipe among them (Debian 12
# has no DXVK package).
TEST_PACKAGES_13=(
    xwayland kwin-wayland dxvk dxvk-wine32 mesa-vulkan-drivers:i386
)
# Debian unstable: the Wayland session likewise, and DXVK: a WoW64 Wine loads DXVK's 32-bit
# DLLs (Windows files, which dxvk-setup puts in syswow64) into a 32-bit program and draws
# through the 64-bit Vulkan drivers. Debian packages those DLLs as i386 (dxvk-wine32 depends
# on nothing), so the i386 architecture is added for them alone.
TEST_PACKAGES_WOW64=(
    xwayland kwin-wayland dxvk dxvk-wine32:i386 mesa-vulkan-drivers
)

# What the run part needs, as commands, on a system where it cannot install them.
RUN_COMMANDS=(wine i686-w64-mingw32-g++ i686-w64-mingw32-gcc i686-w64-mingw32-windres cmake ninja
    Xvfb /usr/bin/python3)
RUN_PYTHON_MODULES=(Xlib PIL)

CHECK_ONLY=0
PART=
for arg in "$@"; do
    case "$arg" in
        -h | --help) usage; exit 0 ;;
        --check) CHECK_ONLY=1 ;;
        run | test) [ -z "$PART" ] || { echo "setup.sh: one part at a time: $PART or $arg" >&2; usage >&2; exit 2; }; PART=$arg ;;
        *) echo "setup.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
    esac
done
PART=${PART:-run}
WINE_BUILD=  # 32 or wow64, set by check_system
RELEASE=     # 12, 13 or unstable, likewise

# One field of /etc/os-release, unquoted; empty when it or the file is missing.
os_release() {
    sed -n "s/^$1=//p" "$OS_RELEASE" 2>/dev/null | tr -d '"' || true
}

# Prints what of RUN_COMMANDS and RUN_PYTHON_MODULES this system lacks.
missing_commands() {
    local c m
    for c in "${RUN_COMMANDS[@]}"; do
        command -v "$c" >/dev/null 2>&1 || printf '%s\n' "$c"
    done
    for m in "${RUN_PYTHON_MODULES[@]}"; do
        /usr/bin/python3 -c "import $m" >/dev/null 2>&1 || printf 'python3 module %s\n' "$m"
    done
}

# On a system it does not install on: the run part goes on when its commands are there;
# anything else stops, saying what is missing.
elsewhere() {
    local name=$1 missing
    mapfile -t missing < <(missing_commands)
    if [ "$PART" = run ] && [ "${#missing[@]}" -eq 0 ]; then
        echo "setup.sh: $name is not Debian 12, 13 or unstable, so nothing is installed; the commands" \
            "the run part needs are all here: ${RUN_COMMANDS[*]}"
        exit 0
    fi
    echo "setup.sh: installs on Debian 12 \"bookworm\", 13 \"trixie\" and unstable \"sid\" on amd64 only;" \
        "this is $name. Nothing was changed." >&2
    if [ "$PART" = run ]; then
        echo "setup.sh: to run here, install what provides: ${missing[*]}" \
            "(wine that runs 32-bit programs; the ru_RU.UTF-8 locale for the texts)" >&2
    else
        echo "setup.sh: the test part needs the run part's commands and the packages:" \
            "${TEST_PACKAGES[*]} (Debian's names)" >&2
    fi
    exit 1
}

# apt's candidate version of a package, empty when apt knows none.
candidate() {
    LC_ALL=C apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '^(none)$' || true
}

# The suites named in apt's sources (sid, unstable, forky, testing, ...), one a line.
apt_suites() {
    # shellcheck disable=SC2016  # apt's own field syntax, not the shell's
    apt-get indextargets --no-release-info --format '$(RELEASE)' 2>/dev/null | sort -u || true
}

# Debian without a VERSION_ID is testing or unstable (they share base-files). Goes on where
# apt has the WoW64 wine64 (unstable); stops, changing nothing, where it has none (testing
# at present).
check_rolling() {
    local name=$1 suites
    if [ -n "$(candidate wine64)" ]; then
        RELEASE=unstable WINE_BUILD=wow64
        return 0
    fi
    suites=$(apt_suites | tr '\n' ' ')
    echo "setup.sh: this is $name (apt's suites: ${suites:-none}), and apt has no wine64" \
        "package: Debian testing has no Wine (nor DXVK) at present, unstable (sid) has Wine's" \
        "WoW64 build. Nothing was changed." >&2
    echo "setup.sh: to run here, use Debian unstable, 13 or 12; if apt's lists are old," \
        "run apt-get update first" >&2
    exit 1
}

# Goes on with installing only on Debian 12, 13 or unstable on amd64 (see elsewhere
# otherwise); sets RELEASE and WINE_BUILD.
check_system() {
    local id version name arch release
    id=$(os_release ID)
    version=$(os_release VERSION_ID)
    name=$(os_release PRETTY_NAME)
    arch=$(dpkg --print-architecture 2>/dev/null || uname -m)
    if [ "$id" = debian ] && [ "$arch" = "$SUPPORTED_ARCH" ]; then
        for release in "${SUPPORTED_RELEASES[@]}"; do
            if [ "$version" = "$release" ]; then
                RELEASE=$release WINE_BUILD=32
                return 0
            fi
        done
        if [ -z "$version" ]; then
            check_rolling "$name on $arch"
            return 0
        fi
    fi
    elsewhere "${name:-an unknown system (no $OS_RELEASE)} on $arch"
}

# The packages of the part on this release.
choose_packages() {
    if [ "$WINE_BUILD" = wow64 ]; then
        PACKAGES=("${RUN_PACKAGES[@]}" "${RUN_WINE_WOW64[@]}")
    else
        PACKAGES=("${RUN_PACKAGES[@]}" "${RUN_WINE_32[@]}")
    fi
    [ "$PART" = test ] || return 0
    PACKAGES+=("${TEST_PACKAGES[@]}")
    case "$RELEASE" in
        13) PACKAGES+=("${TEST_PACKAGES_13[@]}") ;;
        unstable) PACKAGES+=("${TEST_PACKAGES_WOW64[@]}") ;;
    esac
}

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

# Whether the part has an i386 package (32-bit Wine's libraries, DXVK's 32-bit DLLs) and dpkg
# still lacks that architecture.
need_i386() {
    [[ " ${PACKAGES[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386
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
    local missing still grown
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
    echo "setup.sh: installing the $PART part: ${missing[*]}"
    : >"$LOG"
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" install "${missing[@]}"
    grown=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' "$LOG")
    echo "setup.sh: installed ${grown:+$grown on disk, }$(grep -c '^Setting up ' "$LOG") packages with what they depend on"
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

# Lists what the part still lacks, changing nothing; fails when anything is missing.
report_missing() {
    local missing lacks=()
    mapfile -t missing < <(missing_packages)
    ! need_i386 || lacks+=("the i386 architecture")
    [ "${#missing[@]}" -eq 0 ] || lacks+=("packages: ${missing[*]}")
    has_locale || lacks+=("the $LOCALE locale")
    if [ "${#lacks[@]}" -eq 0 ]; then
        echo "setup.sh: the $PART part is complete"
        return 0
    fi
    printf 'setup.sh: the %s part lacks %s\n' "$PART" "${lacks[@]}"
    return 1
}

check_system
choose_packages
if [ "$CHECK_ONLY" -eq 1 ]; then
    report_missing
    exit
fi
install_packages
generate_locale
