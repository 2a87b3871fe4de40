"""The Direct3D 9 back end and the F2 switch between the two APIs, seen
from outside: window captions, the pixels of the scene, the display mode,
error boxes, exit codes and the memory of the running process."""

import os
import re
import subprocess
import threading
import time

from d3d_scene import (DIRECTX_CAPTION, OPENGL_CAPTION, wait_coarse_scene,
                       wait_direct3d_scene)
from winehost import BoxText, HarnessError, poll

QUESTION_TITLE = "Выбор режима окна"
QUESTION_TEXT = "Запустить приложение в полноэкранном режиме?"
ERROR_TITLE = "Ошибка"
NO_DEVICE_TEXT = "Невозможно создать DirectX устройство!"
OK_BUTTON = {1: "\u041e\u041a"}  # IDOK, Cyrillic "ОК" in a Russian Wine
PROGRAM_CAPTIONS = (OPENGL_CAPTION, DIRECTX_CAPTION)
CAPTION_PATTERN = "^(OpenGL|DirectX): Marrowlight$"
CONFIGURED_SIZE = (640, 480)

# Xvfb repeats a held key after 660 ms, 25 times a second (`xset q`), also
# for keys pressed through XTEST as xdotool does.
REPEAT_DELAY = 0.66
REPEAT_RATE = 25.0


class WindowWatch:
    """Watches the program's windows while toggles run, in two ways:

    - xev records every map, unmap and destroy of the X windows directly
      under `parent` (the root, or the Wine desktop's X window), with
      nothing missed between polls: it gives the number of windows shown
      and the most that were ever shown at once;
    - a thread polls the names of the visible windows and keeps the most
      program windows seen in one poll.
    """

    PROBE = "_MARROWLIGHT_TEST_PROBE"
    EVENT_RE = re.compile(r"^(MapNotify|UnmapNotify|DestroyNotify) event, serial \d+, "
                          r"synthetic \w+, window 0x[0-9a-f]+,\n\s+event 0x[0-9a-f]+, "
                          r"window (0x[0-9a-f]+)", re.M)

    def __init__(self, x, parent, shown, log_path, poll_interval=0.02):
        self.x, self.parent, self.log_path = x, parent, log_path
        self.initially_shown = {hex(w) for w in shown}
        self.poll_interval = poll_interval
        self.polls = 0
        self.most_named = 0
        self._stop = threading.Event()
        self._thread = None
        self.xev = None

    def __enter__(self):
        env = dict(os.environ, DISPLAY=self.x.display)
        with open(self.log_path, "wb") as log:
            self.xev = subprocess.Popen(["xev", "-id", str(self.parent), "-event", "substructure",
                                         "-event", "property"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=subprocess.STDOUT)
        # A property change on the watched window shows when xev listens.
        def listening():
            self.x.run("xprop", "-id", str(self.parent), "-f", self.PROBE, "8s",
                       "-set", self.PROBE, "1")
            return self.PROBE in self._log()

        poll(listening, 10, interval=0.1, what="xev to start listening")
        self._thread = threading.Thread(target=self._poll_names, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=30)
        self.xev.terminate()
        self.xev.wait(timeout=10)

    def _poll_names(self):
        while not self._stop.is_set():
            res = self.x.run("xdotool", "search", "--onlyvisible", "--name", CAPTION_PATTERN,
                             check=False)
            self.polls += 1
            self.most_named = max(self.most_named, len(res.stdout.split()))
            self._stop.wait(self.poll_interval)

    def _log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def counts(self):
        """(windows shown since the start, most windows shown at once)."""
        shown = set(self.initially_shown)
        maps, most = 0, len(shown)
        for kind, wid in self.EVENT_RE.findall(self._log()):
            if kind == "MapNotify":
                shown.add(wid)
                maps += 1
                most = max(most, len(shown))
            else:
                shown.discard(wid)
        return maps, most


def start(scenario, exe, fullscreen, env=None):
    run = scenario.launch(exe, env=env)
    box = run.wait_box(QUESTION_TITLE, timeout=60)
    assert box.text == BoxText(QUESTION_TEXT, truncated=False)
    run.answer(box, yes=fullscreen)
    return run, run.wait_window(OPENGL_CAPTION)


def root_window(x):
    out = x.run("xwininfo", "-root").stdout.decode()
    return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)


def program_windows(x):
    return {wid: name for name in PROGRAM_CAPTIONS for wid in x.find_windows(name)}


def shot(tmp_path, name):
    return str(tmp_path / (name + ".png"))


def end_with_escape(run, wid):
    run.x.hold_key(wid, "Escape")
    assert run.wait_exit(timeout=30) == 0
    assert program_windows(run.x) == {}
    assert [b.text for b in run.box_texts()] == [QUESTION_TEXT]


def test_f2_switches_a_window_to_direct3d_and_back(make_scenario, marrowlight_exe, tmp_path):
    scenario = make_scenario()
    x = scenario.x
    run, gl = start(scenario, marrowlight_exe, fullscreen=False)
    gl_area = wait_coarse_scene(x, gl, "opengl", shot(tmp_path, "opengl-before"))
    # The window's outer size is the configured one, so its client area is smaller.
    assert gl_area[2] < CONFIGURED_SIZE[0] and gl_area[3] < CONFIGURED_SIZE[1]

    with WindowWatch(x, root_window(x), [gl], str(tmp_path / "xev.log")) as watch:
        x.key(gl, "F2")
        dx = run.wait_window(DIRECTX_CAPTION)
        # The back buffer has the client size and nothing is scaled: the
        # vertices land on their pixel positions in the client area.
        d3d_area = wait_direct3d_scene(x, dx, shot(tmp_path, "direct3d"), size=gl_area[2:])
        assert d3d_area == gl_area
        assert program_windows(x) == {dx: DIRECTX_CAPTION}

        x.key(dx, "F2")
        gl2 = run.wait_window(OPENGL_CAPTION)
        wait_coarse_scene(x, gl2, "opengl", shot(tmp_path, "opengl-after"))
        assert program_windows(x) == {gl2: OPENGL_CAPTION}

    maps, most = watch.counts()
    assert maps == 2, "each F2 shows one new window"
    assert most == 1, "two program windows were shown at once"
    assert watch.polls > 0 and watch.most_named == 1
    assert len({gl, dx, gl2}) == 3, "each switch makes a new window"
    end_with_escape(run, gl2)


def test_fullscreen_direct3d_covers_the_switched_display(make_scenario, marrowlight_exe, tmp_path):
    scenario = make_scenario(virtual_desktop="1024x768")
    x = scenario.x
    run, gl = start(scenario, marrowlight_exe, fullscreen=True)
    desktop = scenario.desktop_window()
    poll(lambda: x.geometry(desktop)[2:] == CONFIGURED_SIZE, 15,
         what="the display to switch to 640x480")

    x.key(gl, "F2")
    dx = run.wait_window(DIRECTX_CAPTION)
    area = wait_direct3d_scene(x, dx, shot(tmp_path, "fullscreen"), size=CONFIGURED_SIZE)
    assert area[:2] == x.geometry(desktop)[:2], "the window covers the whole display"
    assert x.geometry(desktop)[2:] == CONFIGURED_SIZE

    x.key(dx, "F1")
    windowed = poll(lambda: [w for w in x.find_windows(DIRECTX_CAPTION) if w != dx], 15,
                    what="a new windowed DirectX window")[0]
    poll(lambda: x.geometry(desktop)[2:] == (1024, 768), 15,
         what="the display to return to 1024x768")
    area = wait_direct3d_scene(x, windowed, shot(tmp_path, "windowed"))
    assert area[2] < CONFIGURED_SIZE[0] and area[3] < CONFIGURED_SIZE[1]
    assert program_windows(x) == {windowed: DIRECTX_CAPTION}
    end_with_escape(run, windowed)


def test_without_a_direct3d_device_f2_reports_once_and_ends(make_scenario, marrowlight_exe,
                                                            tmp_path):
    scenario = make_scenario(direct3d_renderer="no3d")
    x = scenario.x
    run, gl = start(scenario, marrowlight_exe, fullscreen=False)
    wait_coarse_scene(x, gl, "opengl", shot(tmp_path, "opengl"))

    x.key(gl, "F2")
    box = run.wait_box(ERROR_TITLE)
    assert box.text == BoxText(NO_DEVICE_TEXT, truncated=False)
    assert box.full_text == NO_DEVICE_TEXT
    assert box.buttons == OK_BUTTON
    # The window was torn down before the box was shown, hidden or not.
    for caption in PROGRAM_CAPTIONS:
        assert x.find_windows(caption, visible=False) == []
    assert run.running()

    run.dismiss(box)
    assert run.wait_exit(timeout=30) == 0
    assert [b.text for b in run.box_texts()] == [QUESTION_TEXT, NO_DEVICE_TEXT]


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def steady_resident_kib(pid):
    """The resident size once three readings 0.1 s apart agree within 512 KiB:
    making a Direct3D device takes tens of megabytes for a moment."""
    readings = []

    def steady():
        readings.append(resident_kib(pid))
        last = readings[-3:]
        return len(last) == 3 and max(last) - min(last) < 512 and min(last)

    return poll(steady, 10, interval=0.1, what="the resident size to settle")


def settled_window(run, watch, tmp_path, name):
    """Waits for the toggles to stop: one program window, showing the scene
    of the API its caption names, and no window shown since the last look.
    Returns (window, caption)."""
    x = run.x

    def settled():
        before = watch.counts()[0]
        windows = program_windows(x)
        if len(windows) != 1:
            return None
        (wid, caption), = windows.items()
        api = "direct3d" if caption == DIRECTX_CAPTION else "opengl"
        try:
            wait_coarse_scene(x, wid, api, shot(tmp_path, name), timeout=0)
        except (AssertionError, HarnessError):
            return None
        return watch.counts()[0] == before and (wid, caption)

    return poll(settled, 20, interval=0.2, what="one window with its scene after the toggles")


def hold_f2_until(run, watch, wid, toggles, timeout):
    """Holds F2 down until at least `toggles` windows have been shown in all;
    returns how long it was held and how many it took."""
    x = run.x
    x.focus(wid)
    begun = time.monotonic()
    x.run("xdotool", "keydown", "F2")
    try:
        poll(lambda: watch.counts()[0] >= toggles or not run.running(), timeout, interval=0.1,
             what="%d toggles while F2 is held" % toggles)
    except HarnessError as e:
        raise HarnessError("%s: %d windows shown, resident %d KiB"
                           % (e, watch.counts()[0], resident_kib(run.proc.pid))) from None
    finally:
        x.run("xdotool", "keyup", "F2")
    held = time.monotonic() - begun
    assert run.running(), "the program ended while F2 was held"
    return held, watch.counts()[0]


def test_held_f2_keeps_toggling_without_growing(make_scenario, marrowlight_exe, tmp_path):
    """A held F2 repeats its toggle with the keyboard's auto-repeat; every
    toggle tears the window and the back end down and builds them again,
    so the memory in use stays level however often it runs.

    Inside a Wine desktop the X input focus follows the program's SetFocus
    to each new window; outside it, with no window manager, the repeats
    after the first toggle would reach no window. glibc gives each new
    thread (the Direct3D device starts one) a malloc arena of its own, up
    to eight per core, which grows resident memory with the number of
    devices made even when all are released; one arena makes the resident
    size follow what the process really keeps."""
    scenario = make_scenario(virtual_desktop="1024x768")
    x = scenario.x
    run, gl = start(scenario, marrowlight_exe, fullscreen=False, env={"MALLOC_ARENA_MAX": "1"})
    with open("/proc/%d/cmdline" % run.proc.pid, "rb") as f:
        program = f.read().split(b"\0")[0].decode(errors="replace")
    assert os.path.basename(program) == os.path.basename(marrowlight_exe), \
        "the wine process became %r, not the program" % program
    desktop = scenario.desktop_window()

    def resident_in_opengl(wid, caption, name):
        # Both APIs use memory of their own; compare like with like.
        if caption == DIRECTX_CAPTION:
            x.key(wid, "F2")
            wid, caption = settled_window(run, watch, tmp_path, name)
            assert caption == OPENGL_CAPTION
        return wid, steady_resident_kib(run.proc.pid)

    with WindowWatch(x, desktop, [gl], str(tmp_path / "xev.log"), poll_interval=0.2) as watch:
        held, shown = hold_f2_until(run, watch, gl, 20, timeout=30)
        # At most one toggle per key press: the first, then the repeats.
        assert shown <= 1 + max(0.0, held - REPEAT_DELAY) * REPEAT_RATE + 1
        wid, caption = settled_window(run, watch, tmp_path, "after-20")
        wid, early = resident_in_opengl(wid, caption, "after-20-opengl")
        early_shown = watch.counts()[0]

        held, shown = hold_f2_until(run, watch, wid, 200, timeout=60)
        assert shown <= early_shown + 1 + max(0.0, held - REPEAT_DELAY) * REPEAT_RATE + 1
        wid, caption = settled_window(run, watch, tmp_path, "after-200")
        wid, late = resident_in_opengl(wid, caption, "after-200-opengl")
        late_shown = watch.counts()[0]

    maps, most = watch.counts()
    assert most == 1 and watch.most_named == 1, "two program windows were shown at once"
    growth = late - early
    print("resident %d KiB after %d toggles, %d KiB after %d"
          % (early, early_shown, late, late_shown))
    # Measured: level within 0.1 MB from 20 to 200 toggles. An IDirect3D9
    # left unreleased at each start adds about 90 KB every time (8 MB over
    # these toggles), a device about 20 MB. 5 MB over some 90 starts of
    # each back end allows for noise only.
    assert growth < 5 * 1024, "resident memory grew by %d KiB from %d to %d toggles" % (
        growth, early_shown, late_shown)
    end_with_escape(run, wid)
