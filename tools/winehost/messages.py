"""The messages a program takes from its queue, from Wine's +msg trace,
read as the trace grows. Wine traces each message that PeekMessage or
GetMessage hands out, as

    2953.957:0024:trace:msg:peek_message got type 7 msg 100 (WM_KEYDOWN) hwnd 0x40052 wp 71 lp 3c0001

(type 7 is a hardware message; msg, wp and lp in hex), with the time in front
under +timestamp. So the key-downs a program took can be counted, e.g. to
see that each toggle answers one, and which key repeats Wine still handed it
after the key went up.
"""

import re

MESSAGE_CHANNELS = ("+timestamp", "+msg")
WM_KEYDOWN = 0x100
VIRTUAL_KEYS = {"F1": 0x70, "F2": 0x71, "Escape": 0x1B, "space": 0x20, "Return": 0x0D}

_TAKEN_RE = re.compile(r"^(\d+\.\d+):([0-9a-f]+):trace:msg:peek_message got type \d+ "
                       r"msg ([0-9a-f]+) \(\w+\) hwnd \S+ wp ([0-9a-f]+)", re.M)


class MessageTrace:
    """The messages taken, from a run's trace file (Run.log_path) of a run
    launched with MESSAGE_CHANNELS; reads only what was added since it last looked."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.taken = []   # (trace time, thread, message, wparam)

    def _read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        whole = data.rfind(b"\n") + 1  # a line being written is read next time
        self.offset += whole
        for m in _TAKEN_RE.finditer(data[:whole].decode("utf-8", errors="replace")):
            self.taken.append((float(m.group(1)), int(m.group(2), 16), int(m.group(3), 16),
                               int(m.group(4), 16)))

    def times(self, message, wparam=None, since=0.0):
        """Trace times at which a message (with this wparam) was taken since `since`."""
        self._read()
        return [t for t, _, msg, wp in self.taken
                if msg == message and (wparam is None or wp == wparam) and t >= since]

    def keydowns(self, key, since=0.0):
        """How many key-downs of `key` ("F1", "F2", ...; repeats included) were taken."""
        return len(self.times(WM_KEYDOWN, VIRTUAL_KEYS[key], since))
