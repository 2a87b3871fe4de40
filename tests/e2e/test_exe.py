"""The Windows build itself, as MinGW's objdump reads it: a 32-bit GUI PE
that needs nothing but system DLLs, large-address aware, with the manifest
Windows reads at start-up (DPI awareness, the supported systems, no
elevation)."""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

from winehost.marrowlight import EXE_VARIABLE

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OBJDUMP = "i686-w64-mingw32-objdump"
OBJDUMP_TIMEOUT = 60
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "opengl32.dll", "glu32.dll", "d3d9.dll",
               "msvcrt.dll", "winmm.dll"}
I386_PE_FORMAT = "pei-i386"  # BFD's name for an i386 (machine 0x14c) PE image
PE32_MAGIC = "010b"
SUBSYSTEM_WINDOWS_GUI = "00000002"
LARGE_ADDRESS_AWARE = "large address aware"
RT_MANIFEST = 24
PROCESS_MANIFEST_ID = 1  # the manifest Windows applies to the process of an exe

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
TRUST_NAMESPACES = ("urn:schemas-microsoft-com:asm.v2", ASM_V3)
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

RESOURCE_LINE = re.compile(r"^[0-9a-f]+( +)(?:Entry: (?:ID: (0x[0-9a-f]+)|name: (.*)), Value:"
                           r"|Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+))")


def objdump(path, *options):
    """What MinGW's objdump prints for the exe with these options, in English
    (it has translations: a Russian locale words the lines parsed here otherwise)."""
    res = subprocess.run([OBJDUMP, *options, path], capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"), stdin=subprocess.DEVNULL,
                         timeout=OBJDUMP_TIMEOUT)
    assert res.returncode == 0, "%s %s: %s" % (OBJDUMP, " ".join(options), res.stderr)
    return res.stdout


class Pe:
    """An exe as objdump -p describes it, and the bytes of its resources."""

    def __init__(self, path):
        self.path = path
        self.headers = objdump(path, "-p")

    def file_format(self):
        return re.search(r"file format (\S+)", self.headers).group(1)

    def field(self, name):
        """The value objdump gives a header field, e.g. "010b" for Magic."""
        m = re.search(r"^%s\s+(\S+)" % re.escape(name), self.headers, re.M)
        assert m, "objdump -p shows no %s" % name
        return m.group(1)

    def characteristics(self):
        """The names of the flags objdump lists under Characteristics."""
        block = re.search(r"^Characteristics 0x[0-9a-f]+\n((?:\t.*\n)*)", self.headers, re.M)
        return {line.strip() for line in block.group(1).splitlines()}

    def imported_dlls(self):
        return [name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)]

    def resources(self):
        """{(type, name, language): (address, size)} of the resource leaves;
        IDs as numbers, names as objdump prints them."""
        leaves, path = {}, []
        for line in self.headers.splitlines():
            m = RESOURCE_LINE.match(line)
            if not m:
                continue
            indent, number, name, address, size = m.groups()
            if address:
                leaves[tuple(path)] = (int(address, 16), int(size, 16))
            else:
                level = (len(indent) - 3) // 2  # objdump indents each level two more
                path = path[:level] + [int(number, 16) if number else name]
        return leaves

    def resource_bytes(self, address, size):
        """The bytes at an address of the image (relative to its base) in .rsrc."""
        base = int(self.field("ImageBase"), 16)
        data, start = bytearray(), None
        for line in objdump(self.path, "-s", "-j", ".rsrc").splitlines():
            words = line[1:].split("  ")[0].split()
            if not line.startswith(" ") or len(words) < 2:
                continue
            if start is None:
                start = int(words[0], 16) - base
            data += bytes.fromhex("".join(words[1:]))
        assert start is not None, "no .rsrc contents in %s" % self.path
        return bytes(data[address - start:address - start + size])

    def manifests(self):
        """[(resource id, manifest bytes)] of its RT_MANIFEST resources."""
        return [(name, self.resource_bytes(*leaf))
                for (kind, name, _), leaf in self.resources().items() if kind == RT_MANIFEST]


# The program under test (MARROWLIGHT_EXE, else the MinGW-w64 g++ build) is
# required; the clang build of this tree is checked too when it has been
# built (scripts/test.sh builds both) and no other exe is under test.
OPTIONAL_BUILDS = ("windows-clang",)


@pytest.fixture(scope="module", params=("under test",) + OPTIONAL_BUILDS)
def pe(request):
    if request.param == "under test":
        return Pe(request.getfixturevalue("marrowlight_exe"))
    if os.environ.get(EXE_VARIABLE):
        pytest.skip("%s is set: only that exe is under test" % EXE_VARIABLE)
    path = os.path.join(ROOT, "build", request.param, "marrowlight.exe")
    if not os.path.exists(path):
        pytest.skip("%s is not built (build it with `cmake --preset %s && cmake --build "
                    "--preset %s`)" % (path, request.param, request.param))
    return Pe(path)


@pytest.fixture(scope="module")
def manifest(pe):
    """The root element of the exe's process manifest."""
    found = pe.manifests()
    assert [name for name, _ in found] == [PROCESS_MANIFEST_ID], \
        "manifest resources (id, bytes): %r" % found
    return ET.fromstring(found[0][1])


def test_is_a_32_bit_gui_exe(pe):
    assert (pe.file_format(), pe.field("Magic"), pe.field("Subsystem")) == (
        I386_PE_FORMAT, PE32_MAGIC, SUBSYSTEM_WINDOWS_GUI)


def test_is_large_address_aware(pe):
    assert LARGE_ADDRESS_AWARE in pe.characteristics(), pe.characteristics()


def test_imports_only_system_dlls(pe):
    dlls = set(pe.imported_dlls())
    assert dlls <= SYSTEM_DLLS, "unexpected DLLs: %s" % sorted(dlls - SYSTEM_DLLS)
    assert {"opengl32.dll", "d3d9.dll", "user32.dll", "winmm.dll"} <= dlls


def test_manifest_is_an_assembly(manifest):
    assert (manifest.tag, manifest.get("manifestVersion")) == ("{%s}assembly" % ASM_V1, "1.0")


def settings(manifest, namespace, name):
    """The texts of a windowsSettings element; Windows reads it only there."""
    path = "{%s}application/{%s}windowsSettings/{%s}%s" % (ASM_V3, ASM_V3, namespace, name)
    return [(e.text or "").strip() for e in manifest.findall(path)]


def test_manifest_asks_for_per_monitor_v2_dpi_awareness(manifest):
    # Windows takes the first value of the list that it knows.
    [awareness] = settings(manifest, SETTINGS_2016, "dpiAwareness")
    assert [v.strip() for v in awareness.split(",")][0] == "PerMonitorV2", awareness
    # Systems before Windows 10 version 1607 read only the older element.
    assert [v.lower() for v in settings(manifest, SETTINGS_2005, "dpiAware")] == ["true/pm"]


@pytest.mark.parametrize("system", list(SUPPORTED_OS))
def test_manifest_names_a_supported_system(manifest, system):
    path = "{%s}compatibility/{%s}application/{%s}supportedOS" % ((COMPATIBILITY,) * 3)
    ids = [e.get("Id", "").lower() for e in manifest.findall(path)]
    assert SUPPORTED_OS[system] in ids, ids


def test_manifest_runs_as_the_invoker(manifest):
    levels = [e.attrib for ns in TRUST_NAMESPACES
              for e in manifest.iterfind(".//{%s}requestedExecutionLevel" % ns)]
    assert [(a.get("level"), a.get("uiAccess", "false")) for a in levels] == [
        ("asInvoker", "false")], levels
