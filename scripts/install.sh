#!/usr/bin/env bash
# Puts Marrowlight in this user's desktop menu and on the command line, without root: a
# command ~/.local/bin/marrowlight and a desktop entry marrowlight.desktop in
# ~/.local/share/applications ($XDG_DATA_HOME/applications when that is set). Both start the
# built exe of this checkout as scripts/run.sh does with a DISPLAY (tools/winehost/
# userstart.py: the Russian locale, Wine's traces off, the screen set back), without
# building anything. Before that it installs and builds as run.sh does (scripts/setup.sh run,
# build/windows/marrowlight.exe), unless MARROWLIGHT_EXE names the exe to start.
#
# --uninstall removes exactly what it put there: the two files (only while they still carry
# its mark) and the folders it made for them, once they are empty. The command keeps that
# record in its own comments, so nothing else is written.
set -euo pipefail
# A program given relative to where install.sh was called from, before the cd.
if [ -n "${MARROWLIGHT_EXE:-}" ]; then
    MARROWLIGHT_EXE=$(realpath -m -- "$MARROWLIGHT_EXE")
fi
cd "$(dirname "$0")/.."
REPO=$(pwd -P)

NAME=marrowlight
MARK="Made by Marrowlight's scripts/install.sh"
BIN_DIR=$HOME/.local/bin
APPS_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/applications
COMMAND=$BIN_DIR/$NAME
ENTRY=$APPS_DIR/$NAME.desktop
ICON=$REPO/docs/opengl-windowed.png
# The command's record of what it put there, one "# KEY: PATH" line each.
FILE_RECORD="# installed file:"
FOLDER_RECORD="# made folder:"

usage() {
    cat <<EOF
usage: scripts/install.sh [--uninstall]
Puts Marrowlight in your desktop menu and on the command line, for you only (no root):
  $COMMAND
  $ENTRY
Both start build/windows/marrowlight.exe of this checkout ($REPO)
as ./scripts/run.sh does with a DISPLAY. Installs and builds as run.sh does first
(scripts/setup.sh run); MARROWLIGHT_EXE=PATH puts that exe there instead (nothing is built).
  --uninstall  remove exactly what it put there (the two files, and the folders it made
               for them once they are empty)
  -h, --help   print this and exit
EOF
}

source scripts/common.sh
UNINSTALL=0
for arg in "$@"; do
    case "$arg" in
        -h | --help) usage; exit 0 ;;
        --uninstall) UNINSTALL=1 ;;
        *) echo "install.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
    esac
done

# Whether a file was put there by this script.
is_ours() {
    [ -f "$1" ] && grep -qF "$MARK" "$1"
}

# The paths after one record key in the installed command, in their order.
recorded() {
    sed -n "s|^$1 ||p" "$COMMAND"
}

# Makes a folder and its missing parents, printing each folder it made, outermost first.
make_folder() {
    local dir=$1 missing=()
    while [ ! -d "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir=$(dirname "$dir")
    done
    for dir in "${missing[@]}"; do
        mkdir "$dir"
        printf '%s\n' "$dir"
    done
}

# A word of a desktop entry's Exec line: quoted, with the characters the quoting reserves
# escaped, then backslashes escaped again as in any string value, and % doubled.
exec_word() {
    local w=$1
    w=${w//\\/\\\\}
    w=${w//\"/\\\"}
    w=${w//\`/\\\`}
    w=${w//\$/\\\$}
    w=${w//\\/\\\\}
    printf '"%s"' "${w//%/%%}"
}

# A string value of a desktop entry: backslashes escaped.
entry_string() {
    printf '%s' "${1//\\/\\\\}"
}

write_command() {
    local exe=$1 made=("${@:2}") dir
    {
        echo "#!/bin/bash"
        echo "# Marrowlight: starts $exe as scripts/run.sh does with a DISPLAY."
        echo "# $MARK; removed by $REPO/scripts/install.sh --uninstall."
        echo "$FILE_RECORD $ENTRY"
        for dir in "${made[@]}"; do
            echo "$FOLDER_RECORD $dir"
        done
        printf 'exec /usr/bin/python3 %q %q "$@"\n' "$REPO/tools/winehost/userstart.py" "$exe"
    } >"$COMMAND.new"
    chmod 755 "$COMMAND.new"
    mv -f "$COMMAND.new" "$COMMAND"
}

write_entry() {
    {
        echo "# $MARK; removed by its --uninstall."
        echo "[Desktop Entry]"
        echo "Type=Application"
        echo "Name=Marrowlight"
        echo "Comment=OpenGL 1.1 and Direct3D 9 under Wine: F1 fullscreen or window, F2 the interface, Esc quits"
        echo "Comment[ru]=OpenGL 1.1 и Direct3D 9 под Wine: F1 полный экран или окно, F2 интерфейс, Esc выход"
        echo "Exec=$(exec_word "$COMMAND")"
        echo "TryExec=$(entry_string "$COMMAND")"
        [ ! -f "$ICON" ] || echo "Icon=$(entry_string "$ICON")"
        echo "Terminal=false"
        echo "Categories=Graphics;3DGraphics;"
    } >"$ENTRY.new"
    mv -f "$ENTRY.new" "$ENTRY"
}

install() {
    local exe made=() dir old_entry
    if [ -e "$COMMAND" ] && ! is_ours "$COMMAND"; then
        echo "install.sh: $COMMAND is there and not made by this script; nothing was changed" >&2
        exit 1
    fi
    if [ -e "$ENTRY" ] && ! is_ours "$ENTRY"; then
        echo "install.sh: $ENTRY is there and not made by this script; nothing was changed" >&2
        exit 1
    fi
    echo "install.sh: checking the packages it needs (scripts/setup.sh run)"
    ./scripts/setup.sh run
    exe=${MARROWLIGHT_EXE:-$REPO/build/windows/marrowlight.exe}
    if [ -z "${MARROWLIGHT_EXE:-}" ]; then
        echo "install.sh: building $exe"
        build_exe
    elif [ ! -f "$exe" ]; then
        echo "install.sh: MARROWLIGHT_EXE is no file: $exe" >&2
        exit 1
    fi
    # Folders made by an earlier install stay recorded as made; its entry goes when it was
    # elsewhere (another XDG_DATA_HOME).
    if [ -f "$COMMAND" ]; then
        mapfile -t made < <(recorded "$FOLDER_RECORD")
        old_entry=$(recorded "$FILE_RECORD" | head -n1)
        if [ "$old_entry" != "$ENTRY" ] && is_ours "$old_entry"; then
            rm -f "$old_entry"
        fi
    fi
    for dir in "$BIN_DIR" "$APPS_DIR"; do
        mapfile -t -O "${#made[@]}" made < <(make_folder "$dir")
    done
    write_entry
    write_command "$exe" "${made[@]}"
    echo "install.sh: put there $COMMAND and $ENTRY (Marrowlight in the desktop's menu);" \
        "they start $exe"
    case ":$PATH:" in
        *":$BIN_DIR:"*) ;;
        *) echo "install.sh: $BIN_DIR is not on your PATH yet (Debian's ~/.profile adds it" \
            "at your next login once it exists); the menu entry works without it" ;;
    esac
}

uninstall() {
    local entry=$ENTRY made=() i
    if ! is_ours "$COMMAND"; then
        echo "install.sh: $COMMAND is not there or not made by this script: nothing to remove"
        return 0
    fi
    entry=$(recorded "$FILE_RECORD" | head -n1)
    mapfile -t made < <(recorded "$FOLDER_RECORD")
    if is_ours "$entry"; then
        rm -f "$entry"
        echo "install.sh: removed $entry"
    fi
    rm -f "$COMMAND"
    echo "install.sh: removed $COMMAND"
    # Innermost first; a folder that has anything else in it stays.
    for ((i = ${#made[@]} - 1; i >= 0; i--)); do
        if rmdir "${made[i]}" 2>/dev/null; then
            echo "install.sh: removed the folder ${made[i]}"
        fi
    done
}

if [ "$UNINSTALL" = 1 ]; then
    uninstall
else
    install
fi
