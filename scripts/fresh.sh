#!/usr/bin/env bash
# Tries the README's two commands on a fresh Debian system, as a new user would meet them:
# makes a minimal chroot of SUITE (debootstrap --variant=minbase, from the mirror in this
# machine's apt sources), installs git there, clones the current commit (committed work only)
# and runs, without a display and with a clean environment,
#     ./scripts/test.sh          and then          env -u DISPLAY ./scripts/run.sh
# It prints each stage with the time it took and the tests' summary lines, and exits non-zero
# if either command fails or the tour leaves fewer than four pictures under out/.
#
# Usage: scripts/fresh.sh [--keep] [--no-cache] bookworm|trixie      (as root)
#   --keep      keep the chroot after the run (it is removed otherwise)
#   --no-cache  neither use nor write the cached base image
# What it leaves on the machine: the bare base image, /var/cache/marrowlight-fresh/SUITE.tar
# (about 200 MB; delete it to start from the network again), and the logs of each run in
# /var/tmp/marrowlight-fresh-SUITE-TIME/ (the chroot is made there too, as root/: about 5 GB
# at the end of a run, mostly the packages and the Wine prefix; it refuses to start with less
# than 8 GB free there). /proc, /sys, /dev and /dev/pts are bound into the
# chroot for the run and unmounted after, whatever happens (also on Ctrl-C).
set -euo pipefail

CACHE_DIR=/var/cache/marrowlight-fresh
RUNS_DIR=/var/tmp
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
CLONE=/root/marrowlight
MIN_PICTURES=4
MIN_FREE_GB=8

usage() {
    echo "usage: $0 [--keep] [--no-cache] bookworm|trixie" >&2
    exit 2
}

KEEP=0
USE_CACHE=1
SUITE=
for arg in "$@"; do
    case "$arg" in
        --keep) KEEP=1 ;;
        --no-cache) USE_CACHE=0 ;;
        bookworm | trixie) SUITE=$arg ;;
        *) usage ;;
    esac
done
[ -n "$SUITE" ] || usage

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh.sh: must run as root (debootstrap, chroot and the mounts need it): sudo $0 $*" >&2
    exit 1
fi
for tool in debootstrap chroot findmnt git tar; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "fresh.sh: needs $tool on this machine (apt-get install debootstrap util-linux git tar)" >&2
        exit 1
    fi
done

free_gb=$(($(df -Pk "$RUNS_DIR" | awk 'NR == 2 { print $4 }') / 1024 / 1024))
if [ "$free_gb" -lt "$MIN_FREE_GB" ]; then
    echo "fresh.sh: needs about $MIN_FREE_GB GB free in $RUNS_DIR for the chroot; $free_gb GB free" >&2
    exit 1
fi

REPO=$(cd "$(dirname "$0")/.." && pwd)
COMMIT=$(git -C "$REPO" rev-parse HEAD)
RUN_DIR=$(readlink -f "$(mktemp -d "$RUNS_DIR/marrowlight-fresh-$SUITE-$(date +%Y%m%d-%H%M%S)-XXXX")")
ROOT=$RUN_DIR/root
CACHE=$CACHE_DIR/$SUITE.tar
PARTIAL_CACHE=
CHILD=
STAGES=()

# The Debian mirror this machine's apt uses (deb822 sources first, then sources.list).
mirror_url() {
    local url=
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        url=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
            /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$url" ] && [ -f /etc/apt/sources.list ]; then
        url=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {
                  if ($i !~ /security/) { print $i; exit } else break } }' /etc/apt/sources.list)
    fi
    [ -n "$url" ] || return 1
    printf '%s\n' "$url"
}

# Ends, by process id, everything still running inside the chroot (an Xvfb, a wineserver).
end_chroot_processes() {
    local pid pids=() signal
    for signal in TERM KILL; do
        pids=()
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$ROOT" ] && pids+=("${pid#/proc/}")
        done
        [ "${#pids[@]}" -gt 0 ] || return 0
        kill "-$signal" "${pids[@]}" 2>/dev/null || true
        sleep 2
    done
}

# Ends a process and all of its descendants, by id.
end_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        end_tree "$child"
    done
    kill -TERM "$1" 2>/dev/null || true
}

# Mount points under the chroot, deepest first.
mounts_under_root() {
    findmnt -rn -o TARGET | awk -v root="$ROOT/" 'index($0, root) == 1' | sort -r
}

# Unmounts everything under the chroot; a busy mount is detached.
unmount_all() {
    local target
    while read -r target; do
        umount "$target" 2>/dev/null || umount -l "$target" || true
    done < <(mounts_under_root)
}

# Runs at exit, whatever the cause: nothing of the run is left mounted or running.
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    end_chroot_processes
    [ -z "$CHILD" ] || end_tree "$CHILD"
    unmount_all
    [ -z "$PARTIAL_CACHE" ] || rm -f "$PARTIAL_CACHE"
    if [ -n "$(mounts_under_root)" ]; then
        echo "fresh.sh: still mounted under $ROOT, left in place:" >&2
        mounts_under_root >&2
    elif [ "$KEEP" -eq 1 ]; then
        echo "fresh.sh: chroot kept: $ROOT"
    else
        rm -rf --one-file-system "$ROOT"
    fi
    echo "fresh.sh: logs in $RUN_DIR"
    exit "$status"
}
trap cleanup EXIT
trap 'echo "fresh.sh: interrupted; cleaning up" >&2; exit 130' INT
trap 'echo "fresh.sh: stopped; cleaning up" >&2; exit 143' TERM

# Prefixes each line with the seconds since it started, for the step times.
stamp() {
    local start=$SECONDS line
    while IFS= read -r line; do
        printf '%5d %s\n' $((SECONDS - start)) "$line"
    done
}

# Runs a command in the background, so that a signal reaches the traps at once, and waits.
run_waited() {
    local status=0
    "$@" &
    CHILD=$!
    wait "$CHILD" || status=$?
    CHILD=
    return "$status"
}

# Runs a shell command in a folder of the chroot with a clean environment; output to a log.
in_chroot() {
    local log=$1 dir=$2 command=$3
    run_waited bash -c 'env -i PATH="$1" HOME=/root chroot "$2" /bin/bash -c "$3" 2>&1 | stamp >"$4"
                        exit "${PIPESTATUS[0]}"' \
        _ "$CLEAN_PATH" "$ROOT" "cd $dir && $command" "$log"
}
export -f stamp

# Records a stage's outcome and time for the closing summary.
finish_stage() {
    local name=$1 started=$2 status=$3 result=ok
    [ "$status" -eq 0 ] || result="FAILED ($status)"
    STAGES+=("$(printf '%-34s %6d s   %s' "$name" $((SECONDS - started)) "$result")")
    echo "fresh.sh: $name: $result, $((SECONDS - started)) s"
    return "$status"
}

# Writes the bare base image to the cache: under a temporary name, renamed when complete.
write_cache() {
    mkdir -p "$CACHE_DIR"
    PARTIAL_CACHE=$(mktemp "$CACHE_DIR/.$SUITE.tar.XXXX")
    tar --numeric-owner -cpf "$PARTIAL_CACHE" -C "$ROOT" . &&
        mv -f "$PARTIAL_CACHE" "$CACHE" &&
        PARTIAL_CACHE=
}

# The bare minimal system: a copy of the cached image, or a new one from the mirror.
make_base() {
    local mirror
    mkdir -p "$ROOT"
    if [ "$USE_CACHE" -eq 1 ] && [ -f "$CACHE" ]; then
        echo "fresh.sh: base system from the cache $CACHE"
        tar --numeric-owner -xpf "$CACHE" -C "$ROOT"
        return
    fi
    mirror=$(mirror_url) || {
        echo "fresh.sh: no Debian mirror found in this machine's apt sources" >&2
        return 1
    }
    echo "fresh.sh: debootstrap --variant=minbase $SUITE from $mirror"
    if ! run_waited debootstrap --variant=minbase "$SUITE" "$ROOT" "$mirror" >"$RUN_DIR/debootstrap.log" 2>&1; then
        tail -n 20 "$RUN_DIR/debootstrap.log" >&2
        return 1
    fi
    [ "$USE_CACHE" -eq 0 ] || write_cache
}

# Binds the host's /proc, /sys, /dev and /dev/pts and its name servers into the chroot.
prepare_chroot() {
    local m
    for m in proc sys dev dev/pts; do
        mkdir -p "$ROOT/$m"
        mount --bind "/$m" "$ROOT/$m" || return 1
    done
    cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
}

# Installs git in the chroot and clones the current commit there.
clone_commit() {
    local bundle=$ROOT/root/marrowlight.bundle
    if ! git -C "$REPO" diff --quiet HEAD --; then
        echo "fresh.sh: note: uncommitted changes in $REPO are not part of the run"
    fi
    git -C "$REPO" bundle create "$bundle" HEAD >"$RUN_DIR/bundle.log" 2>&1 || return 1
    in_chroot "$RUN_DIR/git.log" /root \
        "apt-get -q -y update && apt-get -q -y install --no-install-recommends git &&
         git -c advice.detachedHead=false clone -q marrowlight.bundle $CLONE &&
         rm -f marrowlight.bundle && git -C $CLONE log --oneline -1" || {
        tail -n 20 "$RUN_DIR/git.log" >&2
        return 1
    }
}

# Prints the times of test.sh's own steps (its "== step" lines) from a stamped log.
step_times() {
    awk '/^ *[0-9]+ == / { if (name != "") printf "    %-60s %5d s\n", name, $1 - start
                           start = $1; name = substr($0, index($0, "==") + 3) }
         { last = $1 }
         END { if (name != "") printf "    %-60s %5d s\n", name, last - start }' "$1"
}

# Prints the tests' summary lines of a stamped log: ctest, lint, pytest, the soak, the tour.
summary_lines() {
    sed -E 's/^ *[0-9]+ //' "$1" | grep -E \
        -e '% tests passed, ' \
        -e '^lint: (clean|.*problems)' \
        -e '([0-9]+ (passed|failed|errors?|skipped|xfailed|xpassed|deselected|warnings?)(, )?)+ in [0-9.]+s' \
        -e '^tour: ' -e '^configuration +frame rate' -e ' fps +' -e '^exit code: ' \
        -e '^soak: (passed|FAILED)' -e '^  verdict: ' -e '^(FAILED|ERROR) ' -e '^setup.sh: ' -e ': failed: ' | sed 's/^/    /' | tail -n 60
}

# The few lines of a stamped log that go into the closing summary: the tests' totals.
key_lines() {
    sed -E 's/^ *[0-9]+ //' "$1" | grep -E \
        -e '% tests passed, ' -e '^lint: (clean|.*problems)' \
        -e '([0-9]+ (passed|failed|errors?|skipped|xfailed|xpassed|deselected|warnings?)(, )?)+ in [0-9.]+s' \
        -e '^soak: (passed|FAILED)' -e '^exit code: ' -e '^tour: FAILED'
}

# Runs one README command in the clone and reports its steps and summary.
run_readme_command() {
    local name=$1 command=$2 log=$RUN_DIR/$3 started=$SECONDS status=0
    echo "fresh.sh: $name (log: $log)"
    in_chroot "$log" "$CLONE" "$command" || status=$?
    step_times "$log"
    summary_lines "$log"
    if [ "$status" -ne 0 ]; then
        echo "    -- last lines --"
        tail -n 25 "$log" | sed 's/^/    /'
    fi
    local result=0 totals
    finish_stage "$name" "$started" "$status" || result=1
    mapfile -t totals < <(key_lines "$log")
    STAGES+=("${totals[@]/#/      }")
    return "$result"
}

# Counts the pictures the tour left in the clone.
count_pictures() {
    local pictures
    pictures=$(find "$ROOT$CLONE/out" -maxdepth 1 -name '*.png' 2>/dev/null | wc -l)
    echo "fresh.sh: the tour left $pictures pictures in out/ (at least $MIN_PICTURES wanted)"
    [ "$pictures" -ge "$MIN_PICTURES" ]
}

main() {
    local started status failed=0
    echo "fresh.sh: Debian $SUITE, commit $(git -C "$REPO" log --oneline -1 "$COMMIT")"

    started=$SECONDS
    status=0; make_base || status=$?
    finish_stage "base system ($SUITE, minbase)" "$started" "$status" || return 1

    started=$SECONDS
    status=0; { prepare_chroot && clone_commit; } || status=$?
    finish_stage "mounts, git, clone of the commit" "$started" "$status" || return 1

    run_readme_command "./scripts/test.sh" "./scripts/test.sh" test.log || failed=1

    # The tour of test.sh wrote out/ too: only run.sh's own pictures count.
    rm -rf "$ROOT$CLONE/out"
    run_readme_command "env -u DISPLAY ./scripts/run.sh" "env -u DISPLAY ./scripts/run.sh" run.log || failed=1

    started=$SECONDS
    status=0; count_pictures || status=$?
    finish_stage "pictures of the tour" "$started" "$status" || failed=1

    return "$failed"
}

status=0
main || status=$?
echo
echo "fresh.sh: Debian $SUITE, commit ${COMMIT:0:7}"
printf '  %s\n' "${STAGES[@]}"
if [ "$status" -eq 0 ]; then
    echo "fresh.sh: passed"
else
    echo "fresh.sh: FAILED"
fi
exit "$status"
