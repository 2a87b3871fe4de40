"""Which Direct3D 9 the harness's prefixes have: Wine's own (wined3d, which
draws through OpenGL) or DXVK (through Vulkan), as many users have it in
their prefix. MARROWLIGHT_D3D9=dxvk makes every template prefix (and so
every session, the tour's, the soak's and the bench's too) a DXVK one:
dxvk-wine32 (Debian 13's DXVK 2, unstable's DXVK 3) put into it once by its
own `dxvk-setup install` (the 32-bit d3d9.dll, system32's or, in a WoW64
Wine's prefix, syswow64's, a link to DXVK's, and the DLL overrides), drawing
on Mesa's lavapipe. Debian 12 has no DXVK package.

    d3d = direct3d.chosen()            # from MARROWLIGHT_D3D9; wined3d by default
    d3d.unavailable()                  # why it cannot be had here, or None
    d3d.no_device                      # how a session leaves it no device to make
    d3d.no_device_unavailable()        # why that cannot be had here, or None
    direct3d.in_use(pid)               # "dxvk" or "wined3d": what the process has loaded
"""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field

from . import process

VARIABLE = "MARROWLIGHT_D3D9"
SETUP_TIMEOUT = 120.0
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.json"


class Unavailable(AssertionError):
    """The chosen Direct3D cannot be had on this system; the text says why
    (the scripts report it as the harness's other failures)."""


@dataclass(frozen=True)
class NoDevice:
    """How a Direct3D is left no device to make: values in the prefix's
    registry ((key, {name: value}), ...) and an environment for its processes."""
    registry: tuple = ()
    env: dict = field(default_factory=dict)
    # (first major version, why): from that version of the package on it cannot be had
    unavailable_since: tuple = ()


@dataclass(frozen=True)
class Direct3D:
    """One implementation of Direct3D 9 in a Wine prefix."""
    name: str          # as MARROWLIGHT_D3D9 names it
    label: str
    libraries: tuple   # files (their names) that a process drawing with it has mapped
    setup: tuple = ()  # the command that puts it into a prefix (WINEPREFIX given)
    package: str = ""  # where that command comes from
    package_name: str = ""  # the Debian package of its DLLs, whose version tells its behaviour
    env: dict = field(default_factory=dict)  # for every Wine process of such a prefix
    no_device: NoDevice = NoDevice()

    def unavailable(self):
        """Why this Direct3D cannot be put into a prefix here, or None."""
        if self.setup and not shutil.which(self.setup[0]):
            return ("%s is not installed (%s: the test part of Debian 13 and unstable; "
                    "Debian 12 has no DXVK package)" % (self.setup[0], self.package))
        return None

    def no_device_unavailable(self):
        """Why a session cannot leave this Direct3D without a device so that
        the program sees it fail, or None."""
        if not self.no_device.unavailable_since:
            return None
        since, why = self.no_device.unavailable_since
        version = package_version(self.package_name)
        if version and version[0] >= since:
            return "%s %s: %s" % (self.package_name, ".".join(map(str, version)), why)
        return None

    def install(self, prefix, display):
        """Puts this Direct3D into a new prefix (no Wine running in it), as a
        user does; an AssertionError with its output when that fails."""
        if not self.setup:
            return
        try:
            res = subprocess.run(self.setup,
                                 env=prefix.wine_env(DISPLAY=display, WINEDEBUG="-all"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=SETUP_TIMEOUT)
        finally:
            prefix.kill_server()
        if res.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (
                " ".join(self.setup), res.returncode,
                res.stdout.decode(errors="replace")[-2000:]))


WINED3D = Direct3D(
    "wined3d", "Wine's own Direct3D (wined3d)", ("wined3d.dll",),
    # its renderer "no3d": every CreateDevice fails
    no_device=NoDevice(registry=((r"Software\Wine\Direct3D", {"renderer": "no3d"}),)))
DXVK = Direct3D(
    "dxvk", "DXVK on lavapipe", ("d3d9.dll.so", "libvulkan_lvp.so"),
    setup=("dxvk-setup", "install", "-y"), package="the packages dxvk and dxvk-wine32",
    package_name="dxvk-wine32",
    # Mesa's software Vulkan, also where a GPU's driver is installed
    env={"VK_DRIVER_FILES": LAVAPIPE},
    # an adapter filter that no device's name matches: DXVK 2's Direct3D object lists no
    # adapter (with no Vulkan driver at all DXVK 2.6 aborts the process instead: exit code 3)
    no_device=NoDevice(env={"DXVK_FILTER_DEVICE_NAME": "no such device"}, unavailable_since=(
        3, "with no device DXVK 3 throws out of Direct3DCreate9 (\"No adapters found\"), which "
           "ends the process with exit code 3 before the call returns: no program can report "
           "it, so there is nothing of ours to test")))
IMPLEMENTATIONS = {d.name: d for d in (WINED3D, DXVK)}


def chosen():
    """The Direct3D that MARROWLIGHT_D3D9 names (wined3d when unset); a
    name it does not know fails (a test run asked for nothing it can skip)."""
    name = os.environ.get(VARIABLE) or WINED3D.name
    if name not in IMPLEMENTATIONS:
        raise AssertionError("%s=%s: not one of %s" % (VARIABLE, name, ", ".join(IMPLEMENTATIONS)))
    return IMPLEMENTATIONS[name]


def package_version(name):
    """The (major, minor) of an installed Debian package, or None."""
    try:
        res = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                             text=True, check=False)
    except OSError:
        return None
    m = re.match(r"(?:\d+:)?(\d+)\.(\d+)", res.stdout)
    return (int(m.group(1)), int(m.group(2))) if res.returncode == 0 and m else None


def in_use(pid):
    """The name of the Direct3D the process has loaded (all its libraries
    mapped), or None."""
    mapped = {os.path.basename(path) for _, path, _ in process.mappings(pid)}
    for d3d in IMPLEMENTATIONS.values():
        if set(d3d.libraries) <= mapped:
            return d3d.name
    return None
