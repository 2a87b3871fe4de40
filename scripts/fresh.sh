#!/usr/bin/env bash
# Tries the README's two commands on a fresh Debian system, as a new user would meet them:
# makes a minimal chroot of SUITE (debootstrap --variant=minbase, from the mirror in this
# machine's apt sources) with /tmp a size-limited tmpfs (as Debian 13 mounts it on new
# installs), installs git there, clones the current commit (committed work only) and runs,
# without a display and with a clean environment (on the first N CPUs with --cpus N):
#     ./scripts/run.sh      it must install only the run part of scripts/setup.sh (size shown)
#     ./scripts/test.sh     which adds the test part
#     ./scripts/run.sh      again, with --run-again
# (--cpus FIRST-LAST picks the CPUs, so that two runs at once need not share them.)
# It prints each stage with its time, the growth of the system's files and the peak use of
# /tmp, and the tests' summary lines; it exits non-zero if a command fails, the first run.sh
# installs more than the run part, or a tour leaves fewer than four pictures under out/.
#
# What it leaves on the machine: the bare base image, /var/cache/marrowlight-fresh/SUITE.tar
# (about 200 MB; delete it to start from the network again), and the logs of each run in
# /var/tmp/marrowlight-fresh-SUITE-TIME/, with what a failed command left under kept/ (the
# soak's folder, the end-to-end tests' runs, the tour's scratch). The chroot is made there
# too, as root/: about 4 GB at the end of a run, mostly the packages and the Wine prefix; it
# refuses to start with less than 8 GB free there. /proc, /sys, /dev, /dev/pts and the tmpfs
# /tmp are mounted in the chroot for the run, and unmounted and every process left in it
# ended after, whatever happens (also on Ctrl-C).

# The clean-up's functions run from the EXIT trap, and stamp from in_chroot's inner bash:
# the checker sees neither call and takes them for unreachable (SC2317, versions 0.9 and
# 0.10) or never invoked (SC2329, 0.11).
# shellcheck disable=SC2317,SC2329
set -euo pipefail

CACHE_DIR=/var/cache/marrowlight-fresh
RUNS_DIR=/var/tmp
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
CLONE=/root/marrowlight
MIN_PICTURES=4
MIN_FREE_GB=8
TMP_SIZE=4G
TMP_POLL_SECONDS=1
# A mirror that is a dated snapshot keeps unstable's Release past its Valid-Until (a week):
# apt in the chroot alone is told to accept it (the user's system is not a snapshot).
ROLLING_SUITES=(sid)
SNAPSHOT_APT_CONF=etc/apt/apt.conf.d/99marrowlight-fresh-snapshot

usage() {
    cat <<'EOF_USAGE'
usage: scripts/fresh.sh [OPTIONS] bookworm|trixie|sid      (as root)
  --tmp-size SIZE  size of the chroot's tmpfs /tmp (default 4G; "none": /tmp on disk)
  --cpus N         run the commands on the first N CPUs (taskset -c 0-(N-1));
  --cpus A-B       on CPUs A to B
  --run-again      run ./scripts/run.sh once more after ./scripts/test.sh
  --keep           keep the chroot after the run (it is removed otherwise)
  --no-cache       neither use nor write the cached base image
  -h, --help       print this and exit
EOF_USAGE
}

# A usage error: the usage on stderr, exit 2.
usage_error() {
    [ -z "${1:-}" ] || echo "fresh.sh: $1" >&2
    usage >&2
    exit 2
}

KEEP=0
USE_CACHE=1
RUN_AGAIN=0
CPUS=
SUITE=
while [ "$#" -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        --keep) KEEP=1 ;;
        --no-cache) USE_CACHE=0 ;;
        --run-again) RUN_AGAIN=1 ;;
        --tmp-size)
            [ "$#" -ge 2 ] || usage_error "--tmp-size needs a size"
            TMP_SIZE=$2; shift ;;
        --cpus)
            [ "$#" -ge 2 ] || usage_error "--cpus needs a number"
            CPUS=$2; shift ;;
        bookworm | trixie | sid) SUITE=$1 ;;
        *) usage_error "unknown argument: $1" ;;
    esac
    shift
done
[ -n "$SUITE" ] || usage_error "which suite?"
if [ "$TMP_SIZE" != none ] && ! [[ "$TMP_SIZE" =~ ^[1-9][0-9]*[KMG]?$ ]]; then
    usage_error "--tmp-size takes a size such as 4G, or none"
fi
CPU_LIST=
if [[ "$CPUS" =~ ^[1-9][0-9]*$ ]]; then
    CPU_LIST=0-$((CPUS - 1))
elif [[ "$CPUS" =~ ^([0-9]+)-([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -le "${BASH_REMATCH[2]}" ]; then
    CPU_LIST=$CPUS
    CPUS=$((BASH_REMATCH[2] - BASH_REMATCH[1] + 1))
elif [ -n "$CPUS" ]; then
    usage_error "--cpus takes a number N or a range A-B of CPUs"
fi
if [ -n "$CPU_LIST" ] && [ "${CPU_LIST#*-}" -ge "$(nproc --all)" ]; then
    usage_error "--cpus: this machine has CPUs 0 to $(($(nproc --all) - 1))"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh.sh: must run as root (debootstrap, chroot and the mounts need it): sudo $0 $*" >&2
    exit 1
fi
for tool in debootstrap chroot findmnt git tar taskset; do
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
TMP_LOG=$RUN_DIR/tmp-use.log
PARTIAL_CACHE=
CHILD=
TMP_POLLER=
STAGES=()
CPU_PREFIX=()
TMP_NOTE="a $TMP_SIZE tmpfs"
[ "$TMP_SIZE" != none ] || TMP_NOTE="on disk"
CPU_NOTE="all $(nproc)"
if [ -n "$CPU_LIST" ]; then
    CPU_PREFIX=(taskset -c "$CPU_LIST")
    CPU_NOTE="$CPUS ($CPU_LIST)"
fi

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

# Samples the use of the chroot's /tmp ("EPOCH KiB" lines in TMP_LOG) until it is ended.
poll_tmp_use() {
    while :; do
        df -Pk "$ROOT/tmp" 2>/dev/null | awk -v t="$(date +%s)" 'NR == 2 { print t, $3 }'
        sleep "$TMP_POLL_SECONDS"
    done >>"$TMP_LOG"
}

# Starts the sampler in the background; its id is kept for the cleanup.
start_tmp_poller() {
    poll_tmp_use &
    TMP_POLLER=$!
}

# Ends the sampler, by its id.
stop_tmp_poller() {
    [ -n "$TMP_POLLER" ] || return 0
    kill -TERM "$TMP_POLLER" 2>/dev/null || true
    wait "$TMP_POLLER" 2>/dev/null || true
    TMP_POLLER=
}

# Runs at exit, whatever the cause: nothing of the run is left mounted or running.
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    stop_tmp_poller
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
export -f stamp

# Runs a command in the background, so that a signal reaches the traps at once, and waits.
run_waited() {
    local status=0
    "$@" &
    CHILD=$!
    wait "$CHILD" || status=$?
    CHILD=
    return "$status"
}

# Runs a shell command in a folder of the chroot with a clean environment (on the chosen
# CPUs); output to a log.
in_chroot() {
    local log=$1 dir=$2 command=$3
    # shellcheck disable=SC2016  # expanded by the inner bash, from its arguments
    run_waited "${CPU_PREFIX[@]}" bash -c \
        'env -i PATH="$1" HOME=/root chroot "$2" /bin/bash -c "$3" 2>&1 | stamp >"$4"
         exit "${PIPESTATUS[0]}"' \
        _ "$CLEAN_PATH" "$ROOT" "cd $dir && $command" "$log"
}

# The size in MiB of the chroot's installed files (/usr, /etc, /var less apt's downloaded
# packages), for each stage's growth.
system_mib() {
    du -smxc --exclude="$ROOT/var/cache/apt/archives" "$ROOT/usr" "$ROOT/etc" "$ROOT/var" \
        2>/dev/null | awk 'END { print $1 }'
}

# The peak use of /tmp, in MiB, sampled since the epoch given; "-" when not sampled.
tmp_peak_mib() {
    if [ ! -s "$TMP_LOG" ]; then
        echo "-"
        return
    fi
    awk -v since="$1" '$1 >= since && $2 > peak { peak = $2 } END { printf "%d", peak / 1024 }' \
        "$TMP_LOG"
}

# Records a stage's outcome, time and peak /tmp use for the closing summary.
finish_stage() {
    local name=$1 started=$2 status=$3 since=$4 result=ok
    [ "$status" -eq 0 ] || result="FAILED ($status)"
    STAGES+=("$(printf '%-34s %6d s  /tmp peak %5s MiB  %s' "$name" $((SECONDS - started)) \
        "$(tmp_peak_mib "$since")" "$result")")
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

# Binds the host's /proc, /sys, /dev and /dev/pts and its name servers into the chroot, and
# mounts its /tmp as a tmpfs of TMP_SIZE.
prepare_chroot() {
    local m
    for m in proc sys dev dev/pts; do
        mkdir -p "$ROOT/$m"
        mount --bind "/$m" "$ROOT/$m" || return 1
    done
    cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
    if [[ " ${ROLLING_SUITES[*]} " == *" $SUITE "* ]]; then
        echo 'Acquire::Check-Valid-Until "false";' >"$ROOT/$SNAPSHOT_APT_CONF"
    fi
    [ "$TMP_SIZE" != none ] || return 0
    mkdir -p "$ROOT/tmp"
    mount -t tmpfs -o "size=$TMP_SIZE,mode=1777" tmpfs "$ROOT/tmp" || return 1
    start_tmp_poller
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

# Prints the times of test.sh's own steps (its "== test.sh: STEP" lines) from a stamped log.
step_times() {
    awk '/^ *[0-9]+ == test.sh: / { if (name != "") printf "    %-60s %5d s\n", name, $1 - start
                                    start = $1; name = substr($0, index($0, "test.sh: ") + 9) }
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
        -e '^soak: (passed|FAILED)' -e '^exit code: ' -e '^tour: FAILED' -e '^setup.sh: installed '
}

# What a failed command leaves for a look afterwards, inside the chroot: the soak's folder, the
# end-to-end tests' runs (in the tmpfs /tmp, gone with the chroot) and the tour's scratch.
KEPT_PATHS=("$CLONE/build/soak" /tmp/pytest-of-root '/tmp/marrowlight-tour-*')

# Copies what a failed command left (KEPT_PATHS, less Wine prefixes and new homes) into the
# run's log folder, under kept/NAME/, before the chroot and its /tmp go.
keep_left_files() {
    local into=$RUN_DIR/kept/$1 pattern path found=()
    for pattern in "${KEPT_PATHS[@]}"; do
        # shellcheck disable=SC2086  # the tour's pattern is expanded under the chroot's root
        for path in $ROOT$pattern; do
            [ -e "$path" ] && found+=("${path#"$ROOT"/}")
        done
    done
    [ "${#found[@]}" -gt 0 ] || return 0
    mkdir -p "$into"
    tar -C "$ROOT" --exclude='*/prefix' --exclude='*/home/.wine' -cf - "${found[@]}" |
        tar -C "$into" -xf - || true
    echo "    -- kept: $into ($(du -sh "$into" | cut -f1)) --"
}

# Runs one README command in the clone and reports its steps, summary and what it grew.
run_readme_command() {
    local name=$1 command=$2 log=$RUN_DIR/$3 started=$SECONDS since status=0 before result=0 totals
    since=$(date +%s)
    before=$(system_mib)
    echo "fresh.sh: $name (log: $log)"
    in_chroot "$log" "$CLONE" "$command" || status=$?
    step_times "$log"
    summary_lines "$log"
    if [ "$status" -ne 0 ]; then
        echo "    -- last lines --"
        tail -n 25 "$log" | sed 's/^/    /'
        keep_left_files "${3%.log}"
    fi
    finish_stage "$name" "$started" "$status" "$since" || result=1
    mapfile -t totals < <(key_lines "$log")
    STAGES+=("${totals[@]/#/      }" "      installed files (/usr, /etc, /var) grew by $(($(system_mib) - before)) MiB")
    return "$result"
}

# Checks that the run part is complete and the test part's additions are not there yet.
check_run_part_only() {
    local started=$SECONDS since status=0
    since=$(date +%s)
    in_chroot "$RUN_DIR/parts.log" "$CLONE" \
        "./scripts/setup.sh --check run && ! ./scripts/setup.sh --check test" || status=$?
    sed -E 's/^ *[0-9]+ /    /' "$RUN_DIR/parts.log"
    finish_stage "run.sh installed only the run part" "$started" "$status" "$since"
}

# Counts the pictures the tour left in the clone, and removes them for the next tour.
count_pictures() {
    local started=$SECONDS since pictures status=0
    since=$(date +%s)
    pictures=$(find "$ROOT$CLONE/out" -maxdepth 1 -name '*.png' 2>/dev/null | wc -l)
    echo "fresh.sh: the tour left $pictures pictures in out/ (at least $MIN_PICTURES wanted)"
    rm -rf "$ROOT$CLONE/out"
    [ "$pictures" -ge "$MIN_PICTURES" ] || status=1
    finish_stage "pictures of $1" "$started" "$status" "$since"
}

main() {
    local started since status failed=0 run="env -u DISPLAY ./scripts/run.sh"
    echo "fresh.sh: Debian $SUITE, commit $(git -C "$REPO" log --oneline -1 "$COMMIT")," \
        "/tmp: $TMP_NOTE, CPUs: $CPU_NOTE"
    echo "fresh.sh: the whole run's /tmp use, sampled every ${TMP_POLL_SECONDS} s: $TMP_LOG"

    started=$SECONDS since=$(date +%s)
    status=0; make_base || status=$?
    finish_stage "base system ($SUITE, minbase)" "$started" "$status" "$since" || return 1

    started=$SECONDS since=$(date +%s)
    status=0; { prepare_chroot && clone_commit; } || status=$?
    finish_stage "mounts, git, clone of the commit" "$started" "$status" "$since" || return 1

    run_readme_command "$run" "$run" run.log || failed=1
    check_run_part_only || failed=1
    count_pictures "run.sh" || failed=1

    run_readme_command "./scripts/test.sh" "./scripts/test.sh" test.log || failed=1
    # test.sh's own tour writes out/ too: only a later run.sh's pictures count.
    rm -rf "$ROOT$CLONE/out"

    if [ "$RUN_AGAIN" -eq 1 ]; then
        run_readme_command "$run (again)" "$run" run-again.log || failed=1
        count_pictures "run.sh (again)" || failed=1
    fi
    return "$failed"
}

status=0
main || status=$?
echo
echo "fresh.sh: Debian $SUITE, commit ${COMMIT:0:7}, /tmp: $TMP_NOTE," \
    "CPUs: $CPU_NOTE; /tmp peak over the run: $(tmp_peak_mib 0) MiB"
printf '  %s\n' "${STAGES[@]}"
if [ "$status" -eq 0 ]; then
    echo "fresh.sh: passed"
else
    echo "fresh.sh: FAILED"
fi
exit "$status"
