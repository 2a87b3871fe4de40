"""boxpeek.exe: a helper run under Wine beside the program that prints the
full text and the button labels of a message box (Wine's +msgbox trace cuts
long texts). Built at first use by winehost.mingw."""

import re

from . import mingw

def build():
    """The path of boxpeek.exe, compiled once per source version."""
    return mingw.build("boxpeek")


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
