"""The program followed for a long run (the soak and its random input): a
marrowlight.Program answered windowed, whose windows a WindowTracker follows
on the Wine desktop and whose key-downs a MessageTrace counts; what it saw
that it should not have is a Failure (a Crash when Wine's debugger started).

    program = TrackedProgram(session, exe, stop)      # question answered No
    wid, config = program.settle("starting")          # the toggles stopped
    wid, config = program.tap_toggle(wid, "F2", "a round")
    program.end_checked(wid, "the end")               # Esc: exit 0, display back
    program.close()
"""

from .marrowlight import CAPTION_API, DESKTOP_SIZE, QUESTION_TEXT, START, START_TIMEOUT
from .marrowlight import Program, config_shown
from .messages import MESSAGE_CHANNELS, MessageTrace
from .process import peak_address_space_kib
from .stopping import Stopped
from .tracker import WindowTracker
from .waiting import WaitAborted, WaitTimeout, wait_until

SETTLE_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0
THREADS_TIMEOUT = 10.0    # a released device's thread may take a moment to end


class Failure(Exception):
    """What a long run saw that it should not have."""


class Crash(Failure):
    """The program crashed: Wine started its debugger."""


def failure(run, text):
    """A Failure with what is on the screen, or a Crash when the program crashed."""
    crash = run.crash_report()
    if crash:
        return Crash("the program crashed (%s): %s" % (text, crash))
    return Failure("%s; %s%s" % (text, run.describe(), run.post_mortem()))


class TrackedProgram(Program):
    """The program running in a session, answered windowed, its windows
    followed on the Wine desktop and the key-downs it takes counted. `stop`
    (a stopping.Stop) ends every wait of it once set."""

    def __init__(self, session, exe, stop):
        super().__init__(session, session.launch(exe, channels=MESSAGE_CHANNELS))
        self.halt = stop
        self.messages = MessageTrace(self.run.log_path)
        self.tracker = None
        try:
            box = self.wait_question()
            if not box.text.matches(QUESTION_TEXT):
                raise Failure("the first box says %r, not the question" % box.text.text)
            self.answer(fullscreen=False)
            first = self.wait_window(START.caption, timeout=START_TIMEOUT)
        except WaitTimeout as e:
            raise Failure("the program did not start: %s" % e) from None
        self.tracker = WindowTracker(session, CAPTION_API, first)

    def close(self):
        """Ends the watch of its windows (the session ends the program)."""
        if self.tracker is not None:
            self.tracker.stop()

    def check(self, doing):
        """Fails at once when the program has ended or shown a box after its
        question, or the stop is set."""
        try:
            self.halt.check()
            self.check_alive(doing)
        except (WaitAborted, Stopped) as e:
            raise Failure(str(e)) from None

    def settle(self, doing):
        """Waits until the toggles have stopped; (window, Config)."""
        try:
            wid, caption = self.tracker.settle(
                SETTLE_TIMEOUT, check=lambda: self.check("settling (%s)" % doing))
        except WaitTimeout as e:
            raise failure(self.run, "%s (%s)" % (e, doing)) from None
        return wid, config_shown(caption, self.tracker.display_size())

    def tap_toggle(self, wid, key, doing):
        """Taps F1 or F2 once and waits for the new window and for the
        toggles to stop; (window, Config), whatever configuration it shows."""
        made = self.tracker.made()
        self.session.key(wid, key)
        try:
            wait_until(lambda: self.check("a new window (%s)" % doing)
                       or self.tracker.made() > made, SETTLE_TIMEOUT,
                       what="a new window after %s" % key)
        except WaitTimeout as e:
            raise failure(self.run, "%s (%s)" % (e, doing)) from None
        return self.settle(doing)

    def thread_count(self):
        return self.run.thread_count()

    def address_space_peak(self):
        return peak_address_space_kib(self.run.program_pid())

    def wait_threads(self, expected, doing):
        """The thread count, once it is `expected` (a device's thread may end late)."""
        try:
            return wait_until(lambda: self.thread_count() == expected and expected,
                              THREADS_TIMEOUT, interval=0.1, what="%d threads" % expected)
        except WaitTimeout:
            raise Failure("%d threads %s, %d after the first round"
                          % (self.thread_count(), doing, expected)) from None

    def end_checked(self, wid, doing):
        """Holds Esc: the program must end with exit code 0, having shown no
        other box, and leave the display at the desktop's size; the exit code."""
        try:
            code = self.end_with_escape(wid, EXIT_TIMEOUT)
        except WaitTimeout as e:
            raise Failure("Esc did not end the program (%s): %s" % (doing, e)) from None
        except AssertionError as e:
            raise Failure("%s (%s)" % (e, doing)) from None
        try:
            wait_until(lambda: self.tracker.display_size() == DESKTOP_SIZE, SETTLE_TIMEOUT,
                       what="the display back at %dx%d" % DESKTOP_SIZE)
        except WaitTimeout:
            raise Failure("the display was left at %dx%d (%s)"
                          % (self.tracker.display_size() + (doing,))) from None
        most = self.tracker.most_at_once()
        if most > 1:
            raise Failure("%d program windows were shown at once" % most)
        return code
