"""The one driver of the bare re-creation loop (tools/baselines/recreate):
what a toggle of the program does and nothing else, to read the program's
figures against. The soak, the bench and the memory test all drive it here.

    loop = BareLoop(session, recreate_exe, "alternate", "windowed", 200, every=20)
    readings = loop.run_through()          # a memory.Reading at every stop, then Esc, exit 0
    # or step by step:
    loop.wait(20); wid = loop.window(20); r = loop.reading(20); loop.next(wid)
"""

from . import baselines
from .memory import reading
from .marrowlight import Program
from .waiting import WaitAborted, wait_until

STEP_TIMEOUT = 180.0   # from one stop to the next: slow under softpipe and with many arenas
EXIT_TIMEOUT = 30.0


class LoopCrashed(WaitAborted):
    """The bare loop crashed: Wine started its debugger."""


def api_after(api, mode, n):
    """The back end recreate shows after n re-creations (as its Next() makes them)."""
    if api != "alternate":
        return api
    switches = n // 2 if mode == "alternate" else n
    return "opengl" if switches % 2 == 0 else "direct3d"


class BareLoop:
    """recreate.exe running in a session; see tools/baselines/README.md."""

    def __init__(self, session, exe, api, mode, count, every=None, keep=None, env=None,
                 stop=None):
        self.session = session
        self.api, self.mode, self.count, self.every = api, mode, count, every
        self.stop = stop
        self.run = session.launch(exe, baselines.recreate_args(api, mode, count, every, keep),
                                  env=env)
        self.program = Program(session, self.run)
        self.readings = []  # of run_through, so far (also when it failed)

    def caption(self, n):
        """Its window's caption after n re-creations."""
        return baselines.recreate_caption(api_after(self.api, self.mode, n), n)

    def wait(self, n, timeout=STEP_TIMEOUT):
        """Waits until it has made n re-creations (at the last: and is done);
        ends at once when it crashed or ended, or the stop is set."""
        def reached():
            if self.stop:
                self.stop.check()
            crash = self.run.crash_report()
            if crash:
                raise LoopCrashed("the bare loop crashed: %s" % crash)
            made, done = baselines.progress(self.run.output())
            if not self.run.running():
                raise WaitAborted("the bare loop ended (exit %s) at %s of %d: %s"
                                  % (self.run.exit_code(), made, n, self.run.trace()[-800:]))
            assert (done == n) if n == self.count else (made is not None and made >= n), \
                "recreated %s, done %s" % (made, done)
            return True

        wait_until(reached, timeout, interval=0.05, what="the bare loop to reach %d" % n)

    def window(self, n):
        """Its X window after n re-creations."""
        return self.run.wait_window(self.caption(n))

    def reading(self, n):
        """The process's figures now (resident once steady), after n re-creations."""
        return reading(self.run.program_pid(), n)

    def next(self, wid):
        """Space: on from a stop (with `every 1`: one re-creation); the time of the press."""
        return self.program.press(wid, "space")

    def wait_drawn(self, n, fullscreen, old=None, **options):
        """Waits for re-creation n's window to show the scene; (window, picture, time)."""
        return self.program.wait_drawn(self.caption(n), fullscreen, old=old, **options)

    def quit(self, wid):
        """Esc; its exit code."""
        return self.program.quit(wid, EXIT_TIMEOUT)

    def run_through(self, read=lambda n: True, timeout=STEP_TIMEOUT):
        """Takes the loop from stop to stop (every `every`) to its end, reading
        it at the stops where read(n) holds (into .readings), then ends it
        with Esc; the Readings. Fails unless the exit code is 0."""
        for n in range(0, self.count + 1, self.every):
            self.wait(n, timeout)
            wid = self.window(n)
            if read(n):
                self.readings.append(self.reading(n))
            if n < self.count:
                self.next(wid)
        code = self.quit(wid)
        if code != 0:
            raise WaitAborted("the bare loop ended with exit code %s" % code)
        return self.readings

