# shellcheck shell=bash
# Shared by the scripts that build the exe before they use it; source it after cd to the root.

# Whether the arguments ask for help (-h or --help anywhere).
wants_help() {
    local a
    for a in "$@"; do
        case "$a" in -h | --help) return 0 ;; esac
    done
    return 1
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "$(basename "$0"): failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

# Runs a command holding this checkout's build lock. Two configures of one build tree at once
# break each other (CMake's configure_file finds the other's half-written files gone), so a
# script that builds while another does (three run.sh, run.sh beside test.sh) waits for it,
# then finds the build done. The lock goes with the script's process, whatever ends it.
with_build_lock() {
    local fd
    mkdir -p build
    exec {fd}>>build/.build-lock
    if ! flock -n "$fd"; then
        echo "$(basename "$0"): waiting for the build in progress in this checkout" >&2
        flock "$fd"
    fi
    "$@"
    exec {fd}>&-
}

build_windows_quietly() {
    quietly cmake --preset windows
    quietly cmake --build --preset windows
}

# Builds build/windows/marrowlight.exe quietly.
build_exe() {
    with_build_lock build_windows_quietly
}

# Runs scripts/NAME.py, a measuring tool of the harness, as soak.sh and bench.sh offer it: on
# --help the caller's usage() and the tool's options; otherwise the test part of set-up, the
# exe, then the tool with every argument (its own parser answers a wrong one with exit 2).
exec_harness_tool() {
    local name=$1
    shift
    if wants_help "$@"; then
        usage
        echo
        # The tool needs the harness's libraries even for its help; before set-up they may be missing.
        /usr/bin/python3 "scripts/$name.py" --help 2>/dev/null ||
            echo "($name.py's own options are listed once ./scripts/setup.sh test has run)"
        exit 0
    fi
    echo "$name.sh: checking the packages it needs (scripts/setup.sh test)"
    ./scripts/setup.sh test
    echo "$name.sh: building build/windows/marrowlight.exe"
    build_exe
    exec /usr/bin/python3 "scripts/$name.py" "$@"
}
