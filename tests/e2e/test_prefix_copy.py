"""Prefix copies on a file system other than the template's (a tmpfs /tmp
and build/ on disk): they link into the template instead of copying its
600 MB, and Wine runs the program from such a copy."""

import os
import shutil
import tempfile
import warnings

import pytest

from winehost import Session, prefix
from winehost.marrowlight import DESKTOP, START, start

SHM = "/dev/shm"
COPY_ROOM = 16 * 1024 * 1024  # what a linked copy may take: registry and small files


@pytest.fixture
def elsewhere(wine_template, tmp_path):
    """A scratch folder on another file system than the template's: tmp_path
    when /tmp is a tmpfs, else one under /dev/shm (removed after the test)."""
    template_dev = os.stat(wine_template.path).st_dev
    if os.stat(tmp_path).st_dev != template_dev:
        yield tmp_path
        return
    if not os.path.isdir(SHM) or os.stat(SHM).st_dev == template_dev:
        pytest.skip("no file system here other than the template's")
    folder = tempfile.mkdtemp(prefix="marrowlight-prefix-", dir=SHM)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def used_bytes(top):
    """Space the regular files under top take (links count nothing)."""
    total = 0
    for root, _, files in os.walk(top):
        for name in files:
            st = os.lstat(os.path.join(root, name))
            if not os.path.islink(os.path.join(root, name)):
                total += st.st_blocks * 512
    return total


def test_a_copy_elsewhere_links_the_large_files_into_the_template(wine_template, elsewhere):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a fall-back to a full copy fails the test
        copy = wine_template.copy_to(os.path.join(elsewhere, "prefix"))
    try:
        big = os.path.join("drive_c", "windows", "system32", "kernel32.dll")
        assert os.readlink(os.path.join(copy.path, big)) == os.path.join(wine_template.path, big)
        assert not os.path.islink(os.path.join(copy.path, "user.reg"))
        assert used_bytes(copy.path) < COPY_ROOM
    finally:
        copy.remove()


def test_a_session_elsewhere_runs_the_program(wine_template, elsewhere, marrowlight_exe):
    with Session(wine_template, os.path.join(elsewhere, "session"), desktop=DESKTOP,
                 boxes=False) as s:
        program = start(s, marrowlight_exe)
        wid, _, _ = program.wait_config(START)
        assert program.quit(wid) == 0


def test_a_copy_that_cannot_link_copies_and_says_so_once(stand_in_template, tmp_path,
                                                         monkeypatch):
    def refuse(*_):
        raise OSError(1, "not here")

    symlink = os.symlink

    def refuse_binaries(src, dest, *rest):
        # The drive link Wine makes is relative and stays a link in any copy.
        return refuse() if os.path.isabs(src) else symlink(src, dest, *rest)

    monkeypatch.setattr(os, "link", refuse)
    monkeypatch.setattr(os, "symlink", refuse_binaries)
    monkeypatch.setattr(prefix, "_warned", [])
    template = stand_in_template
    with pytest.warns(RuntimeWarning, match="copying all of it") as seen:
        copy = template.copy_to(tmp_path / "one")
        template.copy_to(tmp_path / "two")
    assert len(seen) == 1
    for name in ("a.dll", "b.dll"):
        path = os.path.join(copy.path, "drive_c", "windows", "system32", name)
        assert os.path.getsize(path) == prefix.LINK_MIN_SIZE
