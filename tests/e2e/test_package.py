"""The zip a Windows user takes (cmake --build --preset windows --target
package): the exe of the build and a text Notepad shows right (UTF-8 with a
byte-order mark, CRLF lines) that names the keys and every text the program
can show; and the exe unpacked from it starts and ends as the smoke test
asks."""

import codecs
import os
import re
import zipfile

import pytest

from test_exe import project_version
from test_smoke import start_windowed
from winehost.marrowlight import (CLOSING_TEXT, DEFAULT_EXE, ERROR_TITLE, EXE_VARIABLE,
                                  MODE_REFUSED_TEXT, NO_DEVICE_TEXT, NO_PIXEL_FORMAT_TEXT,
                                  QUESTION_TEXT, QUESTION_TITLE, REPO, START)

BUILD = DEFAULT_EXE.parent
PACKAGE_COMMAND = "cmake --build --preset windows --target package"
UTF8_BOM = codecs.BOM_UTF8
README = "readme.txt"
KEYS = ("F1", "F2", "Esc")
# The program's texts are Windows-1251 byte strings in its sources: const char kName[] = "...";
TEXT_DEFINITION = re.compile(r'const char k\w+\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')
STRING_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
SOURCES = ("app", "render")


def package_path():
    return BUILD / ("marrowlight-%s-win32.zip" % project_version())


@pytest.fixture(scope="module")
def package():
    """{name inside the zip's top folder: bytes} of the package of build/windows."""
    if os.environ.get(EXE_VARIABLE):
        pytest.skip("%s is set: the package is of build/windows" % EXE_VARIABLE)
    path = package_path()
    if not path.is_file():
        pytest.fail("no package %s (make it with `%s`)" % (path, PACKAGE_COMMAND), pytrace=False)
    top = path.stem + "/"
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        assert all(n.startswith(top) for n in names), names
        return {n[len(top):]: archive.read(n) for n in names}


def program_texts():
    """Every Russian text of the program's sources, decoded from Windows-1251."""
    texts = []
    for folder in SOURCES:
        for source in sorted((REPO / folder).glob("*.cpp")):
            for definition in TEXT_DEFINITION.finditer(source.read_text()):
                raw = b"".join(codecs.escape_decode(s.encode())[0]
                               for s in STRING_LITERAL.findall(definition.group(1)))
                if any(byte >= 0x80 for byte in raw):
                    texts.append(raw.decode("cp1251"))
    return texts


def words(text):
    return " ".join(text.split())


def test_holds_the_built_exe_and_the_text(package):
    assert sorted(package) == sorted([DEFAULT_EXE.name, README])
    assert package[DEFAULT_EXE.name] == DEFAULT_EXE.read_bytes(), \
        "the package's exe is not the one built: make it again with `%s`" % PACKAGE_COMMAND


def test_the_text_is_utf8_with_a_byte_order_mark_and_crlf_lines(package):
    data = package[README]
    assert data.startswith(UTF8_BOM), data[:8]
    data[len(UTF8_BOM):].decode("utf-8")
    assert b"\n" not in data.replace(b"\r\n", b""), "a line ends without CR"


def test_the_text_names_the_version_the_keys_and_every_box(package):
    text = words(package[README].decode("utf-8-sig"))
    assert "Marrowlight %s" % project_version() in text
    assert [k for k in KEYS if k not in text.split()] == []
    texts = program_texts()
    known = {QUESTION_TITLE, QUESTION_TEXT, ERROR_TITLE, MODE_REFUSED_TEXT, CLOSING_TEXT,
             NO_PIXEL_FORMAT_TEXT, NO_DEVICE_TEXT}
    assert known - set(texts) == set(), texts  # the sources' texts were all found
    # A text that ends in ": " is followed by a name in its box.
    assert [t for t in texts if words(t).rstrip(":") not in text] == []


def test_the_unpacked_exe_starts_and_ends_cleanly(session, package, tmp_path):
    exe = tmp_path / DEFAULT_EXE.name
    exe.write_bytes(package[DEFAULT_EXE.name])
    program, win = start_windowed(session, str(exe))
    program.wait_drawn(START.caption, fullscreen=False, what="the scene in the window")
    assert program.quit(win) == 0
    assert [b.text for b in program.run.boxes()] == [QUESTION_TEXT]
