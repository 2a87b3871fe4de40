"""The Windows build itself: a 32-bit GUI PE that needs nothing but system DLLs."""

import os
import struct

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "opengl32.dll", "glu32.dll", "d3d9.dll",
               "msvcrt.dll"}
MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2


class Pe:
    """Just enough of a PE reader to see the machine, the subsystem and the imported DLLs."""

    def __init__(self, data):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        assert data[pe_offset:pe_offset + 4] == b"PE\0\0", "no PE signature"
        coff = pe_offset + 4
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, optional)
        (self.subsystem,) = struct.unpack_from("<H", data, optional + 68)
        self.import_rva, _ = struct.unpack_from("<II", data, optional + 96 + 8)
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((rva, max(size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError("address 0x%x is in no section" % rva)

    def imported_dlls(self):
        dlls = []
        entry = self.offset(self.import_rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, entry)
            if not any(fields):
                return dlls
            name = self.offset(fields[3])
            dlls.append(self.data[name:self.data.index(b"\0", name)].decode().lower())
            entry += 20


# The MinGW-w64 g++ build is the program under test; the clang build is
# checked too when it has been built (scripts/test.sh builds both).
REQUIRED_BUILDS = {"windows": True, "windows-clang": False}


@pytest.fixture(scope="module", params=list(REQUIRED_BUILDS))
def pe(request):
    path = os.path.join(ROOT, "build", request.param, "marrowlight.exe")
    if not os.path.exists(path):
        how = "build it with `cmake --preset %s && cmake --build --preset %s`" % (
            request.param, request.param)
        if REQUIRED_BUILDS[request.param]:
            pytest.fail("%s is missing: %s" % (path, how))
        pytest.skip("%s is not built (%s)" % (path, how))
    with open(path, "rb") as f:
        return Pe(f.read())


def test_is_a_32_bit_gui_exe(pe):
    assert (pe.machine, pe.magic, pe.subsystem) == (MACHINE_I386, PE32_MAGIC, SUBSYSTEM_WINDOWS_GUI)


def test_imports_only_system_dlls(pe):
    dlls = set(pe.imported_dlls())
    assert dlls <= SYSTEM_DLLS, "unexpected DLLs: %s" % sorted(dlls - SYSTEM_DLLS)
    assert {"opengl32.dll", "d3d9.dll", "user32.dll"} <= dlls
