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

# Builds build/windows/marrowlight.exe quietly.
build_exe() {
    quietly cmake --preset windows
    quietly cmake --build --preset windows
}
