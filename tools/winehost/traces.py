"""Reading Wine's debug traces: +msgbox (message box texts), +fps (frame
rates of wglSwapBuffers, of wined3d's present and of Vulkan's, which DXVK
presents through) and +relay of the program's execution-state requests."""

import re
import time
from dataclasses import dataclass

# --------------------------------------------------------------------------
# +msgbox
#
# Wine prints each box's text when the box initialises, as
#   0024:trace:msgbox:MSGBOX_OnInit L"\0417\0430..."
# The text is the UTF-16 string quoted C-style: \n \r \t \" \\ are escaped,
# any other character below 0x20 or from 0x7f up is a backslash and four hex
# digits. Wine's debug buffer is small: a long text is cut (after about 64
# characters) and the closing quote is followed by "...".

_MSGBOX_RE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\\n]|\\.)*)"(\.\.\.)?')
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
_HEX4 = re.compile(r"[0-9a-fA-F]{4}")
MIN_CUT_TEXT = 20  # characters a cut text must keep to tell texts apart


def decode_wine_wstr(body):
    """The text of a wide string as Wine's debugstr_w quotes it."""
    out, i = [], 0
    while i < len(body):
        c = body[i]
        nxt = body[i + 1] if i + 1 < len(body) else ""
        if c != "\\":
            out.append(c)
            i += 1
        elif nxt in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[nxt])
            i += 2
        elif _HEX4.fullmatch(body[i + 1:i + 5]):
            out.append(chr(int(body[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


@dataclass
class BoxText:
    """A box's text as traced; truncated when Wine cut it."""
    text: str
    truncated: bool

    def matches(self, expected):
        """True when the traced text is the expected text (or, when Wine cut
        it, a substantial beginning of it)."""
        if self.truncated:
            return len(self.text) >= MIN_CUT_TEXT and expected.startswith(self.text)
        return self.text == expected


def parse_msgbox_trace(trace):
    """[BoxText] of every box in the trace, in order."""
    return [BoxText(decode_wine_wstr(m.group(1)), bool(m.group(2)))
            for m in _MSGBOX_RE.finditer(trace)]


# --------------------------------------------------------------------------
# +fps (with +timestamp for the times)
#
#   2403.054:0114:trace:fps:wglSwapBuffers @ approx 0.00fps, total 0.00fps
#   1802.229:0104:trace:fps:wined3d_cs_exec_present 00161190 @ approx 61.35fps
#    747.252:012c:trace:fps:win32u_vkQueuePresentKHR 0x58721f90 @ approx 60.97fps, total 61.63fps
#
# Each line gives the rate since the previous line of the same counter (about
# every 1.5 s). wglSwapBuffers has one counter for the whole process (it counts
# Direct3D's own GL swaps too); wined3d keeps one per swap chain, which
# starts with the swap chain's first present. A Direct3D that draws through
# Vulkan (DXVK) presents through Wine's vkQueuePresentKHR (win32u's since Wine
# 9, the X driver's before), whose lines name the queue. The times are those
# of CLOCK_MONOTONIC_RAW (see trace_clock()).

_FPS_RE = re.compile(r"^\s*(\d+\.\d+):([0-9a-fA-F]+):trace:fps:"
                     r"(wglSwapBuffers|wined3d_cs_exec_present|\w+_vkQueuePresentKHR)"
                     r"(?: (?:0x)?([0-9a-fA-F]+))? @ approx ([0-9.]+)fps", re.M)
# The counters of each API: OpenGL's swaps; Direct3D's presents, wined3d's or Vulkan's.
API_COUNTERS = {"opengl": ("gl",), "direct3d": ("d3d:", "vk:")}
FPS_CHANNELS = ("+timestamp", "+fps")
FPS_LINE_SECONDS = 1.5  # Wine writes a counter's line at its first frame this long after the last


def trace_clock():
    """Seconds on the clock of Wine's +timestamp trace."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def fps_intervals(trace):
    """[(counter, start, end, fps)] for every complete interval of every counter;
    counter is "gl", "d3d:<swap chain>" or "vk:<queue>"."""
    last, out = {}, []
    for m in _FPS_RE.finditer(trace):
        t = float(m.group(1))
        counter = _counter(m.group(3), m.group(4))
        if counter in last:
            out.append((counter, last[counter], t, float(m.group(5))))
        last[counter] = t
    return out


def _counter(function, instance):
    if function == "wglSwapBuffers":
        return "gl"
    return ("d3d:" if function == "wined3d_cs_exec_present" else "vk:") + instance


def longest_fps_gap(trace, api, start, end):
    """The longest time without a line of the api's counters that were
    drawing at start (a line in the 2 * FPS_LINE_SECONDS before it), counted
    from each one's last line before start up to end (a loop that stopped
    drawing writes none): about FPS_LINE_SECONDS while the frames go on, more
    by as long as they stopped. None when no counter of the api was drawing."""
    kinds = API_COUNTERS[api]
    times = {}
    for m in _FPS_RE.finditer(trace):
        t = float(m.group(1))
        counter = _counter(m.group(3), m.group(4))
        if counter.startswith(kinds) and t <= end:
            times.setdefault(counter, []).append(t)
    gaps = []
    for ts in times.values():
        before = [t for t in ts if t <= start]
        if not before or start - before[-1] > 2 * FPS_LINE_SECONDS:
            continue
        points = before[-1:] + [t for t in ts if t > start] + [end]
        gaps += [b - a for a, b in zip(points, points[1:])]
    return max(gaps) if gaps else None


def fps_lines(trace):
    """The fps lines of the trace, as text."""
    return [m.group(0).strip() for m in _FPS_RE.finditer(trace)]


def frame_rate(trace, api, start, end):
    """(frames per second, seconds covered) over the complete intervals of the
    api's counters ("opengl" or "direct3d", API_COUNTERS) that lie within
    [start, end]; (None, 0) when there is none."""
    kinds = API_COUNTERS[api]
    frames = seconds = 0.0
    for counter, a, b, fps in fps_intervals(trace):
        if counter.startswith(kinds) and a >= start and b <= end:
            frames += fps * (b - a)
            seconds += b - a
    return (frames / seconds if seconds else None), seconds


# --------------------------------------------------------------------------
# +relay of SetThreadExecutionState
#
# With the prefix's HKCU\Software\Wine\Debug value RelayInclude naming only
# this function (RELAY_SETTINGS), +relay traces each of the program's
# requests as
#   0024:Call KERNEL32.SetThreadExecutionState(80000002) ret=00401a2b
# (the flags in hex; the Ret line follows).

EXECUTION_STATE_RELAY = ("Software\\Wine\\Debug", {"RelayInclude": "SetThreadExecutionState"})
RELAY_CHANNELS = ("+relay",)
ES_CONTINUOUS = 0x80000000
ES_DISPLAY_REQUIRED = 0x00000002

_EXECUTION_STATE_RE = re.compile(r":Call (?:KERNEL32|KERNELBASE)\.SetThreadExecutionState\("
                                 r"([0-9a-fA-F]+)\)", re.I)


def execution_states(trace):
    """The flags of each SetThreadExecutionState call of a relay trace, in order."""
    return [int(m.group(1), 16) for m in _EXECUTION_STATE_RE.finditer(trace)]
