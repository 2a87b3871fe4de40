"""Fixtures for the end-to-end tests: the Windows build of Marrowlight runs
under 32-bit Wine, on a private Xvfb display, with a Russian locale."""

import os
import pathlib

import pytest

from winehost import Scenario, WinePrefix, Xvfb, build_boxpeek

REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_EXE = REPO / "build" / "windows" / "marrowlight.exe"


@pytest.fixture(scope="session")
def marrowlight_exe():
    """Path of the program under test; MARROWLIGHT_EXE overrides the build output."""
    exe = pathlib.Path(os.environ.get("MARROWLIGHT_EXE", DEFAULT_EXE))
    if not exe.is_file():
        pytest.fail("program not found: %s (build it with `cmake --preset windows && "
                    "cmake --build --preset windows`, or set MARROWLIGHT_EXE)" % exe,
                    pytrace=False)
    return str(exe.resolve())


@pytest.fixture(scope="session")
def wine_template(tmp_path_factory):
    """A 32-bit Wine prefix made once per session; each scenario runs on a copy."""
    path = tmp_path_factory.mktemp("wine-template") / "prefix"
    x = Xvfb(log_dir=str(path.parent)).start()
    try:
        prefix = WinePrefix.create(str(path), x.display)
    finally:
        WinePrefix(str(path)).kill_server()
        x.stop()
    return prefix


@pytest.fixture(scope="session")
def boxpeek_exe(tmp_path_factory):
    """The helper that reads a message box's full text and buttons from inside Wine."""
    return build_boxpeek(str(tmp_path_factory.mktemp("boxpeek")))


@pytest.fixture
def make_scenario(wine_template, boxpeek_exe, tmp_path):
    """make_scenario(disable_extensions=("GLX",), virtual_desktop="1024x768",
    direct3d_renderer="no3d") gives an opened Scenario; all its processes
    are ended after the test."""
    opened = []

    def make(**options):
        workdir = tmp_path / ("scenario%d" % len(opened))
        workdir.mkdir()
        options.setdefault("peek_exe", boxpeek_exe)
        scenario = Scenario(wine_template, str(workdir), **options)
        opened.append(scenario)
        return scenario.open()

    yield make
    for scenario in reversed(opened):
        scenario.close()
