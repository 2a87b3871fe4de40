"""The one watch of a program's windows and of the display size: the
program's top-level windows are X children of the Wine desktop's X window
(under Wine 8 and 10 alike; of the root without a desktop), so an EventWatch
on that parent sees every window the program makes (one that is torn down
and made again is a new window), every one it takes away, with nothing
missed between polls, and the desktop's own size, which is the display mode
(known even after the desktop has closed).

    tracker = WindowTracker(session, first=wid)    # or as a context manager
    ...                                  # F2 held, say
    wid, caption = tracker.settle()      # one window, the newest, nothing moving
    tracker.made()                       # windows made since `first`
    tracker.wait_display((640, 480))
    tracker.stop()
"""

import threading
import time

from .marrowlight import CAPTIONS
from .waiting import wait_until
from .xserver import Screen

QUIET_SECONDS = 0.8      # no window came or went for this long: the program has settled
SETTLE_TIMEOUT = 30.0
DISPLAY_TIMEOUT = 15.0


class WindowTracker:
    """Follows a program's windows (those with one of `captions`) from the
    moment it is made; `first` is the program's window shown then, if any.
    With `names_every` (seconds) a thread also reads the names of the
    viewable windows that often, on a connection of its own, and keeps the
    most program windows seen in one look (most_named), a second witness
    beside the events."""

    def __init__(self, session, captions=tuple(CAPTIONS.values()), first=None, names_every=None):
        self.session = session
        self.captions = tuple(captions)
        self.first = first
        # A desktop's X window may come a moment after the first box: wait for it.
        self.desktop = session.desktop_window() if session.desktop else None
        self.parent = self.desktop or session.windows_parent()
        self.watch = session.x.watch(self.parent)
        self.polls = 0
        self.most_named = 0
        self._stop = threading.Event()
        self._names = None
        if names_every:
            self._names = threading.Thread(target=self._read_names, args=(names_every,),
                                           daemon=True, name="WindowTracker names")
            self._names.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        """Stops watching; safe to call twice."""
        self._stop.set()
        if self._names is not None:
            self._names.join(timeout=30)
            self._names = None
        self.watch.stop()

    def _read_names(self, interval):
        with Screen(self.session.display) as x:
            while not self._stop.is_set():
                named = [w for w in x.named() if w.name in self.captions]
                self.polls += 1
                self.most_named = max(self.most_named, len(named))
                self._stop.wait(interval)

    # Windows ---------------------------------------------------------------

    def _events(self, kinds):
        return [e for e in self.watch.events(kinds, self.parent) if e.window != self.parent]

    def _shown(self):
        return {e.window for e in self._events(("map",))}

    def maps(self):
        """How many times a window was shown since tracking began."""
        return self.watch.maps(self.parent)

    def made(self):
        """Windows made since the first: each window shown counts once."""
        return len(self._shown() - {self.first})

    def newest(self):
        """The window shown last (the first one when no other has been)."""
        maps = self._events(("map",))
        return maps[-1].window if maps else self.first

    def quiet_for(self):
        """Seconds since a window last came or went."""
        events = self._events(("map", "unmap", "destroy"))
        return time.monotonic() - (events[-1].time if events else 0.0)

    def taken_away_since(self, moment):
        """The program's windows taken away (unmapped or destroyed) after
        `moment` (time.monotonic()); windows of Wine's own that were never
        shown do not count."""
        shown = self._shown() | {self.first}
        gone = {}
        for e in self._events(("unmap", "destroy")):
            if e.window in shown:
                gone.setdefault(e.window, e.time)
        return len([t for t in gone.values() if t > moment])

    def most_at_once(self):
        """The most windows shown at the same time (the first counting from the start)."""
        return self.watch.most_mapped([self.first] if self.first else [], self.parent)

    def windows(self):
        """{X window: caption} of the program's viewable windows now."""
        return self.session.program_windows(self.captions)

    def settle(self, timeout=SETTLE_TIMEOUT, check=None, quiet=QUIET_SECONDS):
        """Waits until the program shows one window with one of its captions,
        the newest it made, and no window came or went for `quiet` seconds;
        returns (window, caption). check() is called on each look and may
        raise to end the wait (WaitAborted) or fail it."""
        def settled():
            if check is not None:
                check()
            still = self.quiet_for()
            assert still >= quiet, "a window came or went %.2f s ago" % still
            windows = self.windows()
            assert len(windows) == 1, "program windows: %r" % windows
            (wid, caption), = windows.items()
            assert wid == self.newest(), "window %#x is shown, the newest is %#x" % (
                wid, self.newest())
            return wid, caption

        return wait_until(settled, timeout, interval=0.1, what="the program's windows to settle")

    # The display -------------------------------------------------------------

    def display_sizes(self):
        """Every size the display (the Wine desktop) has had since tracking
        began, in order, the first being its size then."""
        return self.watch.sizes(self.parent)

    def initial_display_size(self):
        """The display's size when tracking began (None when it was not there)."""
        return self.watch.initial_sizes.get(self.parent)

    def display_size(self):
        return self.display_sizes()[-1]

    def mode_changes(self):
        """How often the display mode (the desktop's size) has changed."""
        return len(self.display_sizes()) - 1

    def wait_display(self, size, timeout=DISPLAY_TIMEOUT):
        """Waits until the display is `size` (width, height)."""
        def reached():
            assert self.display_size() == tuple(size), "its sizes so far: %s" % (
                self.display_sizes(),)
            return True

        wait_until(reached, timeout, what="the display (the Wine desktop) to become %dx%d"
                   % tuple(size))
