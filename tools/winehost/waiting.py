"""Polling with a timeout: the one way the harness waits for an outcome.

Modelled on pytest-qt's waitUntil: a check either returns a value (truthy
means done) or raises AssertionError meaning "not yet"; on timeout the
failure names what was awaited, how long it waited and what was last seen.
"""

import time


class WaitTimeout(AssertionError):
    """A wait ran out; the message says what was last seen."""


class WaitAborted(WaitTimeout):
    """Raised by a check when what it waits for can no longer come (the
    program ended): ends the wait at once."""


def wait_until(check, timeout, interval=0.05, what="a condition", progress=None, cap=None):
    """Calls check() until it returns a truthy value, which is returned.

    An AssertionError from check (also the WaitTimeout of a wait inside it)
    means "not yet" and its text is kept for the timeout message; WaitAborted
    or any other exception ends the wait at once. With progress (a count of
    work that delays the outcome while it goes on, such as toggles still
    coming), the timeout counts from the count's last rise, and cap bounds
    the whole wait."""
    started = time.monotonic()
    rose, best = started, progress() if progress else None
    last = "nothing yet"
    while True:
        try:
            value = check()
        except WaitAborted:
            raise
        except AssertionError as e:
            last = "last assertion: %s" % (str(e) or type(e).__name__)
        else:
            if value:
                return value
            last = "last value: %r" % (value,)
        now = time.monotonic()
        if progress is not None:
            n = progress()
            if n > best:
                best, rose = n, now
        if now - rose >= timeout or (cap is not None and now - started >= cap):
            since = "" if progress is None else \
                " (its progress %r, the last rise %.1f s ago)" % (best, now - rose)
            raise WaitTimeout("timed out after %.1f s waiting for %s%s; %s"
                              % (now - started, what, since, last))
        time.sleep(interval)


def holds_for(check, seconds, interval=0.2, what="a condition"):
    """The counterpart of wait_until: calls check() (which asserts) every
    interval until `seconds` have passed, failing at the first call that
    does not hold, with what was seen; the number of calls."""
    ends, looks = time.monotonic() + seconds, 0
    while True:
        try:
            check()
        except AssertionError as e:
            raise AssertionError("%s stopped holding after %.1f of %.1f s: %s"
                                 % (what, seconds - (ends - time.monotonic()), seconds, e))
        looks += 1
        if time.monotonic() >= ends:
            return looks
        time.sleep(interval)
