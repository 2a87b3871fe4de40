#!/bin/bash
# The body of the command scripts/install.sh puts in ~/.local/bin/marrowlight, below the lines
# it writes itself: its record of what it installed and EXE and START, the copies of the exe and
# of tools/winehost/userstart.py it starts. It needs nothing of the checkout, so a moved or
# deleted checkout changes nothing; where it cannot start it says why on the desktop too, as a
# start from the menu has no terminal.
set -u

usage() {
    cat <<USAGE
usage: marrowlight [-h | --help]
Starts Marrowlight under Wine on this desktop (F1 fullscreen or window, F2 OpenGL or
Direct3D 9, Esc quits) in your Wine prefix (WINEPREFIX, or ~/.wine), as the checkout's
./scripts/run.sh does with a DISPLAY. It takes no other arguments.
  -h, --help  print this and exit
USAGE
}

# Says why the program cannot start: on stderr, and on the desktop as a notification, or where
# no notification service answers as a box (zenity's, else xmessage's, which waits for OK).
cannot_start() {
    local why="Marrowlight cannot start: $1"
    echo "marrowlight: $1" >&2
    [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || return 0
    notify-send --app-name=Marrowlight --icon=marrowlight Marrowlight "$why" 2>/dev/null ||
        zenity --error --title=Marrowlight --text="$why" 2>/dev/null ||
        xmessage -center -title Marrowlight "$why" 2>/dev/null ||
        true
}

case "${1-}" in
    -h | --help) usage; exit 0 ;;
esac
if [ $# -gt 0 ]; then
    echo "marrowlight: unknown argument: $1" >&2
    usage >&2
    exit 2
fi
: "${EXE:?install.sh sets EXE}" "${START:?install.sh sets START}"
AGAIN="install it again (scripts/install.sh in a checkout of Marrowlight), which also installs what it needs"
for f in "$EXE" "$START"; do
    if [ ! -f "$f" ]; then
        cannot_start "$f is gone; $AGAIN."
        exit 1
    fi
done
if [ ! -x /usr/bin/python3 ]; then
    cannot_start "/usr/bin/python3 is not installed; $AGAIN."
    exit 1
fi
if ! command -v wine >/dev/null 2>&1; then
    cannot_start "Wine is not installed (no wine command on the PATH); $AGAIN."
    exit 1
fi
exec /usr/bin/python3 "$START" "$EXE"
