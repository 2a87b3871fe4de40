#!/usr/bin/env bash
# Puts Marrowlight in this user's desktop menu and on the command line, without root, so that it
# outlives the checkout: the exe and the start (tools/winehost/userstart.py, standard library
# only) are copied to $DATA/marrowlight, the icon (tools/icon.py's pictures) to the hicolor
# theme under $DATA/icons, the desktop entry to $DATA/applications (DATA: $XDG_DATA_HOME, or
# ~/.local/share), and a command to ~/.local/bin/marrowlight. The command starts the copied
# exe as scripts/run.sh does with a DISPLAY (the Russian locale, Wine's traces off, the screen
# set back); where it cannot (a file gone, no python3 or Wine) it says why on the desktop too.
# Before that it installs and builds as run.sh does (scripts/setup.sh run, build/windows/
# marrowlight.exe), unless MARROWLIGHT_EXE names the exe to install. Installing again updates
# every copy.
#
# --uninstall removes exactly what it put there: the files it recorded (the command and the
# entry only while they still carry its mark) and the folders it made for them, once they are
# empty. The command keeps that record in its own comments, so nothing else is written.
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
DATA_DIR=${XDG_DATA_HOME:-$HOME/.local/share}
APPS_DIR=$DATA_DIR/applications
APP_DIR=$DATA_DIR/$NAME
COMMAND=$BIN_DIR/$NAME
ENTRY=$APPS_DIR/$NAME.desktop
INSTALLED_EXE=$APP_DIR/$NAME.exe
INSTALLED_START=$APP_DIR/userstart.py
# The command's record of what it put there, one "# KEY: PATH" line each.
FILE_RECORD="# installed file:"
FOLDER_RECORD="# made folder:"

usage() {
    cat <<EOF
usage: scripts/install.sh [--uninstall]
Puts Marrowlight in your desktop menu and on the command line, for you only (no root):
  the command    $COMMAND
  the menu entry $ENTRY
  the exe and its start in $APP_DIR
  the icon       $DATA_DIR/icons/hicolor/NxN/apps/$NAME.png
The command and the entry start that copy of build/windows/marrowlight.exe as ./scripts/run.sh
does with a DISPLAY, with or without this checkout. Installs and builds as run.sh does first
(scripts/setup.sh run); MARROWLIGHT_EXE=PATH installs that exe instead (nothing is built).
Installing again updates them.
  --uninstall  remove exactly what it put there (those files, and the folders it made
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
    [ -f "$COMMAND" ] || return 0
    sed -n "s|^$1 ||p" "$COMMAND"
}

# Whether a path is among the files the installed command recorded.
was_installed() {
    recorded "$FILE_RECORD" | grep -qxF -- "$1"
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

# Replaces a file in one step (a start that is reading the old one keeps it).
put() {
    cp -f -- "$1" "$2.new"
    mv -f -- "$2.new" "$2"
}

# The installed command: its record (the files, then "--", then the folders it made), where
# the copies are, and scripts/launcher.sh, which needs nothing of the checkout.
write_command() {
    local arg files=1
    {
        echo "#!/bin/bash"
        echo "# Marrowlight: starts $INSTALLED_EXE as scripts/run.sh does with a DISPLAY."
        echo "# $MARK from $REPO; removed by its --uninstall"
        echo "# (from any checkout), or by deleting the files and the folders below."
        for arg in "$@"; do
            if [ "$arg" = -- ]; then
                files=0
            elif [ "$files" = 1 ]; then
                echo "$FILE_RECORD $arg"
            else
                echo "$FOLDER_RECORD $arg"
            fi
        done
        printf 'EXE=%q\nSTART=%q\n' "$INSTALLED_EXE" "$INSTALLED_START"
        sed 1d scripts/launcher.sh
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
        echo "Icon=$NAME"
        echo "Terminal=false"
        echo "Categories=Graphics;3DGraphics;"
    } >"$ENTRY.new"
    mv -f "$ENTRY.new" "$ENTRY"
}

# Stops, changing nothing, when a file it would write is there and not its own: the command
# and the entry carry its mark, the copies and the icons are in the installed command's record.
check_not_taken() {
    local f
    for f in "$@"; do
        if [ -e "$f" ] && ! is_ours "$f" && ! was_installed "$f"; then
            echo "install.sh: $f is there and not made by this script; nothing was changed" >&2
            exit 1
        fi
    done
}

install() {
    local exe made=() dir old icons=() files=() f
    check_not_taken "$COMMAND" "$ENTRY"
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
    mapfile -t icons < <(/usr/bin/python3 tools/icon.py --hicolor-paths "$DATA_DIR")
    files=("$ENTRY" "$INSTALLED_EXE" "$INSTALLED_START" "${icons[@]}")
    check_not_taken "${files[@]}"
    # Folders made by an earlier install stay recorded as made; a file it put elsewhere
    # (under another XDG_DATA_HOME) goes.
    mapfile -t made < <(recorded "$FOLDER_RECORD")
    while IFS= read -r old; do
        if ! printf '%s\n' "${files[@]}" | grep -qxF -- "$old" &&
            { [ "${old##*.}" != desktop ] || is_ours "$old"; }; then
            rm -f -- "$old"
        fi
    done < <(recorded "$FILE_RECORD")
    for dir in "$BIN_DIR" "$APPS_DIR" "$APP_DIR"; do
        mapfile -t -O "${#made[@]}" made < <(make_folder "$dir")
    done
    for f in "${icons[@]}"; do
        mapfile -t -O "${#made[@]}" made < <(make_folder "$(dirname "$f")")
    done
    put "$exe" "$INSTALLED_EXE"
    put tools/winehost/userstart.py "$INSTALLED_START"
    /usr/bin/python3 tools/icon.py --hicolor "$DATA_DIR" >/dev/null
    write_entry
    write_command "${files[@]}" -- "${made[@]}"
    echo "install.sh: put there $COMMAND and $ENTRY (Marrowlight in the desktop's menu)," \
        "its icon under $DATA_DIR/icons/hicolor, and a copy of $exe with its start in" \
        "$APP_DIR: they need nothing of this checkout"
    case ":$PATH:" in
        *":$BIN_DIR:"*) ;;
        *) echo "install.sh: $BIN_DIR is not on your PATH yet (Debian's ~/.profile adds it" \
            "at your next login once it exists); the menu entry works without it" ;;
    esac
}

uninstall() {
    local made=() files=() f i
    if ! is_ours "$COMMAND"; then
        echo "install.sh: $COMMAND is not there or not made by this script: nothing to remove"
        return 0
    fi
    mapfile -t files < <(recorded "$FILE_RECORD")
    mapfile -t made < <(recorded "$FOLDER_RECORD")
    for f in "${files[@]}"; do
        # An entry only while it carries the mark; the copies and icons are known by the record.
        if [ -e "$f" ] && { [ "${f##*.}" != desktop ] || is_ours "$f"; }; then
            rm -f -- "$f"
            echo "install.sh: removed $f"
        fi
    done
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
