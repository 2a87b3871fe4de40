"""The harness itself: its reading of Wine's traces (+msgbox, +fps)
and of boxpeek.exe's output, its waits, its prefix copies, and its
post-mortem of a program that stopped."""

import itertools
import os
import re
import shutil
import time

import pytest

from PIL import Image

from winehost import Screen, WaitAborted, WaitTimeout, Xvfb, wait_until
from winehost.bareloop import BareLoop
from winehost.marrowlight import (CAPTIONS, CONFIGS, CONFIGURED_SIZE, DESKTOP_SIZE, START, Config,
                                  config_shown)
from winehost.pictures import wait_picture
from winehost.prefix import dll_overrides
from winehost.userdesktop import WindowManagerKind
from winehost.wayland import WaylandSession
from winehost.boxpeek import parse as parse_boxpeek
from winehost.traces import (BoxText, decode_wine_wstr, fps_intervals, frame_rate,
                             longest_fps_gap, parse_msgbox_trace)


@pytest.mark.parametrize("body, text", [
    (r"plain ascii", "plain ascii"),
    (r"\0417\0430\043f\0443\0441\0442\0438\0442\044c?", "Запустить?"),
    (r"Line one\nsecond \"quoted\" back\\slash\ttab\r", 'Line one\nsecond "quoted" back\\slash\ttab\r'),
    (r"\0001\007f\00e9", "\x01\x7f\xe9"),
    (r"\\0417", "\\0417"),
    (r"", ""),
])
def test_decode(body, text):
    assert decode_wine_wstr(body) == text


def test_parse_keeps_order_and_marks_cut_texts():
    trace = "\n".join([
        "0088:fixme:hid:handle_IRP_MN_QUERY_ID Unhandled type 00000005",
        r'0024:trace:msgbox:MSGBOX_OnInit L"\0417\0430\043f\0443\0441\0442\0438\0442\044c"',
        "0024:fixme:imm:ImeSetActiveContext (00010056, 1): stub",
        r'0024:trace:msgbox:MSGBOX_OnInit L"\041f\043e\043b\043d\043e\044d\043a\0440\0430\043d\043d\044b\0439 \0440\0435\0436\0438\043c \043d\0435"...',
        r'0030:trace:msgbox:MSGBOX_OnInit L"say \"hi\""',
    ])
    assert parse_msgbox_trace(trace) == [
        BoxText("Запустить", False),
        BoxText("Полноэкранный режим не", True),
        BoxText('say "hi"', False),
    ]


@pytest.mark.parametrize("box, expected, ok", [
    (BoxText("Ошибка", False), "Ошибка", True),
    (BoxText("Ошибка", False), "Ошибка!", False),
    (BoxText("Полноэкранный режим не", True), "Полноэкранный режим не поддерживается", True),
    (BoxText("Полноэкранный режим не", True), "Полноэкранный режим да", False),
    (BoxText("Полно", True), "Полноэкранный", False),  # too short to tell
])
def test_matches(box, expected, ok):
    assert box.matches(expected) is ok


@pytest.mark.parametrize("output, text, buttons", [
    ("text=Запустить?\nbutton6=&Да\nbutton7=&Нет\n", "Запустить?", {6: "&Да", 7: "&Нет"}),
    ("text=a\\nb \\\\ c=d\nbutton1=ОК\n", "a\nb \\ c=d", {1: "ОК"}),
    ("text=\n", "", {}),
])
def test_parse_boxpeek(output, text, buttons):
    assert parse_boxpeek(output) == (text, buttons)


FPS_TRACE = "\n".join([
    "  10.000:0110:trace:fps:wglSwapBuffers @ approx 0.00fps, total 0.00fps",
    "  11.500:0110:trace:fps:wglSwapBuffers @ approx 60.00fps, total 60.00fps",
    "  11.600:0110:trace:fps:wined3d_cs_exec_present 00161288 @ approx 0.00fps",
    "  12.000:0024:fixme:d3d:wined3d_swapchain_present something",
    "  13.000:0110:trace:fps:wglSwapBuffers @ approx 40.00fps, total 50.00fps",
    "  13.100:0110:trace:fps:wined3d_cs_exec_present 00161288 @ approx 62.00fps",
    "  13.200:0110:trace:fps:wined3d_cs_exec_present 00200000 @ approx 0.00fps",
    # DXVK's presents, through Wine's Vulkan
    "  20.000:012c:trace:fps:win32u_vkQueuePresentKHR 0x58721f90 @ approx 0.00fps, total 0.00fps",
    "  21.500:012c:trace:fps:win32u_vkQueuePresentKHR 0x58721f90 @ approx 61.00fps, total 61.00fps",
    "  22.000:0130:trace:fps:X11DRV_vkQueuePresentKHR 0x1234 @ approx 0.00fps, total 0.00fps",
    "  23.000:0130:trace:fps:X11DRV_vkQueuePresentKHR 0x1234 @ approx 58.00fps, total 58.00fps",
])


def test_fps_intervals_follow_each_counter_from_its_previous_line():
    assert fps_intervals(FPS_TRACE) == [
        ("gl", 10.0, 11.5, 60.0),
        ("gl", 11.5, 13.0, 40.0),
        ("d3d:00161288", 11.6, 13.1, 62.0),
        ("vk:58721f90", 20.0, 21.5, 61.0),
        ("vk:1234", 22.0, 23.0, 58.0),
    ]


@pytest.mark.parametrize("api, start, end, rate, seconds", [
    ("opengl", 0, 100, 50.0, 3.0),      # frames weighted by the length of each interval
    ("opengl", 11.0, 100, 40.0, 1.5),   # only intervals wholly inside the span
    ("direct3d", 0, 15.0, 62.0, 1.5),
    ("direct3d", 0, 13.0, None, 0),
    ("direct3d", 15.0, 100, 59.8, 2.5),  # Vulkan's presents are Direct3D's (DXVK's)
])
def test_frame_rate(api, start, end, rate, seconds):
    got, covered = frame_rate(FPS_TRACE, api, start, end)
    assert covered == pytest.approx(seconds)
    assert got == (None if rate is None else pytest.approx(rate))


@pytest.mark.parametrize("api, start, end, gap", [
    ("opengl", 10.5, 13.0, 1.5),      # from the line before the start
    ("opengl", 10.5, 16.0, 3.0),      # and up to the end: a loop that stopped writes none
    ("opengl", 10.5, 11.0, 1.0),
    ("direct3d", 12.0, 13.2, 1.5),    # counters that were drawing at the start only
    ("direct3d", 21.0, 23.0, 1.5),
    ("opengl", 19.0, 23.0, None),     # none drawing: its last line was long before
])
def test_longest_fps_gap(api, start, end, gap):
    got = longest_fps_gap(FPS_TRACE, api, start, end)
    assert got == (None if gap is None else pytest.approx(gap))


# --------------------------------------------------------------------------
# The program's model: configurations, picture waits


@pytest.mark.parametrize("key, times, expected", [
    ("F2", 1, Config("direct3d", False)),
    ("F1", 1, Config("opengl", True)),
    ("F2", 2, START),
    ("F1", 3, Config("opengl", True)),
])
def test_toggles_lead_to_their_configuration(key, times, expected):
    assert START.after(key, times) == expected


def test_f2_f1_f2_take_the_program_through_the_four_configurations():
    seen = [START]
    for key in ("F2", "F1", "F2"):
        seen.append(seen[-1].after(key))
    assert tuple(seen) == CONFIGS and len(set(seen)) == 4
    assert config_shown(CAPTIONS["direct3d"], CONFIGURED_SIZE) == Config("direct3d", True)


def test_a_picture_wait_keeps_the_last_picture(tmp_path):
    shades = itertools.count(1)

    def take():
        return Image.new("RGB", (4, 4), (min(next(shades), 255), 0, 0))

    def judge(img):
        assert img.getpixel((0, 0))[0] >= 1000, "red %d" % img.getpixel((0, 0))[0]

    with pytest.raises(WaitTimeout, match="red"):
        wait_picture(take, judge, 0.2, interval=0.01, path=tmp_path / "last.png")
    last = Image.open(tmp_path / "last.png").getpixel((0, 0))[0]
    assert last > 1  # the last one taken, not the first
    assert wait_picture(take, lambda img: img.size, 1, path=tmp_path / "ok.png") == (4, 4)


# --------------------------------------------------------------------------
# Waiting and prefix copies


def test_a_timed_out_wait_says_what_it_saw_last():
    seen = iter(range(100))

    def check():
        raise AssertionError("window count %d" % next(seen))

    with pytest.raises(WaitTimeout) as e:
        wait_until(check, 0.2, interval=0.01, what="one window")
    assert "one window" in str(e.value)
    assert "window count" in str(e.value) and "window count 0" not in str(e.value)


def test_an_aborted_wait_ends_at_once():
    def check():
        raise WaitAborted("the program ended")

    started = time.monotonic()
    with pytest.raises(WaitAborted, match="ended"):
        wait_until(check, 30)
    assert time.monotonic() - started < 1


# (seconds between rises of the count, where it stops, what the wait gives,
# within how many seconds), for a wait on ten windows whose progress is the
# count: a slow count that keeps rising reaches its goal though it takes
# several timeouts' time; one that stops fails a timeout (0.5 s) after its
# last rise, before the cap; one that trickles fails at the cap (2 s).
PROGRESS_CASES = [
    (0.2, None, "reached", (1.9, 4.0)),
    (0.02, 4, "stalled", (0.5, 1.9)),
    (0.3, None, "capped", (2.0, 3.0)),
]


@pytest.mark.parametrize("every,stops_at,outcome,within", PROGRESS_CASES)
def test_a_wait_on_a_count_fails_when_it_stops_not_when_it_is_slow(every, stops_at, outcome,
                                                                   within):
    started = time.monotonic()

    def count():
        n = int((time.monotonic() - started) / every)
        return n if stops_at is None else min(n, stops_at)

    def ten():
        n = count()
        return n >= 10 and n

    def wait():
        return wait_until(ten, 0.5, interval=0.01, progress=count,
                          cap=4 if outcome == "reached" else 2, what="ten windows")

    if outcome == "reached":
        assert wait() >= 10
    else:
        with pytest.raises(WaitTimeout, match="ten windows") as e:
            wait()
        assert "the last rise" in str(e.value)
    assert within[0] <= time.monotonic() - started < within[1]


@pytest.mark.parametrize("cap,ends", [(5, "with its value"), (0.6, "at the cap")])
def test_a_wait_goes_on_while_its_progress_rises(cap, ends):
    """Toggles still coming delay the outcome: the timeout counts from the last one."""
    started = time.monotonic()

    def check():
        assert time.monotonic() - started >= 1.0, "toggles still coming"
        return "settled"

    def progress():
        return min(int((time.monotonic() - started) / 0.1), 9)

    if ends == "with its value":
        assert wait_until(check, 0.4, interval=0.01, progress=progress, cap=cap) == "settled"
    else:
        with pytest.raises(WaitTimeout, match="toggles still coming"):
            wait_until(check, 0.4, interval=0.01, progress=progress, cap=cap)
        assert time.monotonic() - started < 1.0


def test_a_prefix_copy_shares_only_the_binaries(stand_in_template, tmp_path):
    template = stand_in_template
    copy = template.copy_to(tmp_path / "copy")

    def same(rel):
        return os.stat(os.path.join(template.path, rel)).st_ino == \
            os.stat(os.path.join(copy.path, rel)).st_ino

    assert same("drive_c/windows/system32/a.dll")
    assert not same("user.reg") and not same("drive_c/windows/win.ini")
    assert os.readlink(os.path.join(copy.path, "dosdevices", "c:")) == "../drive_c"

    before = (tmp_path / "template" / "user.reg").read_text()
    copy.set_desktop("Default", "1024x768")
    assert (tmp_path / "template" / "user.reg").read_text() == before
    text = (tmp_path / "copy" / "user.reg").read_text()
    assert '"Desktop"="Default"' in text and '"Default"="1024x768"' in text
    assert '"Other"="x"' in text


@pytest.mark.parametrize("settings, merged", [
    (("mscoree,mshtml=",), "mscoree=;mshtml="),
    (("mscoree,mshtml=", "d3d9=n,b"), "mscoree=;mshtml=;d3d9=n,b"),
    (("d3d9=b;dxgi=n", "", "d3d9=n,b"), "d3d9=n,b;dxgi=n"),  # the last order of a DLL wins
])
def test_dll_overrides_add_up(settings, merged):
    assert dll_overrides(*settings) == merged


@pytest.mark.skipif(not (shutil.which("mutter") and shutil.which("Xwayland")),
                    reason="no mutter and Xwayland (setup.sh test installs them on Debian 13)")
def test_connections_to_xvfb_and_xwayland_keep_their_own_extension_codes(tmp_path):
    """python-xlib shares its tables of extension codes between connections;
    Xwayland numbers its extensions unlike Xvfb."""
    with Xvfb(log_dir=str(tmp_path)) as xvfb, WaylandSession(DESKTOP_SIZE, tmp_path) as mutter:
        screens = [Screen(xvfb.display), Screen(mutter.display), Screen(xvfb.display)]
        try:
            for x in screens:
                known = x.d.display.extension_major_opcodes
                assert "XTEST" in known
                assert {name: x.d.query_extension(name).major_opcode for name in known} == known
        finally:
            for x in screens:
                x.close()


def test_a_stalled_program_s_post_mortem_says_where_its_threads_are(session, recreate_exe):
    # At a stop the bare loop draws until Space: as still as a stuck program, to a wait.
    loop = BareLoop(session, recreate_exe, "opengl", "windowed", 1, every=1)
    loop.wait(0)
    said = loop.run.post_mortem()
    assert said.startswith("; where it was: "), said
    with open(said[len("; where it was: "):]) as f:
        linux, windows = f.read().split("== Windows threads (winedbg)")
    assert re.search(r"^thread \d+ recreate\.exe [RSD]/-?\d+ ", linux, re.M), linux[:2000]
    heads = re.findall(r"^Backtracing for thread [0-9a-f]+ in process [0-9a-f]+ \((.*)\)",
                       windows, re.M)
    assert heads and all(h.lower().endswith("recreate.exe") for h in heads), windows[:2000]
    # The debugger has let go of it.
    assert loop.quit(loop.window(0)) == 0


def test_a_window_manager_that_fails_to_start_leaves_nothing_running(tmp_path, monkeypatch):
    """mutter 51 refuses --x11 and ends at once: its session bus must end too."""
    from winehost import userdesktop
    failing = WindowManagerKind("failing", ("false",), bus=True)
    monkeypatch.setitem(userdesktop.WINDOW_MANAGERS, "failing", failing)
    started = []
    real_start = userdesktop.SessionBus.start

    def keep(bus, *args, **kwargs):
        real_start(bus, *args, **kwargs)
        started.append(bus.proc)
        return bus

    monkeypatch.setattr(userdesktop.SessionBus, "start", keep)
    with Xvfb(log_dir=str(tmp_path)) as x:
        wm = userdesktop.WindowManager(x.display, tmp_path, "failing")
        with pytest.raises(WaitAborted, match="failing ended"):
            wm.start(timeout=30)
    assert started and started[0].poll() is not None, "the bus is still running"
    assert wm.bus is None and wm.proc is None


def test_a_window_manager_without_its_mode_says_why():
    kind = WindowManagerKind("nox11", ("true",), needs_option="--no-such-mode",
                                without_option="it runs only on Wayland")
    assert kind.unavailable() == "true here has no --no-such-mode option: it runs only on Wayland"
