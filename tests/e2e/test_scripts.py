"""What the user's scripts answer: usage, wrong options, a tour that fails
keeping what there is to look at, and run.sh started three times at once in
a checkout that has not been built."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from winehost import boxpeek, process
from winehost.marrowlight import REPO

SCRIPT_TIMEOUT = 60
TOUR = [sys.executable, str(REPO / "scripts" / "tour.py")]
SHELL_SCRIPTS = ("run.sh", "e2e.sh", "setup.sh", "test.sh", "lint.sh", "soak.sh", "bench.sh",
                 "fresh.sh", "install.sh")
SCRIPTS = dict({name: [str(REPO / "scripts" / name)] for name in SHELL_SCRIPTS},
               **{"tour.py": TOUR, ".ci/run": [str(REPO / ".ci" / "run")]})
# These hand every other argument to a Python tool, which parses it after set-up and the build.
CHECKED_BY_THEIR_TOOL = ("soak.sh", "bench.sh")
# What the scripts print when they begin their work: set-up, a build, pytest, a tour, a lint,
# a chroot, a CI stage.
WORK_STARTED = ("run.sh: checking", "run.sh: building", "bringing up nodes", "tour: ",
                "setup.sh: the", "setup.sh: apt-get", "setup.sh: installing", "== test.sh",
                "lint: ", "fresh.sh: debootstrap", "=== ", "soak.sh: checking",
                "bench.sh: checking", "install.sh: checking", "install.sh: put there",
                "install.sh: removed")
USAGE_ERROR = 2
TOUR_FAILED = 1


def run(cmd, **options):
    env = dict(os.environ, **options.pop("env", {}))
    env.pop("DISPLAY", None)
    return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=SCRIPT_TIMEOUT, **options)


@pytest.mark.parametrize("name", sorted(SCRIPTS))
def test_help_prints_the_usage_only(name):
    res = run(SCRIPTS[name] + ["--help"])
    assert res.returncode == 0, res.stderr
    assert "usage:" in res.stdout
    assert not [w for w in WORK_STARTED if w in res.stdout + res.stderr]


@pytest.mark.parametrize("name", sorted(set(SCRIPTS) - set(CHECKED_BY_THEIR_TOOL)))
def test_a_wrong_option_is_a_usage_error(name):
    res = run(SCRIPTS[name] + ["--no-such-option"])
    assert res.returncode == USAGE_ERROR, res.stdout + res.stderr
    assert "no-such-option" in res.stderr
    assert not [w for w in WORK_STARTED if w in res.stdout + res.stderr]


def test_a_failed_tour_keeps_its_scratch_folder_and_says_where(tmp_path):
    not_the_program = boxpeek.build()  # a Windows program that ends at once without a title
    res = run(TOUR + ["--exe", not_the_program, "--out", str(tmp_path / "out")],
              env={"TMPDIR": str(tmp_path)})
    assert res.returncode == TOUR_FAILED, res.stdout + res.stderr
    assert "tour: FAILED" in res.stdout
    kept = re.search(r"scratch folder kept .*: (\S+)$", res.stdout, re.M)
    assert kept, res.stdout
    names = os.listdir(kept.group(1))
    assert "xvfb.log" in names and "failure.png" in names
    assert any(n.endswith(".log") and n != "xvfb.log" for n in names), names  # Wine's


def test_e2e_says_when_set_up_is_missing(tmp_path):
    bare = tmp_path / "bin"  # a PATH with what e2e.sh needs before its check, no pytest-3
    bare.mkdir()
    os.symlink("/usr/bin/dirname", bare / "dirname")
    res = run(["/bin/bash"] + SCRIPTS["e2e.sh"], env={"PATH": str(bare)})
    assert res.returncode == 1
    assert "run ./scripts/setup.sh test" in res.stderr


@pytest.fixture
def other_system(tmp_path):
    """An os-release of a distribution setup.sh does not install on."""
    path = tmp_path / "os-release"
    path.write_text('ID=fedora\nVERSION_ID=41\nPRETTY_NAME="Fedora Linux 41"\n')
    return str(path)


def path_without(tmp_path, command):
    """A PATH with every command of /usr/bin but one."""
    bare = tmp_path / "bin"
    bare.mkdir()
    for name in os.listdir("/usr/bin"):
        if name != command:
            os.symlink(os.path.join("/usr/bin", name), bare / name)
    return str(bare)


@pytest.mark.parametrize("part, missing, code, says", [
    ("run", None, 0, "the commands the run part needs are all here"),
    ("run", "wine", 1, "to run here, install what provides: wine"),
    ("run", "i686-w64-mingw32-g++", 1, "install what provides: i686-w64-mingw32-g++"),
    ("test", None, 1, "the test part needs the run part's commands and the packages"),
])
def test_setup_elsewhere_checks_commands_and_installs_nothing(tmp_path, other_system, part,
                                                              missing, code, says):
    env = {"OS_RELEASE_FILE": other_system}
    if missing:
        env["PATH"] = path_without(tmp_path, missing)
    res = run(["/bin/bash", str(REPO / "scripts" / "setup.sh"), part], env=env)
    assert res.returncode == code, res.stdout + res.stderr
    assert says in res.stdout + res.stderr
    assert "Fedora Linux 41" in res.stdout + res.stderr
    assert "apt-get" not in res.stdout + res.stderr


def test_setup_on_debian_unstable_asks_for_wow64_wine_and_no_i386(tmp_path):
    """Unstable's os-release has no VERSION_ID; where apt has wine64 (here: Debian 12's or
    13's, standing in for unstable's WoW64 build) the part is the WoW64 one."""
    sid = tmp_path / "os-release"
    sid.write_text('ID=debian\nPRETTY_NAME="Debian GNU/Linux forky/sid"\n'
                   'VERSION_CODENAME=forky\n')
    res = run(["/bin/bash", str(REPO / "scripts" / "setup.sh"), "--check", "run"],
              env={"OS_RELEASE_FILE": str(sid)})
    out = res.stdout + res.stderr
    assert "not Debian 12" not in out and "Nothing was changed" not in out, out
    if "wine64" not in out:
        assert res.returncode == 0 and "complete" in out, out
    assert "i386" not in out and "wine32" not in out, out


def setup_packages(part):
    """The package names of one of setup.sh's lists (RUN_PACKAGES, TEST_PACKAGES)."""
    text = (REPO / "scripts" / "setup.sh").read_text()
    body = re.search(r"^%s=\((.*?)^\)" % part, text, re.M | re.S).group(1)
    return {word for line in body.splitlines() for word in line.split("#")[0].split()}


def test_the_test_part_has_every_window_manager():
    """The user-desktop model starts what setup.sh's test part installs."""
    from winehost.userdesktop import BUS_PACKAGES, WINDOW_MANAGERS
    wanted = {p for wm in WINDOW_MANAGERS.values() for p in wm.packages} | set(BUS_PACKAGES)
    assert wanted - setup_packages("TEST_PACKAGES") == set()


def test_the_wayland_test_parts_have_every_compositor():
    """The Wayland model starts what setup.sh's test part installs on Debian 13 and unstable."""
    from winehost.wayland import COMPOSITORS
    wanted = {p for kind in COMPOSITORS.values() for p in kind.packages}
    assert wanted - setup_packages("TEST_PACKAGES") - setup_packages("TEST_PACKAGES_13") == set()
    assert wanted - setup_packages("TEST_PACKAGES") - setup_packages("TEST_PACKAGES_WOW64") == set()


RUNS_AT_ONCE = 3
RUNS_TIMEOUT = 240


@pytest.mark.slow
def test_run_sh_started_three_times_at_once_in_a_new_checkout(tmp_path, marrowlight_exe):
    """Each waits for the one build (a second configure of the same tree at
    the same time failed in CMake's configure_file) and then tours: all pass,
    each with its four pictures. The copy shares the Wine template (its
    own lock), so that no new one is made."""
    del marrowlight_exe  # the build of this checkout: its template's Wine is set up
    checkout = tmp_path / "checkout"
    shutil.copytree(REPO, checkout, ignore=shutil.ignore_patterns(
        ".git", "build", "out", "__pycache__", ".pytest_cache"))
    (checkout / "build").mkdir()
    (checkout / "build" / "wine-template").symlink_to(REPO / "build" / "wine-template")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MARROWLIGHT_EXE")}
    runs = []
    try:
        for i in range(RUNS_AT_ONCE):
            log = open(tmp_path / ("run-%d.log" % i), "wb")
            runs.append((subprocess.Popen(
                [str(checkout / "scripts" / "run.sh"), "--out", str(tmp_path / ("out-%d" % i))],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT), log))
        codes = [proc.wait(timeout=RUNS_TIMEOUT) for proc, _ in runs]
    finally:
        for proc, log in runs:
            process.end(proc)
            log.close()
    logs = [(tmp_path / ("run-%d.log" % i)).read_text() for i in range(RUNS_AT_ONCE)]
    assert codes == [0] * RUNS_AT_ONCE, "\n\n".join(logs)
    # Started together, the others find the first building (its build takes seconds).
    assert [log for log in logs if "waiting for the build in progress" in log], logs
    for i in range(RUNS_AT_ONCE):
        assert len(list((tmp_path / ("out-%d" % i)).glob("*.png"))) == 4, logs[i]
