"""d3dfault.dll (d3dfault.c): the prefix's d3d9 with one device loss that the
driver then gives up at the reset, for a copy of the program that loads it
as its d3d9.dll. Built at first use by winehost.mingw.

    exe = d3dfault.program_copy(marrowlight_exe, tmp_path)
    program = marrowlight.start(session, exe, env=d3dfault.ENV)
    d3dfault.steps(program.run.output())   # {"device": "2", "lost": "1", ...}
"""

import shutil

from . import mingw
from .prefix import OVERRIDES_VARIABLE
from .winpoke import parse

# The program's own folder is searched first, and d3d9 taken from there; the
# DLL passes on to the prefix's system32 d3d9.dll, Wine's or DXVK's.
ENV = {OVERRIDES_VARIABLE: "d3d9=n,b"}


def program_copy(exe, folder):
    """A copy of the program in `folder` with the fault's d3d9.dll beside it; its path."""
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / "marrowlight.exe"
    shutil.copyfile(exe, copy)
    shutil.copyfile(mingw.build("d3dfault", mingw.DLL_OPTIONS, ".dll"), folder / "d3d9.dll")
    return str(copy)


def steps(output):
    """{step: value} of what the DLL printed so far; device is the last device's number."""
    return parse(output)
