"""The Windows build itself, as MinGW's objdump reads it: a 32-bit GUI PE
that needs nothing but system DLLs, large-address aware, with the manifest
Windows reads at start-up (DPI awareness, the supported systems, no
elevation); its version resource, as pefile reads it, with the project's
version from CMakeLists.txt, in Russian; and its icon group, the pictures of
app/marrowlight.ico, which tools/icon.py draws from the program's scene."""

import io
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

import icon  # tools/icon.py
import pefile
import pytest
from PIL import Image

from winehost import baselines
from winehost.marrowlight import EXE_VARIABLE, REPO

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

# What Explorer's Properties show, from the exe's version resource.
VERSION_STRINGS = ("FileDescription", "ProductName", "FileVersion", "ProductVersion",
                   "OriginalFilename")
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x40004
VFT_APP = 1
RUSSIAN = 0x0419
WINDOWS_1251 = 1251
RUSSIAN_1251 = "%04X%04X" % (RUSSIAN, WINDOWS_1251)  # the string table's language and code page
DESCRIPTION = "Marrowlight: демонстрация OpenGL 1.1 и Direct3D 9"
LANG_RUSSIAN = 0x19  # the primary language of the resources' entries

RT_ICON, RT_GROUP_ICON = 3, 14
ICON_SIZES = {16, 32, 48, 256}  # at least: the shell's small, large, extra-large and jumbo views

RESOURCE_LINE = re.compile(r"^[0-9a-f]+( +)(?:Entry: (?:ID: (0x[0-9a-f]+)|name: (.*)), Value:"
                           r"|Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+))")


def objdump(path, *options):
    """What MinGW's objdump prints for the exe with these options."""
    # Its words are translated under a Russian locale (Debian 13's binutils), and read here.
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


def project_version():
    """The one version of the project: CMakeLists.txt's project(... VERSION x.y.z)."""
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"^project\(\S+ VERSION (\d+\.\d+\.\d+)\b", text, re.M).group(1)


class Version:
    """The exe's version resource as pefile reads it: the fixed part and the strings."""

    def __init__(self, path):
        image = pefile.PE(path, fast_load=True)
        image.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        assert getattr(image, "VS_FIXEDFILEINFO", None), "%s has no version resource" % path
        [self.fixed] = image.VS_FIXEDFILEINFO
        self.tables = {table.LangID.decode().upper(): {k.decode(): v.decode()
                                                        for k, v in table.entries.items()}
                       for info in image.FileInfo[0] if info.Key == b"StringFileInfo"
                       for table in info.StringTable}
        # [(language, code page)] of VarFileInfo's Translation, the order Explorer reads.
        words = [int(w, 16) for info in image.FileInfo[0] if info.Key == b"VarFileInfo"
                 for var in info.Var for w in var.entry.get(b"Translation", "").split()]
        self.translations = list(zip(words[::2], words[1::2]))
        image.close()

    def numbers(self, most, least):
        """A version of the fixed part as four numbers."""
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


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
    path = str(REPO / "build" / request.param / "marrowlight.exe")
    if not os.path.exists(path):
        pytest.skip("%s is not built (build it with `cmake --preset %s && cmake --build "
                    "--preset %s`)" % (path, request.param, request.param))
    return Pe(path)


@pytest.fixture(scope="module")
def version(pe):
    return Version(pe.path)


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


def test_version_resource_gives_the_project_version(version):
    fixed = version.fixed
    assert (fixed.Signature, fixed.FileOS, fixed.FileType) == (
        VS_FIXEDFILEINFO_SIGNATURE, VOS_NT_WINDOWS32, VFT_APP)
    quad = tuple(int(n) for n in project_version().split(".")) + (0,)
    assert version.numbers(fixed.FileVersionMS, fixed.FileVersionLS) == quad
    assert version.numbers(fixed.ProductVersionMS, fixed.ProductVersionLS) == quad


def test_version_strings_name_the_program_in_russian(pe, version):
    """One block, Russian in Windows-1251, and the Translation that points
    Explorer to it; the description read back as the Russian text (a wrong
    code page in either compiler would give other letters)."""
    assert list(version.tables) == [RUSSIAN_1251], version.tables
    assert version.translations == [(RUSSIAN, WINDOWS_1251)]
    strings = version.tables[RUSSIAN_1251]
    assert [name for name in VERSION_STRINGS if not strings.get(name)] == [], strings
    assert (strings["FileVersion"], strings["ProductVersion"]) == (project_version(),) * 2
    assert strings["OriginalFilename"] == os.path.basename(pe.path)
    assert strings["ProductName"] == "Marrowlight"
    assert strings["FileDescription"] == DESCRIPTION, strings


def resource_leaves(path, kind):
    """{(name, language): bytes} of one resource type of an exe, through pefile."""
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    leaves = {}
    for entry in image.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            for lang in named.directory.entries:
                data = lang.data.struct
                leaves[(named.id, lang.id)] = image.get_data(data.OffsetToData, data.Size)
    image.close()
    return leaves


def icon_group(path):
    """[(width, height, bits, RT_ICON id)] of the exe's one icon group, and
    {RT_ICON id: bytes} of its icons (a GRPICONDIR: 6 bytes, then 14 a picture)."""
    groups = resource_leaves(path, RT_GROUP_ICON)
    assert len(groups) == 1, "icon groups (id, language): %s" % sorted(groups)
    [(_, lang)] = groups
    assert lang & 0x3FF == LANG_RUSSIAN, hex(lang)
    [data] = groups.values()
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind, len(data)) == (0, 1, 6 + 14 * count)
    entries = []
    for i in range(count):
        w, h, _colours, _, _planes, bits, _size, icon_id = struct.unpack_from(
            "<BBBBHHIH", data, 6 + 14 * i)
        entries.append((w or 256, h or 256, bits, icon_id))
    icons = {name: data for (name, _), data in resource_leaves(path, RT_ICON).items()}
    return entries, icons


def test_exe_carries_the_icon_of_its_scene(pe):
    """An icon group of at least 16, 32, 48 and 256 px, each of 32 bits, each
    the picture of the committed .ico at that size."""
    entries, icons = icon_group(pe.path)
    sizes = {w for w, h, _, _ in entries}
    assert ICON_SIZES <= sizes and all(w == h for w, h, _, _ in entries), entries
    assert {bits for _, _, bits, _ in entries} == {32}, entries
    committed = icon.read()
    for w, _, _, icon_id in entries:
        with Image.open(io.BytesIO(icons[icon_id])) as picture:
            assert picture.size == (w, w)
            assert picture.convert("RGBA").tobytes() == committed[w].tobytes(), "%d px" % w


def test_the_committed_icon_is_what_the_script_draws():
    """tools/icon.py draws app/marrowlight.ico again from the scene's shapes
    and colours; a hand-edited or stale .ico differs."""
    assert icon.differences() == []


@pytest.mark.parametrize("size", [16, 256])
def test_the_icon_shows_the_scene_s_colours(size):
    """Black at the corners, the triangle's red tip and the square's blue and
    red corners where the scene has them (read from the committed .ico)."""
    picture = icon.read()[size]
    def at(fx, fy):
        r, g, b, a = picture.getpixel((min(int(fx * size), size - 1), min(int(fy * size), size - 1)))
        assert a == 255
        return max((r, "red"), (g, "green"), (b, "blue"))[1] if max(r, g, b) > 100 else "black"
    (tx, ty), (lx, ly), _ = icon.TRIANGLE
    left, top, right, bottom = icon.SQUARE
    inset = 1.5 / size
    assert [at(0, 0), at(0.99, 0.99)] == ["black", "black"]
    assert at(tx, ty + 3 * inset) == "red"
    assert at(left + inset, top + inset) == "blue"
    assert at(right - inset, bottom - inset) == "red"
    assert at(lx + inset, ly - inset / 2) == "green"


def test_manifest_carries_the_project_version(manifest):
    [identity] = manifest.findall("{%s}assemblyIdentity" % ASM_V1)
    assert identity.get("version") == project_version() + ".0"


# The minimal programs' figures are read against the program's: built with other header flags
# they would run in another address space under Wine (the bare loop, not large-address aware,
# filled its 2 GiB with glibc's default arenas in some 70 re-creations, where the program stays
# at 2.6 GiB of its 4).
@pytest.mark.parametrize("name", sorted(baselines.PROGRAMS))
def test_minimal_program_has_the_program_s_header_flags(name):
    built = Pe(str(baselines.build(name, REPO / "build" / "baselines")))
    assert (built.file_format(), built.field("Magic"), built.field("Subsystem")) == (
        I386_PE_FORMAT, PE32_MAGIC, SUBSYSTEM_WINDOWS_GUI)
    assert LARGE_ADDRESS_AWARE in built.characteristics(), built.characteristics()
