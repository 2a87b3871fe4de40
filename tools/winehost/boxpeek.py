"""boxpeek.exe: a helper run under Wine beside the program that prints the
full text and the button labels of a message box (Wine's +msgbox trace cuts
long texts). Built with MinGW-w64 at first use and cached by source hash."""

import fcntl
import hashlib
import pathlib
import re
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[2]
SOURCE = pathlib.Path(__file__).with_name("boxpeek.c")
DEFAULT_CACHE_DIR = REPO / "build" / "boxpeek"
COMPILER = "i686-w64-mingw32-gcc-win32"


class BuildError(AssertionError):
    """The helper could not be compiled."""


def build(cache_dir=DEFAULT_CACHE_DIR):
    """The path of boxpeek.exe, compiled once per source version."""
    cache_dir = pathlib.Path(cache_dir)
    cache_dir.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha256(SOURCE.read_bytes()).hexdigest()[:16]
    exe = cache_dir / ("boxpeek-%s.exe" % digest)
    with open(str(cache_dir / "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if exe.is_file():
            return str(exe)
        tmp = cache_dir / ("boxpeek-%s.tmp.exe" % digest)
        res = subprocess.run([COMPILER, "-municode", "-mconsole", "-O1", "-static",
                              "-o", str(tmp), str(SOURCE)],
                             stdin=subprocess.DEVNULL, capture_output=True)
        if res.returncode != 0:
            raise BuildError("cannot build boxpeek.exe: %s" % res.stderr.decode(errors="replace"))
        tmp.rename(exe)
        return str(exe)


def _unescape(value):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), value)


def parse(output):
    """(text, {button id: label}) from boxpeek.exe's output."""
    text, buttons = None, {}
    for line in output.splitlines():
        key, _, value = line.partition("=")
        if key == "text":
            text = _unescape(value)
        elif key.startswith("button"):
            buttons[int(key[len("button"):])] = _unescape(value)
    return text, buttons
