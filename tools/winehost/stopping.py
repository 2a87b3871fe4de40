"""One stop for work that runs in parallel: each part checks it between its
steps, and whoever fails or is interrupted sets it, so the other parts wind
down instead of running on to their end.

    stop = Stop()
    outcomes = run_parallel({"a": part_a, "b": part_b}, stop, stop_on_failure=True)
    outcomes["a"].value, outcomes["b"].error
    end_on_sigterm()      # a script's SIGTERM runs every `finally`, which ends its processes
"""

import concurrent.futures
import dataclasses
import signal
import sys
import threading


class Stopped(Exception):
    """The work is ending: a part failed elsewhere, or the script was interrupted."""


class Stop:
    """A threading.Event that a part can also check in one call."""

    def __init__(self):
        self._event = threading.Event()

    def set(self):
        self._event.set()

    def is_set(self):
        return self._event.is_set()

    def check(self):
        """Raises Stopped once the stop is set."""
        if self._event.is_set():
            raise Stopped("stopped")


@dataclasses.dataclass
class Outcome:
    """What one part gave: its value, or the exception it ended with."""
    value: object = None
    error: BaseException = None


def run_parallel(jobs, stop, stop_on_failure=False, on_failure=None):
    """Runs {name: callable} on threads of their own; {name: Outcome}. With
    `stop_on_failure` the first failure sets `stop` (the others then end with
    Stopped); an interruption sets it always. on_failure(name, error) is
    called as each failure comes in."""
    outcomes = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(jobs))) as pool:
        futures = {pool.submit(job): name for name, job in jobs.items()}
        try:
            for future in concurrent.futures.as_completed(futures):
                name = futures[future]
                try:
                    outcomes[name] = Outcome(value=future.result())
                except Exception as e:  # noqa: BLE001 - each part's failure is its outcome
                    outcomes[name] = Outcome(error=e)
                    if stop_on_failure:
                        stop.set()
                    if on_failure:
                        on_failure(name, e)
        except BaseException:
            stop.set()
            raise
    return outcomes


def end_on_sigterm():
    """Turns SIGTERM into SystemExit so that every `finally` ends its processes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
