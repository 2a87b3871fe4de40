"""Fixtures for the end-to-end tests: the Windows build of Marrowlight runs
under 32-bit Wine, on a private Xvfb display and prefix copy per test, with
a Russian locale (tools/winehost does the work)."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from winehost import (Prefix, Session, baselines, direct3d, prefix, template_prefix, userstart, wine,
                      winpoke)
from winehost.marrowlight import EXE_VARIABLE, REPO, exe_path, launch
from winehost.tracker import WindowTracker

NEW_HOMES = REPO / "build" / "new-homes"  # homes of runs that make a prefix of their own


@pytest.fixture(scope="session")
def marrowlight_exe():
    """Path of the program under test; MARROWLIGHT_EXE overrides the build output."""
    exe = exe_path()
    if not exe.is_file():
        pytest.fail("program not found: %s (build it with `cmake --preset windows && "
                    "cmake --build --preset windows`, or set %s)" % (exe, EXE_VARIABLE),
                    pytrace=False)
    return str(exe.resolve())


@pytest.fixture(scope="session")
def wine_template():
    """The 32-bit prefix of this Wine version with the Direct3D that
    MARROWLIGHT_D3D9 chooses, made once for all workers and scripts; the
    tests skip, saying why, where that Direct3D cannot be had."""
    try:
        return template_prefix()
    except direct3d.Unavailable as e:
        pytest.skip(str(e))


@pytest.fixture
def stand_in_template(tmp_path):
    """A tiny stand-in prefix at tmp_path/template: the registry with one
    Explorer value, two files large enough to be linked as Wine's binaries
    (drive_c/windows/system32/a.dll and b.dll), a small one (win.ini) and
    the drive link Wine makes."""
    root = tmp_path / "template"
    system = root / "drive_c" / "windows" / "system32"
    system.mkdir(parents=True)
    (root / "dosdevices").mkdir()
    os.symlink("../drive_c", root / "dosdevices" / "c:")
    (root / "user.reg").write_text("WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Explorer] 1\n"
                                   "\"Other\"=\"x\"\n")
    for name in ("a.dll", "b.dll"):
        (system / name).write_bytes(b"MZ" * (prefix.LINK_MIN_SIZE // 2))
    (root / "drive_c" / "windows" / "win.ini").write_text("[windows]\n")
    return Prefix(root)


@pytest.fixture
def open_session(wine_template, tmp_path):
    """open_session(**options) opens one more Session (its own display and
    prefix copy) for the test; all are closed after it, whatever happened."""
    opened = []

    def open_one(**options):
        s = Session(wine_template, tmp_path / ("session%d" % len(opened)), **options)
        opened.append(s)
        return s.open()

    yield open_one
    for s in reversed(opened):
        s.close()


@pytest.fixture
def session(request, open_session):
    """The test's Session, with the options of its @pytest.mark.session(...)
    marker and the window manager, compositor or Wayland desktop of its
    `window_manager`, `compositor` or `wayland` parameter, if it has one;
    everything it started is ended after the test."""
    marker = request.node.get_closest_marker("session")
    options = dict(marker.kwargs) if marker else {}
    for parameter in ("window_manager", "compositor", "wayland"):
        if parameter in request.fixturenames:
            options[parameter] = request.getfixturevalue(parameter)
    return open_session(**options)


@pytest.fixture
def fullscreen_start(session, marrowlight_exe):
    """Starts the program on the session's display (a Wine desktop of 1024x768,
    or a user's X screen) and answers Yes; gives (session, program, tracker
    of the display size)."""
    program = launch(session, marrowlight_exe)
    program.wait_question()
    # Watched from before the answer, so that every mode change is seen.
    with WindowTracker(session) as tracker:
        assert tracker.initial_display_size() == session.screen_size
        program.answer(fullscreen=True)
        yield session, program, tracker


@pytest.fixture
def new_home():
    """An empty home for a test whose run makes its default prefix, on the disk
    as a user's home is (its prefix is no copy of links but a whole one, about
    640 MB: too much for a tmpfs /tmp); no other such run at the same time
    (prefix.NEW_HOME_LOCK says why). After the test its Wine server is ended
    and gone, then the home removed."""
    NEW_HOMES.mkdir(parents=True, exist_ok=True)
    home = pathlib.Path(tempfile.mkdtemp(prefix="new-home-", dir=str(NEW_HOMES)))
    try:
        with prefix.new_home_lock():
            yield home
    finally:
        env = dict(os.environ, WINEPREFIX=userstart.prefix_path({"HOME": str(home)}))
        for ending in ("-k", "-w"):
            subprocess.run([wine.wineserver(), ending], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(home, ignore_errors=True)


@pytest.fixture(scope="session")
def winpoke_exe():
    """The second process of the focus tests (winehost.winpoke), built once for all workers."""
    return winpoke.build()


@pytest.fixture(scope="session")
def recreate_exe():
    """The bare loop that only re-creates the window and back end, as a toggle does."""
    return baselines.build("recreate", REPO / "build" / "baselines")


def first_batch(tests, workers):
    """How many consecutive tests pytest-xdist hands each worker to begin
    with (its load scheduling: a quarter of a worker's share, at least two)."""
    return max(tests // max(workers, 1) // 4, 2)


@pytest.hookimpl(trylast=True)  # after pytest's own grouping by fixture parameters
def pytest_collection_modifyitems(items):
    """Starts the slow scenarios first, each on a worker of its own: each is
    followed by tests that need no Wine up to a worker's first batch, so
    that no Wine scenario waits behind a slow one. The other tests that need
    no Wine come next: xdist refills a worker with a share of what is still
    pending, so the Wine scenarios go out in small batches once those are gone."""
    batch = first_batch(len(items), int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1")))
    slow = [i for i in items if i.get_closest_marker("slow")]
    quick = [i for i in items if "session" not in i.fixturenames and i not in slow]
    rest = [i for i in items if i not in slow and i not in quick]
    paired = []
    for item in slow:
        paired += [item] + quick[:batch - 1]
        quick = quick[batch - 1:]
    items[:] = paired + quick + rest
