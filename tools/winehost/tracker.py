"""The top-level windows a program shows inside a Wine desktop, followed
through the desktop's X window: each is an X child of it (under Wine 8 and
10 alike), so an EventWatch on the desktop sees every window the program
makes (one that is torn down and made again is a new window), every one it
takes away, and the desktop's own size, which is the display mode.

    tracker = WindowTracker(session, captions, first=wid)
    ...                                  # F2 held, say
    wid, caption = tracker.settle()      # one window, the newest, nothing moving
    tracker.made()                       # windows made since `first`
"""

import time

from .waiting import wait_until

QUIET_SECONDS = 0.8      # no window came or went for this long: the program has settled
SETTLE_TIMEOUT = 30.0


class WindowTracker:
    """Follows a program's windows on the session's Wine desktop from the
    moment it is made; `first` is the window shown then."""

    def __init__(self, session, captions, first):
        self.session = session
        self.captions = tuple(captions)
        self.first = first
        self.desktop = session.desktop_window()
        self.watch = session.x.watch(self.desktop)

    def stop(self):
        """Stops watching; safe to call twice."""
        self.watch.stop()

    def _events(self, kinds):
        return [e for e in self.watch.events(kinds, self.desktop) if e.window != self.desktop]

    def _shown(self):
        return {e.window for e in self._events(("map",))}

    def made(self):
        """Windows made since the first: each window shown on the desktop counts once."""
        return len(self._shown() - {self.first})

    def newest(self):
        """The window shown last (the first one when no other has been)."""
        maps = self._events(("map",))
        return maps[-1].window if maps else self.first

    def quiet_for(self):
        """Seconds since a window last came or went on the desktop."""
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
        """The most of the program's windows shown at the same time."""
        return self.watch.most_mapped([self.first], self.desktop)

    def display_sizes(self):
        """Every size the desktop has had since tracking began, in order."""
        return self.watch.sizes(self.desktop)

    def display_size(self):
        return self.display_sizes()[-1]

    def mode_changes(self):
        """How often the display mode (the desktop's size) has changed."""
        return len(self.display_sizes()) - 1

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

