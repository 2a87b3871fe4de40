"""What belongs to the program's own window under Wine: Esc ends the program
only from there (held in another program in front it changes nothing, a
short tap in its own window ends it); the power-saving system commands are
answered at once whatever their low bits; the display requirement is let go
while the fullscreen window steps aside and taken again on its return."""

import pytest

from winehost import marrowlight, messages, traces, wait_until, winpoke
from winehost.marrowlight import CAPTIONS, CONFIGURED_SIZE, DESKTOP, DESKTOP_SIZE

CAPTION = CAPTIONS["opengl"]
STEP_TIMEOUT = 15.0
ANSWER_MS = 2000     # "at once": DefWindowProc's screen saver left the sender waiting 20 s
KEPT_ON = traces.ES_CONTINUOUS | traces.ES_DISPLAY_REQUIRED
LET_GO = traces.ES_CONTINUOUS


def wait_taken(trace, message, count, run):
    """Waits until the program has taken `count` of these messages in all."""
    def taken():
        assert run.running(), "the program ended (exit %s)" % run.exit_code()
        assert len(trace.times(message)) >= count, "not taken yet"
        return True

    wait_until(taken, STEP_TIMEOUT, what="the program to take message %#x" % message)


@pytest.mark.session(desktop=DESKTOP)
def test_escape_ends_the_program_only_from_its_own_window(session, marrowlight_exe, winpoke_exe):
    channels = traces.FPS_CHANNELS + messages.MESSAGE_CHANNELS
    program = marrowlight.start(session, marrowlight_exe, fullscreen=False, channels=channels)
    wid = program.wait_window()
    run, trace = program.run, messages.MessageTrace(program.run.log_path)
    other = winpoke.take(session, winpoke_exe)
    other_wid = wait_until(lambda: session.x.find(winpoke.TAKE_TITLE)[0], STEP_TIMEOUT,
                           what="winpoke's X window")

    # Held in the program in front while messages reach ours: the second is taken only
    # after the first was handled, with the program still there.
    seen = len(trace.times(winpoke.WM_MOUSEMOVE))
    session.press(other_wid, "Escape")
    try:
        for n in (1, 2):
            winpoke.post(session, winpoke_exe, CAPTION, winpoke.WM_MOUSEMOVE)
            wait_taken(trace, winpoke.WM_MOUSEMOVE, seen + n, run)
        assert program.windows() == {wid: CAPTION}
    finally:
        session.release("Escape")

    winpoke.restore(session, winpoke_exe, CAPTION)
    other.stop()
    # A tap before Wine has the window in front again would reach whichever window it had.
    wait_until(lambda: winpoke.state(session, winpoke_exe, CAPTION).foreground, STEP_TIMEOUT,
               what="the program's window in front again")
    session.key(wid, "Escape")
    assert run.wait_exit(STEP_TIMEOUT) == 0


@pytest.mark.session(desktop=DESKTOP)
def test_power_saving_commands_are_answered_at_once_whatever_their_low_bits(
        session, marrowlight_exe, winpoke_exe):
    program = marrowlight.start(session, marrowlight_exe, fullscreen=False)
    wid = program.wait_window()
    answers = {}
    for command, lparam in ((0xF140, 0), (0xF141, 0), (0xF170, 2), (0xF171, 2)):
        answers[hex(command)] = winpoke.send(session, winpoke_exe, CAPTION, winpoke.WM_SYSCOMMAND,
                                             command, lparam)
    late = {c: a for c, a in answers.items() if not a.answered or a.result != 0 or a.ms > ANSWER_MS}
    assert late == {}, "answers %s" % answers
    assert program.windows() == {wid: CAPTION}
    assert program.quit(wid) == 0


@pytest.mark.session(desktop=DESKTOP)
def test_a_fullscreen_window_stepped_aside_lets_the_display_go_dark(
        session, marrowlight_exe, winpoke_exe):
    session.prefix.set_user_values(*traces.EXECUTION_STATE_RELAY)
    channels = traces.FPS_CHANNELS + traces.RELAY_CHANNELS
    program = marrowlight.start(session, marrowlight_exe, fullscreen=True, channels=channels)
    wid = program.wait_window()
    run = program.run

    def wait_states(expected, what, **window):
        def reached():
            assert run.running(), "the program ended (exit %s)" % run.exit_code()
            states = traces.execution_states(run.trace())
            assert states == expected, "requests %s" % [hex(s) for s in states]
            st = winpoke.state(session, winpoke_exe, CAPTION)
            seen = {k: getattr(st, k) for k in window}
            assert seen == window, "window %s" % (st,)
            return True

        wait_until(reached, STEP_TIMEOUT, interval=0.2, what=what)

    wait_states([KEPT_ON], "the display kept on in front", mode=CONFIGURED_SIZE + (32,))
    other = winpoke.take(session, winpoke_exe)
    wait_states([KEPT_ON, LET_GO], "the requirement let go aside", iconic=True,
                mode=DESKTOP_SIZE + (32,))
    winpoke.restore(session, winpoke_exe, CAPTION)
    wait_states([KEPT_ON, LET_GO, KEPT_ON], "the requirement taken again on return", iconic=False,
                mode=CONFIGURED_SIZE + (32,))
    other.stop()
    assert program.quit(wid) == 0
    assert traces.execution_states(run.trace())[-1] == LET_GO
